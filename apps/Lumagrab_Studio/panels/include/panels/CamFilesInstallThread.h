// The worker thread that downloads the camera-file archive and unpacks it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <wx/thread.h>

#include "panels/CamFilesInstaller.h"
#include "tools/HttpDownloader.h"

// Downloading → (cancelled: ends) → installing → finished. The dialog stops it when it
// closes; a joiner thread then waits for it and deletes it.
class CamFilesInstallThread : public wxThread {
public:
    // A Size announced by the descriptor: the body may be at most maxBytes (the
    // downloader's limit) and at least minBytes. 0 and 0: no check.
    CamFilesInstallThread(const std::string& url, const std::string& archivePath, DownloadListener* listener,
        unsigned long long minBytes = 0, unsigned long long maxBytes = 0);
    ~CamFilesInstallThread() override;

    bool IsInstalling() const { return installing_.load(); }
    bool IsFinished() const { return finished_.load(); }

    // Takes the lock; when installing releases it and answers false, otherwise answers
    // true with the lock held (release it with RequestCancel or Unlock).
    bool TryLockIdle();
    // Lock held: marks the thread cancelled, aborts the download at its next block (the
    // listener hears the failure) and releases the lock.
    void RequestCancel();
    void Unlock();
    // Hands the answer to a question (code 4) to the installer.
    void Answer(int code);
    // Silences the thread, cancels the download, answers a pending question "no to all",
    // and hands the thread to a joiner that deletes it. The caller must not touch it
    // afterwards; never blocks on the thread's work.
    void Stop();
    // Passes status to the listener, if one is set, under the lock.
    void Notify(const DownloadStatus& status);

    // Install threads not yet deleted (for tests).
    static int LiveCount() { return s_live.load(); }

protected:
    ExitCode Entry() override;

private:
    void Finish();

    std::string url_;
    std::string archivePath_;
    unsigned long long minBytes_;
    std::mutex lock_;
    DownloadListener* listener_;
    std::atomic<bool> installing_ { false };
    std::atomic<bool> cancelled_ { false };
    std::atomic<bool> finished_ { false };
    HttpDownloader downloader_;
    std::unique_ptr<CamFilesInstaller> installer_;
    static std::atomic<int> s_live;
};

// A started install thread, or null when it could not be created or run (then deleted).
CamFilesInstallThread* StartCamFilesInstallThread(const std::string& url, const std::string& archivePath,
    DownloadListener* listener, unsigned long long minBytes = 0, unsigned long long maxBytes = 0);
