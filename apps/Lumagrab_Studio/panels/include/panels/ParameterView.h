// The part of a panel that shows parameter records as value controls.
#pragma once

#include "model/Broadcaster.h"
#include "model/Parameter.h"
#include "panels/ValueControl.h"

#include <wx/sizer.h>
#include <wx/window.h>

#include <vector>

// Holds a panel's records (not owned; they must outlive the view) and controls (child
// windows of the panel). A control's write reaches the view's listener (the source's
// persistence), which tells the views that listen to it; a view then re-shows the
// control that wrote and refreshes the others whose values the write can have changed
// (the parameter table says which; all of them after a change that is not a control's
// write). GUI thread only.
class ParameterView : public Listener {
public:
    ParameterView() = default;
    virtual ~ParameterView() = default;

    // Stores the three, then Refresh. The board dialog attaches no listener.
    void Attach(Listener* listener, std::vector<Parameter>* records, bool fixedEnable);
    // Appends the control and makes the view's listener one of its listeners.
    void AddControl(ValueControl* control);
    void OnChanged(Broadcaster* broadcaster) override;
    // Rebuilds the controls from the records.
    virtual void Refresh() = 0;

    // The factory: a label bound to the record's parameter, added to sizer. Panels of
    // the full set of controls choose by type; this one makes labels only.
    ValueControl* CreateControl(wxWindow* parent, wxSizer* sizer, Parameter& record);

    const std::vector<ValueControl*>& GetControls() const { return controls; }
    std::vector<Parameter>* GetRecords() const { return records; }
    Listener* GetListener() const { return listener; }

protected:
    std::vector<Parameter>* records = nullptr;
    Listener* listener = nullptr;
    std::vector<ValueControl*> controls;
    bool fixedEnable = false;
};
