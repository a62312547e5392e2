// The main frame: menus, toolbar, status bar and the update-UI rules of every command.
#include "shell/MainFrame.h"

#include <wx/toolbar.h>

#include "shell/CommandIds.h"
#include "shell/MenuBar.h"
#include "shell_services/BitmapRegistry.h"
#include "widgets/dkrCHMHelpController.h"

wxIMPLEMENT_DYNAMIC_CLASS(MainFrame, wxDocMDIParentFrame);

MainFrame::~MainFrame()
{
    delete displayTypePopup_;
}

bool MainFrame::Create(wxDocManager* manager, wxFrame* parent, const wxString& title, const wxPoint& position,
    const wxSize& size, long style)
{
    if (!wxDocMDIParentFrame::Create(manager, parent, wxID_ANY, title, position, size, style, "frame"))
        return false;
    CreateControls();
    return true;
}

void MainFrame::CreateControls()
{
    const wxIcon& icon = BitmapRegistry::GetIcon("ApplicationIcon");
    if (icon.IsOk())
        SetIcon(icon);
    SetMenuBar(MenuBar::Build(true));
    CreateStudioToolBar();
    CreateStatusBar(3);
    SetHelpAccelerator(this, Cmd::HelpContents);

    Bind(wxEVT_UPDATE_UI, &MainFrame::OnUpdateCommand, this, Cmd::SourceNew, Cmd::SavePlane(5));
    Bind(wxEVT_MENU, &MainFrame::OnAutoNavigation, this, Cmd::AutoNavigation);
    Bind(wxEVT_MENU, &MainFrame::OnHelpContents, this, Cmd::HelpContents);
    Bind(wxEVT_MENU, &MainFrame::OnExit, this, wxID_EXIT);
}

void MainFrame::CreateStudioToolBar()
{
    wxToolBar* bar = wxFrame::CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT, wxID_ANY, "toolbar");
    const wxBitmap& sample = BitmapRegistry::GetBitmap("newcamera");
    const wxSize tool = sample.IsOk() ? sample.GetSize() : wxSize(16, 16);
    bar->SetToolBitmapSize(tool);
    bar->SetToolSeparation(10);

    auto add = [&](int id, const char* bitmap, const char* help, const char* label,
                   wxItemKind kind = wxITEM_NORMAL) {
        bar->AddTool(id, label, BitmapRegistry::GetBitmap(bitmap), wxNullBitmap, kind, help);
    };
    add(Cmd::SourceNew, "newcamera", "Create a new source", "ID_Source_New");
    add(Cmd::SourceRecent, "camera", "Recent sources", "ID_Source_Recent");
    bar->AddSeparator();
    add(Cmd::SetActive, "runanalysis", "Set source active", "ID_Source_SetActive");
    add(Cmd::SetIdle, "stopanalysis", "Set source idle", "ID_Source_SetIdle");
    add(Cmd::GenerateTrigger, "flash", "Generate a software trigger", "ID_Source_Trigger");
    bar->AddSeparator();
    add(Cmd::AllActive, "runall", "Set all sources active", "ID_Source_AllActive");
    add(Cmd::AllIdle, "stopall", "Set all sources idle", "ID_Source_AllIdle");
    bar->AddSeparator();
    add(Cmd::PropertiesDialog, "properties", "Show properties dialog", "ID_View_PropDialog", wxITEM_CHECK);
    add(Cmd::PropertiesSidebar, "sidebar_right", "Show properties sidebar", "ID_View_PropSidebar",
        wxITEM_CHECK);
    bar->AddSeparator();
    bar->Realize();
    wxSize fit = bar->GetBestSize();
    popup_ = wxPoint(fit.x, fit.y);

    add(Cmd::DisplayTypeMenu, "displaytype", "Choose display type", "ID_View_DisplayType");
    bar->AddSeparator();
    add(Cmd::Zoom, "zoom", "Enable zoom tool", "ID_View_Zoom", wxITEM_CHECK);
    add(Cmd::ActualSize, "unzoom", "Restore to actual size", "ID_View_ActualSize");
    zoomText_ = new wxTextCtrl(bar, Cmd::ZoomText, "", wxDefaultPosition, wxSize(35, tool.y + 1),
        wxTE_READONLY | wxTE_CENTRE | wxBORDER_SIMPLE, wxDefaultValidator, "text");
    bar->AddControl(zoomText_);
    zoomSpin_ = new wxSpinButton(bar, Cmd::ZoomSpin, wxDefaultPosition, wxSize(-1, tool.y + 1),
        wxSP_VERTICAL | wxSP_ARROW_KEYS, "wxSpinButton");
    bar->AddControl(zoomSpin_);
    bar->AddSeparator();
    add(Cmd::Tile, "windowtile", "Tile windows", "ID_Window_Tile");
    bar->AddSeparator();
    add(Cmd::HelpContents, "help", "Display documentation contents", "ID_Help_Contents");
    bar->Realize();
}

CommandContext MainFrame::GatherContext() const
{
    CommandContext context;
    wxDocManager* manager = const_cast<MainFrame*>(this)->GetDocumentManager();
    context.hasDocument = manager != nullptr && manager->GetCurrentDocument() != nullptr;
    context.hasView = manager != nullptr && manager->GetCurrentView() != nullptr;
    context.autoNavigation = dkrCHMHelpController::Get()->m_autoNavigation;
    return context;
}

void MainFrame::OnUpdateCommand(wxUpdateUIEvent& event)
{
    const int id = event.GetId();
    // Exit, About, the tool dialogs and the help contents have no enable rule.
    CommandState state = State(id, GatherContext());
    event.Enable(state.enabled);
    if (id == Cmd::ZoomText) {
        if (zoomText_ != nullptr && zoomText_->GetValue() != state.text)
            zoomText_->ChangeValue(state.text);
        return;
    }
    if (event.IsCheckable())
        event.Check(state.checked);
}

void MainFrame::OnAutoNavigation(wxCommandEvent& event)
{
    dkrCHMHelpController::Get()->m_autoNavigation = event.IsChecked();
}

void MainFrame::OnHelpContents(wxCommandEvent&)
{
    dkrCHMHelpController* help = dkrCHMHelpController::Get();
    if (help->Initialize(wxEmptyString))
        help->DisplayContents();
}

void MainFrame::OnExit(wxCommandEvent&)
{
    Close();
}
