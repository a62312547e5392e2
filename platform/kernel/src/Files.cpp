// Kernel-mode files: "\DosDevices\C:\..." (or "\??\C:\...") is the folder "drive_c"
// under the system's data root. Paths that climb out with ".." are refused.
// Transfers run to their end inside the call; an event a caller passes is cleared
// when the transfer starts and set once its status block is filled, as for a
// request that completed at once.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>

#include <kernel/Verifier.h>
#include <win32/FileSystem.h>
#include <win32/HandleTable.h>

#include "Internal.h"

namespace kernel::detail {
namespace {

// What a file handle stands for in the handle table. The calls here hold it through a shared_ptr,
// so one still at work keeps the descriptor open even if the handle is closed meanwhile.
class KernelFile : public win32::KernelObject {
public:
    KernelFile(int fd, bool writable)
        : fd(fd)
        , writable(writable)
    {
    }
    // The object owns the descriptor once it is constructed, so code that has handed fd over must
    // not close it as well.
    ~KernelFile() override { ::close(fd); }
    const char* TypeName() const override { return "KernelFile"; }
    const int fd;
    // The access the caller asked for, which can be narrower than the mode of fd: a file
    // overwritten with read access only is opened O_RDWR to empty it, yet ZwWriteFile is still
    // denied on its handle.
    const bool writable;
    std::mutex lock;
    // Never negative: ZwSetInformationFile refuses negative offsets and Transfer stores only an
    // offset plus a byte count. It may lie past the end of the file.
    int64_t position = 0; // lock
};

// The path below drive_c of a kernel path ("firmware/board.kpx"), or empty when it
// is refused.
std::string RelativeHostPath(const UNICODE_STRING* name)
{
    std::string path = Narrow(name);
    // The lowered copy serves only to match the prefix in any letter case. The result is cut from
    // the original path, so the host sees file names in the case the caller wrote.
    std::string lower;
    for (char c : path)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string rest;
    for (const char* prefix : { "\\dosdevices\\c:\\", "\\??\\c:\\" }) {
        size_t n = std::strlen(prefix);
        if (lower.compare(0, n, prefix) == 0) {
            rest = path.substr(n);
            break;
        }
    }
    std::string host;
    size_t start = 0;
    while (start < rest.size()) {
        size_t end = rest.find('\\', start);
        if (end == std::string::npos)
            end = rest.size();
        std::string part = rest.substr(start, end - start);
        // A slash is an ordinary character to the caller but a separator to the host, so "a/../b"
        // would pass as one part and then be walked as three. Refusing it keeps the check for ".."
        // complete.
        if (part == ".." || part == "." || part.find('/') != std::string::npos)
            return {};
        // Doubled and trailing backslashes make empty parts, which are dropped: "a\\b\" with two
        // backslashes in the middle becomes "a/b".
        if (!part.empty())
            host += (host.empty() ? "" : "/") + part;
        start = end + 1;
    }
    return host;
}

// Without openat2 (an older kernel, or a sandbox that filters it): the path is walked
// one folder at a time and no symbolic link is followed at all, inside the folder or
// out of it.
int OpenWithoutLinks(int folder, const std::string& relative, int flags, mode_t mode)
{
    // A duplicate, because the loop closes each folder it leaves and the caller still has to close
    // its own.
    int current = ::dup(folder);
    size_t start = 0;
    for (;;) {
        size_t slash = relative.find('/', start);
        std::string part
            = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // For "a/b.txt" the first round opens "a" as a bare folder reference and the second opens
        // "b.txt" relative to it with the caller's flags. O_NOFOLLOW covers only the last
        // component of a path, which is why each part gets its own openat.
        int next = slash == std::string::npos
            ? ::openat(current, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
            : ::openat(current, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may overwrite errno, and ZwCreateFile picks its status from the errno of the
        // failed open.
        int error = errno;
        ::close(current);
        errno = error;
        if (next < 0 || slash == std::string::npos)
            return next;
        current = next;
        start = slash + 1;
    }
}

// Opens a path below drive_c, never leaving it: a symbolic link that points out of
// the folder fails with EXDEV (or ELOOP) instead of being followed.
int OpenUnderDriveC(const std::string& relative, int flags, mode_t mode)
{
    std::string root = win32::DataRoot() + "/drive_c";
    // If drive_c itself is missing, errno is ENOENT here and the caller reports the name as not
    // found.
    int folder = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    // Zeroed first, since openat2 rejects a structure with unknown bits set.
    struct open_how how { };
    how.flags = static_cast<uint64_t>(flags);
    // openat2 fails with EINVAL for a nonzero mode without O_CREAT, where plain open would ignore
    // it.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
    // Only these two errors mean the call itself may be unavailable. Others, such as EXDEV for a
    // link that leads out, are the answer about the path and must not be retried.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        fd = OpenWithoutLinks(folder, relative, flags, mode);
    int error = errno;
    ::close(folder);
    errno = error;
    return fd;
}

// The file behind a handle, for the PASSIVE_LEVEL call `call`: STATUS_UNSUCCESSFUL
// above PASSIVE_LEVEL, STATUS_INVALID_HANDLE for no object, STATUS_OBJECT_TYPE_MISMATCH
// for another kind of object.
NTSTATUS FileOf(const char* call, HANDLE handle, std::shared_ptr<KernelFile>& file)
{
    // The IRQL is checked before the handle is looked up, so a call at the wrong level fails the
    // same way whatever handle it passes.
    if (!CheckIrql(PASSIVE_LEVEL, call))
        return STATUS_UNSUCCESSFUL;
    std::shared_ptr<win32::KernelObject> object = win32::HandleTable::Instance().Lookup(handle);
    if (object == nullptr)
        return STATUS_INVALID_HANDLE;
    file = std::dynamic_pointer_cast<KernelFile>(object);
    return file == nullptr ? STATUS_OBJECT_TYPE_MISMATCH : STATUS_SUCCESS;
}

// A time of the host as the system counts file times: 100 ns units since 1601.
LONGLONG FileTime(const struct statx_timestamp& time)
{
    constexpr LONGLONG kSecondsFrom1601To1970 = 11644473600LL;
    // The epoch shift is added in seconds before scaling. For 0 s and 250 ns after 1970 the result
    // is 116444736000000000 + 2; the remainder below 100 ns is dropped.
    return (static_cast<LONGLONG>(time.tv_sec) + kSecondsFrom1601To1970) * 10000000LL + time.tv_nsec / 100;
}

// The event of a transfer, referenced for its length: cleared at the start, set at the end.
class TransferEvent {
public:
    // No handle is a success: event_ stays null, and Clear and Set then do nothing. Naming the
    // event type makes other objects fail here, which is what allows the casts to PKEVENT below.
    NTSTATUS Reference(HANDLE handle)
    {
        if (handle == nullptr)
            return STATUS_SUCCESS;
        return ObReferenceObjectByHandle(
            handle, EVENT_MODIFY_STATE, *ExEventObjectType, KernelMode, &event_, nullptr);
    }
    // Runs on every return path of Transfer, including the early refusals, so none of them has to
    // drop the reference itself.
    ~TransferEvent()
    {
        if (event_ != nullptr)
            ObDereferenceObject(event_);
    }
    void Clear()
    {
        if (event_ != nullptr)
            KeClearEvent(static_cast<PKEVENT>(event_));
    }
    void Set()
    {
        if (event_ != nullptr)
            KeSetEvent(static_cast<PKEVENT>(event_), IO_NO_INCREMENT, FALSE);
    }

private:
    PVOID event_ = nullptr;
};

} // namespace
} // namespace kernel::detail

using namespace kernel;
using namespace kernel::detail;

extern "C" {

// What ZwCreateFile did, in its status block.
constexpr ULONG_PTR kFileSuperseded = 0;
constexpr ULONG_PTR kFileOpened = 1;
constexpr ULONG_PTR kFileCreated = 2;
constexpr ULONG_PTR kFileOverwritten = 3;

// Translates the disposition into host open flags, opens the file and puts it in the handle table.
// Refusals before the open leave the status block untouched; a failed open fills it with the error
// and zero Information.
NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
    PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER, ULONG, ULONG, ULONG CreateDisposition,
    ULONG CreateOptions, PVOID, ULONG)
{
    if (!CheckIrql(PASSIVE_LEVEL, "ZwCreateFile"))
        return STATUS_UNSUCCESSFUL;
    if (FileHandle == nullptr || ObjectAttributes == nullptr || IoStatusBlock == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::string path = RelativeHostPath(ObjectAttributes->ObjectName);
    if (path.empty())
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    bool write = DesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
    // open with O_CREAT does not tell whether it made the file, so existence is asked beforehand.
    // The answer only chooses the value reported in Information; success or failure comes from the
    // real open below.
    int probe = OpenUnderDriveC(path, O_PATH | O_CLOEXEC, 0);
    bool existed = probe >= 0;
    if (existed)
        ::close(probe);
    int flags = O_CLOEXEC;
    ULONG_PTR done = kFileOpened;
    switch (CreateDisposition) {
    case FILE_OPEN:
        break;
    case FILE_CREATE:
        // O_EXCL makes an existing name fail with EEXIST, so a successful open here did create the
        // file.
        flags |= O_CREAT | O_EXCL;
        done = kFileCreated;
        break;
    case FILE_OPEN_IF:
        flags |= O_CREAT;
        done = existed ? kFileOpened : kFileCreated;
        break;
    case FILE_OVERWRITE:
        // Without O_CREAT a missing file fails with ENOENT instead of being made.
        flags |= O_TRUNC;
        done = kFileOverwritten;
        break;
    case FILE_SUPERSEDE:
    case FILE_OVERWRITE_IF:
        flags |= O_CREAT | O_TRUNC;
        // A missing file gives kFileCreated for both dispositions. An existing one gives
        // kFileSuperseded (0) for FILE_SUPERSEDE and kFileOverwritten (3) for FILE_OVERWRITE_IF.
        done = !existed                           ? kFileCreated
            : CreateDisposition == FILE_SUPERSEDE ? kFileSuperseded
                                                  : kFileOverwritten;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    // Emptying a file is writing it, whatever the caller asked to do with it afterwards.
    flags |= (write || (flags & O_TRUNC)) ? O_RDWR : O_RDONLY;
    int fd = OpenUnderDriveC(path, flags, 0644);
    NTSTATUS status = STATUS_SUCCESS;
    if (fd < 0) {
        // EXDEV and ELOOP come from links the open would not follow, and get the same status as a
        // path refused for "..". Errors not listed become STATUS_ACCESS_DENIED.
        status = errno == EXDEV || errno == ELOOP ? STATUS_OBJECT_PATH_SYNTAX_BAD
            : errno == ENOENT                     ? STATUS_OBJECT_NAME_NOT_FOUND
            : errno == EEXIST                     ? STATUS_OBJECT_NAME_COLLISION
            : errno == EISDIR                     ? STATUS_FILE_IS_A_DIRECTORY
                                                  : STATUS_ACCESS_DENIED;
    } else if (CreateOptions & FILE_NON_DIRECTORY_FILE) {
        // The host opens a directory for reading without complaint, so that case is caught here;
        // opening one for writing has already failed with EISDIR.
        struct stat info;
        if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
            ::close(fd);
            status = STATUS_FILE_IS_A_DIRECTORY;
        }
    }
    if (!NT_SUCCESS(status)) {
        IoStatusBlock->Status = status;
        IoStatusBlock->Information = 0;
        return status;
    }
    // The KernelFile takes over fd, so the failure below needs no close: the descriptor goes with
    // the last reference.
    HANDLE handle = win32::HandleTable::Instance().Insert(std::make_shared<KernelFile>(fd, write));
    if (handle == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    *FileHandle = handle;
    NoteDriverHandle(handle);
    IoStatusBlock->Status = STATUS_SUCCESS;
    IoStatusBlock->Information = done;
    return STATUS_SUCCESS;
}

// The first switch settles the size and turns away other classes before the host is asked; the
// second fills the answer. A class added to one must be added to both, or it lands in the position
// default.
NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
    ULONG Length, FILE_INFORMATION_CLASS FileInformationClass)
{
    std::shared_ptr<KernelFile> file;
    if (NTSTATUS status = FileOf("ZwQueryInformationFile", FileHandle, file); !NT_SUCCESS(status))
        return status;
    if (IoStatusBlock == nullptr || FileInformation == nullptr)
        return STATUS_ACCESS_VIOLATION;
    ULONG size = 0;
    switch (FileInformationClass) {
    case FileBasicInformation:
        size = sizeof(FILE_BASIC_INFORMATION);
        break;
    case FileStandardInformation:
        size = sizeof(FILE_STANDARD_INFORMATION);
        break;
    case FilePositionInformation:
        size = sizeof(FILE_POSITION_INFORMATION);
        break;
    default:
        ReportGap("ZwQueryInformationFile (this class)");
        return STATUS_NOT_IMPLEMENTED;
    }
    if (Length < size)
        return STATUS_INFO_LENGTH_MISMATCH;
    struct statx info;
    // The empty path with AT_EMPTY_PATH asks about the open descriptor itself, so a file renamed
    // since it was opened is still the one described.
    if (::statx(file->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return STATUS_UNSUCCESSFUL;
    bool directory = S_ISDIR(info.stx_mode);
    switch (FileInformationClass) {
    case FileBasicInformation: {
        FILE_BASIC_INFORMATION basic {};
        // Without a birth time the host gives, the file was made when it was last written.
        basic.CreationTime.QuadPart
            = FileTime((info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime);
        basic.LastAccessTime.QuadPart = FileTime(info.stx_atime);
        basic.LastWriteTime.QuadPart = FileTime(info.stx_mtime);
        basic.ChangeTime.QuadPart = FileTime(info.stx_ctime);
        basic.FileAttributes = directory ? FILE_ATTRIBUTE_DIRECTORY : 0;
        // Read-only means that no one has a write bit: mode 0444 is, 0644 is not.
        if ((info.stx_mode & 0222) == 0)
            basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
        // FILE_ATTRIBUTE_NORMAL is valid only alone, so it is set when no other attribute was.
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        // Built in a local and copied as bytes, so the caller's buffer needs no particular
        // alignment.
        std::memcpy(FileInformation, &basic, sizeof basic);
        break;
    }
    case FileStandardInformation: {
        FILE_STANDARD_INFORMATION standard {};
        // The host counts blocks of 512 bytes whatever the file system's own block size: 8 blocks
        // give 4096.
        standard.AllocationSize.QuadPart = static_cast<LONGLONG>(info.stx_blocks) * 512;
        standard.EndOfFile.QuadPart = static_cast<LONGLONG>(info.stx_size);
        standard.NumberOfLinks = info.stx_nlink;
        standard.DeletePending = FALSE;
        standard.Directory = directory ? TRUE : FALSE;
        std::memcpy(FileInformation, &standard, sizeof standard);
        break;
    }
    default: {
        // Only FilePositionInformation reaches this, as the first switch returned for unsupported
        // classes.
        FILE_POSITION_INFORMATION position {};
        std::lock_guard<std::mutex> hold(file->lock);
        position.CurrentByteOffset.QuadPart = file->position;
        std::memcpy(FileInformation, &position, sizeof position);
        break;
    }
    }
    IoStatusBlock->Status = STATUS_SUCCESS;
    IoStatusBlock->Information = size;
    return STATUS_SUCCESS;
}

NTSTATUS ZwSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
    ULONG Length, FILE_INFORMATION_CLASS FileInformationClass)
{
    std::shared_ptr<KernelFile> file;
    if (NTSTATUS status = FileOf("ZwSetInformationFile", FileHandle, file); !NT_SUCCESS(status))
        return status;
    if (IoStatusBlock == nullptr || FileInformation == nullptr)
        return STATUS_ACCESS_VIOLATION;
    if (FileInformationClass != FilePositionInformation) {
        ReportGap("ZwSetInformationFile (this class)");
        return STATUS_NOT_IMPLEMENTED;
    }
    if (Length < sizeof(FILE_POSITION_INFORMATION))
        return STATUS_INFO_LENGTH_MISMATCH;
    FILE_POSITION_INFORMATION position;
    std::memcpy(&position, FileInformation, sizeof position);
    // Refusing negatives keeps the stored position usable as an offset. One past the end is
    // accepted: a read there reports the end of the file, and a write extends it with zeros
    // between.
    if (position.CurrentByteOffset.QuadPart < 0)
        return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> hold(file->lock);
        file->position = position.CurrentByteOffset.QuadPart;
    }
    IoStatusBlock->Status = STATUS_SUCCESS;
    IoStatusBlock->Information = 0;
    return STATUS_SUCCESS;
}

// ByteOffset values that name no offset: the file's own position, or (writing) its end.
constexpr LONGLONG kUseFilePointerPosition = -2;
constexpr LONGLONG kWriteToEndOfFile = -1;

// The shared body of reads and writes. All checks come before the event is cleared, so a refused
// call leaves the event and the status block as they were.
static NTSTATUS Transfer(HANDLE FileHandle, HANDLE Event, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
    ULONG Length, PLARGE_INTEGER ByteOffset, bool write)
{
    std::shared_ptr<KernelFile> file;
    if (NTSTATUS status = FileOf(write ? "ZwWriteFile" : "ZwReadFile", FileHandle, file); !NT_SUCCESS(status))
        return status;
    TransferEvent event;
    if (NTSTATUS status = event.Reference(Event); !NT_SUCCESS(status))
        return status;
    if (IoStatusBlock == nullptr || (Buffer == nullptr && Length > 0))
        return STATUS_ACCESS_VIOLATION;
    if (write && !file->writable)
        return STATUS_ACCESS_DENIED;
    LONGLONG requested = ByteOffset != nullptr ? ByteOffset->QuadPart : kUseFilePointerPosition;
    // Reading accepts offsets from 0 up and -2; writing accepts -1 too. A null ByteOffset counts
    // as -2.
    if (requested < 0 && requested != kUseFilePointerPosition && !(write && requested == kWriteToEndOfFile))
        return STATUS_INVALID_PARAMETER;
    event.Clear();
    NTSTATUS status = STATUS_SUCCESS;
    ssize_t done = 0;
    {
        // Held across the transfer so that taking the position, moving the data and storing the
        // new position are one step for threads sharing this handle. Finding the end for an append
        // falls under it too.
        std::lock_guard<std::mutex> hold(file->lock);
        int64_t at = requested >= 0 ? requested : file->position;
        struct stat info;
        if (requested == kWriteToEndOfFile)
            at = ::fstat(file->fd, &info) == 0 ? info.st_size : -1;
        if (at < 0) {
            status = STATUS_UNSUCCESSFUL;
        } else {
            // pread and pwrite take the offset as an argument and leave the descriptor's own
            // offset alone, so position is the only one that counts.
            done = write ? ::pwrite(file->fd, Buffer, Length, at) : ::pread(file->fd, Buffer, Length, at);
            if (done < 0) {
                status = STATUS_UNSUCCESSFUL;
                done = 0;
            } else {
                // Moves after transfers at an explicit offset too: 20 bytes written at 100 leave
                // it at 120.
                file->position = at + done;
                // With 60 bytes in the file, a read of 100 from the start succeeds with 60, and
                // the next one gets STATUS_END_OF_FILE with zero Information. A read of zero bytes
                // is a success even at the end.
                if (!write && done == 0 && Length > 0)
                    status = STATUS_END_OF_FILE;
            }
        }
    }
    IoStatusBlock->Status = status;
    IoStatusBlock->Information = static_cast<ULONG_PTR>(done);
    // Set on failed transfers as well, so a thread waiting on the event wakes and finds the error
    // in the status block.
    event.Set();
    return status;
}

NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK IoStatusBlock,
    PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset, PULONG)
{
    return Transfer(FileHandle, Event, IoStatusBlock, Buffer, Length, ByteOffset, false);
}

// Needs a handle opened with write access. Appending 20 bytes with offset -1 to a file of 100
// writes at 100 and leaves the position at 120.
NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK IoStatusBlock,
    PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset, PULONG)
{
    return Transfer(FileHandle, Event, IoStatusBlock, Buffer, Length, ByteOffset, true);
}

} // extern "C"
