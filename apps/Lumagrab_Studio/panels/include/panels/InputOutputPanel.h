// One direction of a board's I/O lines: a list per connector and the line's controls.
#pragma once

#include "model/Broadcaster.h"

#include <wx/listctrl.h>
#include <wx/panel.h>

#include <array>
#include <cstdint>
#include <vector>

class AutoSizeListView;
class IoLineGroup;
class IoLineModel;
class ParameterComboBox;
class wxSizer;
class wxStaticBoxSizer;
class wxTreeMultiCtrl;
class wxTreeMultiItem;

// The lines of an IoLineModel, one list per connector in a tree of windows, and five
// combo boxes bound to the selected line ("Config", "Style", "State", and for outputs
// "SetSignal" and "ResetSignal"). The model is not owned: before it goes, Clear (or a
// new SetModel) drops every row and binding that points into it. GUI thread only.
class InputOutputPanel : public wxPanel {
public:
    InputOutputPanel() = default;
    InputOutputPanel(
        wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style);
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style);
    ~InputOutputPanel() override;

    // Shows the model's groups (null: none); the listener (may be null) hears every
    // change made through the five controls.
    void SetModel(IoLineModel* model, Listener* listener);
    // Empties the tree and the lists, unbinds the controls and forgets the model.
    void Clear();
    using wxPanel::Refresh;
    // Re-reads every row and, for a selected line used in its own direction, the
    // controls: the one that reported the change (source) shows its value, the others
    // refresh, except, without a source, the control that has the keyboard focus.
    void Refresh(Broadcaster* source);

    enum Control { Config, Style, State, SetSignal, ResetSignal, ControlCount };
    static constexpr int TreeId = 11001;
    static constexpr int ControlIds[ControlCount] = { 11002, 11003, 11004, 11005, 11006 };

    wxTreeMultiCtrl* GetTree() const { return m_tree; }
    const std::vector<AutoSizeListView*>& GetLists() const { return m_lists; }
    ParameterComboBox* GetControl(Control control) const { return m_controls[control]; }
    bool HasNoLine() const { return m_noLine; }
    IoLineModel* GetModel() const { return m_model; }

    // The window with the keyboard focus: the toolkit's; tests replace it (a display
    // without a window manager gives focus unreliably).
    static wxWindow* (*FindFocusedWindow)();

private:
    class RefreshListener : public Listener {
    public:
        explicit RefreshListener(InputOutputPanel& owner)
            : m_owner(owner)
        {
        }
        void OnChanged(Broadcaster* broadcaster) override { m_owner.Refresh(broadcaster); }

    private:
        InputOutputPanel& m_owner;
    };

    void CreateControls();
    void AddGroupList(const wxTreeMultiItem& node, IoLineGroup& group);
    void RefreshRow(AutoSizeListView& list, long row, const IoLineGroup& group);
    void OnLineSelected(wxListEvent& event);
    void SelectLine(AutoSizeListView& list, long row);
    void BindControls(const IoLineGroup& group, int32_t line);
    void EnableControls(bool enable);
    void RefreshControls(Broadcaster* source);

    wxTreeMultiCtrl* m_tree = nullptr;
    std::array<ParameterComboBox*, ControlCount> m_controls {};
    wxStaticBoxSizer* m_stateBox = nullptr;
    wxSizer* m_signalRow = nullptr;
    std::vector<AutoSizeListView*> m_lists;
    IoLineModel* m_model = nullptr;
    bool m_noLine = true;
    RefreshListener m_listener { *this };

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(InputOutputPanel);
};
