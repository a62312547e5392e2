// The input/output control window: the board choice, the two panels and their refresh.
#include "panels/InputOuputControlDLG.h"

#include "model/BoardCatalog.h"
#include "model/IoLineModel.h"
#include "panels/InputOutputPanel.h"

#include "driverapi/Exception.h"
#include "tools/ToolsException.h"
#include "widgets/AppMessages.h"
#include "widgets/Ticker.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace {

// Shows one board's input and output lines in two panels of a single dialog, reached through
// g_inputOutputDialog. Choosing a board runs Rebuild, which empties the panels, creates one
// IoLineModel per direction and hands them over. The dialog owns the models and the panels only
// borrow them, so panels are emptied before models are freed. Values are read again by the Refresh
// button, or on ticks while Automatic is checked.
InputOuputControlDLG* g_inputOutputDialog = nullptr;

// The section titles: white on the studio's blue, bold.
wxStaticText* MakeTitle(wxWindow* parent, const char* label)
{
    auto* title = new wxStaticText(parent, wxID_ANY, wxGetTranslation(label));
    title->SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    title->SetForegroundColour(*wxWHITE);
    title->SetBackgroundColour(wxColour(45, 100, 175));
    return title;
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(InputOuputControlDLG, wxDialog);

InputOuputControlDLG* InputOuputControlDLG::GetInstance(wxWindow* parent)
{
    // Only the first call needs a parent; once the dialog exists the argument is ignored.
    if (g_inputOutputDialog == nullptr) {
        if (parent == nullptr)
            throw Corvane::LumagrabStudio::Tools::Exception(
                "NullParentWindow exception", "InputOuputControlDLG::GetInstance()", 0);
        g_inputOutputDialog = new InputOuputControlDLG(parent);
    }
    return g_inputOutputDialog;
}

void InputOuputControlDLG::DestroyInstance()
{
    if (g_inputOutputDialog != nullptr) {
        InputOuputControlDLG* dialog = g_inputOutputDialog;
        // Cleared before Destroy, whose deletion comes later, so that GetInstance can't hand out a
        // dialog on its way out.
        g_inputOutputDialog = nullptr;
        dialog->Destroy();
    }
}

bool InputOuputControlDLG::IsInstanceShown()
{
    return g_inputOutputDialog != nullptr && g_inputOutputDialog->wxDialog::IsShown();
}

InputOuputControlDLG::InputOuputControlDLG(wxWindow* parent)
{
    // Command events stop at this dialog and don't climb to the parent window.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, DialogId, wxGetTranslation("Input / Output Control"), wxDefaultPosition,
        wxSize(400, 300), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog");
    CreateControls();
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    // Registered last, because OnTick uses the check box and both panels. m_ticking records it, so
    // that the destructor removes only a client that was added.
    Ticker::GetInstance()->AddClient(this, 1);
    m_ticking = true;
}

// Ticks are stopped first, then the panels are emptied, and only then are the models freed. The
// child windows still exist at this point, as the base class deletes them afterwards.
InputOuputControlDLG::~InputOuputControlDLG()
{
    if (m_ticking)
        Ticker::GetInstance()->RemoveClient(this);
    // The comparison matters when DestroyInstance has already cleared the pointer and a newer
    // dialog has taken its place.
    if (g_inputOutputDialog == this)
        g_inputOutputDialog = nullptr;
    EmptyPanels();
    m_inputModel.reset();
    m_outputModel.reset();
}

void InputOuputControlDLG::CreateControls()
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(row, 0, wxALL | wxGROW, 5);
    row->Add(
        new wxStaticText(this, wxID_ANY, wxGetTranslation("Board :")), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    // Read-only, so the selection is either a row of the list or wxNOT_FOUND, never free text.
    m_boards = new wxComboBox(
        this, BoardChoiceId, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_READONLY);
    row->Add(m_boards, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_refresh = new wxButton(this, RefreshId, wxGetTranslation("Refresh"));
    row->Add(m_refresh, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_automatic = new wxCheckBox(this, AutomaticId, wxGetTranslation("Automatic"));
    m_automatic->SetValue(false);
    row->Add(m_automatic, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);

    auto addSection = [this, sizer](const char* title, int id) {
        auto* box = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, wxEmptyString), wxVERTICAL);
        sizer->Add(box, 0, wxALL | wxGROW, 5);
        box->Add(MakeTitle(this, title), 0, wxALL | wxGROW, 5);
        auto* panel = new InputOutputPanel(this, id, wxDefaultPosition, wxSize(100, 80), wxTAB_TRAVERSAL);
        box->Add(panel, 0, wxALL | wxGROW, 5);
        return panel;
    };
    m_inputPanel = addSection("Input", InputPanelId);
    m_outputPanel = addSection("Output", OutputPanelId);

    m_boards->Bind(
        wxEVT_COMBOBOX, [this](wxCommandEvent&) { Rebuild(); }, BoardChoiceId);
    m_refresh->Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { RefreshPanels(nullptr); }, RefreshId);
    // The button is greyed while Automatic is checked, since the ticks then do its work.
    m_refresh->Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) { event.Enable(!m_automatic->IsChecked()); },
        RefreshId);

    // Comes last because it ends in Rebuild, which needs the panels created above.
    FillBoards();
}

void InputOuputControlDLG::FillBoards()
{
    m_inputModel.reset();
    m_outputModel.reset();
    // Rows are added in catalog order, so on a list filled once the row number is also the board
    // index that Rebuild passes to IoLineModel: the third board is row 2.
    for (const BoardInfo& board : BoardCatalog::Get().boards)
        m_boards->Append(wxString::FromUTF8(board.boardName + "  -  " + board.GetBoardType()));
    if (m_boards->GetCount() > 0)
        m_boards->SetSelection(0);
    // SetSelection sends no combo box event, so the first board has to be loaded explicitly.
    Rebuild();
}

void InputOuputControlDLG::EmptyPanels()
{
    if (m_inputPanel != nullptr)
        m_inputPanel->Clear();
    if (m_outputPanel != nullptr)
        m_outputPanel->Clear();
}

void InputOuputControlDLG::Rebuild()
{
    // The panels' rows and controls point into the models: they let go first.
    EmptyPanels();
    m_inputModel.reset();
    m_outputModel.reset();
    const int selected = m_boards->GetSelection();
    // With no board the panels stay empty and no model is created.
    if (selected == wxNOT_FOUND)
        return;
    try {
        // Both models are built in locals first. If the second one throws, neither member is set
        // and both panels stay empty, so input and output can't come from different boards.
        auto inputs = std::make_unique<IoLineModel>(selected, true);
        auto outputs = std::make_unique<IoLineModel>(selected, false);
        m_inputModel = std::move(inputs);
        m_outputModel = std::move(outputs);
    } catch (const Corvane::Lumagrab::Exception& error) {
        ShowAppMessage(this, error.What(), wxOK | wxICON_EXCLAMATION | wxCENTRE);
        return;
    }
    // The panels get plain pointers, valid until the next Rebuild or the destructor, both of which
    // empty the panels first.
    m_inputPanel->SetModel(m_inputModel.get(), &m_listener);
    m_outputPanel->SetModel(m_outputModel.get(), &m_listener);
    // Boards differ in their number of lines, so the window is fitted again.
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
}

// A hidden window is not read. A null source means a plain re-read; otherwise it names the
// broadcaster of the control that changed, which the panels treat differently from the rest.
void InputOuputControlDLG::RefreshPanels(Broadcaster* source)
{
    if (g_inputOutputDialog == nullptr || !g_inputOutputDialog->wxDialog::IsShown())
        return;
    m_inputPanel->Refresh(source);
    m_outputPanel->Refresh(source);
}

void InputOuputControlDLG::OnTick()
{
    // Ticks arrive whether or not Automatic is checked, and the box starts unchecked.
    if (!m_automatic->IsChecked())
        return;
    try {
        RefreshPanels(nullptr);
    } catch (const Corvane::Exception&) {
        // A tick reports nothing: the next one reads again.
    }
}
