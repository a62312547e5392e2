// The main frame: menus, toolbar, status bar and the update-UI rules of every command.
#include "shell/MainFrame.h"

#include <algorithm>

#include <glib-object.h>
#include <wx/app.h>
#include <wx/time.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include "model/BoardCatalog.h"
#include "model/ImageMap.h"
#include "model/SourceController.h"
#include "model/UserSettings.h"
#include "panels/BoardSetupDialog.h"
#include "panels/CamFilesUpdate.h"
#include "panels/ChannelCreationWZ.h"
#include "panels/ControlPanelDialog.h"
#include "panels/InputOuputControlDLG.h"
#include "panels/OpenChannelDLG.h"
#include "shell/AboutDlg.h"
#include "shell/AnalysisDoc.h"
#include "shell/AnalysisView.h"
#include "shell/AnalysisWindow.h"
#include "shell/CommandIds.h"
#include "shell/MenuBar.h"
#include "shell/SourceOpening.h"
#include "shell/WindowManager.h"
#include "shell_services/AppFlags.h"
#include "shell_services/BitmapRegistry.h"
#include "shell_services/HelpPaneEvent.h"
#include "widgets/AppMessages.h"
#include "widgets/dkrCHMHelpController.h"

// Creation by class name needs a default constructor, so the frame is made in two steps: the
// object first, then its window and controls in Create.
wxIMPLEMENT_DYNAMIC_CLASS(MainFrame, wxDocMDIParentFrame);

MainFrame::~MainFrame()
{
    // A popup menu is not attached to any menu bar, so the frame has to free it itself.
    delete displayTypePopup_;
}

// The controls are made only after the toolkit's frame exists. If that step fails, the result is
// false and no controls have been created.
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

    // One handler serves the whole id range from SourceNew to SavePlane(5). A command whose id
    // lies outside the range gets no update from OnUpdateCommand, so new ids belong between the
    // two.
    Bind(wxEVT_UPDATE_UI, &MainFrame::OnUpdateCommand, this, Cmd::SourceNew, Cmd::SavePlane(5));
    Bind(wxEVT_MENU, &MainFrame::OnSourceNew, this, Cmd::SourceNew);
    Bind(wxEVT_MENU, &MainFrame::OnSourceRecent, this, Cmd::SourceRecent);
    // This too is a range, and OnAllActiveOrIdle tells the two commands apart by the event's id.
    Bind(wxEVT_MENU, &MainFrame::OnAllActiveOrIdle, this, Cmd::AllActive, Cmd::AllIdle);
    Bind(wxEVT_MENU, &MainFrame::OnDisplayType, this, Cmd::DisplayTypeMenu);
    Bind(wxEVT_MENU, &MainFrame::OnBoardInformation, this, Cmd::BoardInformation);
    Bind(wxEVT_MENU, &MainFrame::OnInputOutputControl, this, Cmd::InputOutputControl);
    Bind(wxEVT_MENU, &MainFrame::OnUpdateCameraFiles, this, Cmd::UpdateCamFiles);
    Bind(wxEVT_MENU, &MainFrame::OnTile, this, Cmd::Tile);
    Bind(wxEVT_MENU, &MainFrame::OnAutoNavigation, this, Cmd::AutoNavigation);
    Bind(wxEVT_MENU, &MainFrame::OnHelpContents, this, Cmd::HelpContents);
    Bind(wxEVT_MENU, &MainFrame::OnAbout, this, Cmd::About);
    Bind(wxEVT_MENU, &MainFrame::OnExit, this, wxID_EXIT);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnClose, this);
    Bind(HelpPaneEventType, &MainFrame::OnHelpPane, this);
}

void MainFrame::ShowAtStartup()
{
    // The toolbar and the source notebook get their places before the toolkit first
    // allocates the shown frame. The toolkit's deferred show is off: it waits for the
    // window manager's decoration sizes, then shows the frame at a pixel or two and
    // warns about every bar inside; the decorations come with the maximised size anyway.
    SendSizeEvent();
    m_deferShow = false;
    // The steps that follow run nested event loops, in which the user can already close the frame.
    // While this flag is set OnClose only notes the request, so the frame is not destroyed under
    // the code still running here.
    startingUp_ = true;
    Show();
    Maximize();
    WaitUntilOnScreen();
    AskForCameraFiles();
    startingUp_ = false;
    // The noted close is queued, so it runs only after this method has returned.
    if (closeAfterStartup_)
        CallAfter([this] { Close(); });
}

void MainFrame::WaitUntilOnScreen()
{
    // A box asked for before the frame is on screen at its final place has no parent to
    // centre on, or centres on the size the frame had before the manager maximised it.
    // The wait is bounded: a manager that never answers leaves the frame as it is.
    const bool managed = WindowManagerRuns();
    // The wait ends after two seconds at the latest. Without a window manager the maximised state
    // is not waited for, as nothing would grant it.
    const wxLongLong deadline = wxGetLocalTimeMillis() + 2000;
    while (!(IsOnScreen() && (IsMaximized() || !managed)) && wxGetLocalTimeMillis() < deadline) {
        // Passing true makes a nested Yield return quietly where the toolkit would otherwise
        // complain about the recursion.
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
    wxTheApp->Yield(true);
}

bool MainFrame::IsOnScreen() const
{
    // Asks the native widget for its own visible property. Before the widget exists the answer is
    // false.
    gboolean visible = FALSE;
    if (GetHandle() != nullptr)
        g_object_get(G_OBJECT(GetHandle()), "visible", &visible, nullptr);
    return visible != FALSE;
}

// Puts the question only while no date or mark is stored. An answer other than yes stores
// NoneInstalled, which ends the asking. A yes shows the box and leaves the setting as it is.
void MainFrame::AskForCameraFiles()
{
    CamFilesUpdateInfo info;
    if (info.GetInstalledDate() != "NeverUpdated")
        return;
    const int answer = ShowAppMessage(
        this, "Do you want to download the latest Ferrox and Quarn CamFiles?", wxYES_NO | wxICON_QUESTION);
    if (answer == wxID_YES)
        ShowCamFilesUpdateDialogUnattended(this);
    else
        MarkCamFilesNoneInstalled();
}

void MainFrame::RefreshZoomControls()
{
    if (zoomText_ != nullptr)
        zoomText_->Refresh(false);
    if (zoomSpin_ != nullptr)
        zoomSpin_->Refresh(false);
}

void MainFrame::OnChanged(Broadcaster* broadcaster)
{
    OnValue(broadcaster, 1);
}

// Passes a change on to the first view of the current document. Only the value 1 is let through,
// and OnChanged uses this same path by sending 1.
void MainFrame::OnValue(Broadcaster* broadcaster, int value)
{
    wxDocManager* manager = GetDocumentManager();
    if (value != 1 || manager == nullptr || manager->GetCurrentDocument() == nullptr)
        return;
    if (auto* view = dynamic_cast<AnalysisView*>(manager->GetCurrentDocument()->GetFirstView()))
        view->OnValue(broadcaster, 1);
}

// Removes the tool windows and hides the document windows and the frame. The documents themselves
// stay open here. OnClose clears them afterwards, when nothing of it can be seen any more.
void MainFrame::CloseAll()
{
    ControlPanelDialog::DestroyInstance();
    BoardSetupDialog::DestroyInstance();
    InputOuputControlDLG::DestroyInstance();
    if (wxDocManager* manager = GetDocumentManager()) {
        for (wxDocument* document : manager->GetDocumentsVector()) {
            wxView* view = document->GetFirstView();
            if (view != nullptr && view->GetFrame() != nullptr)
                view->GetFrame()->Hide();
        }
    }
    Hide();
}

void MainFrame::CreateStudioToolBar()
{
    wxToolBar* bar = wxFrame::CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT, wxID_ANY, "toolbar");
    const wxBitmap& sample = BitmapRegistry::GetBitmap("newcamera");
    // The size of one bitmap sets the size for all the tools, with 16 by 16 if that bitmap is
    // missing.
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
    // The bar is realized halfway so that its width up to this point can be measured. That width
    // is where the display type tool begins, and OnDisplayType opens its menu there. A tool added
    // to the left of it must therefore come before this call.
    bar->Realize();
    wxSize fit = bar->GetBestSize();
    popup_ = wxPoint(fit.x, fit.y);

    add(Cmd::DisplayTypeMenu, "displaytype", "Choose display type", "ID_View_DisplayType");
    bar->AddSeparator();
    add(Cmd::Zoom, "zoom", "Enable zoom tool", "ID_View_Zoom", wxITEM_CHECK);
    add(Cmd::ActualSize, "unzoom", "Restore to actual size", "ID_View_ActualSize");
    zoomText_ = new wxTextCtrl(bar, Cmd::ZoomText, "", wxDefaultPosition, wxSize(35, tool.y + 1),
        wxTE_READONLY | wxTE_CENTRE | wxBORDER_SIMPLE, wxDefaultValidator, "text");
    // 35 pixels hold "1:16" in the font the box was drawn for, not in every theme's.
    const int zoomWidth = std::max(35, zoomText_->GetSizeFromTextSize(zoomText_->GetTextExtent("16:16").x).x);
    // The box grows if the theme's font needs more than 35 pixels for the sample text, which is
    // wider than the text it has to hold.
    zoomText_->SetInitialSize(wxSize(zoomWidth, tool.y + 1));
    bar->AddControl(zoomText_);
    zoomSpin_ = new wxSpinButton(bar, Cmd::ZoomSpin, wxDefaultPosition, wxSize(-1, tool.y + 1),
        wxSP_VERTICAL | wxSP_ARROW_KEYS, "wxSpinButton");
    bar->AddControl(zoomSpin_);
    bar->AddSeparator();
    add(Cmd::Tile, "windowtile", "Tile windows", "ID_Window_Tile");
    bar->AddSeparator();
    add(Cmd::HelpContents, "help", "Display documentation contents", "ID_Help_Contents");
    // The tools added since the first call appear only after the bar is realized again.
    bar->Realize();
}

// Collects what the enable rules need to know about the current view, its document and the tool
// windows. Each level is filled in only if the one above it exists, so without a view the fields
// of the document and source keep their defaults.
CommandContext MainFrame::GatherContext() const
{
    CommandContext context;
    wxDocManager* manager = const_cast<MainFrame*>(this)->GetDocumentManager();
    wxView* current = manager != nullptr ? manager->GetCurrentView() : nullptr;
    context.hasView = current != nullptr;
    // The cast gives null both for no view and for a view of another kind.
    if (auto* view = dynamic_cast<AnalysisView*>(current)) {
        context.zoomToolOn = view->IsZoomToolOn();
        context.zoomExponent = view->GetZoomExponent();
        context.zoomText = view->GetZoomText();
        context.sidebarShown = view->GetWindow() != nullptr && view->GetWindow()->IsSidebarShown();
        if (AnalysisDoc* document = view->GetAnalysisDoc()) {
            context.hasDocument = true;
            SourceController* controller = document->GetController();
            if (IFGSource* source = document->GetSource()) {
                context.hasSource = true;
                context.sourceActive = document->IsActive();
                context.canTrigger = source->CanGenerateTrigger();
            }
            if (controller != nullptr) {
                context.canSaveImage = controller->CanSaveImage();
                context.severalDisplayTypes = controller->GetImageMap() != nullptr
                    && controller->GetImageMap()->HasSeveralDisplayTypes();
            }
        }
    }
    context.autoNavigation = dkrCHMHelpController::Get()->m_autoNavigation;
    context.hasRecentSources = UserSettings::GetInstance()->HasSources();
    context.propertiesShown = ControlPanelDialog::IsInstanceShown();
    context.boardInformationShown = BoardSetupDialog::IsInstanceShown();
    context.inputOutputShown = InputOuputControlDLG::IsInstanceShown();
    return context;
}

void MainFrame::OnUpdateCommand(wxUpdateUIEvent& event)
{
    const int id = event.GetId();
    // Exit, About, the tool dialogs and the help contents have no enable rule.
    CommandState state = State(id, GatherContext());
    event.Enable(state.enabled);
    if (id == Cmd::ZoomText) {
        // Update events come again and again, so the text is written only when it differs, which
        // spares the box needless repaints. ChangeValue, unlike SetValue, sends no text event.
        if (zoomText_ != nullptr && zoomText_->GetValue() != state.text)
            zoomText_->ChangeValue(state.text);
        return;
    }
    if (event.IsCheckable())
        event.Check(state.checked);
}

void MainFrame::OnSourceNew(wxCommandEvent&)
{
    BoardCatalog::Get();
    auto* wizard = new ChannelCreationWZ(this, wxID_ANY, wxDefaultPosition);
    // The finished flag is the user's answer, whatever the modal run returned.
    wizard->Run();
    // The description has to be read before Destroy, as it comes from the wizard.
    if (wizard->IsFinished() && GetDocumentManager() != nullptr)
        NewSources(*GetDocumentManager(), this, wizard->GetSourceDescription(), true);
    wizard->Destroy();
}

void MainFrame::OnSourceRecent(wxCommandEvent&)
{
    OpenChannelDLG dialog(this, wxID_ANY, "Recently Used Image Sources");
    dialog.Centre(wxBOTH);
    // An index of -1 means that no source was chosen, even if the dialog was closed with OK.
    if (dialog.ShowModal() == wxID_OK && dialog.GetChosenIndex() != -1 && GetDocumentManager() != nullptr)
        OpenRecentSource(*GetDocumentManager(), this, dialog.GetChosenIndex());
}

void MainFrame::OnAllActiveOrIdle(wxCommandEvent& event)
{
    if (wxDocManager* manager = GetDocumentManager()) {
        for (wxDocument* document : manager->GetDocumentsVector()) {
            // Documents of other kinds are passed over.
            auto* analysis = dynamic_cast<AnalysisDoc*>(document);
            if (analysis == nullptr)
                continue;
            if (event.GetId() == Cmd::AllActive)
                analysis->SetActive();
            else
                analysis->SetIdle();
        }
    }
    dkrCHMHelpController::Get()->NavigateTo("39122.htm");
}

void MainFrame::OnDisplayType(wxCommandEvent&)
{
    delete displayTypePopup_;
    // Cleared at once because the returns below may leave no new menu, and the destructor would
    // then free the old one a second time.
    displayTypePopup_ = nullptr;
    wxDocManager* manager = GetDocumentManager();
    if (manager == nullptr || manager->GetDocumentsVector().empty())
        return;
    auto* document = dynamic_cast<AnalysisDoc*>(manager->GetCurrentDocument());
    if (document == nullptr || document->GetController() == nullptr
        || document->GetController()->GetImageMap() == nullptr)
        return;
    const std::vector<int32_t> types = document->GetController()->GetImageMap()->GetDisplayTypes();
    displayTypePopup_ = MenuBar::BuildDisplayTypeMenu(std::vector<int>(types.begin(), types.end()));
    // The horizontal place was measured while the toolbar was being built. The vertical one is the
    // top of the client area, just under the bar.
    PopupMenu(displayTypePopup_, popup_.x, 0);
}

// Shows a hidden tool window and hides a shown one.
template <typename Dialog> static void Toggle(Dialog* dialog, bool shown)
{
    // The argument is the state before the click. Only a window that is being shown is raised.
    dialog->Show(!shown);
    if (!shown)
        dialog->Raise();
}

void MainFrame::OnBoardInformation(wxCommandEvent&)
{
    Toggle(BoardSetupDialog::GetInstance(this), BoardSetupDialog::IsInstanceShown());
}

void MainFrame::OnInputOutputControl(wxCommandEvent&)
{
    Toggle(InputOuputControlDLG::GetInstance(this), InputOuputControlDLG::IsInstanceShown());
}

void MainFrame::OnUpdateCameraFiles(wxCommandEvent&)
{
    ShowCamFilesUpdateDialog(this);
}

void MainFrame::OnTile(wxCommandEvent&)
{
    // Tabbed windows have no arrangement of their own; the toolkit makes this a no-op.
    Tile(wxHORIZONTAL);
}

void MainFrame::OnAbout(wxCommandEvent&)
{
    AboutDlg dialog(this, wxID_ANY, "About Lumagrab Studio");
    dialog.ShowModal();
}

// Closes the program in a set order: the flag first, so that other code can see the shutdown, then
// the windows, the documents and the settings, and the frame last. The settings are closed after
// the documents, which may still use them while they close.
void MainFrame::OnClose(wxCloseEvent& event)
{
    // During startup the close is refused and remembered, and ShowAtStartup repeats it later. A
    // close that cannot be refused goes ahead at once.
    if (startingUp_ && event.CanVeto()) {
        closeAfterStartup_ = true;
        event.Veto();
        return;
    }
    gAppClosing = true;
    CloseAll();
    if (wxDocManager* manager = GetDocumentManager())
        manager->Clear(true);
    UserSettings::GetInstance()->Close();
    Destroy();
}

// Fits the frame's width to the one the help controller gives. Zero or less means there is nothing
// to fit.
void MainFrame::OnHelpPane(wxCommandEvent&)
{
    const int width = dkrCHMHelpController::Get()->GetMainFrameWidth();
    if (width <= 0)
        return;
    if (!IsMaximized()) {
        SetSize(width, GetSize().GetHeight());
        return;
    }
    // The height is read before the frame is restored, because afterwards it would be that of the
    // normal size. A frame maximised at 1920 by 1040 and given a width of 1300 ends up 1300 by
    // 1040 in the top left corner.
    const wxSize maximised = GetSize();
    Maximize(false);
    SetSize(0, 0, width, maximised.GetHeight());
}

void MainFrame::OnAutoNavigation(wxCommandEvent& event)
{
    dkrCHMHelpController::Get()->m_autoNavigation = event.IsChecked();
}

void MainFrame::OnHelpContents(wxCommandEvent&)
{
    dkrCHMHelpController* help = dkrCHMHelpController::Get();
    // The contents are shown only if the help could be initialized. Otherwise the command does
    // nothing more.
    if (help->Initialize(wxEmptyString))
        help->DisplayContents();
}

void MainFrame::OnExit(wxCommandEvent&)
{
    // Goes through the close event, so leaving by the menu follows the same path as closing the
    // window, including the delay during startup.
    Close();
}
