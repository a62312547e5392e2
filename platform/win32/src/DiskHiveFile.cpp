// A hive file on disk, shared between processes through an advisory lock and a
// generation counter kept in a small lock file beside it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "HiveFile.h"
#include "RegistryLimits.h"

namespace win32 {

namespace {

// What tells one file from another: a writer replaces the file (new inode), an editor
// may rewrite it in place (new size or times).
struct FileIdentity {
    // False in a default-made identity, which stands for a missing file: two of them compare
    // equal, so a file that stays missing does not count as changed.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    // The status change time moves even when an editor sets the modification time back, so such an
    // edit still shows.
    timespec changed {};

    static FileIdentity Of(const struct stat& info)
    {
        return { true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim };
    }
    bool operator==(const FileIdentity& other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
            && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

std::string Reason(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Loops because write may take only part of the data. On false, errno still holds the cause for
// Reason.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Creates each prefix that ends before a slash, then the whole path: "/a/b" makes "/a" and "/a/b".
// EEXIST also comes back for a plain file of that name, hence the final check for a directory.
bool MakeFolders(const std::string& path)
{
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            partial = path.substr(0, i);
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Why a file opened for the registry must not be used, or null when it may.
const char* Unfit(const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    if (info.st_uid != ::geteuid())
        return "owned by another user";
    return nullptr;
}

// A rename or link lives in the folder's own data, so it needs this flush to survive a crash.
// Failure is only reported, because the change itself is already in place.
void SyncFolder(const std::string& folder)
{
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0)
        std::fprintf(
            stderr, "registry: cannot flush the folder %s: %s\n", folder.c_str(), std::strerror(errno));
    if (dir >= 0)
        ::close(dir);
}

// The hive is name.reg; the lock and the generation sit in name.lock, because a write replaces the
// .reg file by rename and a lock on its old inode would no longer meet other processes. Changed
// and Write use the mapped generation, so they need a Lock that succeeded first. Read and
// OthersWrote also work without it.
class DiskHive final : public HiveFile {
public:
    DiskHive(const std::string& folder, const std::string& name)
        : folder_(folder)
        , path_(folder + "/" + name + ".reg")
        , lockPath_(folder + "/" + name + ".lock")
    {
    }
    ~DiskHive() override { Detach(); }

    const std::string& Path() const override { return path_; }

    bool Lock(bool create, std::string& reason) override
    {
        if (create && !MakeFolders(folder_)) {
            reason = Reason(("cannot create " + folder_).c_str());
            return false;
        }
        // A lock file removed or replaced since it was opened (a test's folder, a user
        // cleaning up) no longer meets the other processes: open the one there now.
        struct stat there;
        struct stat held;
        // Detach also drops the old mapping, so the generation is mapped again below and the next
        // check reports a change.
        if (lockFd_ >= 0
            && (::stat(lockPath_.c_str(), &there) != 0 || ::fstat(lockFd_, &held) != 0
                || there.st_ino != held.st_ino || there.st_dev != held.st_dev))
            Detach();
        if (lockFd_ < 0 && !Attach(reason))
            return false;
        while (::flock(lockFd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                reason = Reason(("cannot lock " + lockPath_).c_str());
                return false;
            }
        }
        // Mapped only after the lock is held, so two processes cannot both be sizing a new lock
        // file. The mapping outlives Unlock, which lets OthersWrote go on without the lock.
        if (!generation_ && !MapGeneration(reason)) {
            ::flock(lockFd_, LOCK_UN);
            return false;
        }
        return true;
    }

    void Unlock() override { ::flock(lockFd_, LOCK_UN); }

    bool OthersWrote() override
    {
        if (generation_)
            return generation_->load(std::memory_order_acquire) != seenGeneration_;
        // No process has written here yet, as far as this one knows: a lock file that
        // appeared says one has.
        return ::access(lockPath_.c_str(), F_OK) == 0;
    }

    bool Changed() override
    {
        // The generation catches writers that use this class; the identity below catches an editor
        // that never touches the lock file.
        if (generation_->load(std::memory_order_acquire) != seenGeneration_)
            return true;
        struct stat info;
        FileIdentity now;
        if (::lstat(path_.c_str(), &info) == 0)
            now = FileIdentity::Of(info);
        return !(now == seen_);
    }

    HiveRead Read(std::string& text, std::string& reason) override
    {
        text.clear();
        // Taken before the file is opened. A write that lands in between leaves an older number
        // here, which costs one extra read later; the other order could miss that write.
        if (generation_) // null when read without the lock: no folder yet, or a read-only one
            seenGeneration_ = generation_->load(std::memory_order_acquire);
        seen_ = {};
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            if (errno == ENOENT)
                return HiveRead::kMissing;
            struct stat info;
            // Remembers the refused file, so that Changed stays false until it is altered or
            // replaced. lstat describes a link itself, just as Changed sees it.
            if (::lstat(path_.c_str(), &info) == 0)
                seen_ = FileIdentity::Of(info);
            reason = errno == ELOOP ? "a link, not a regular file" : Reason("cannot open");
            return HiveRead::kRefused;
        }
        const HiveRead result = ReadOpen(fd, text, reason);
        ::close(fd);
        return result;
    }

    // Writes a temporary file beside the hive, flushes it, and renames it over the hive, so a
    // reader finds either the old text or the new one whole. A failure before the rename leaves
    // the hive as it was and removes the temporary. A non-null keptAside receives the name under
    // which the old file is kept.
    bool Write(const std::string& text, std::string* keptAside, bool fault, std::string& reason) override
    {
        const std::string temp
            = path_ + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++tempCounter_);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            reason = Reason(("cannot create " + temp).c_str());
            return false;
        }
        bool ok;
        // Simulates a disk error halfway: of 1000 bytes 500 are written, then the ordinary failure
        // path runs with EIO.
        if (fault) {
            WriteAll(fd, text.data(), text.size() / 2);
            errno = EIO;
            ok = false;
        } else {
            ok = WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
        }
        if (!ok)
            reason = Reason(("cannot write " + temp).c_str());
        // A failing close counts as a failed write, but does not replace the reason of an earlier
        // failure.
        if (::close(fd) != 0 && ok) {
            reason = Reason(("cannot write " + temp).c_str());
            ok = false;
        }
        // Must come before the rename, while path_ still names the old file. If it cannot be kept,
        // the write is given up.
        if (ok && keptAside)
            ok = LinkAside(*keptAside, reason);
        if (ok && ::rename(temp.c_str(), path_.c_str()) != 0) {
            reason = Reason(("cannot rename " + temp + " to " + path_).c_str());
            ok = false;
        }
        if (!ok) {
            ::unlink(temp.c_str());
            return false;
        }
        SyncFolder(folder_);
        struct stat info;
        // Looked up after the rename, which brings a new inode and may alter its change time;
        // otherwise this object's own write would look like another's.
        seen_ = ::lstat(path_.c_str(), &info) == 0 ? FileIdentity::Of(info) : FileIdentity {};
        // fetch_add returns the value before the addition: from 7 the shared counter goes to 8,
        // and 8 is remembered as seen.
        seenGeneration_ = generation_->fetch_add(1, std::memory_order_acq_rel) + 1;
        return true;
    }

    void RemoveLeftovers() override
    {
        DIR* dir = ::opendir(folder_.c_str());
        if (!dir)
            return;
        // For a hive named X this is "X.reg.tmp-", without a process id. It matches the temporary
        // of a writer still at work too, so this belongs under the lock.
        const std::string prefix = path_.substr(folder_.size() + 1) + ".tmp-";
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0)
                continue;
            const std::string leftover = folder_ + "/" + entry->d_name;
            if (::unlink(leftover.c_str()) == 0)
                std::fprintf(
                    stderr, "registry: removed %s, left by a writer that stopped\n", leftover.c_str());
        }
        ::closedir(dir);
    }

private:
    bool Attach(std::string& reason)
    {
        // O_NONBLOCK keeps the open from waiting on a special file such as a FIFO; Unfit then
        // turns it down.
        lockFd_ = ::open(
            lockPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
        if (lockFd_ < 0) {
            reason = Reason(("cannot open " + lockPath_).c_str());
            return false;
        }
        struct stat info;
        const char* unfit = ::fstat(lockFd_, &info) == 0 ? Unfit(info) : "cannot be examined";
        if (unfit) {
            reason = lockPath_ + ": " + unfit;
            ::close(lockFd_);
            lockFd_ = -1;
            return false;
        }
        return true;
    }

    // The generation lives in the lock file's first bytes, mapped shared: every writer
    // counts it up, and a reader compares it with the one it saw, without a system call.
    bool MapGeneration(std::string& reason)
    {
        struct stat info;
        // Only a file shorter than the counter is extended, and the added bytes read as zero, so a
        // new counter starts at 0 and an existing one keeps its value.
        if (::fstat(lockFd_, &info) != 0
            || (info.st_size < static_cast<off_t>(sizeof(uint64_t))
                && ::ftruncate(lockFd_, sizeof(uint64_t)) != 0)) {
            reason = Reason(("cannot size " + lockPath_).c_str());
            return false;
        }
        void* mapped = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, lockFd_, 0);
        if (mapped == MAP_FAILED) {
            reason = Reason(("cannot map " + lockPath_).c_str());
            return false;
        }
        // An atomic that is not lock-free may rely on a lock private to the process, which would
        // not order accesses from others through the shared mapping.
        static_assert(std::atomic<uint64_t>::is_always_lock_free);
        generation_ = static_cast<std::atomic<uint64_t>*>(mapped);
        // Never equal to a generation: the first check after mapping reads the file.
        seenGeneration_ = ~uint64_t { 0 };
        return true;
    }

    void Detach()
    {
        if (generation_)
            ::munmap(static_cast<void*>(generation_), sizeof(uint64_t));
        generation_ = nullptr;
        if (lockFd_ >= 0)
            ::close(lockFd_);
        lockFd_ = -1;
    }

    HiveRead ReadOpen(int fd, std::string& text, std::string& reason)
    {
        struct stat info;
        if (::fstat(fd, &info) != 0) {
            reason = Reason("cannot examine");
            return HiveRead::kRefused;
        }
        // Taken before the contents are read, so an edit made during the read leaves a difference
        // for Changed to find. It is also set for a file refused below.
        seen_ = FileIdentity::Of(info);
        if (const char* unfit = Unfit(info)) {
            reason = unfit;
            return HiveRead::kRefused;
        }
        if (static_cast<uint64_t>(info.st_size) > kMaxHiveFileSize) {
            reason = "larger than " + std::to_string(kMaxHiveFileSize) + " bytes";
            return HiveRead::kRefused;
        }
        // One byte more than allowed, to see a file that grows while it is read.
        text.resize(static_cast<size_t>(info.st_size) + 1);
        size_t got = 0;
        // For a file of 100 bytes the buffer is 101: the first read gives 100, the next gives 0
        // and ends the loop. If byte 101 arrives, the buffer doubles to 202, but never beyond the
        // limit plus one.
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                reason = Reason("cannot read");
                return HiveRead::kRefused;
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
            if (got > kMaxHiveFileSize) {
                reason = "larger than " + std::to_string(kMaxHiveFileSize) + " bytes";
                return HiveRead::kRefused;
            }
            if (got == text.size())
                text.resize(std::min(text.size() * 2, kMaxHiveFileSize + 1));
        }
        text.resize(got);
        return HiveRead::kRead;
    }

    bool LinkAside(std::string& aside, std::string& reason)
    {
        // link fails with EEXIST instead of replacing a file, so earlier copies survive: with
        // .broken-1 present, the next one becomes .broken-2.
        for (unsigned n = 1;; ++n) {
            aside = path_ + ".broken-" + std::to_string(n);
            if (::link(path_.c_str(), aside.c_str()) == 0) {
                SyncFolder(folder_);
                return true;
            }
            if (errno != EEXIST) {
                reason = Reason(("cannot keep the broken file as " + aside).c_str());
                return false;
            }
        }
    }

    const std::string folder_;
    const std::string path_;
    const std::string lockPath_;
    int lockFd_ = -1;
    // Null until a Lock succeeds, and again after Detach. It points into the shared mapping, so it
    // is released with munmap, not deleted.
    std::atomic<uint64_t>* generation_ = nullptr;
    uint64_t seenGeneration_ = 0;
    FileIdentity seen_;
    // Together with the process id it gives each Write of this object its own temporary name.
    unsigned tempCounter_ = 0;
};

} // namespace

std::unique_ptr<HiveFile> DiskHiveFile(const std::string& folder, const std::string& name)
{
    return std::make_unique<DiskHive>(folder, name);
}

} // namespace win32
