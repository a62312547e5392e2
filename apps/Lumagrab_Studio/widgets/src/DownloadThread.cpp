// The download worker thread and its joiner.
#include "widgets/DownloadThread.h"

// Runs one download on a joinable worker thread. StartDownload creates and starts it; Stop cancels
// the transfer and hands the thread to a ThreadJoiner, which may delete it at once, so the pointer
// is dead to the caller after Stop. s_live counts the existing DownloadThread objects.
std::atomic<int> DownloadThread::s_live { 0 };

DownloadThread::DownloadThread(
    const std::string& url, const std::string& destination, DownloadListener* listener)
    : wxThread(wxTHREAD_JOINABLE)
    , m_url(url)
    , m_destination(destination)
    , m_listener(listener)
    , m_downloader(url, listener)
{
    ++s_live;
}

DownloadThread::~DownloadThread()
{
    --s_live;
}

wxThread::ExitCode DownloadThread::Entry()
{
    m_downloader.Download(m_destination);
    return 0;
}

void DownloadThread::Stop()
{
    m_downloader.Cancel();
    StartJoiner(this);
}

wxThread::ExitCode ThreadJoiner::Entry()
{
    // Joining here, on a separate thread, spares the caller of Stop the wait.
    m_thread->Wait();
    delete m_thread;
    return 0;
}

DownloadThread* StartDownload(
    const std::string& url, const std::string& destination, DownloadListener* listener)
{
    auto* thread = new DownloadThread(url, destination, listener);
    // Deleted on failure, so null leaves the caller nothing to release.
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void StartJoiner(wxThread* thread)
{
    auto* joiner = new ThreadJoiner(thread);
    if (joiner->Create() != wxTHREAD_NO_ERROR || joiner->Run() != wxTHREAD_NO_ERROR)
        delete joiner;
}
