// The texts of libcurl's result codes as the studio shows them, and libcurl's one-time
// global set-up.
#pragma once

#include <map>
#include <string>

// The 21 rows, built once on first use (thread-safe) and kept until exit.
const std::map<int, std::string>& DownloadErrorTexts();
// "Download error(<code>): <text>" for a code of the table, else "Download error code: <code>".
std::string FormatDownloadError(int code);
// curl_global_init, once per process, before the first handle; any thread.
void EnsureCurlInitialized();
