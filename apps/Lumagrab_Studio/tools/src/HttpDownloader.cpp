// One HTTP transfer over libcurl's easy interface.
#include "tools/HttpDownloader.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <curl/curl.h>

#include "tools/DownloadErrors.h"

namespace {

constexpr long kMaxRedirects = 5;

// A unique empty file beside path, made exclusively; empty when the folder refuses it.
std::string MakeTemporaryBeside(const std::string& path)
{
    std::vector<char> name(path.begin(), path.end());
    for (char c : std::string(".partial-XXXXXX"))
        name.push_back(c);
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return std::string();
    ::close(fd);
    return std::string(name.data());
}

} // namespace

HttpDownloader::HttpDownloader(const std::string& url, DownloadListener* listener)
    : m_url(url)
    , m_listener(listener)
{
    DownloadErrorTexts();
    EnsureCurlInitialized();
    m_curl = curl_easy_init();
    if (!m_curl)
        return;
    curl_easy_setopt(m_curl, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &HttpDownloader::OnWrite);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &HttpDownloader::OnProgress);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
    // An error page is not the file asked for.
    curl_easy_setopt(m_curl, CURLOPT_FAILONERROR, 1L);
    // Servers move the archive: follow a few redirects, over the web only.
    curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(m_curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The first address too: a file:, ftp: or other address is no download of ours.
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Transfers run on worker threads, where libcurl must not use signals.
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
}

HttpDownloader::~HttpDownloader()
{
    if (m_curl)
        curl_easy_cleanup(m_curl);
    if (m_file.is_open())
        m_file.close();
}

void HttpDownloader::SetTimeouts(long connectSeconds, long lowSpeedSeconds)
{
    m_connectSeconds = connectSeconds;
    m_lowSpeedSeconds = lowSpeedSeconds;
}

bool HttpDownloader::Download(const std::string& path)
{
    std::string temporary = MakeTemporaryBeside(path);
    if (!temporary.empty())
        m_file.open(temporary, std::ios::binary | std::ios::trunc);
    if (temporary.empty() || !m_file.is_open() || !m_curl) {
        if (!temporary.empty())
            std::remove(temporary.c_str());
        Notify(DownloadStatus(m_url, 2, 0.0, 0.0, 0.0));
        return false;
    }
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, m_connectSeconds);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, m_lowSpeedSeconds);

    CURLcode result = curl_easy_perform(m_curl);
    m_file.close();
    bool written = !m_file.fail();
    if (result != CURLE_OK) {
        std::remove(temporary.c_str());
        bool aborted = false;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            aborted = m_abort;
        }
        // An abort lands in whichever callback runs first: one text for both.
        std::string text = m_overLimit ? std::string(kSizeDiffersText)
            : aborted                  ? FormatDownloadError(CURLE_ABORTED_BY_CALLBACK)
                                       : FormatDownloadError(result);
        Notify(DownloadStatus(m_url, text, 2));
        return false;
    }
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        Notify(DownloadStatus(m_url, 2, 0.0, 0.0, 0.0));
        return false;
    }
    Notify(DownloadStatus(m_url, 1, 100.0, 0.0, 0.0));
    return true;
}

void HttpDownloader::Cancel()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_listener = nullptr;
    m_abort = true;
}

void HttpDownloader::Abort()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_abort = true;
}

void HttpDownloader::Notify(const DownloadStatus& status)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_listener)
        m_listener->OnDownloadStatus(status);
}

size_t HttpDownloader::OnWrite(char* data, size_t size, size_t count, void* downloader)
{
    auto* self = static_cast<HttpDownloader*>(downloader);
    size_t n = size * count;
    if (n == 0)
        return 0;
    if (self->m_byteLimit != 0 && n > self->m_byteLimit - self->m_received) {
        self->m_overLimit = true;
        return 0;
    }
    self->m_received += n;
    self->m_file.write(data, static_cast<std::streamsize>(n));
    bool written = self->m_file.good();
    bool abort = false;
    {
        std::lock_guard<std::mutex> hold(self->m_lock);
        abort = self->m_abort;
    }
    return written && !abort ? n : 0;
}

int HttpDownloader::OnProgress(
    void* downloader, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* self = static_cast<HttpDownloader*>(downloader);
    {
        // Also while no data comes (a held reply): libcurl calls here about once a second.
        std::lock_guard<std::mutex> hold(self->m_lock);
        if (self->m_abort)
            return 1;
    }
    // libcurl does not know the size before the headers (or at all when chunked).
    double percent = total > 0 ? static_cast<double>(received) * 100.0 / static_cast<double>(total) : 0.0;
    self->Notify(DownloadStatus(self->m_url, 0, percent, static_cast<double>(total) * 0.000001,
        static_cast<double>(received) * 0.000001));
    return 0;
}
