// The record a downloader passes to its listener, and the listener interface.
#pragma once

#include <string>

struct DownloadStatus {
    // 0 to 2 from a downloader, 3 to 6 from the camera-file installer.
    enum {
        kProgress = 0,
        kFinished = 1,
        kFailed = 2,
        kInstallProgress = 3,
        kQuestion = 4,
        kInstalled = 5,
        kInstallFailed = 6
    };

    DownloadStatus() = default;
    DownloadStatus(const std::string& url, int status, double percent, double total, double downloaded)
        : status(status)
        , percent(percent)
        , total(total)
        , downloaded(downloaded)
        , url(url)
    {
    }
    DownloadStatus(const std::string& url, const std::string& errorText, int status)
        : status(status)
        , url(url)
        , errorText(errorText)
    {
    }
    DownloadStatus(int status, const std::string& url, const std::string& text)
        : status(status)
        , url(url)
        , errorText(text)
    {
    }

    int status = kProgress;
    double percent = 0.0;
    double total = 0.0; // megabytes (bytes * 1e-6)
    double downloaded = 0.0; // megabytes
    std::string url;
    std::string errorText;
};

class DownloadListener {
public:
    virtual ~DownloadListener() = default;
    // Runs on the thread of the transfer with the downloader's lock held: must be quick,
    // must not touch windows (post to the GUI thread) and must not wait for the thread
    // that cancels.
    virtual void OnDownloadStatus(const DownloadStatus& status) = 0;
};
