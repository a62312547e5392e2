// libcurl error texts and global set-up.
#include "tools/DownloadErrors.h"

#include <mutex>

#include <curl/curl.h>

const std::map<int, std::string>& DownloadErrorTexts()
{
    static const std::map<int, std::string> texts = {
        { 2, "Initialization failed" },
        { 3, "Malformed URL" },
        { 5, "Could not resolve proxy" },
        { 6, "Could not resolve host" },
        { 7, "Could not connect" },
        { 18, "Partial file" },
        { 22, "HTTP error" },
        { 23, "Write error" },
        { 26, "Read error" },
        { 27, "Out of memory" },
        { 28, "Timeout reached" },
        { 36, "Bad download resume" },
        { 37, "File could not be read" },
        { 42, "Download aborted" },
        { 47, "Too many redirects" },
        { 56, "Receive error" },
        { 61, "Bad content encoding" },
        { 63, "File size exceeded" },
        { 67, "Login denied" },
        { 78, "Remote file not found" },
        { 81, "Socket is not ready" },
    };
    return texts;
}

std::string FormatDownloadError(int code)
{
    const auto& texts = DownloadErrorTexts();
    auto found = texts.find(code);
    if (found == texts.end())
        return "Download error code: " + std::to_string(code);
    return "Download error(" + std::to_string(code) + "): " + found->second;
}

void EnsureCurlInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
