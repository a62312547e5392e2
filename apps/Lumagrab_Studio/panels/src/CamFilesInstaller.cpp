// The camera-file archive's unpacking. Every path is walked one folder at a time from the
// camera folder's descriptor, never through a link, so no entry can write outside it.
#include "panels/CamFilesInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

namespace {

// Unpacks the camera archive into the target folder, entry by entry, and asks before it replaces a
// file the user has changed. Names and attributes come from ReadRawEntries and contents from the
// toolkit's zip stream, paired by position. Each file is written under a temporary name, stripped
// of its write bits and then renamed into place; those missing bits are how the next installation
// knows an untouched file. Questions go out through the listener, and the worker sleeps until
// SetAnswer or Detach supplies a reply.
constexpr const char* kOpenFailed = "Unable to open CamFiles archive";
constexpr const char* kInvalidZip = "Unable to read CamFiles archive (invalid/empty zip)";
constexpr const char* kFolderFailed = "Unable to create directory";
constexpr const char* kSaveFailed = "Unable to save file";
constexpr const char* kTooLarge = "CamFiles archive too large to unpack";
constexpr int kReportEvery = 20;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Owns one file descriptor and closes it on destruction or Reset. It cannot be copied, since two
// owners would close the same number twice; Release gives the descriptor up unclosed.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : fd_(fd)
    {
    }
    ~Descriptor() { Reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void Reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int Get() const { return fd_; }
    int Release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

enum class Opened { kOpen, kLink, kFailed };

// Opens the folder name below parent, made first when missing; a link is not followed.
Opened OpenFolder(int parent, const std::string& name, Descriptor& folder)
{
    // An existing name is no error here; the checks below find out whether it is a folder, a link
    // or something else.
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
        return Opened::kFailed;
    struct stat info;
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return Opened::kFailed;
    if (S_ISLNK(info.st_mode))
        return Opened::kLink;
    // O_NOFOLLOW is still needed after the check above, because the folder could be exchanged for
    // a link between the two calls.
    folder.Reset(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() >= 0)
        return Opened::kOpen;
    return errno == ELOOP ? Opened::kLink : Opened::kFailed;
}

uint32_t Little(const std::string& bytes, size_t at, int size)
{
    // Reads from the last byte to the first, so the bytes 50 4b 05 06 give 0x06054b50. The caller
    // must make sure that all the bytes exist.
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // A write may take only part of the data, so the loop goes on with the rest; an
        // interrupted call is simply repeated.
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool SplitEntryName(const std::string& name, std::vector<std::string>& components)
{
    components.clear();
    // Absolute names and names with a colon, such as a drive letter, are refused whole.
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos)
        return false;
    std::string component;
    // Runs one step past the end so that the last component is stored too. Both slashes separate,
    // and empty or "." parts vanish: "a//b\./c" gives a, b and c, while any ".." refuses the name.
    for (size_t at = 0; at <= name.size(); ++at) {
        if (at < name.size() && name[at] != '/' && name[at] != '\\') {
            component += name[at];
            continue;
        }
        if (component == "..") {
            components.clear();
            return false;
        }
        if (!component.empty() && component != ".")
            components.push_back(component);
        component.clear();
    }
    return !components.empty();
}

std::vector<RawZipEntry> ReadRawEntries(const std::string& archivePath)
{
    std::ifstream in(archivePath, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The end record: 22 bytes and a comment of at most 65535, from the end.
    constexpr size_t kEndSize = 22;
    std::vector<RawZipEntry> names;
    if (bytes.size() < kEndSize)
        return names;
    size_t end = std::string::npos;
    // The comment's length is limited, so the search never needs to go further back than this.
    size_t lowest = bytes.size() > kEndSize + 65535 ? bytes.size() - kEndSize - 65535 : 0;
    // Starts one above the last possible position because the test lowers it first: with 100
    // bytes, at begins at 79 and 78 is the first position read.
    for (size_t at = bytes.size() - kEndSize + 1; at-- > lowest;)
        if (Little(bytes, at, 4) == 0x06054b50) {
            end = at;
            break;
        }
    if (end == std::string::npos)
        return names;
    const uint32_t count = Little(bytes, end + 10, 2);
    size_t at = Little(bytes, end + 16, 4);
    for (uint32_t i = 0; i < count; ++i) {
        // Each record has to lie wholly before the end record. A broken one empties the result,
        // and the caller then refuses the archive because the counts differ.
        if (at + 46 > end || Little(bytes, at, 4) != 0x02014b50)
            return {};
        const size_t nameSize = Little(bytes, at + 28, 2);
        const size_t skip = Little(bytes, at + 30, 2) + Little(bytes, at + 32, 2);
        if (at + 46 + nameSize + skip > end)
            return {};
        // The upper 16 bits of the attributes can hold a Unix mode. 0xA1ED0000 shifted right by 16
        // is 0xA1ED, and its type bits 0xA000 mark a link.
        names.push_back({ bytes.substr(at + 46, nameSize), Little(bytes, at + 38, 4) });
        // Records vary in length: a name of 10 bytes with 24 bytes of extra field and comment
        // moves on by 46 + 10 + 24 = 80.
        at += 46 + nameSize + skip;
    }
    return names;
}

CamFilesInstaller::CamFilesInstaller(
    const std::string& archivePath, const std::string& targetFolder, DownloadListener* listener)
    : archivePath_(archivePath)
    , targetFolder_(targetFolder)
    , listener_(listener)
{
}

void CamFilesInstaller::Notify(const DownloadStatus& status)
{
    std::lock_guard<std::mutex> hold(listenerLock_);
    if (listener_)
        listener_->OnDownloadStatus(status);
}

void CamFilesInstaller::Fail(const std::string& text)
{
    Notify(DownloadStatus(DownloadStatus::kInstallFailed, archivePath_, text));
}

void CamFilesInstaller::SetAnswer(int code)
{
    {
        std::lock_guard<std::mutex> hold(answerLock_);
        // Any code outside 0 to 4 counts as a closed question: 7 becomes 4, which keeps this file
        // and asks again at the next one.
        reply_ = code >= 0 && code <= 4 ? code : 4;
        answered_ = true;
    }
    answerChanged_.notify_all();
}

void CamFilesInstaller::Detach()
{
    {
        // The two locks are taken one after the other, never together. AskOverwrite takes the
        // listener's lock while holding the answer's, so nesting them here the other way round
        // could block both threads.
        std::lock_guard<std::mutex> hold(listenerLock_);
        listener_ = nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(answerLock_);
        detached_ = true;
        // Releases a waiting question with "no to all", so the unpacking goes on and keeps the
        // remaining changed files without asking.
        reply_ = 3;
        answered_ = true;
    }
    answerChanged_.notify_all();
}

int CamFilesInstaller::AskOverwrite(const std::string& entryName)
{
    std::unique_lock<std::mutex> hold(answerLock_);
    if (detached_)
        return 3;
    // Cleared before the question goes out, so that the reply to an earlier question cannot end
    // this wait.
    answered_ = false;
    bool asked = false;
    {
        std::lock_guard<std::mutex> listening(listenerLock_);
        if (listener_) {
            // The answer's lock is held during this call, so the listener must not call SetAnswer
            // from inside it; the reply has to come from another thread or later.
            listener_->OnDownloadStatus(DownloadStatus(DownloadStatus::kQuestion, archivePath_,
                "The " + entryName
                    + " file has been modified.\n\nDo you want to replace it with the one contained in the "
                      "update?"));
            asked = true;
        }
    }
    // Nobody to answer: the user's file stays.
    if (!asked)
        return 3;
    // Waiting releases the answer's lock, which lets SetAnswer in; the condition guards against
    // waking without a reply.
    answerChanged_.wait(hold, [this] { return answered_; });
    return reply_;
}

bool CamFilesInstaller::ShouldReplace(const std::string& entryName)
{
    // Yes and a closed question ask again at the next changed file; the "all" answers hold.
    if (answer_ == 0 || answer_ == 2 || answer_ == 4)
        answer_ = AskOverwrite(entryName);
    // Closing the question keeps the user's file, like no.
    return answer_ == 0 || answer_ == 1;
}

void CamFilesInstaller::UnpackCameraFileArchive()
{
    Notify(DownloadStatus(archivePath_, DownloadStatus::kInstallProgress, 0.0, 0.0, 0.0));
    wxLogNull quiet;
    wxFFileInputStream file(archivePath_, "rb");
    if (!file.IsOk())
        return Fail(kOpenFailed);
    wxZipInputStream zip(file);
    const int total = zip.GetTotalEntries();
    const std::vector<RawZipEntry> rawEntries = ReadRawEntries(archivePath_);
    // Entries are paired with raw names by position, so both readings must find the same number of
    // them.
    if (total <= 0 || rawEntries.size() != static_cast<size_t>(total))
        return Fail(kInvalidZip);

    std::error_code ignored;
    // The error can be ignored because opening the folder just below shows whether it exists.
    std::filesystem::create_directories(targetFolder_, ignored);
    Descriptor root(::open(targetFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.Get() < 0)
        return Fail(kFolderFailed);

    std::mt19937_64 random(std::random_device {}());
    unsigned long long unpacked = 0;
    std::vector<std::string> components;
    std::vector<std::string> seen;
    for (int n = 1; n <= total; ++n) {
        std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry());
        if (!entry)
            return Fail(kInvalidZip);
        const std::string& name = rawEntries[static_cast<size_t>(n - 1)].name;
        // The toolkit's reading of the name must be the stored one, else the pairing of
        // entries and names is off and nothing here can be trusted.
        if (!SplitEntryName(name, components) || !SplitEntryName(entry->GetInternalName().utf8_string(), seen)
            || seen != components)
            continue;
        // A link would lead a later entry anywhere; the toolkit's entry shows no link type.
        if (((rawEntries[static_cast<size_t>(n - 1)].attributes >> 16) & S_IFMT) == S_IFLNK)
            continue;

        // The folders down to the entry, each opened without following a link.
        const size_t folders = entry->IsDir() ? components.size() : components.size() - 1;
        // A duplicate, because the walk closes each folder as it moves on, and root must stay open
        // for the later entries.
        Descriptor folder(::dup(root.Get()));
        bool refused = false;
        // For the file "a/b/c.cam" this opens a and then b; the last component is left for the
        // file itself.
        for (size_t i = 0; i < folders && !refused; ++i) {
            Descriptor next;
            const Opened opened = OpenFolder(folder.Get(), components[i], next);
            if (opened == Opened::kFailed)
                return Fail(kFolderFailed);
            refused = opened == Opened::kLink;
            // Closes the parent and takes over the child. After a link next is empty, so the
            // descriptor becomes -1 and the entry is skipped.
            folder.Reset(next.Release());
        }
        if (refused || folder.Get() < 0)
            continue;

        if (!entry->IsDir()) {
            const std::string& leaf = components.back();
            struct stat info;
            // A link in the file's place is left alone, anything else but a regular file ends the
            // installation, and a missing file is written without a question.
            if (::fstatat(folder.Get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(info.st_mode))
                    continue;
                if (!S_ISREG(info.st_mode))
                    return Fail(kSaveFailed);
                // A writable file is one the user changed since the studio installed it.
                if ((info.st_mode & kWriteBits) != 0 && !ShouldReplace(name))
                    continue;
            }
            // Refuses by the declared size before anything is written. With a limit of 100 and 90
            // bytes unpacked, 10 still fit and 11 do not. unpacked never exceeds the limit, so the
            // subtraction cannot wrap.
            if (entry->GetSize() > 0
                && static_cast<unsigned long long>(entry->GetSize()) > byteLimit_ - unpacked)
                return Fail(kTooLarge);

            // The new file goes beside the old one and replaces it only once whole.
            std::string temporary;
            Descriptor out;
            // O_EXCL makes each attempt fail on an existing name, and only that failure is worth
            // another random name. The file lies in the target's own folder, so the later rename
            // stays within one file system.
            for (int attempt = 0; attempt < 100 && out.Get() < 0; ++attempt) {
                temporary = "." + leaf + "." + std::to_string(random() % 1000000000);
                out.Reset(::openat(folder.Get(), temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
                if (out.Get() < 0 && errno != EEXIST)
                    break;
            }
            if (out.Get() < 0)
                return Fail(kSaveFailed);
            // From here on errors are recorded instead of returned at once, so that the temporary
            // file is closed and removed first.
            const char* failure = nullptr;
            char buffer[65536];
            for (;;) {
                zip.Read(buffer, sizeof buffer);
                const size_t got = zip.LastRead();
                // Counts the bytes really produced, since the declared size may be wrong or
                // unknown.
                if (got > byteLimit_ - unpacked) {
                    failure = kTooLarge;
                    break;
                }
                unpacked += got;
                if (got > 0 && !WriteAll(out.Get(), buffer, got)) {
                    failure = kSaveFailed;
                    break;
                }
                // Tested after the write, so that the bytes delivered together with the end of the
                // entry are not lost.
                if (got == 0 || zip.GetLastError() != wxSTREAM_NO_ERROR)
                    break;
            }
            // Declared outside the condition because failure may point into this text until Fail
            // has used it.
            std::string damaged = "Unable to read the " + name + " file from the CamFiles archive";
            if (!failure && zip.GetLastError() == wxSTREAM_READ_ERROR)
                failure = damaged.c_str();
            struct stat written;
            // Mode 0644 becomes 0444 before the file gets its final name. If the user later makes
            // it writable, the next installation asks about it; otherwise it is replaced silently.
            if (!failure
                && (::fstat(out.Get(), &written) != 0
                    || ::fchmod(out.Get(), written.st_mode & 07777 & ~kWriteBits) != 0))
                failure = kSaveFailed;
            // Closed by hand because close can still report a failed write; Release keeps the
            // destructor from closing it again.
            const int closed = ::close(out.Release());
            if (!failure && closed != 0)
                failure = kSaveFailed;
            // The rename puts the whole file in place of the old one in one step, so an earlier
            // failure leaves the old file as it was.
            if (!failure && ::renameat(folder.Get(), temporary.c_str(), folder.Get(), leaf.c_str()) != 0)
                failure = kSaveFailed;
            if (failure) {
                ::unlinkat(folder.Get(), temporary.c_str(), 0);
                return Fail(failure);
            }
        }
        // The percentage is a whole number: entry 20 of 250 gives 2000 / 250 = 8.
        if (n % kReportEvery == 0)
            Notify(DownloadStatus(archivePath_, DownloadStatus::kInstallProgress,
                static_cast<double>(n * 100 / total), 0.0, 0.0));
    }
    Notify(DownloadStatus(archivePath_, DownloadStatus::kInstalled, 100.0, 0.0, 0.0));
}
