// One direction of a board's I/O lines: the connector lists, the selected line's
// controls, and their refresh.
#include "panels/InputOutputPanel.h"

#include "model/IoLineModel.h"
#include "panels/ParameterComboBox.h"

#include "widgets/AutoSizeListView.h"

#include <wxtreemulti/TreeMultiCtrl.h>

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "Lumagrab/LumagrabParams.h"

// Shows one direction of a board's lines as a tree with a list per connector, plus five combo
// boxes for the selected line. SetModel builds the lists, a selection runs through SelectLine to
// BindControls, and Refresh reads rows and controls again. The model is borrowed: rows point to
// its groups and controls to its board, so Clear has to run before the model is freed. m_noLine is
// true while there is no line the controls may work on, and it overrides requests to enable them.
wxIMPLEMENT_DYNAMIC_CLASS(InputOutputPanel, wxPanel);

// A replaceable pointer, so RefreshControls can be given another focus lookup than the toolkit's.
wxWindow* (*InputOutputPanel::FindFocusedWindow)() = &wxWindow::FindFocus;

namespace {

// How the five controls bind for a line of each direction; a zero base: not bound.
struct ControlBinding {
    const char* inputName;
    uint32_t inputBase;
    const char* outputName;
    uint32_t outputBase;
};

constexpr ControlBinding kBindings[InputOutputPanel::ControlCount] = {
    { "InputConfig:%d", LU_PARAM_INPUT_CONFIG, "OutputConfig:%d", LU_PARAM_OUTPUT_CONFIG },
    { "InputStyle:%d", LU_PARAM_INPUT_STYLE, "OutputStyle:%d", LU_PARAM_OUTPUT_STYLE },
    { "InputState:%d", LU_PARAM_INPUT_STATE, "OutputState:%d", LU_PARAM_OUTPUT_STATE },
    { nullptr, 0, "SetSignal:%d", LU_PARAM_SET_SIGNAL },
    { nullptr, 0, "ResetSignal:%d", LU_PARAM_RESET_SIGNAL },
};

constexpr const char* kControlLabels[InputOutputPanel::ControlCount]
    = { "Config", "Style", "State", "SetSignal", "ResetSignal" };

// The values double as column positions, so CreateColumn calls in AddGroupList must keep this
// order.
enum Column { IndexColumn, PinNameColumn, FunctionColumn, StateColumn };

const IoLineGroup* GroupOfRow(const AutoSizeListView& list, long row)
{
    return reinterpret_cast<const IoLineGroup*>(list.GetItemData(row));
}

int32_t LineOfRow(const IoLineGroup& group, long row)
{
    const auto& lines = group.GetLines();
    return row >= 0 && static_cast<size_t>(row) < lines.size() ? lines[static_cast<size_t>(row)] : 0;
}

} // namespace

InputOutputPanel::InputOutputPanel(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
{
    Create(parent, id, position, size, style);
}

bool InputOutputPanel::Create(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
{
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    // On failure no controls are made, and m_tree and the combo boxes must not be used.
    if (!wxPanel::Create(parent, id, position, size, style, "panel"))
        return false;
    CreateControls();
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    return true;
}

InputOutputPanel::~InputOutputPanel()
{
    // The controls are our children and go after this; their bindings point into the
    // model, which may already be gone.
    for (ParameterComboBox* control : m_controls)
        if (control != nullptr)
            control->Unbind();
}

void InputOutputPanel::CreateControls()
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    m_tree = new wxTreeMultiCtrl(this, TreeId, wxDefaultPosition, wxSize(400, 160), wxBORDER_SIMPLE);
    m_tree->SetBackgroundColour(*wxWHITE);
    sizer->Add(m_tree, 1, wxALL | wxGROW, 5);

    // Besides returning the box, this fills the control's slot in m_controls. All five slots must
    // be filled, because Clear and the loops after it use them without a null check.
    auto makeBox = [this](Control control, wxSize size) {
        auto* box = new wxStaticBoxSizer(
            new wxStaticBox(this, wxID_ANY, wxGetTranslation(kControlLabels[control])), wxVERTICAL);
        m_controls[control] = new ParameterComboBox(
            this, ControlIds[control], wxEmptyString, wxDefaultPosition, size, 0, nullptr, wxCB_READONLY);
        box->Add(m_controls[control], 0, wxALL | wxGROW, 5);
        return box;
    };
    auto* settings = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(settings, 0, wxALL | wxGROW, 5);
    settings->Add(makeBox(Config, wxDefaultSize), 1, wxALL | wxGROW, 5);
    settings->Add(makeBox(Style, wxDefaultSize), 1, wxALL | wxGROW, 5);
    // This box and the signal row are kept as members so that SetModel can hide them for inputs.
    m_stateBox = makeBox(State, wxDefaultSize);
    settings->Add(m_stateBox, 1, wxALL | wxGROW, 5);

    m_signalRow = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(m_signalRow, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    m_signalRow->Add(makeBox(SetSignal, wxSize(170, -1)), 0, wxALL, 5);
    m_signalRow->Add(makeBox(ResetSignal, wxSize(170, -1)), 0, wxALL, 5);
}

// Drops everything that points into the model: the rows with their group pointers, the controls'
// bindings and m_model. m_lists is emptied along with the tree so that no later loop reaches a
// removed list.
void InputOutputPanel::Clear()
{
    m_tree->DeleteAllItems();
    m_tree->Refresh();
    m_lists.clear();
    for (ParameterComboBox* control : m_controls) {
        control->Unbind();
        control->ClearItems();
    }
    m_noLine = true;
    m_model = nullptr;
}

void InputOutputPanel::SetModel(IoLineModel* model, Listener* listener)
{
    // Clearing first lets go of the previous model; a null model then simply leaves the panel
    // empty.
    Clear();
    m_model = model;
    m_controls[Config]->filter = model != nullptr && model->HasSetSignal();
    EnableControls(false);
    if (listener != nullptr)
        for (ParameterComboBox* control : m_controls)
            control->listeners.AddListener(listener);
    if (model == nullptr)
        return;
    for (const auto& group : model->GetGroups()) {
        const wxTreeMultiItem node
            = m_tree->AddRoot(wxString::FromUTF8(group->GetConnector()) + " connector", wxEmptyString);
        AddGroupList(node, *group);
    }
    m_tree->CollapseNodes(false);
    const bool outputs = !model->IsInput();
    // The state box sits inside the settings sizer, not directly in the top one, so the recursive
    // flag is needed for Show to find it.
    GetSizer()->Show(m_stateBox, outputs, true);
    GetSizer()->Show(m_signalRow, outputs, true);
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
}

void InputOutputPanel::AddGroupList(const wxTreeMultiItem& node, IoLineGroup& group)
{
    const int lines = static_cast<int>(group.GetLines().size());
    // The height grows with the number of lines: 8 lines give 15 * 8 + 40 = 160.
    auto* list = new AutoSizeListView(m_tree, wxID_ANY, wxDefaultPosition, wxSize(330, 15 * lines + 40),
        wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES, wxDefaultValidator, "listctrl");
    list->InsertColumn(IndexColumn, "Index");
    list->InsertColumn(PinNameColumn, "PinName");
    list->InsertColumn(FunctionColumn, "Function");
    list->InsertColumn(StateColumn, "State");
    long row = 0;
    for (int32_t line : group.GetLines()) {
        list->InsertItem(row, wxString::Format("%d", line));
        // Every row carries its group, so a handler can get from a list and row to the line
        // without searching the model. The group must outlive the list.
        list->SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(&group));
        RefreshRow(*list, row, group);
        ++row;
    }
    list->Bind(wxEVT_LIST_ITEM_SELECTED, &InputOutputPanel::OnLineSelected, this);
    m_tree->AppendWindow(node, list);
    m_lists.push_back(list);
}

void InputOutputPanel::RefreshRow(AutoSizeListView& list, long row, const IoLineGroup& group)
{
    const int32_t line = LineOfRow(group, row);
    list.SetItem(row, PinNameColumn, wxString::FromUTF8(group.GetLabel(line)));
    list.SetItem(row, FunctionColumn, wxString::FromUTF8(group.GetFunction(line)));
    // The state cell is blank for a line not used in this panel's direction. The index cell is not
    // rewritten, as a row keeps its line.
    list.SetItem(row, StateColumn,
        group.IsUsedInOwnDirection(line) ? wxString::FromUTF8(group.GetState(line)) : wxString());
}

void InputOutputPanel::OnLineSelected(wxListEvent& event)
{
    auto* list = dynamic_cast<AutoSizeListView*>(event.GetEventObject());
    if (list == nullptr)
        return;
    // Reads and bindings answer driver refusals with exceptions: none leaves the handler.
    try {
        SelectLine(*list, event.GetIndex());
    } catch (const Corvane::Exception& error) {
        ValueControl::ShowError(error);
    }
}

void InputOutputPanel::SelectLine(AutoSizeListView& list, long row)
{
    // Each list allows one selected row but knows nothing of the others. Clearing them keeps a
    // single selected line for the whole panel, which Refresh relies on.
    for (AutoSizeListView* other : m_lists)
        if (other != &list)
            other->ClearSelection();
    const IoLineGroup* group = GroupOfRow(list, row);
    if (group == nullptr)
        return;
    const int32_t line = LineOfRow(*group, row);
    // A locked line is not bound. The controls are disabled, and m_noLine keeps a later Refresh
    // from enabling or reading them, since they may still be bound to the line selected before.
    if (group->IsLineLocked(line)) {
        for (ParameterComboBox* control : m_controls)
            control->Disable();
        m_controls[Config]->ClearItems();
        m_noLine = true;
        return;
    }
    // Must be reset before EnableControls, which otherwise treats any request as false.
    m_noLine = false;
    BindControls(*group, line);
    // Binding comes first, so the controls are enabled or emptied in their new state. A line not
    // used in this direction stays bound but ends up with empty lists.
    EnableControls(group->IsUsedInOwnDirection(line));
}

void InputOutputPanel::BindControls(const IoLineGroup& group, int32_t line)
{
    // m_model is set here, since rows to select exist only between SetModel and the next Clear.
    LumagrabObjectRef* board = &m_model->GetBoard();
    for (int c = 0; c < ControlCount; ++c) {
        const ControlBinding& binding = kBindings[c];
        const char* name = group.IsInput() ? binding.inputName : binding.outputName;
        const uint32_t base = group.IsInput() ? binding.inputBase : binding.outputBase;
        // An input line's signal controls keep their old binding, hidden.
        if (name == nullptr)
            continue;
        m_controls[static_cast<size_t>(c)]->Bind(board, wxString::Format(name, line).utf8_string(),
            base + static_cast<uint32_t>(line), true, true);
    }
}

// The two cases are not mirror images: true enables each control unless it is forced off, while
// false empties the lists and leaves the enabled state alone.
void InputOutputPanel::EnableControls(bool enable)
{
    if (m_noLine)
        enable = false;
    for (ParameterComboBox* control : m_controls) {
        if (enable)
            control->Enable(!control->IsForcedDisabled());
        else
            control->ClearItems();
    }
}

// Rows are read again for all lists, selected or not; the controls follow only if a line is
// selected.
void InputOutputPanel::Refresh(Broadcaster* source)
{
    AutoSizeListView* selectedList = nullptr;
    long selectedRow = -1;
    for (AutoSizeListView* list : m_lists) {
        for (long row = 0; row < list->GetItemCount(); ++row)
            if (const IoLineGroup* group = GroupOfRow(*list, row); group != nullptr)
                RefreshRow(*list, row, *group);
        if (const long row = list->GetFirstSelected(); row >= 0) {
            selectedList = list;
            selectedRow = row;
        }
    }
    const IoLineGroup* group = selectedList != nullptr ? GroupOfRow(*selectedList, selectedRow) : nullptr;
    if (group == nullptr) {
        EnableControls(false);
        return;
    }
    // Asked again at each refresh, because the line's use can change after it was selected. The
    // controls are then emptied without a new selection.
    if (!group->IsUsedInOwnDirection(LineOfRow(*group, selectedRow))) {
        EnableControls(false);
        return;
    }
    EnableControls(true);
    RefreshControls(source);
}

void InputOutputPanel::RefreshControls(Broadcaster* source)
{
    if (m_noLine)
        return;
    // Without a source, as on a tick or the Refresh button, the focused control is left alone so
    // that its value doesn't change while the user works in it. With a source, focus plays no
    // part.
    const wxWindow* focused = source == nullptr ? FindFocusedWindow() : nullptr;
    for (ParameterComboBox* control : m_controls) {
        // Going through ValueControl picks its Refresh for the value; wxWindow has a Refresh of
        // its own, which repaints.
        ValueControl& value = *control;
        // A board gone between two ticks: its reads fail quietly, the rows stay.
        try {
            // The control that sent the change only shows its value, while the others read theirs
            // again, since one setting can affect another. The try block is inside the loop, so
            // one failed read doesn't stop the remaining controls.
            if (source == &control->listeners)
                value.ShowValue();
            else if (focused == nullptr || focused != control)
                value.Refresh();
        } catch (const Corvane::Exception&) {
        }
    }
}
