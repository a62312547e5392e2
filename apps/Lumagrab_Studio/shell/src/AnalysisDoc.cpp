// The source document: refresh bits, status polling, errors and per-source commands.
#include "shell/AnalysisDoc.h"

#include <ctime>

#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "model/CameraSources.h"
#include "model/ColorFormats.h"
#include "model/CriticalSectionGuard.h"
#include "model/SourceController.h"
#include "panels/ControlPanelDialog.h"
#include "shell/AnalysisView.h"
#include "shell/AnalysisWindow.h"
#include "shell/CommandIds.h"
#include "shell/MainFrame.h"
#include "shell/SourceOpening.h"
#include "shell/ViewRules.h"
#include "shell_services/ViewRefreshEvent.h"
#include "tools/ToolsException.h"
#include "widgets/AppMessages.h"
#include "widgets/dkrCHMHelpController.h"

namespace {

// Joins one source, held through its controller, to a document with its view and window.
// Notifications from the source merely collect refresh bits and queue a single event to the
// window; PollStatus later turns the source's state into a repaint, an error box, a retry timer or
// a rebuild of the source. SetController has to come before Initialize, which subscribes the
// document, names the window's event target and sets up the view. Menu commands act on the
// controller, the window or the shared properties dialog. The controller's lock guards the event
// target and a renewed subscription, since the source may signal from its own thread.
constexpr uint32_t kWhiteBalanceIds[]
    = { LU_PARAM_WB_MODE, LU_PARAM_WBO_GAIN_R, LU_PARAM_WBO_GAIN_G, LU_PARAM_WBO_GAIN_B };

// Process-wide replacements for the save dialog and for the rebuild of a source; while one is
// empty, the built-in way is used.
AnalysisDoc::SavePathChooser g_savePathChooser;
AnalysisDoc::Recreator g_recreator;

// Writes path and filter only after OK; a cancelled dialog answers false and leaves both as they
// were.
bool AskSavePath(const std::string& folder, const std::string& defaultName, std::string& path, int& filter)
{
    wxFileDialog dialog(nullptr, "Save Image As", wxString::FromUTF8(folder), wxString::FromUTF8(defaultName),
        ViewRules::kSaveWildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    path = dialog.GetPath().utf8_string();
    filter = dialog.GetFilterIndex();
    return true;
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(AnalysisDoc, wxDocument);

void StatusTimer::Notify()
{
    document_.OnStatusTimer();
}

AnalysisDoc::AnalysisDoc()
    : timer_(*this)
{
    // Two identifiers give Bind an inclusive range: 6007 and 6008 both arrive at this handler,
    // which tells them apart by the event's id.
    Bind(wxEVT_MENU, &AnalysisDoc::OnSaveImageAs, this, Cmd::SaveImageAs, Cmd::SaveAllPlanes);
    Bind(wxEVT_MENU, &AnalysisDoc::OnSetActive, this, Cmd::SetActive);
    Bind(wxEVT_MENU, &AnalysisDoc::OnSetIdle, this, Cmd::SetIdle);
    Bind(wxEVT_MENU, &AnalysisDoc::OnGenerateTrigger, this, Cmd::GenerateTrigger);
    Bind(wxEVT_MENU, &AnalysisDoc::OnPropertiesDialog, this, Cmd::PropertiesDialog);
    Bind(wxEVT_MENU, &AnalysisDoc::OnToggleSidebar, this, Cmd::PropertiesSidebar);
    Bind(wxEVT_MENU, &AnalysisDoc::OnSplit, this, Cmd::SplitVertically, Cmd::SplitHorizontally);
    Bind(wxEVT_UPDATE_UI, &AnalysisDoc::OnUpdateSplit, this, Cmd::SplitVertically, Cmd::SplitHorizontally);
    Bind(wxEVT_UPDATE_UI, &AnalysisDoc::OnUpdateSaveImage, this, Cmd::SaveAllPlanes);
    // Each display type has its own identifier, so type 3 is bound at 6031 + 3 = 6034; the
    // handlers subtract the base again to get the type back.
    for (int32_t type : DisplayType::GetAll()) {
        Bind(wxEVT_MENU, &AnalysisDoc::OnSelectDisplayType, this, Cmd::DisplayType(type));
        Bind(wxEVT_UPDATE_UI, &AnalysisDoc::OnUpdateDisplayTypeItem, this, Cmd::DisplayType(type));
    }
    for (int32_t plane : DisplayPlane::GetAll()) {
        Bind(wxEVT_MENU, &AnalysisDoc::OnSaveImageAs, this, Cmd::SavePlane(plane));
        Bind(wxEVT_UPDATE_UI, &AnalysisDoc::OnUpdateSaveImage, this, Cmd::SavePlane(plane));
    }
}

// Takes things down in the order in which they could still call back: the timer, the properties
// dialog, the refresh target, the subscription and finally the controller with its source.
AnalysisDoc::~AnalysisDoc()
{
    timer_.Stop();
    // The dialog may show this document's pages: they go before the controller.
    if (ControlPanelDialog::GetExisting() != nullptr) {
        ControlPanelDialog* dialog = ControlPanelDialog::GetExisting();
        // A dialog left pointing at this controller would reach freed memory later.
        if (dialog->GetSource() == controller_.get())
            dialog->SetSource(nullptr);
        else
            dialog->Clear();
        // The toolkit's base destructor, which takes this document off the manager's list, has not
        // run yet. A count of 1 therefore means that this is the last document and the dialog has
        // no other source to show.
        wxDocManager* manager = GetDocumentManager();
        if (manager != nullptr && manager->GetDocuments().GetCount() <= 1
            && ControlPanelDialog::IsInstanceShown())
            dialog->Hide();
    }
    if (controller_) {
        // Needs the living controller for its lock. Once it returns, a late notification finds no
        // target and queues nothing to a window that is going away.
        SetRefreshTarget(nullptr);
        // A document that never got as far as subscribing has nothing to remove.
        if (IFGSource* source = controller_->GetSource(); source != nullptr && listening_)
            source->RemoveListener(this);
        // Closes the source before anything it could tell goes.
        controller_.reset();
    }
}

// Takes ownership, and a controller held before is destroyed here. A view that already exists is
// subscribed to the new one; a view made later is not added by this method.
void AnalysisDoc::SetController(std::unique_ptr<SourceController> controller)
{
    controller_ = std::move(controller);
    if (AnalysisView* view = GetAnalysisView(); view != nullptr && controller_)
        controller_->GetListeners().AddListener(view);
}

// Answers false without a controller or a source. A missing view is no failure: the document is
// then subscribed, but nothing is set up for display.
bool AnalysisDoc::Initialize()
{
    if (!controller_)
        return false;
    name_ = controller_->GetSourceName();
    SetFilename(wxString::FromUTF8(name_), true);
    SetTitle(wxString::FromUTF8(name_));
    UpdateAllViews();
    IFGSource* source = controller_->GetSource();
    if (source == nullptr)
        return false;
    // The subscription comes before the refresh target is set. A notification in between keeps its
    // bits but queues no event, and the next request after that delivers them.
    source->AddListener(this);
    listening_ = true;
    AnalysisView* view = GetAnalysisView();
    if (view == nullptr)
        return true;
    if (AnalysisWindow* window = view->GetWindow(); window != nullptr)
        SetRefreshTarget(window);
    const std::vector<Parameter>& parameters = source->GetParameters();
    std::unique_ptr<std::vector<Parameter>> whiteBalance;
    // The mode parameter decides for the whole group: when the source has it, all four are listed,
    // otherwise the view gets null. The list belongs to this method and is gone when it returns.
    if (source->HasParam(kWhiteBalanceIds[0])) {
        whiteBalance = std::make_unique<std::vector<Parameter>>();
        for (uint32_t id : kWhiteBalanceIds)
            whiteBalance->emplace_back(&source->GetChannelRef(), id, true, "");
    }
    view->Setup(parameters, whiteBalance.get(), false);
    return true;
}

// Subscribes the document again once its source has been reopened, and sets the flag by which the
// destructor knows to unsubscribe.
void AnalysisDoc::SubscribeToSource()
{
    IFGSource* source = GetSource();
    if (source == nullptr)
        return;
    // The reopened channel may already signal: its thread walks the listeners under this lock.
    CriticalSectionGuard guard(controller_->GetLock());
    source->AddListener(this);
    listening_ = true;
}

// Null without a controller as well as without a source. Callers rely on this: after a non-null
// answer they use the controller without testing it.
IFGSource* AnalysisDoc::GetSource() const
{
    return controller_ ? controller_->GetSource() : nullptr;
}

// Without a source the size is 500 x 500, the same figure the window fitting uses for an unknown
// extent.
int AnalysisDoc::GetImageWidth() const
{
    IFGSource* source = GetSource();
    return source != nullptr ? source->GetWidth() : 500;
}

int AnalysisDoc::GetImageHeight() const
{
    IFGSource* source = GetSource();
    return source != nullptr ? source->GetHeight() : 500;
}

bool AnalysisDoc::IsActive() const
{
    IFGSource* source = GetSource();
    return source != nullptr && source->IsActive();
}

long AnalysisDoc::GetWindowId() const
{
    AnalysisWindow* window = GetWindow();
    return window != nullptr ? window->GetId() : 0;
}

std::string AnalysisDoc::GetPixelText(int x, int y) const
{
    return controller_ ? controller_->GetPixelInfo(x, y) : std::string();
}

// Looks at the first view only; no view, or one of another class, gives null.
AnalysisView* AnalysisDoc::GetAnalysisView() const
{
    return wxDynamicCast(GetFirstView(), AnalysisView);
}

AnalysisWindow* AnalysisDoc::GetWindow() const
{
    AnalysisView* view = GetAnalysisView();
    return view != nullptr ? view->GetWindow() : nullptr;
}

// Does nothing for a source that is already active. The window's canvases are prepared before the
// controller starts the source; a refused start is shown with the controller's error text.
void AnalysisDoc::SetActive()
{
    if (!controller_ || IsActive())
        return;
    if (AnalysisWindow* window = GetWindow(); window != nullptr)
        window->PrepareCanvasesForStart();
    if (!controller_->SetActive())
        ShowAppMessage(nullptr, controller_->GetErrorText(), wxOK | wxICON_EXCLAMATION | wxCENTRE);
}

void AnalysisDoc::SetIdle()
{
    if (controller_)
        controller_->SetIdle();
}

// Climbs from the document's own window through its parents; null when there is no window or no
// main frame above it.
MainFrame* AnalysisDoc::FindMainFrame() const
{
    for (wxWindow* window = GetWindow(); window != nullptr; window = window->GetParent())
        if (auto* frame = dynamic_cast<MainFrame*>(window))
            return frame;
    return nullptr;
}

// Losing the focus changes nothing, so the properties dialog stays with the source activated last.
// A hidden dialog is left alone here and gets its source when OnPropertiesDialog shows it.
void AnalysisDoc::OnActivated(bool activated)
{
    if (!activated)
        return;
    if (MainFrame* frame = FindMainFrame(); frame != nullptr)
        frame->RefreshZoomControls();
    if (ControlPanelDialog::IsInstanceShown())
        ControlPanelDialog::GetExisting()->SetSource(controller_.get());
}

void AnalysisDoc::ViewRefresh(bool acquiring)
{
    if (AnalysisView* view = GetAnalysisView(); view != nullptr)
        view->AfterStatus(false, acquiring);
}

// An error that arrives while the box is open is dropped, not queued; after the box closes, a
// later call can show one again.
void AnalysisDoc::ShowErrorOnce(const std::string& text)
{
    // The box's modal loop dispatches further refreshes: one box per document at a time.
    if (errorBoxShown_)
        return;
    errorBoxShown_ = true;
    ShowAppMessage(nullptr, text, wxOK | wxICON_EXCLAMATION | wxCENTRE);
    errorBoxShown_ = false;
}

// Acts on the state the source has now, not on what was signalled, so several notifications merged
// into one poll do no harm.
void AnalysisDoc::PollStatus()
{
    IFGSource* source = GetSource();
    if (source == nullptr)
        return;
    switch (source->GetState()) {
    case kStateLive:
        // A new frame: an overlay a format change hid shows again.
        controller_->RefreshOverlay();
        ViewRefresh(false);
        break;
    case kStateRestartPending:
        // Starting a running timer would begin its second anew, and frequent polls could then put
        // off the retry for ever.
        if (!timer_.IsRunning())
            timer_.Start(1000, wxTIMER_CONTINUOUS);
        ViewRefresh(false);
        break;
    case kStateStarted:
        ViewRefresh(true);
        break;
    // If the document goes first, the queued call goes with it, because the toolkit discards the
    // pending events of a destroyed handler.
    case kStateRecreate:
        // The views go away on failure: never from inside their own window's handler.
        CallAfter([this] { RecreateSource(); });
        break;
    case kStateError:
        ShowErrorOnce(controller_->GetErrorText());
        break;
    default:
        ViewRefresh(false);
        break;
    }
}

// Runs once a second while a restart is pending and tries to start a composite source. It ends the
// timer when that succeeds, or at once for another kind of source, which has nothing to retry
// here.
void AnalysisDoc::OnStatusTimer()
{
    IFGSource* source = GetSource();
    if (source == nullptr)
        return;
    auto* composite = dynamic_cast<CompositeVideoSource*>(source);
    if (composite == nullptr || composite->StartIfReady()) {
        timer_.Stop();
        return;
    }
    // The timer keeps running after an error, and its ticks also arrive while the box is open; the
    // flag in ShowErrorOnce keeps them from stacking up boxes.
    if (source->GetState() == kStateError)
        ShowErrorOnce(controller_->GetErrorText());
}

// Closes the source and opens it again from its settings entry, or through the installed
// replacement. After false the document may already be deleted, so a caller must not touch it any
// more.
bool AnalysisDoc::RecreateSource()
{
    try {
        // Thrown so that a failed close ends in the same box and the same closing of the window as
        // a failed reopening.
        if (!controller_ || !controller_->Close())
            throw Corvane::LumagrabStudio::Tools::Exception("Source cleaning failed!", 0);
        if (g_recreator) {
            g_recreator(*this);
        } else {
            // A source opened without a settings entry passes null here; there is nothing to
            // rebuild it from, and the attempt ends in the error box below.
            ProjectSource* project = controller_->GetProjectSource();
            RecreateSourceFromSettings(this, project != nullptr ? project->GetSourceElement() : nullptr);
        }
        return true;
    } catch (const Corvane::Exception& error) {
        ShowAppError("The source could not be recreated. The window will be closed.", error);
        // Deletes this document: nothing of it is touched after.
        DeleteAllViews();
        return false;
    }
}

// Changes the target under the lock the source's thread holds while it walks the listeners, so no
// notification is still using the old target when this returns. Without a controller there is no
// source that could signal, and no lock to take.
void AnalysisDoc::SetRefreshTarget(wxEvtHandler* target)
{
    if (!controller_) {
        target_ = target;
        return;
    }
    CriticalSectionGuard guard(controller_->GetLock());
    target_ = target;
}

// Merges requests into one queued event. The first call finds Pending clear, sets it and queues; a
// second call before the bits are taken only adds its own bits, which the waiting event will then
// deliver.
void AnalysisDoc::RequestRefresh(uint32_t bits)
{
    const uint32_t before = refresh_.fetch_or(bits | RefreshBits::Pending);
    if ((before & RefreshBits::Pending) != 0)
        return;
    // The queue takes ownership of the event and may be filled from any thread. Without a target
    // only Pending is withdrawn: the other bits stay for the next request, which would otherwise
    // believe an event was under way.
    if (target_ != nullptr)
        wxQueueEvent(target_, new wxCommandEvent(ViewRefreshEventType, 0));
    else
        refresh_.fetch_and(~static_cast<uint32_t>(RefreshBits::Pending));
}

// Reads and clears in one atomic step, Pending included. A request that comes just after it queues
// a new event, so none falls between reading and clearing.
uint32_t AnalysisDoc::TakeRefreshBits()
{
    return refresh_.exchange(0) & ~static_cast<uint32_t>(RefreshBits::Pending);
}

// May run on the source's thread and therefore touches no window; the poll happens when the queued
// event is handled.
void AnalysisDoc::OnChanged(Broadcaster*)
{
    RequestRefresh(RefreshBits::Poll);
}

void AnalysisDoc::OnValue(Broadcaster*, int value)
{
    if (value != 2)
        return;
    // Windows may be touched on the GUI thread only, so the same value from another thread is
    // ignored.
    if (wxIsMainThread()) {
        if (AnalysisWindow* window = GetWindow(); window != nullptr)
            window->PrepareCanvasesForStart();
    }
}

// The toolkit's part can be refused, and then the timer and the source carry on untouched. After
// consent the controller is detached but not destroyed; that is left to the destructor.
bool AnalysisDoc::Close()
{
    if (!wxDocument::Close())
        return false;
    timer_.Stop();
    if (controller_)
        controller_->Detach();
    return true;
}

// Passing an empty function brings the file dialog back.
void AnalysisDoc::SetSavePathChooser(SavePathChooser chooser)
{
    g_savePathChooser = std::move(chooser);
}

void AnalysisDoc::SetRecreator(Recreator recreator)
{
    g_recreator = std::move(recreator);
}

// The planes of the layout on display; without a window, those of display type 0.
std::vector<int32_t> AnalysisDoc::WindowPlanes() const
{
    AnalysisWindow* window = GetWindow();
    return GetDisplayTypePlanes(window != nullptr ? window->GetCurrentDisplayType() : 0);
}

// Asks for a path, settles the extension and a possible overwrite, then writes one plane or the
// whole layout depending on the command. With at least two planes shown, id 6053 saves plane 6053
// - 6051 = 2.
void AnalysisDoc::SaveImageAs(int id)
{
    if (!controller_ || !controller_->CanSaveImage())
        return;
    IFGSource* source = GetSource();
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    const std::string defaultName = ViewRules::DefaultSaveName(source->GetBoardIdentifier(), local);
    const std::string folder = SaveFolder();
    std::string path;
    int filter = 0;
    if (!(g_savePathChooser ? g_savePathChooser(folder, defaultName, path, filter)
                            : AskSavePath(folder, defaultName, path, filter)))
        return;
    // Kept for comparison: a path that differs after the next step had its extension changed, so
    // the dialog never asked about that file.
    const std::string chosen = path;
    path = ViewRules::WithFilterExtension(path, filter);
    // The dialog asked about overwriting the name it showed; a name whose extension the
    // filter changed is another file, asked about here.
    if (path != chosen && wxFileExists(wxString::FromUTF8(path))
        && ShowAppMessage(nullptr, "\"" + path + "\" already exists.\n\nDo you want to replace it?",
               wxYES_NO | wxICON_EXCLAMATION | wxCENTRE)
            != wxID_YES)
        return;
    // Remembered before the writing, so SaveFolder offers this folder next time even if the save
    // fails.
    if (wxDocManager* manager = GetDocumentManager())
        manager->SetLastDirectory(wxFileName(wxString::FromUTF8(path)).GetPath());
    AnalysisWindow* window = GetWindow();
    bool saved = false;
    if (id == Cmd::SaveAllPlanes) {
        saved = controller_->SaveLayoutImages(path, window != nullptr ? window->GetCurrentDisplayType() : 0);
    } else {
        // With fewer than two planes on display the id does not matter: the only plane is saved,
        // or plane 0 when the layout has none.
        const std::vector<int32_t> planes = WindowPlanes();
        // The plain item names no plane: it saves the first, the primary canvas's.
        const int32_t plane = planes.size() < 2 || id == Cmd::SaveImageAs ? (planes.empty() ? 0 : planes[0])
                                                                          : id - Cmd::SavePlane(0);
        saved = controller_->SaveImage(path, plane);
    }
    if (!saved)
        ShowAppError("The image could not be saved.",
            Corvane::LumagrabStudio::Tools::Exception("Could not write \"" + path + "\"", 0));
}

// Tries the folder of the last save, then the user's pictures folder, and falls back to the home
// folder. The first two are checked on disk, as a remembered folder may have been removed since.
std::string AnalysisDoc::SaveFolder() const
{
    if (wxDocManager* manager = GetDocumentManager(); manager != nullptr
        && !manager->GetLastDirectory().empty() && wxDirExists(manager->GetLastDirectory()))
        return manager->GetLastDirectory().utf8_string();
    // Never the working folder: started from a build, that is the build's.
    const wxString pictures = wxStandardPaths::Get().GetUserDir(wxStandardPaths::Dir_Pictures);
    if (!pictures.empty() && wxDirExists(pictures))
        return pictures.utf8_string();
    return wxGetHomeDir().utf8_string();
}

void AnalysisDoc::OnSaveImageAs(wxCommandEvent& event)
{
    SaveImageAs(event.GetId());
}

// Works as a toggle: an active source goes idle and an idle one starts.
void AnalysisDoc::OnSetActive(wxCommandEvent&)
{
    IFGSource* source = GetSource();
    if (source == nullptr)
        return;
    // A pending restart counts as running, so the command cancels it. The timer stops first, or
    // its next tick could start the source again.
    if (source->GetState() == kStateRestartPending) {
        timer_.Stop();
        controller_->SetIdle();
    } else if (source->IsActive()) {
        controller_->SetIdle();
    } else {
        SetActive();
    }
    dkrCHMHelpController::Get()->NavigateTo("39122.htm");
}

void AnalysisDoc::OnSetIdle(wxCommandEvent&)
{
    if (IFGSource* source = GetSource(); source != nullptr)
        source->SetIdle();
}

// The kind is a set of flags, hence the bit test; sources without the frame grabber flag ignore
// the command.
void AnalysisDoc::OnGenerateTrigger(wxCommandEvent&)
{
    IFGSource* source = GetSource();
    if (source != nullptr && (source->GetKind() & kSourceFrameGrabber) != 0)
        source->GenerateTrigger();
}

void AnalysisDoc::OnPropertiesDialog(wxCommandEvent&)
{
    MainFrame* frame = FindMainFrame();
    if (frame == nullptr)
        return;
    // Has to be asked before GetInstance, which makes the dialog when there is none. The frame
    // subscribes only to a newly made dialog and so is not registered again at each use.
    const bool existed = ControlPanelDialog::GetExisting() != nullptr;
    ControlPanelDialog* dialog = ControlPanelDialog::GetInstance(frame);
    if (!existed)
        dialog->listeners.AddListener(frame);
    // The command shows a hidden dialog and hides a visible one; the source is handed over only in
    // the first case.
    dialog->Show(!dialog->IsShown());
    if (dialog->IsShown()) {
        frame->RefreshZoomControls();
        if (dialog->IsShown())
            dialog->SetSource(controller_.get());
    }
}

void AnalysisDoc::OnToggleSidebar(wxCommandEvent&)
{
    if (AnalysisWindow* window = GetWindow(); window != nullptr)
        window->ShowSidebar(!window->IsSidebarShown());
}

void AnalysisDoc::OnSplit(wxCommandEvent& event)
{
    if (AnalysisWindow* window = GetWindow(); window != nullptr)
        window->SetSplitOrientation(event.GetId() == Cmd::SplitVertically);
}

// Both items are enabled only for a layout of two planes, and then exactly one is checked. With a
// vertical split, 6012 compares true with true and is checked, while 6013 compares false with true
// and is not.
void AnalysisDoc::OnUpdateSplit(wxUpdateUIEvent& event)
{
    AnalysisWindow* window = GetWindow();
    const bool two = WindowPlanes().size() == 2;
    event.Enable(two);
    const bool vertical = window != nullptr && window->IsSplitVertical();
    event.Check(two && (event.GetId() == Cmd::SplitVertically) == vertical);
}

// "All" needs at least two planes; a single plane's item is enabled when the current layout shows
// that plane, for example 6053 for plane 2.
void AnalysisDoc::OnUpdateSaveImage(wxUpdateUIEvent& event)
{
    const std::vector<int32_t> planes = WindowPlanes();
    if (event.GetId() == Cmd::SaveAllPlanes) {
        event.Enable(planes.size() >= 2);
        return;
    }
    const int32_t plane = event.GetId() - Cmd::SavePlane(0);
    event.Enable(std::find(planes.begin(), planes.end(), plane) != planes.end());
}

// Undoes the identifier's offset: 6034 - 6031 selects display type 3.
void AnalysisDoc::OnSelectDisplayType(wxCommandEvent& event)
{
    if (AnalysisView* view = GetAnalysisView(); view != nullptr)
        view->SetDisplayType(event.GetId() - Cmd::DisplayType(0));
}

// Enabled when the image map offers the type, and checked when the window also shows it now.
// Without a controller the list is empty and the item stays disabled.
void AnalysisDoc::OnUpdateDisplayTypeItem(wxUpdateUIEvent& event)
{
    const int type = event.GetId() - Cmd::DisplayType(0);
    const std::vector<int32_t> types
        = controller_ ? controller_->GetImageMap()->GetDisplayTypes() : std::vector<int32_t>();
    const bool listed = std::find(types.begin(), types.end(), type) != types.end();
    event.Enable(listed);
    AnalysisWindow* window = GetWindow();
    event.Check(listed && window != nullptr && window->GetCurrentDisplayType() == type);
}
