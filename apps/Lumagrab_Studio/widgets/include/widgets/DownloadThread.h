// A joinable worker thread running one download, and the detached joiner that waits for
// a finished thread and deletes it, so that no window waits for a transfer.
#pragma once

#include <atomic>
#include <string>

#include <wx/thread.h>

#include "tools/HttpDownloader.h"

class DownloadThread : public wxThread {
public:
    DownloadThread(const std::string& url, const std::string& destination, DownloadListener* listener);
    ~DownloadThread() override;

    // Cancels the transfer (the listener hears nothing more) and hands the thread to a
    // joiner, which deletes it. The caller must not touch the thread afterwards; never
    // blocks.
    void Stop();

    HttpDownloader& GetDownloader() { return m_downloader; }
    // Download threads not yet deleted (for diagnostics and tests).
    static int LiveCount() { return s_live.load(); }

protected:
    ExitCode Entry() override;

private:
    std::string m_url;
    std::string m_destination;
    DownloadListener* m_listener;
    HttpDownloader m_downloader;
    static std::atomic<int> s_live;
};

class ThreadJoiner : public wxThread {
public:
    explicit ThreadJoiner(wxThread* thread)
        : wxThread(wxTHREAD_DETACHED)
        , m_thread(thread)
    {
    }

protected:
    ExitCode Entry() override;

private:
    wxThread* m_thread;
};

// A started download thread, or null when it could not be created or run (then deleted).
DownloadThread* StartDownload(
    const std::string& url, const std::string& destination, DownloadListener* listener);
// Starts a joiner for thread; when that fails the thread is neither waited for nor deleted.
void StartJoiner(wxThread* thread);
