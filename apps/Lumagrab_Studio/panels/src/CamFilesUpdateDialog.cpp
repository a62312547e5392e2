// The "CamFiles Update" dialog. Every state change happens in its event handlers on the
// GUI thread; the worker threads only queue download events.
#include "panels/CamFilesUpdateDialog.h"

#include <cstdio>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "panels/CamFilesInstallThread.h"
#include "shell_services/SettingsStore.h"
#include "tools/TemporaryFolder.h"
#include "tools/ToolsException.h"
#include "widgets/AppMessages.h"
#include "widgets/DownloadEvent.h"
#include "widgets/DownloadThread.h"
#include "widgets/EraseDialog.h"
#include "widgets/UpdateServer.h"

// Runs a CamFiles update in two downloads: first a small XML descriptor, then the archive it
// names, which the second thread also installs. Showing the dialog starts the descriptor thread,
// and both threads report through OnDownloadStatus, which queues events that OnDownloadEvent sorts
// by URL. A usable descriptor leads to a question, or straight to the archive when unattended. The
// ways out meet in CloseDialog, which asks before cancelling, holds back during an installation,
// and stops the threads without waiting for them. The flags closed_, askingCancel_ and
// archiveEnded_ keep events that arrive inside nested message boxes from upsetting that order.
wxIMPLEMENT_DYNAMIC_CLASS(CamFilesUpdateDialog, wxDialog);

namespace {

// Rounds to one decimal for the progress texts, so 12.34 becomes "12.3".
std::string OneDecimal(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The temporary folder, or an empty text (the download then fails to open its file).
std::string TempFolderOrEmpty()
{
    try {
        return GetTempFolder();
    } catch (const Corvane::Exception&) {
        return std::string();
    }
}

} // namespace

CamFilesUpdateDialog::CamFilesUpdateDialog(wxWindow* parent, bool unattended)
    : unattended_(unattended)
{
    Create(parent);
}

// After a normal CloseDialog both pointers are already null and nothing happens here.
CamFilesUpdateDialog::~CamFilesUpdateDialog()
{
    // A dialog destroyed without its close (the toolkit's end) still lets go of its threads.
    if (descriptorThread_)
        descriptorThread_->Stop();
    if (archiveThread_)
        archiveThread_->Stop();
}

// Only builds the window and binds the handlers. The first download waits for wxEVT_INIT_DIALOG,
// which is sent when the dialog is shown.
bool CamFilesUpdateDialog::Create(wxWindow* parent)
{
    if (!wxDialog::Create(parent, kId, _("CamFiles Update"), wxDefaultPosition, wxSize(400, 300),
            wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX))
        return false;
    CreateControls();
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre();
    Bind(wxEVT_INIT_DIALOG, &CamFilesUpdateDialog::OnInitDialog, this);
    Bind(DownloadEventType, &CamFilesUpdateDialog::OnDownloadEvent, this);
    Bind(wxEVT_CLOSE_WINDOW, &CamFilesUpdateDialog::OnCloseWindow, this);
    Bind(wxEVT_BUTTON, &CamFilesUpdateDialog::OnCancel, this, wxID_CANCEL);
    Bind(wxEVT_UPDATE_UI, &CamFilesUpdateDialog::OnUpdateCancel, this, wxID_CANCEL);
    return true;
}

void CamFilesUpdateDialog::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, _("Update"));
    auto* lines = new wxBoxSizer(wxHORIZONTAL);
    // The two sample texts give Fit something to measure; OnInitDialog replaces them.
    line1_ = new wxStaticText(box->GetStaticBox(), wxID_STATIC, _("Available update: 2010/10/15"));
    line2_ = new wxStaticText(box->GetStaticBox(), wxID_STATIC, _("Size: 38.3 MBytes"));
    lines->Add(line1_, 1, wxALL, 5);
    lines->Add(line2_, 1, wxALL, 5);
    box->Add(lines, 0, wxEXPAND);
    gauge_ = new wxGauge(
        box->GetStaticBox(), wxID_ANY, 100, wxDefaultPosition, wxSize(450, -1), wxGA_HORIZONTAL);
    gauge_->SetValue(0);
    box->Add(gauge_, 0, wxEXPAND | wxALL, 5);
    cancel_ = new wxButton(box->GetStaticBox(), wxID_CANCEL, _("Cancel"));
    box->Add(cancel_, 0, wxALIGN_RIGHT | wxALL, 5);
    top->Add(box, 1, wxEXPAND | wxALL, 5);
    checkAtStartup_ = new wxCheckBox(this, wxID_ANY, _("Check for CamFiles update at startup"));
    checkAtStartup_->SetValue(false);
    checkAtStartup_->Hide();
    top->Add(checkAtStartup_, 0, wxALL, 5);
    SetSizer(top);
}

// Also serves as the key by which OnDownloadEvent tells the two downloads apart, so it must give
// the same text for as long as the dialog is open.
std::string CamFilesUpdateDialog::DescriptorUrl()
{
    return GetUpdateServerUrl() + "CamFiles/CamFileArchive/v1/ArchiveInfo.asp";
}

// The file name is appended directly, so the folder text has to end with its own separator.
std::string CamFilesUpdateDialog::DescriptorPath()
{
    return TempFolderOrEmpty() + "ArchiveInfo.xml";
}

std::string CamFilesUpdateDialog::ArchivePath()
{
    return TempFolderOrEmpty() + "CamFileArchive.zip";
}

// Touches no control, because it is called from the worker threads. wxQueueEvent may be used from
// there and takes ownership of the new event.
void CamFilesUpdateDialog::OnDownloadStatus(const DownloadStatus& status)
{
    wxQueueEvent(this, new DownloadEvent(status));
}

void CamFilesUpdateDialog::SetLines(const std::string& first, const std::string& second)
{
    line1_->SetLabel(wxString::FromUTF8(first));
    line2_->SetLabel(wxString::FromUTF8(second));
    Layout();
}

void CamFilesUpdateDialog::OnInitDialog(wxInitDialogEvent&)
{
    SetLines("Checking for updates...", "");
    descriptorThread_ = StartDownload(DescriptorUrl(), DescriptorPath(), this);
    if (!descriptorThread_)
        SetLines("Error while checking for updates...", "Unable to start thread");
}

void CamFilesUpdateDialog::OnDownloadEvent(DownloadEvent& event)
{
    // Events queued before the close can still be delivered until the toolkit really deletes the
    // window.
    if (closed_)
        return;
    const DownloadStatus& status = event.GetStatus();
    // An event with a URL other than the descriptor's is taken to come from the archive thread.
    if (status.url == DescriptorUrl())
        OnDescriptorStatus(status);
    else
        OnArchiveStatus(status);
}

void CamFilesUpdateDialog::OnDescriptorStatus(const DownloadStatus& status)
{
    switch (status.status) {
    case DownloadStatus::kFinished:
        info_.archive = ReadArchiveInfo(DescriptorPath());
        // The texts are set first so that they already stand behind the question
        // StartArchiveThread may ask. With an unusable descriptor, the error text stays and no
        // archive thread starts.
        ShowInfoTexts();
        StartArchiveThread();
        break;
    case DownloadStatus::kFailed:
        // The emptied info makes ShowInfoTexts take its error branch.
        info_.archive = ArchiveInfo();
        ShowInfoTexts();
        ShowFailure(status);
        CloseDialog(false);
        break;
    default:
        break;
    }
}

void CamFilesUpdateDialog::ShowInfoTexts()
{
    unsigned long long minBytes = 0, maxBytes = 0;
    // A descriptor naming no web address or no size offers nothing to download.
    if (!IsWebAddress(info_.archive.location) || !ArchiveSizeRange(info_.archive.size, minBytes, maxBytes)) {
        SetLines("Error while checking for updates...", "Check internet connection");
        return;
    }
    // Dates are compared for equality only, not by order: any date that differs from the installed
    // one is offered as an update.
    SetLines(info_.GetInstalledDate() == info_.archive.date ? "Latest update already installed"
                                                            : "Available update: " + info_.archive.date,
        "Size: " + info_.archive.size + " MB");
}

void CamFilesUpdateDialog::StartArchiveThread()
{
    unsigned long long minBytes = 0, maxBytes = 0;
    // Repeats the check of ShowInfoTexts, as the caller comes here either way, and fetches the
    // byte range that is handed to the install thread.
    if (!IsWebAddress(info_.archive.location) || !ArchiveSizeRange(info_.archive.size, minBytes, maxBytes))
        return;
    // An unattended run skips the question and so goes ahead even when the installed date matches.
    if (!unattended_) {
        const bool again = info_.GetInstalledDate() == info_.archive.date;
        const int answer = again
            ? ShowAppMessage(this,
                "The current CamFiles update is already installed.\n\nDo you want to reinstall it?",
                wxYES_NO | wxICON_EXCLAMATION)
            : ShowAppMessage(this, "A new CamFiles update is available.\n\nDo you want to install it?",
                wxYES_NO | wxICON_INFORMATION);
        if (answer != wxID_YES) {
            CloseDialog(false);
            return;
        }
    }
    // Starting from zero makes the first progress event of the download visible at once.
    progressEvents_ = 0;
    archiveThread_
        = StartCamFilesInstallThread(info_.archive.location, ArchivePath(), this, minBytes, maxBytes);
    if (!archiveThread_)
        line2_->SetLabel("Unable to start download thread");
}

void CamFilesUpdateDialog::OnArchiveStatus(const DownloadStatus& status)
{
    switch (status.status) {
    case DownloadStatus::kProgress:
        // Repaints for events 0, 50, 100 and so on; the ones between are only counted.
        if (progressEvents_ % 50 == 0)
            ShowProgress(status);
        ++progressEvents_;
        break;
    // Only the download half is over. The same thread goes on to install, so archiveEnded_ stays
    // false and closing still has to ask.
    case DownloadStatus::kFinished:
        line2_->SetLabel("Update downloaded");
        break;
    case DownloadStatus::kFailed:
        // Set before the message box opens: its nested event loop may bring a close, and
        // CloseDialog must then not ask about cancelling work that has ended, even if the thread
        // does not report itself finished yet.
        archiveEnded_ = true;
        line2_->SetLabel(wxString::FromUTF8("Download failed. " + status.errorText));
        ShowFailure(status);
        CloseDialog(false);
        break;
    case DownloadStatus::kInstallProgress:
        ShowProgress(status);
        break;
    case DownloadStatus::kQuestion:
        // For a question, errorText carries the text to ask.
        AskOverwrite(status.errorText);
        break;
    case DownloadStatus::kInstalled: {
        archiveEnded_ = true;
        line2_->SetLabel("Update installed");
        gauge_->SetValue(100);
        // The date is stored only at this point, so a failed or cancelled update leaves the
        // previous one in place.
        info_.MarkInstalled(info_.archive.date);
        std::string cameras;
        SettingsStore::ReadString("", "CAMERAS", cameras, 2);
        ShowAppMessage(this,
            "The CamFiles were updated successfully.\n\nThey are located in the \"" + cameras + "\" folder.",
            wxOK | wxICON_INFORMATION | wxCENTRE);
        CloseDialog(false);
        break;
    }
    case DownloadStatus::kInstallFailed:
        archiveEnded_ = true;
        line2_->SetLabel(wxString::FromUTF8("Install failed. " + status.errorText));
        ShowFailure(status);
        CloseDialog(false);
        break;
    default:
        break;
    }
}

void CamFilesUpdateDialog::ShowProgress(const DownloadStatus& status)
{
    // The gauge runs from 0 to 100 and the cast drops the fraction, so 99.9 shows as 99. Download
    // and installation each fill it from their own percentage.
    gauge_->SetValue(static_cast<int>(status.percent));
    if (status.status == DownloadStatus::kProgress)
        line2_->SetLabel("Downloading CamFiles: " + OneDecimal(status.downloaded) + " of "
            + OneDecimal(status.total) + " MB downloaded");
    else
        line2_->SetLabel("CamFiles downloaded. Installing: " + OneDecimal(status.percent) + " %");
}

void CamFilesUpdateDialog::ShowFailure(const DownloadStatus& status)
{
    ShowAppMessage(this,
        status.status == DownloadStatus::kFailed
            ? "Download failed: check network connections!\n\n" + status.errorText
            : "Update installation failed:\n" + status.errorText,
        wxOK | wxICON_ERROR | wxCENTRE);
}

void CamFilesUpdateDialog::AskOverwrite(const std::string& text)
{
    const int answer = EraseDialog::Ask(this, text);
    // A forced close while the question is open sets archiveThread_ to null, hence the test after
    // the answer.
    if (archiveThread_)
        archiveThread_->Answer(answer);
}

void CamFilesUpdateDialog::OnCloseWindow(wxCloseEvent& event)
{
    if (!CloseDialog(event.CanVeto()))
        event.Veto();
}

void CamFilesUpdateDialog::OnCancel(wxCommandEvent&)
{
    CloseDialog(true);
}

// Cancel works only while the archive thread is running and not yet installing. During the
// descriptor check, the dialog can still be closed by its close box.
void CamFilesUpdateDialog::OnUpdateCancel(wxUpdateUIEvent& event)
{
    event.Enable(archiveThread_ && !archiveThread_->IsInstalling() && !archiveThread_->IsFinished());
}

// Returns true once the dialog is closed and false if it stays open. With canVeto false, a "No" or
// a running installation does not keep it open; only a cancel question already on screen postpones
// the close.
bool CamFilesUpdateDialog::CloseDialog(bool canVeto)
{
    if (closed_)
        return true;
    // A nested close must not go further, as it would set archiveThread_ to null while the outer
    // call still needs it. It leaves a note in closeWhileAsking_ instead.
    if (askingCancel_) {
        closeWhileAsking_ = true;
        return false;
    }
    if (archiveThread_ && !archiveThread_->IsFinished() && !archiveEnded_) {
        // Failure means that the installation is under way. After success, the lock is held while
        // the question is open, and a "No" gives it back through Unlock.
        if (!archiveThread_->TryLockIdle()) {
            ShowAppMessage(this, "The update is under installation.\n\nPlease wait until completion.",
                wxOK | wxICON_EXCLAMATION);
            // Forced: the thread, stopped below, finishes unheard and keeps the user's files.
            if (canVeto)
                return false;
        } else {
            askingCancel_ = true;
            closeWhileAsking_ = false;
            const int answer = ShowAppMessage(this, "Cancel CamFiles update?", wxYES_NO | wxICON_EXCLAMATION);
            askingCancel_ = false;
            if (answer == wxID_YES) {
                archiveThread_->RequestCancel();
            } else {
                archiveThread_->Unlock();
                // A failure that asked to close meanwhile closes now.
                if (canVeto && !closeWhileAsking_)
                    return false;
            }
        }
    }
    // Set before the window goes, so that late events are dropped and a second close returns at
    // once.
    closed_ = true;
    // Never waited for here: the joiners wait for the threads and delete them.
    if (descriptorThread_) {
        descriptorThread_->Stop();
        descriptorThread_ = nullptr;
    }
    if (archiveThread_) {
        archiveThread_->Stop();
        archiveThread_ = nullptr;
    }
    // A modal dialog only ends its loop here, and the function that showed it calls Destroy. A
    // modeless one has to destroy itself.
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Destroy();
    return true;
}

// ShowModal returns after the dialog has closed, so the caller can rescan the files straight
// afterwards.
void ShowCamFilesUpdateDialog(wxWindow* parent)
{
    auto* dialog = new CamFilesUpdateDialog(parent, false);
    dialog->ShowModal();
    dialog->Destroy();
}

void ShowCamFilesUpdateDialogUnattended(wxWindow* parent)
{
    auto* dialog = new CamFilesUpdateDialog(parent, true);
    dialog->ShowModal();
    dialog->Destroy();
}
