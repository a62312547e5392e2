// The board information dialog: its list, its information grid and the rename.
#include "panels/BoardSetupDialog.h"

#include "model/BoardCatalog.h"
#include "model/ParameterEnumerator.h"
#include "panels/ParameterGridPanel.h"

#include "tools/ToolsException.h"
#include "widgets/AppMessages.h"
#include "widgets/AutoSizeListView.h"

#include <wx/intl.h>
#include <wx/statbox.h>

namespace {

// Shows the boards of the catalogue in a list and the parameters of the selected one in a grid
// below, and renames a board by editing its label in place. One shared dialog is made on first
// request and reached through GetInstance. Each row carries its position in the catalogue, which
// the handlers use to find the board's entry in catalog.refs. Selecting a row builds a new grid,
// while the context menu starts the label edit whose end checks the name and writes it to the
// board.
BoardSetupDialog* g_boardSetupDialog = nullptr;
constexpr int32_t BoardInformationCategory = 16;

void ShowExclamation(wxWindow* parent, const std::string& text)
{
    ShowAppMessage(parent, text, wxOK | wxICON_EXCLAMATION | wxCENTRE);
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(BoardSetupDialog, wxDialog);

wxBEGIN_EVENT_TABLE(BoardSetupDialog, wxDialog)
    EVT_LIST_ITEM_SELECTED(BoardSetupDialog::BoardListId, BoardSetupDialog::OnItemSelected)
    EVT_LIST_END_LABEL_EDIT(BoardSetupDialog::BoardListId, BoardSetupDialog::OnEndLabelEdit)
    EVT_LIST_ITEM_RIGHT_CLICK(BoardSetupDialog::BoardListId, BoardSetupDialog::OnItemRightClick)
    EVT_MENU(BoardSetupDialog::RenameCommand, BoardSetupDialog::OnRename)
wxEND_EVENT_TABLE()

BoardSetupDialog* BoardSetupDialog::GetInstance(wxWindow* parent)
{
    if (g_boardSetupDialog == nullptr) {
        // A parent is needed only for the first call, which creates the dialog; later calls may
        // pass null and get the existing one.
        if (parent == nullptr)
            throw Corvane::LumagrabStudio::Tools::Exception(
                "NullParentWindow exception", "BoardSetupDialog::GetInstance()", 0);
        g_boardSetupDialog = new BoardSetupDialog(parent);
    }
    return g_boardSetupDialog;
}

void BoardSetupDialog::DestroyInstance()
{
    if (g_boardSetupDialog != nullptr) {
        // Close comes before the pointer is cleared; the next GetInstance then builds a new dialog
        // and needs a parent again.
        g_boardSetupDialog->Close(false);
        g_boardSetupDialog = nullptr;
    }
}

bool BoardSetupDialog::IsInstanceShown()
{
    return g_boardSetupDialog != nullptr && g_boardSetupDialog->wxDialog::IsShown();
}

BoardSetupDialog::BoardSetupDialog(wxWindow* parent)
{
    // Keeps command events of the dialog's controls from travelling on to the parent window.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, DialogId, wxGetTranslation("Board Information"), wxDefaultPosition,
        wxSize(400, 300), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog");
    CreateControls();
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
}

void BoardSetupDialog::CreateControls()
{
    m_mainSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(m_mainSizer);

    auto* boards
        = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, wxGetTranslation("Boards")), wxVERTICAL);
    m_mainSizer->Add(boards, 0, wxALL | wxGROW, 5);
    m_boardList = new AutoSizeListView(this, BoardListId, wxDefaultPosition, wxSize(320, 120),
        wxLC_REPORT | wxLC_EDIT_LABELS | wxLC_SINGLE_SEL, wxDefaultValidator, "listctrl");
    boards->Add(m_boardList, 1, wxALL | wxGROW, 5);

    m_infoSizer
        = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, wxGetTranslation("Information")), wxVERTICAL);
    m_mainSizer->Add(m_infoSizer, 0, wxALL | wxGROW, 5);
    m_infoGrid = new ParameterGridPanel(
        this, InfoGridId, wxDefaultPosition, wxSize(100, 30), wxTAB_TRAVERSAL | wxNO_BORDER);
    m_infoSizer->Add(m_infoGrid, 0, wxALL | wxGROW, 5);

    // Must come last: selecting the first row can call OnItemSelected at once, and that handler
    // needs the sizers and the first grid to exist.
    FillList();
}

void BoardSetupDialog::FillList()
{
    // Name and type already stand in the list, and the new name is what a rename writes. The ids
    // are set before a row is selected because OnItemSelected passes them on.
    m_excludedIds = { LU_PARAM_BOARD_NAME, LU_PARAM_BOARD_NEW_NAME, LU_PARAM_BOARD_TYPE };
    m_boardList->InsertColumn(0, "BoardName");
    m_boardList->InsertColumn(1, "BoardType");
    const BoardCatalog& catalog = BoardCatalog::Get();
    for (size_t i = 0; i < catalog.boards.size(); ++i) {
        const BoardInfo& entry = catalog.boards[i];
        const long row = m_boardList->InsertItem(static_cast<long>(i), wxString::FromUTF8(entry.boardName));
        m_boardList->SetItem(row, 1, wxString::FromUTF8(entry.GetBoardType()));
        // The position is taken from catalog.boards but later used on catalog.refs, so both must
        // keep the same order.
        m_boardList->SetItemData(row, static_cast<long>(i));
    }
    m_boardList->AutoSizeColumns(10);
    if (m_boardList->GetItemCount() > 0)
        m_boardList->Select(0);
}

void BoardSetupDialog::OnItemSelected(wxListEvent& event)
{
    // The sizer has to let go of the grid before it is destroyed. The old grid also goes before
    // m_infoParameters changes, since it was given the address of that member.
    m_infoSizer->Detach(m_infoGrid);
    m_infoGrid->Destroy();
    m_infoGrid = new ParameterGridPanel(
        this, InfoGridId, wxDefaultPosition, wxSize(100, 220), wxTAB_TRAVERSAL | wxNO_BORDER);
    m_infoSizer->Add(m_infoGrid, 0, wxALL | wxGROW, 5);

    BoardCatalog& catalog = BoardCatalog::Get();
    const long position = m_boardList->GetItemData(event.GetIndex());
    // A position outside the references gives an empty grid rather than a read past the end.
    if (position >= 0 && position < static_cast<long>(catalog.refs.size())) {
        m_infoParameters
            = ParameterEnumerator().EnumerateCategory(&catalog.refs[static_cast<size_t>(position)],
                BoardInformationCategory, m_excludedIds, false, false);
    } else {
        m_infoParameters.clear();
    }
    // The grid gets the address of the member, not of a local, so the parameters are still there
    // after this handler returns.
    m_infoGrid->Attach(nullptr, &m_infoParameters, true);
    m_infoSizer->Layout();
    // The new grid is taller than the first one, so the dialog is fitted again around its
    // contents.
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
}

std::string BoardSetupDialog::CheckBoardName(const wxString& name)
{
    // A name of exactly MaxNameLength characters still passes. OnEndLabelEdit takes an empty
    // result as acceptance and any other text as the message to show.
    if (name.length() > MaxNameLength)
        return NameMessage;
    // The message promises ASCII: the driver's name field holds bytes, one per character.
    for (wxUniChar c : name) {
        if (!c.IsAscii())
            return NameMessage;
    }
    return "";
}

void BoardSetupDialog::OnEndLabelEdit(wxListEvent& event)
{
    // A cancelled edit leaves the board and the row alone.
    if (event.IsEditCancelled()) {
        event.Veto();
        return;
    }
    const wxString label = event.GetLabel();
    const std::string refusal = CheckBoardName(label);
    if (!refusal.empty()) {
        ShowExclamation(this, refusal);
        // The veto makes the list put the old label back, so the row does not show a name that was
        // not written.
        event.Veto();
        return;
    }
    BoardCatalog& catalog = BoardCatalog::Get();
    const long position = m_boardList->GetItemData(event.GetIndex());
    try {
        if (position < 0 || position >= static_cast<long>(catalog.refs.size()))
            throw Corvane::LumagrabStudio::Tools::Exception("Internal object is NULL.", 0);
        // CheckBoardName has let only ASCII through, so this conversion loses no character in any
        // locale.
        catalog.refs[static_cast<size_t>(position)].SetParamString(
            LU_PARAM_BOARD_NEW_NAME, label.ToStdString());
    } catch (const Corvane::Exception& error) {
        ShowExclamation(this, error.What());
        event.Veto();
    }
}

void BoardSetupDialog::OnItemRightClick(wxListEvent& event)
{
    // The event's point is relative to the list, while PopupMenu expects one relative to the
    // dialog. A click at (10, 20) in a list placed at (5, 25) opens the menu at (15, 45).
    const wxPoint at = event.GetPoint() + m_boardList->GetPosition();
    if (!m_contextMenu) {
        m_contextMenu = std::make_unique<wxMenu>();
        m_contextMenu->Append(RenameCommand, "&Rename", "");
    }
    PopupMenu(m_contextMenu.get(), at);
}

void BoardSetupDialog::OnRename(wxCommandEvent&)
{
    const long row = m_boardList->GetFirstSelected();
    // Only starts the edit; the name is checked and written when OnEndLabelEdit receives the
    // result. Without a selection the row is -1 and nothing happens.
    if (row >= 0)
        m_boardList->EditLabel(row);
}
