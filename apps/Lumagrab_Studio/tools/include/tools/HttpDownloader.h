// One HTTP transfer of a URL into a local file, reported to a listener.
#pragma once

#include <fstream>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "tools/DownloadStatus.h"

// States: idle (constructed), running (inside Download), done; one transfer per object.
// Download runs on the calling thread; Cancel, Abort and Notify may come from any thread.
class HttpDownloader {
public:
    // Defaults of the stall guards: a connection must be made within this many seconds,
    // and a transfer that receives under one byte a second for this long ends with 28.
    static constexpr long kConnectTimeoutSeconds = 30;
    static constexpr long kLowSpeedSeconds = 60;

    HttpDownloader(const std::string& url, DownloadListener* listener);
    ~HttpDownloader();
    HttpDownloader(const HttpDownloader&) = delete;
    HttpDownloader& operator=(const HttpDownloader&) = delete;

    // The failure text of a transfer that passed its byte limit (or, for the caller that
    // announced a size, ended short of it).
    static constexpr const char* kSizeDiffersText = "Download error: size differs from the announced one";

    // Before Download.
    void SetTimeouts(long connectSeconds, long lowSpeedSeconds);
    // Before Download: a body longer than bytes ends the transfer as failed (code 2 with
    // kSizeDiffersText) and its temporary file goes. 0, the default, is no limit.
    void SetByteLimit(unsigned long long bytes) { m_byteLimit = bytes; }

    // Fetches the URL into path: the body goes to a unique temporary file beside path,
    // renamed over path only when the whole transfer succeeded (an HTTP error status, a
    // cut or an abort leave the old file as it was). Follows up to 5 redirects over http
    // and https (the first URL too). Reports 0 per progress step, then one 1 (true) or one 2 (false): with
    // FormatDownloadError's text for a transfer error, an empty text when the file cannot
    // be written.
    bool Download(const std::string& path);
    // Drops the listener, then stops the transfer as Abort does: nothing more is heard.
    void Cancel();
    // Stops the transfer at its next block, or within a second while none comes; the
    // listener hears the failure ("Download aborted", code 42).
    void Abort();
    // Passes status to the listener, if one is set, under the lock.
    void Notify(const DownloadStatus& status);

    const std::string& GetUrl() const { return m_url; }

private:
    static size_t OnWrite(char* data, size_t size, size_t count, void* downloader);
    static int OnProgress(void* downloader, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t);

    std::string m_url;
    CURL* m_curl = nullptr;
    std::ofstream m_file;
    DownloadListener* m_listener;
    std::mutex m_lock;
    bool m_abort = false;
    long m_connectSeconds = kConnectTimeoutSeconds;
    long m_lowSpeedSeconds = kLowSpeedSeconds;
    unsigned long long m_byteLimit = 0;
    unsigned long long m_received = 0;
    bool m_overLimit = false;
};
