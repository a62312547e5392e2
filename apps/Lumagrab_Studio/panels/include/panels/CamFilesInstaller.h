// Unpacks the camera-file archive into the driver's camera folder, asking before a file
// the user changed is replaced. Runs on the install thread; reports to a listener.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/DownloadStatus.h"

// How an entry's name lies below the camera folder: its components ("." and empty ones
// dropped), or false when the name must not be unpacked: empty, absolute ("/x", "\x"),
// with a drive or any other colon ("C:x"), or climbing with a ".." component ("/" and
// "\" both separate).
bool SplitEntryName(const std::string& name, std::vector<std::string>& components);

// An entry of a zip's central directory as stored: the toolkit's reader drops a leading
// separator, which would hide an absolute name, and keeps no link type.
struct RawZipEntry {
    std::string name;
    uint32_t attributes; // external: a Unix mode in the upper half
};
// The central directory's entries in order; empty when there is none or it is damaged.
std::vector<RawZipEntry> ReadRawEntries(const std::string& archivePath);

class CamFilesInstaller {
public:
    // Uncompressed bytes unpacked from one archive at most; past it, code 6.
    static constexpr unsigned long long kMaxUnpackedBytes = 1ull << 30;

    CamFilesInstaller(
        const std::string& archivePath, const std::string& targetFolder, DownloadListener* listener);
    CamFilesInstaller(const CamFilesInstaller&) = delete;
    CamFilesInstaller& operator=(const CamFilesInstaller&) = delete;

    // Tests only, before unpacking.
    void SetByteLimit(unsigned long long bytes) { byteLimit_ = bytes; }

    // Unpacks every entry in archive order: 3 with percent 0, then every 20 entries, 4
    // for each changed file to ask about, then one 5, or one 6 with the reason. Files are
    // written beside their target and renamed over it, read-only: a failed write leaves
    // the old file. Install thread.
    void UnpackCameraFileArchive();

    // The answer to the pending question (EraseDialog's codes). Any thread.
    void SetAnswer(int code);
    // Drops the listener; a pending or later question is answered "no to all" (the
    // user's files stay), so the unpacking never waits for a dialog that is gone.
    void Detach();
    // Passes status to the listener, if one is set, under the installer's lock.
    void Notify(const DownloadStatus& status);
    // Posts the question about entryName and waits for its answer.
    int AskOverwrite(const std::string& entryName);

private:
    enum class Write { kDone, kRefused, kFailed };
    struct Folder;

    void Fail(const std::string& text);
    bool ShouldReplace(const std::string& entryName);

    std::string archivePath_;
    std::string targetFolder_;
    unsigned long long byteLimit_ = kMaxUnpackedBytes;
    int answer_ = 4;

    std::mutex listenerLock_;
    DownloadListener* listener_;

    // The question's hand-over: held from before the question is posted until the wait.
    std::mutex answerLock_;
    std::condition_variable answerChanged_;
    bool answered_ = false;
    bool detached_ = false;
    int reply_ = 4;
};
