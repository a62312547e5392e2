// The part of a panel that shows parameter records as value controls.
#pragma once

#include "model/Broadcaster.h"
#include "model/Parameter.h"
#include "panels/ValueControl.h"

#include "widgets/TickerClient.h"

#include <wx/sizer.h>
#include <wx/window.h>

#include <cstdint>
#include <set>
#include <vector>

// What the factory makes for one record.
struct ControlSpec {
    wxWindow* parent = nullptr;
    Parameter* record = nullptr;
    int width = 160;
    // A slider and spin side by side (else stacked).
    bool horizontal = true;
    int border = 5;
    int sizerFlags = wxALL;
    // A check box's label; empty: the check-box mapping's.
    wxString label;
};

// Holds a panel's records (not owned; they must outlive the view) and controls (child
// windows of the panel). A control's write reaches the view's listener (the source's
// persistence), which tells the views that listen to it; a view then re-shows the
// control that wrote and refreshes the others whose values the write can have changed
// (the parameter table says which; all of them after a change that is not a control's
// write). Once a second the controls of the polled identifiers show their values again.
// GUI thread only.
class ParameterView : public Listener, public TickerClient {
public:
    // Registers with the ticker, every tick.
    ParameterView();
    ~ParameterView() override;
    ParameterView(const ParameterView&) = delete;
    ParameterView& operator=(const ParameterView&) = delete;

    void OnValue(Broadcaster* broadcaster, int value) override;
    void OnChanged(Broadcaster* broadcaster) override;
    // Writes what was typed and not yet written, in every control.
    virtual void CommitAll();
    // Rebuilds the controls from the records.
    virtual void Refresh() = 0;

    void OnTick() override;

    // Stores the three, then Refresh. The board dialog attaches no listener.
    void Attach(Listener* listener, std::vector<Parameter>* records, bool fixedEnable);
    // Appends the control and makes the view's listener one of its listeners.
    void AddControl(ValueControl* control);

    // The factory: the control ChooseControlKind names for the record, added to sizer
    // (spec's flags with wxEXPAND), bound to a record of its own and added to the view.
    // Null for a type no control shows.
    ValueControl* CreateControl(const ControlSpec& spec, wxSizer* sizer);
    ValueControl* CreateControl(wxWindow* parent, wxSizer* sizer, Parameter& record);
    ValueControl* CreateControl(wxWindow* parent, wxSizer* sizer, Parameter& record, int width,
        bool horizontal, int border, int sizerFlags);

    void UnbindAll();
    void SetCompanionForAll(uint32_t id, int32_t value);
    void SetAllIndicesForAll();

    const std::vector<ValueControl*>& GetControls() const { return controls; }
    std::vector<Parameter>* GetRecords() const { return records; }
    Listener* GetListener() const { return listener; }

    // Identifiers whose controls show their values again on every tick; the owner fills it.
    std::set<uint32_t> polledIds;

protected:
    std::vector<Parameter>* records = nullptr;
    Listener* listener = nullptr;
    std::vector<ValueControl*> controls;
    bool fixedEnable = false;

private:
    bool m_ticking = false;
};
