// The source setup wizard's board page.
#include "panels/BoardSelectionPage.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "Lumagrab/LumagrabParams.h"
#include "model/BoardCatalog.h"
#include "panels/ChannelCreationWZ.h"
#include "panels/ParameterComboBox.h"
#include "panels/WizardRules.h"
#include "widgets/AutoSizeListView.h"
#include "widgets/dkrCHMHelpController.h"

// Lists the boards that fit the chosen source kind and hands the picked board and connector to the
// wizard. Arriving forward rebuilds the list and selects row 0. A new row enters the refresh chain
// at BindTopology, a written topology at BindConnector and the mosaic box at UpdateMosaic, and
// each step runs the ones after it. m_selectedRow is both the list row and the index for
// GetFilteredBoard, so the rows must stay in the catalogue's filtered order. m_noBoard means that
// the list holds a message instead of boards, which stops row handling and the way forward.
wxIMPLEMENT_CLASS(BoardSelectionPage, wxWizardPage);

BoardSelectionPage::BoardSelectionPage(ChannelCreationWZ* wizard)
    : wxWizardPage(wizard)
    , m_wizard(wizard)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, _("Select the frame-grabber and the connector :"));
    // The controls inside the frame take the static box as parent, not the page.
    wxWindow* area = box->GetStaticBox();
    box->Add(
        new wxStaticText(area, wxID_ANY,
            _("The list below shows the frame-grabbers available in the system matching your selection.")),
        0, wxALL, 5);
    m_list = new AutoSizeListView(
        area, ID_LIST, wxDefaultPosition, wxSize(500, 200), wxLC_REPORT | wxLC_SINGLE_SEL);
    box->Add(m_list, 1, wxEXPAND | wxALL, 5);

    auto* grid = new wxFlexGridSizer(2, 5, 5);
    m_topologyLabel = new wxStaticText(area, wxID_ANY, _("Topology"));
    grid->Add(m_topologyLabel, 0, wxALIGN_CENTER_VERTICAL);
    m_topology = new ParameterComboBox(area, ID_TOPOLOGY, wxEmptyString, wxDefaultPosition, wxSize(150, -1));
    grid->Add(m_topology, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(new wxStaticText(area, wxID_ANY, _("Connector")), 0, wxALIGN_CENTER_VERTICAL);
    m_connector
        = new ParameterComboBox(area, ID_CONNECTOR, wxEmptyString, wxDefaultPosition, wxSize(150, -1));
    // Only the connectors the board offers: a current value outside them is no choice.
    m_connector->appendCurrent = false;
    grid->Add(m_connector, 0, wxALIGN_CENTER_VERTICAL);
    // Fills the label cell of the third row, so that the mosaic box lands in the second column
    // under the two combo boxes.
    grid->AddSpacer(0);
    m_mosaic = new wxCheckBox(area, ID_MOSAIC, _("Mosaic"));
    grid->Add(m_mosaic, 0, wxALIGN_CENTER_VERTICAL);
    box->Add(grid, 0, wxALL, 5);
    top->Add(box, 1, wxEXPAND | wxALL, 5);
    SetSizerAndFit(top);
    InsertColumns();

    Bind(wxEVT_LIST_ITEM_SELECTED, &BoardSelectionPage::OnBoardList, this, ID_LIST);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &BoardSelectionPage::OnBoardList, this, ID_LIST);
    Bind(wxEVT_COMBOBOX, &BoardSelectionPage::OnTopology, this, ID_TOPOLOGY);
    Bind(wxEVT_COMBOBOX, &BoardSelectionPage::OnConnector, this, ID_CONNECTOR);
    Bind(wxEVT_CHECKBOX, &BoardSelectionPage::OnMosaic, this, ID_MOSAIC);
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &BoardSelectionPage::OnPageChanging, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGED, &BoardSelectionPage::OnPageChanged, this);
    Bind(wxEVT_WIZARD_HELP, &BoardSelectionPage::OnHelp, this);
    SetHelpAccelerator(this, wxID_HELP);
}

void BoardSelectionPage::InsertColumns()
{
    // The order must match the texts of BoardRowTexts, because AddBoardRow uses a text's position
    // as its column number.
    const char* const columns[]
        = { "BoardName", "BoardType", "DriverIndex", "PciPosition", "BoardIdentifier", "SerialNumber" };
    for (int i = 0; i < 6; ++i)
        m_list->InsertColumn(i, wxGetTranslation(columns[i]));
    m_list->AutoSizeColumns(0);
}

void BoardSelectionPage::AddBoardRow(const BoardInfo& board, int32_t row)
{
    const std::vector<std::string> texts = BoardRowTexts(board);
    // The first text creates the row and the others are set on it, so BoardRowTexts must give at
    // least one text.
    const long item = m_list->InsertItem(row, wxString::FromUTF8(texts[0]));
    for (size_t column = 1; column < texts.size(); ++column)
        m_list->SetItem(item, static_cast<long>(column), wxString::FromUTF8(texts[column]));
    // The driver index ties the row to its board; SelectBoardOfRow reads it back to find the
    // identifier.
    m_list->SetItemData(item, board.driverIndex);
}

void BoardSelectionPage::SelectBoardOfRow(long row)
{
    const long driverIndex = static_cast<long>(m_list->GetItemData(row));
    const BoardCatalog& catalog = BoardCatalog::Get();
    for (const BoardInfo& board : catalog.boards)
        if (board.driverIndex == driverIndex)
            m_wizard->GetSourceDescription().SetBoardIdentifier(board.boardIdentifier);
}

void BoardSelectionPage::OnPageChanged(wxWizardEvent& event)
{
    const int32_t kind = m_wizard->GetSourceKind();
    // Only a forward arrival rebuilds the page. Coming back to it keeps the rows, the selection
    // and the connector as they were left.
    if (event.GetDirection()) {
        m_list->DeleteAllItems();
        m_topology->ClearItems();
        m_connector->ClearItems();
        const BoardCatalog& catalog = BoardCatalog::Get();
        for (int32_t i = 0; const BoardInfo* board = catalog.GetFilteredBoard(i); ++i)
            AddBoardRow(*board, i);
        if (m_list->GetItemCount() > 0) {
            m_noBoard = false;
            m_list->AutoSizeColumns(0);
            // Set before Select, so that a selection event for row 0 finds the row already current
            // and does not bind everything a second time. The board is therefore stored by the
            // direct call below.
            m_selectedRow = 0;
            m_list->Select(0);
            SelectBoardOfRow(0);
            // An earlier visit may have ended in ShowNoBoard, which disables these controls. They
            // must be enabled before BindTopology, which reads the enabled state of the topology
            // box to decide whether to show it.
            m_topology->Enable();
            m_connector->Enable();
            m_mosaic->Enable();
            BindTopology();
            m_wizard->EnableForward(true);
        } else {
            ShowNoBoard();
        }
    }
    dkrCHMHelpController::Get()->Navigate(BoardPageTopic(kind));
}

void BoardSelectionPage::OnHelp(wxWizardEvent&)
{
    dkrCHMHelpController::Get()->DisplayTopic(BoardPageTopic(m_wizard->GetSourceKind()));
}

void BoardSelectionPage::ShowNoBoard()
{
    m_topology->Disable();
    m_connector->Disable();
    m_mosaic->Show(m_wizard->GetSourceKind() == BoardFamily::CompositeVideo);
    m_mosaic->Disable();
    m_topologyLabel->Disable();
    m_topologyLabel->Hide();
    m_topology->Hide();
    // This row gets no driver index and stands for no board, so m_noBoard has to keep OnBoardList
    // away from it.
    m_list->InsertItem(0, _("There is no suitable frame-grabber in the system."));
    m_list->SetColumnWidth(0, wxLIST_AUTOSIZE);
    m_noBoard = true;
    m_wizard->EnableForward(false);
    Layout();
}

void BoardSelectionPage::BindTopology()
{
    m_topology->ClearItems();
    BoardCatalog& catalog = BoardCatalog::Get();
    const BoardInfo* board = catalog.GetFilteredBoard(static_cast<int32_t>(m_selectedRow));
    // The driver index is the position in catalog.refs. An index outside that range leaves the
    // combo box empty instead of reading past the end.
    if (board != nullptr && board->driverIndex >= 0
        && static_cast<size_t>(board->driverIndex) < catalog.refs.size()) {
        m_topology->Bind(&catalog.refs[static_cast<size_t>(board->driverIndex)], "BoardTopology",
            LU_PARAM_BOARD_TOPOLOGY, false, false);
    }
    // The enabled state after binding decides whether the label and the box are visible, so this
    // has to follow Bind.
    const bool shown = m_topology->IsEnabled();
    m_topologyLabel->Enable(shown);
    m_topologyLabel->Show(shown);
    m_topology->Show(shown);
    Layout();
    BindConnector();
}

void BoardSelectionPage::BindConnector()
{
    // Runs after each binding of the topology and each successful write of it, so that the
    // connectors are read from the board in its present state.
    m_connector->ClearItems();
    BoardCatalog& catalog = BoardCatalog::Get();
    const BoardInfo* board = catalog.GetFilteredBoard(static_cast<int32_t>(m_selectedRow));
    if (board != nullptr && board->driverIndex >= 0
        && static_cast<size_t>(board->driverIndex) < catalog.refs.size()) {
        m_connector->Bind(&catalog.refs[static_cast<size_t>(board->driverIndex)], "Connector",
            LU_PARAM_CONNECTOR, false, false);
    }
    UpdateMosaic();
}

void BoardSelectionPage::UpdateMosaic()
{
    if (m_wizard->GetSourceKind() == BoardFamily::CompositeVideo) {
        m_mosaic->Show();
    } else {
        m_mosaic->Hide();
        m_connector->Enable();
    }
    Layout();
    // A hidden box keeps its tick, so both states are tested. A tick left from a composite source
    // thus has no effect once another kind hides the box.
    if (m_mosaic->IsChecked() && m_mosaic->IsShown()) {
        m_connector->Disable();
        m_wizard->GetSourceDescription().SetAllConnectors(true);
        return;
    }
    m_connector->Enable();
    m_wizard->GetSourceDescription().SetAllConnectors(false);
    // Leaving mosaic or binding again returns to the first connector, not to the one chosen
    // earlier. SetSelection raises no combo box event, so the wizard is told directly; with no
    // connectors it receives an empty text.
    if (m_connector->GetCount() > 0)
        m_connector->SetSelection(0);
    m_wizard->SetConnector(m_connector->GetStringSelection().utf8_string());
}

void BoardSelectionPage::OnMosaic(wxCommandEvent&)
{
    UpdateMosaic();
}

void BoardSelectionPage::OnTopology(wxCommandEvent&)
{
    // The connectors are bound again only when Write reports true; the help follows the choice in
    // either case.
    if (m_topology->Write())
        BindConnector();
    ShowTopologyHelp();
}

void BoardSelectionPage::OnConnector(wxCommandEvent&)
{
    m_wizard->SetConnector(m_connector->GetStringSelection().utf8_string());
    ShowConnectorHelp();
}

void BoardSelectionPage::OnBoardList(wxListEvent& event)
{
    if (m_noBoard)
        return;
    const long row = event.GetIndex();
    // A double-click also activates a row that is already selected. Binding again then would throw
    // away the user's connector and go back to the first, so only a change of row gets through.
    if (row != m_selectedRow && row >= 0) {
        m_selectedRow = row;
        SelectBoardOfRow(row);
        BindTopology();
    }
    // Comes after the row change, so that the wizard advances with the activated board already
    // stored.
    if (event.GetEventType() == wxEVT_LIST_ITEM_ACTIVATED)
        m_wizard->AdvanceOnActivation();
}

void BoardSelectionPage::OnPageChanging(wxWizardEvent& event)
{
    if (!event.GetDirection()) {
        // ShowNoBoard may have disabled the forward button, and the page before this one needs it
        // again.
        m_wizard->EnableForward(true);
        return;
    }
    // Holds the page even if a forward move is requested by some way other than the disabled
    // button.
    if (m_noBoard) {
        event.Veto();
        return;
    }
    m_wizard->SetFinished(true);
    m_wizard->SaveCameraFolder();
}

void BoardSelectionPage::ShowParameterHelp(const std::string& name)
{
    // The keyword starts with the model of the board stored in the description, so
    // SelectBoardOfRow must have run before the help is asked for.
    const std::string model
        = BoardCatalog::Get().GetBoardModelName(m_wizard->GetSourceDescription().GetBoardIndex());
    dkrCHMHelpController::Get()->NavigateKeyword(BoardParameterKeyword(model, name));
}

void BoardSelectionPage::ShowTopologyHelp()
{
    ShowParameterHelp(
        TopologyHelpName(m_topology->IsShown(), m_topology->GetStringSelection().utf8_string()));
}

void BoardSelectionPage::ShowConnectorHelp()
{
    ShowParameterHelp("Connector");
}
