// Kernel-mode files: "\DosDevices\C:\..." (or "\??\C:\...") is the folder "drive_c"
// under the system's data root. Paths that climb out with ".." are refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>

#include <kernel/Verifier.h>
#include <win32/HandleTable.h>
#include <win32/files.h>

#include "Internal.h"

namespace kernel::detail {
namespace {

class KernelFile : public win32::KernelObject {
public:
    explicit KernelFile(int fd) : fd(fd) {}
    ~KernelFile() override { ::close(fd); }
    const char* TypeName() const override { return "KernelFile"; }
    int fd;
    std::mutex lock;
    int64_t position = 0;  // lock
};

// The host path of a kernel path, or empty when it is refused.
std::string HostPath(const UNICODE_STRING* name)
{
    std::string path = Narrow(name);
    std::string lower;
    for (char c : path)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string rest;
    for (const char* prefix : {"\\dosdevices\\c:\\", "\\??\\c:\\"}) {
        size_t n = std::strlen(prefix);
        if (lower.compare(0, n, prefix) == 0) {
            rest = path.substr(n);
            break;
        }
    }
    if (rest.empty())
        return {};
    std::string host = win32::DataRoot() + "/drive_c";
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\\', start);
        if (end == std::string::npos)
            end = rest.size();
        std::string part = rest.substr(start, end - start);
        if (part == ".." || part == "." || part.find('/') != std::string::npos)
            return {};
        if (!part.empty())
            host += "/" + part;
        start = end + 1;
    }
    return host;
}

std::shared_ptr<KernelFile> FileOf(HANDLE handle) { return win32::HandleTable::Instance().LookupAs<KernelFile>(handle); }

}  // namespace
}  // namespace kernel::detail

using namespace kernel;
using namespace kernel::detail;

extern "C" {

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER, ULONG, ULONG, ULONG CreateDisposition, ULONG, PVOID, ULONG)
{
    if (!CheckIrql(PASSIVE_LEVEL, "ZwCreateFile"))
        return STATUS_UNSUCCESSFUL;
    if (FileHandle == nullptr || ObjectAttributes == nullptr || IoStatusBlock == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::string path = HostPath(ObjectAttributes->ObjectName);
    if (path.empty())
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    bool write = DesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
    int flags = O_CLOEXEC | (write ? O_RDWR : O_RDONLY);
    switch (CreateDisposition) {
    case FILE_OPEN:
        break;
    case FILE_CREATE:
        flags |= O_CREAT | O_EXCL;
        break;
    case FILE_OPEN_IF:
        flags |= O_CREAT;
        break;
    case FILE_OVERWRITE:
        flags |= O_TRUNC;
        break;
    case FILE_SUPERSEDE:
    case FILE_OVERWRITE_IF:
        flags |= O_CREAT | O_TRUNC;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        NTSTATUS status = errno == ENOENT ? STATUS_OBJECT_NAME_NOT_FOUND
                          : errno == EEXIST ? STATUS_OBJECT_NAME_COLLISION
                          : errno == EISDIR ? STATUS_FILE_IS_A_DIRECTORY
                                            : STATUS_ACCESS_DENIED;
        IoStatusBlock->Status = status;
        IoStatusBlock->Information = 0;
        return status;
    }
    HANDLE handle = win32::HandleTable::Instance().Insert(std::make_shared<KernelFile>(fd));
    if (handle == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    *FileHandle = handle;
    NoteDriverHandle(handle);
    IoStatusBlock->Status = STATUS_SUCCESS;
    IoStatusBlock->Information = 1;  // FILE_OPENED
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                                FILE_INFORMATION_CLASS FileInformationClass)
{
    auto file = FileOf(FileHandle);
    if (file == nullptr)
        return STATUS_INVALID_HANDLE;
    struct stat info;
    if (::fstat(file->fd, &info) != 0)
        return STATUS_UNSUCCESSFUL;
    if (FileInformationClass == FileStandardInformation) {
        if (Length < sizeof(FILE_STANDARD_INFORMATION))
            return STATUS_INFO_LENGTH_MISMATCH;
        auto* standard = static_cast<PFILE_STANDARD_INFORMATION>(FileInformation);
        standard->AllocationSize.QuadPart = static_cast<LONGLONG>(info.st_blocks) * 512;
        standard->EndOfFile.QuadPart = info.st_size;
        standard->NumberOfLinks = static_cast<ULONG>(info.st_nlink);
        standard->DeletePending = FALSE;
        standard->Directory = S_ISDIR(info.st_mode) ? TRUE : FALSE;
        IoStatusBlock->Status = STATUS_SUCCESS;
        IoStatusBlock->Information = sizeof(FILE_STANDARD_INFORMATION);
        return STATUS_SUCCESS;
    }
    if (FileInformationClass == FilePositionInformation) {
        if (Length < sizeof(FILE_POSITION_INFORMATION))
            return STATUS_INFO_LENGTH_MISMATCH;
        std::lock_guard<std::mutex> hold(file->lock);
        static_cast<PFILE_POSITION_INFORMATION>(FileInformation)->CurrentByteOffset.QuadPart = file->position;
        IoStatusBlock->Status = STATUS_SUCCESS;
        IoStatusBlock->Information = sizeof(FILE_POSITION_INFORMATION);
        return STATUS_SUCCESS;
    }
    ReportGap("ZwQueryInformationFile (this class)");
    return STATUS_NOT_IMPLEMENTED;
}

static NTSTATUS Transfer(HANDLE FileHandle, HANDLE Event, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length,
                         PLARGE_INTEGER ByteOffset, bool write)
{
    if (!CheckIrql(PASSIVE_LEVEL, write ? "ZwWriteFile" : "ZwReadFile"))
        return STATUS_UNSUCCESSFUL;
    if (Event != nullptr) {
        ReportGap("ZwReadFile/ZwWriteFile with an event");
        return STATUS_NOT_IMPLEMENTED;
    }
    auto file = FileOf(FileHandle);
    if (file == nullptr)
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> hold(file->lock);
    int64_t at = ByteOffset != nullptr && ByteOffset->QuadPart >= 0 ? ByteOffset->QuadPart : file->position;
    ssize_t done = write ? ::pwrite(file->fd, Buffer, Length, at) : ::pread(file->fd, Buffer, Length, at);
    if (done < 0) {
        IoStatusBlock->Status = STATUS_UNSUCCESSFUL;
        IoStatusBlock->Information = 0;
        return STATUS_UNSUCCESSFUL;
    }
    file->position = at + done;
    if (!write && done == 0 && Length > 0) {
        IoStatusBlock->Status = STATUS_END_OF_FILE;
        IoStatusBlock->Information = 0;
        return STATUS_END_OF_FILE;
    }
    IoStatusBlock->Status = STATUS_SUCCESS;
    IoStatusBlock->Information = static_cast<ULONG_PTR>(done);
    return STATUS_SUCCESS;
}

NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                    ULONG Length, PLARGE_INTEGER ByteOffset, PULONG)
{
    return Transfer(FileHandle, Event, IoStatusBlock, Buffer, Length, ByteOffset, false);
}

NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                     ULONG Length, PLARGE_INTEGER ByteOffset, PULONG)
{
    return Transfer(FileHandle, Event, IoStatusBlock, Buffer, Length, ByteOffset, true);
}

}  // extern "C"
