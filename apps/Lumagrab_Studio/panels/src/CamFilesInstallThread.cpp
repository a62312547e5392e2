// The camera-file archive's worker thread.
#include "panels/CamFilesInstallThread.h"

#include <sys/stat.h>

#include "shell_services/SettingsStore.h"
#include "widgets/DownloadThread.h"

// Downloads the archive on a worker thread, checks its size and then has a CamFilesInstaller
// unpack it, while other threads may cancel, answer a question or stop listening. lock_ guards the
// listener, the installer and the step from download to installation. A caller that gets true from
// TryLockIdle holds that lock and must give it back through RequestCancel or Unlock.
std::atomic<int> CamFilesInstallThread::s_live { 0 };

CamFilesInstallThread::CamFilesInstallThread(const std::string& url, const std::string& archivePath,
    DownloadListener* listener, unsigned long long minBytes, unsigned long long maxBytes)
    : wxThread(wxTHREAD_JOINABLE)
    , url_(url)
    , archivePath_(archivePath)
    , minBytes_(minBytes)
    , listener_(listener)
    , downloader_(url, listener)
{
    downloader_.SetByteLimit(maxBytes);
    ++s_live;
}

CamFilesInstallThread::~CamFilesInstallThread()
{
    --s_live;
}

bool CamFilesInstallThread::TryLockIdle()
{
    // On true the lock stays held, so the worker cannot begin installing until the caller has
    // decided. Once installing has begun, the answer is false and nothing is held.
    lock_.lock();
    if (installing_.load()) {
        lock_.unlock();
        return false;
    }
    return true;
}

void CamFilesInstallThread::RequestCancel()
{
    // Set while the lock from TryLockIdle is still held, so that Entry sees it before it can begin
    // installing.
    cancelled_ = true;
    downloader_.Abort();
    lock_.unlock();
}

void CamFilesInstallThread::Unlock()
{
    lock_.unlock();
}

void CamFilesInstallThread::Answer(int code)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (installer_)
        installer_->SetAnswer(code);
}

void CamFilesInstallThread::Stop()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Waits for a Notify in progress, which calls the listener under this lock. The listener
        // must therefore not call Stop or Answer from inside that call.
        listener_ = nullptr;
        downloader_.Cancel();
        if (installer_)
            installer_->Detach();
    }
    StartJoiner(this);
}

void CamFilesInstallThread::Notify(const DownloadStatus& status)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (listener_)
        listener_->OnDownloadStatus(status);
}

void CamFilesInstallThread::Finish()
{
    std::lock_guard<std::mutex> hold(lock_);
    installing_ = false;
    finished_ = true;
}

wxThread::ExitCode CamFilesInstallThread::Entry()
{
    if (!downloader_.Download(archivePath_)) {
        Finish();
        return 0;
    }
    // The downloader refused a longer body; a shorter one is no more the announced file.
    struct stat info;
    // A minimum of 0 turns the check off. With 1000, a file of 999 bytes fails and one of 1000
    // passes; a file that cannot be examined counts as too short.
    if (minBytes_ != 0
        && (::stat(archivePath_.c_str(), &info) != 0
            || static_cast<unsigned long long>(info.st_size) < minBytes_)) {
        Notify(DownloadStatus(DownloadStatus::kFailed, url_, HttpDownloader::kSizeDiffersText));
        Finish();
        return 0;
    }
    std::string cameras;
    if (!SettingsStore::ReadString("", "CAMERAS", cameras, 2)) {
        Notify(DownloadStatus(
            DownloadStatus::kInstallFailed, url_, "Could not retrieve Lumagrab cameras folder"));
        Finish();
        return 0;
    }
    CamFilesInstaller* installer = nullptr;
    {
        // The cancel test and the start of the installation share one lock, so a cancel comes
        // either before both or is refused by TryLockIdle.
        std::lock_guard<std::mutex> hold(lock_);
        if (cancelled_.load())
            return 0;
        installing_ = true;
        installer_ = std::make_unique<CamFilesInstaller>(archivePath_, cameras, listener_);
        installer = installer_.get();
    }
    // Runs without lock_, because Answer needs that lock to deliver the reply the installer may be
    // waiting for.
    installer->UnpackCameraFileArchive();
    Finish();
    return 0;
}

CamFilesInstallThread* StartCamFilesInstallThread(const std::string& url, const std::string& archivePath,
    DownloadListener* listener, unsigned long long minBytes, unsigned long long maxBytes)
{
    auto* thread = new CamFilesInstallThread(url, archivePath, listener, minBytes, maxBytes);
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        // The thread is joinable and does not delete itself, so one that never started is deleted
        // here, which also takes it out of s_live.
        delete thread;
        return nullptr;
    }
    return thread;
}
