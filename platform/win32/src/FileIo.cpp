// Files and devices through handles. Device names go to the opener the kernel layer
// registered; other names are host files.
#include <win32/FileIo.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <win32/Errors.h>
#include <win32/Sync.h>

namespace win32 {
namespace {

// The value of OVERLAPPED::Internal while a request is in flight. BeginOverlapped() writes it,
// Publish() replaces it with the final status, and the waiting functions compare against it.
constexpr LONG kStatusPending = 0x103;

// Guards g_opener. It is held only to copy or swap the opener, never while the opener runs.
std::mutex g_openerLock;
DeviceOpener g_opener;

// An ordinary host file. Requests complete at once, also the overlapped ones. The
// handle's rights are its own: a handle opened without read rights may not read, even
// where the host would let the descriptor.
class HostFile : public FileObject {
public:
    // Takes ownership of fd, which the destructor closes. The two flags come from the access the
    // caller asked for and stay fixed for the life of the object.
    HostFile(int fd, bool mayRead, bool mayWrite)
        : fd_(fd)
        , mayRead_(mayRead)
        , mayWrite_(mayWrite)
    {
    }
    ~HostFile() override { ::close(fd_); }

    DWORD Read(void* buffer, DWORD length, DWORD* transferred, OVERLAPPED* overlapped) override
    {
        return Transfer(buffer, length, transferred, overlapped, false);
    }
    DWORD Write(const void* buffer, DWORD length, DWORD* transferred, OVERLAPPED* overlapped) override
    {
        // The const_cast only lets both directions share Transfer(); with write set, the buffer
        // goes to write() or pwrite(), which do not modify it.
        return Transfer(const_cast<void*>(buffer), length, transferred, overlapped, true);
    }
    DWORD IoControl(DWORD, void*, DWORD, void*, DWORD, DWORD*, OVERLAPPED*) override
    {
        return ERROR_INVALID_FUNCTION;
    }
    DWORD Flush() override { return ::fsync(fd_) == 0 ? ERROR_SUCCESS : ERROR_WRITE_FAULT; }
    // Transfers finish before they return, so there is never a pending request to cancel.
    DWORD Cancel(OVERLAPPED*, bool) override { return ERROR_NOT_FOUND; }
    DWORD SetPointer(LONGLONG distance, DWORD method, LONGLONG* position) override
    {
        int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
        // The host's file position is the handle's position. Transfers without an OVERLAPPED start
        // there and advance it; those with one use their own offset and leave it alone.
        off_t at = ::lseek(fd_, static_cast<off_t>(distance), whence);
        // A failed seek, such as one to before the start of the file, leaves both the file
        // position and *position unchanged.
        if (at < 0)
            return ERROR_NEGATIVE_SEEK_OR_INVALID;
        if (position != nullptr)
            *position = at;
        return ERROR_SUCCESS;
    }
    DWORD Size(LONGLONG* size) override
    {
        struct stat info;
        if (::fstat(fd_, &info) != 0)
            return ERROR_INVALID_HANDLE;
        *size = info.st_size;
        return ERROR_SUCCESS;
    }

private:
    static constexpr DWORD ERROR_NEGATIVE_SEEK_OR_INVALID = 131;

    // Both directions and both styles of request end up here. Rights are checked first, so a
    // refused request leaves the OVERLAPPED untouched, neither pending nor complete.
    DWORD Transfer(void* buffer, DWORD length, DWORD* transferred, OVERLAPPED* overlapped, bool write)
    {
        if (!(write ? mayWrite_ : mayRead_))
            return ERROR_ACCESS_DENIED;
        // Lets one transfer at a time run on this object, including those of other threads using
        // the same handle.
        std::lock_guard<std::mutex> hold(lock_);
        ssize_t done;
        if (overlapped != nullptr) {
            BeginOverlapped(overlapped);
            // The offset comes in two halves: OffsetHigh 1 and Offset 0x10 give 0x100000010. The
            // high half must be widened before the shift, or its bits would be lost.
            off_t at = static_cast<off_t>(
                (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
            done = write ? ::pwrite(fd_, buffer, length, at) : ::pread(fd_, buffer, length, at);
        } else {
            done = write ? ::write(fd_, buffer, length) : ::read(fd_, buffer, length);
        }
        if (done < 0) {
            // errno is read before CompleteOverlapped(), whose calls might overwrite it.
            DWORD error = errno == ENOSPC ? ERROR_DISK_FULL : write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
            if (overlapped != nullptr)
                CompleteOverlapped(overlapped, static_cast<LONG>(0xC0000185), 0); // STATUS_IO_DEVICE_ERROR
            return error;
        }
        // A read at the end of the file comes here with done equal to 0: it counts as a success
        // that transferred nothing.
        if (transferred != nullptr)
            *transferred = static_cast<DWORD>(done);
        // The request is already finished, yet it is still published and its event set, so a
        // caller that goes on to GetOverlappedResult() gets the same answer as for a device that
        // completes later.
        if (overlapped != nullptr)
            CompleteOverlapped(overlapped, 0, static_cast<ULONG_PTR>(done));
        return ERROR_SUCCESS;
    }

    std::mutex lock_;
    int fd_;
    const bool mayRead_;
    const bool mayWrite_;
};

// "\\.\NAME" and "\\?\NAME" (a device interface's path) give NAME; "COM3" and
// "COM3:" give "COM3"; anything else is a file.
bool DeviceName(const std::string& path, std::string& name)
{
    // The prefix alone, with no name after it, is not taken as a device. What follows the prefix
    // is passed on with its case unchanged: "\\.\Cam0" gives "Cam0".
    if (path.size() > 4 && (path.compare(0, 4, "\\\\.\\") == 0 || path.compare(0, 4, "\\\\?\\") == 0)) {
        name = path.substr(4);
        return true;
    }
    std::string upper;
    for (char c : path)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The colon is dropped before the test for digits, so "com3:" becomes "COM3". A bare "COM:"
    // shrinks to three characters and fails the length test below.
    if (!upper.empty() && upper.back() == ':')
        upper.pop_back();
    // Only digits may follow "COM": "com12" is a port, while "COM3.txt" and "COMMON" remain files.
    if (upper.size() > 3 && upper.compare(0, 3, "COM") == 0
        && upper.find_first_not_of("0123456789", 3) == std::string::npos) {
        name = upper;
        return true;
    }
    return false;
}

// The shared pointer keeps the object alive for the whole call, even if another thread closes the
// handle meanwhile. On nullptr the last error is already set, so callers just return their failure
// value.
std::shared_ptr<FileObject> Lookup(HANDLE handle)
{
    auto file = HandleTable::Instance().LookupAs<FileObject>(handle);
    if (file == nullptr)
        SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// Turns an error code into the BOOL and last error of the public functions. ERROR_IO_PENDING also
// gives FALSE, which is how a caller learns that an overlapped request has started but not
// finished.
BOOL Answer(DWORD error)
{
    if (error == ERROR_SUCCESS) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    SetLastError(error);
    return FALSE;
}

} // namespace

// Returns ERROR_SUCCESS once the request is no longer pending, whether it succeeded or not;
// GetOverlappedResult() then reads the outcome. Without an event there is nothing to wait on, so a
// pending request gives ERROR_INVALID_HANDLE.
DWORD FileObject::WaitOverlapped(OVERLAPPED* overlapped, bool wait)
{
    // The status decides, not the event: if the event is set while the request is still pending,
    // the loop waits again.
    while (static_cast<LONG>(overlapped->Internal) == kStatusPending) {
        if (!wait)
            return ERROR_IO_INCOMPLETE;
        // Win32 lets callers set the lowest bit of hEvent as a flag for completion ports. It is
        // not part of the handle and is masked off before use: 0x45 means event 0x44.
        HANDLE event = reinterpret_cast<HANDLE>(
            reinterpret_cast<ULONG_PTR>(overlapped->hEvent) & ~static_cast<ULONG_PTR>(1));
        if (event == nullptr || WaitForSingleObject(event, INFINITE) == WAIT_FAILED)
            return ERROR_INVALID_HANDLE;
    }
    return ERROR_SUCCESS;
}

// The default for objects without a file position, as Size() below is for those without a length.
// HostFile overrides both.
DWORD FileObject::SetPointer(LONGLONG, DWORD, LONGLONG*)
{
    return ERROR_INVALID_FUNCTION;
}
DWORD FileObject::Size(LONGLONG*)
{
    return ERROR_INVALID_FUNCTION;
}

// Returns the previous opener so that the caller can restore it. An empty opener makes device
// names fail with ERROR_FILE_NOT_FOUND. A CreateFileA() already under way may still be running its
// copy of the old one after this returns.
DeviceOpener SetDeviceOpener(DeviceOpener opener)
{
    std::lock_guard<std::mutex> hold(g_openerLock);
    DeviceOpener previous = std::move(g_opener);
    g_opener = std::move(opener);
    return previous;
}

// Call this before the request starts. Marking it pending or resetting the event later could wipe
// out a completion that had already been published.
void BeginOverlapped(OVERLAPPED* overlapped)
{
    overlapped->Internal = static_cast<ULONG_PTR>(kStatusPending);
    overlapped->InternalHigh = 0;
    HANDLE event = reinterpret_cast<HANDLE>(
        reinterpret_cast<ULONG_PTR>(overlapped->hEvent) & ~static_cast<ULONG_PTR>(1));
    if (event != nullptr)
        ResetEvent(event);
}

// Looks the event up now and keeps a reference, because the OVERLAPPED may be gone by the time of
// Signal(). The order is construct, Publish(), Signal(); overlapped must not be null.
OverlappedCompletion::OverlappedCompletion(OVERLAPPED* overlapped)
    : overlapped_(overlapped)
{
    HANDLE event = reinterpret_cast<HANDLE>(
        reinterpret_cast<ULONG_PTR>(overlapped->hEvent) & ~static_cast<ULONG_PTR>(1));
    if (event != nullptr)
        event_ = HandleTable::Instance().LookupAs<EventObject>(event);
}

void OverlappedCompletion::Publish(LONG status, ULONG_PTR transferred)
{
    // The count is written before the status. The release store below pairs with the acquire load
    // in GetOverlappedResult(), so whoever sees the final status there also sees this count.
    overlapped_->InternalHigh = transferred;
    // Going through ULONG keeps a negative status from being sign-extended: 0xC0000185 is stored
    // as 0x00000000C0000185 in a 64-bit field.
    __atomic_store_n(
        &overlapped_->Internal, static_cast<ULONG_PTR>(static_cast<ULONG>(status)), __ATOMIC_RELEASE);
    // From the store on, the waiter may free or reuse the OVERLAPPED, so the pointer is dropped.
    // Publish() can therefore be called only once per object.
    overlapped_ = nullptr;
}

void OverlappedCompletion::Signal()
{
    // Uses only the reference taken in the constructor. A request without an event ends with
    // Publish() alone.
    if (event_ != nullptr)
        event_->Set();
}

void CompleteOverlapped(OVERLAPPED* overlapped, LONG status, ULONG_PTR transferred)
{
    OverlappedCompletion completion(overlapped);
    completion.Publish(status, transferred);
    completion.Signal();
}

} // namespace win32

using namespace win32;

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
    DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE)
{
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path(fileName);
    std::string device;
    std::shared_ptr<FileObject> file;
    if (DeviceName(path, device)) {
        // The opener is copied under the lock and called outside it, so a slow opener does not
        // hold up other threads, and one that calls SetDeviceOpener() does not deadlock.
        DeviceOpener opener;
        {
            std::lock_guard<std::mutex> hold(g_openerLock);
            opener = g_opener;
        }
        DWORD error = opener ? opener(device, desiredAccess, shareMode, flagsAndAttributes, file)
                             : ERROR_FILE_NOT_FOUND;
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    } else {
        int flags = O_CLOEXEC;
        // Access with neither read nor write bits still opens the file, as O_RDONLY, but both
        // flags stay false: such a handle can ask for the size or move the pointer, while
        // ReadFile() and WriteFile() are refused.
        bool read = desiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
        bool write = desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA);
        flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
        switch (creationDisposition) {
        case CREATE_NEW:
            // O_EXCL makes the check and the creation one step: if the file exists, open() fails
            // with EEXIST, which becomes ERROR_FILE_EXISTS below.
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            flags |= O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        int fd = ::open(path.c_str(), flags, 0644);
        if (fd < 0) {
            DWORD error = errno == ENOENT ? ERROR_FILE_NOT_FOUND
                : errno == EEXIST         ? ERROR_FILE_EXISTS
                : errno == ENOTDIR        ? ERROR_PATH_NOT_FOUND
                                          : ERROR_ACCESS_DENIED;
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        file = std::make_shared<HostFile>(fd, read, write);
    }
    HANDLE handle = HandleTable::Instance().Insert(file);
    // The table reports failure with a null handle, while callers of CreateFileA() test for
    // INVALID_HANDLE_VALUE, so the one is turned into the other.
    if (handle == nullptr)
        return INVALID_HANDLE_VALUE;
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    auto object = Lookup(file);
    if (object == nullptr)
        return FALSE;
    // Cleared before the call, so a request that fails or is still pending reports 0 bytes rather
    // than whatever the variable held.
    if (bytesRead != nullptr)
        *bytesRead = 0;
    return Answer(object->Read(buffer, bytesToRead, bytesRead, overlapped));
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped)
{
    auto object = Lookup(file);
    if (object == nullptr)
        return FALSE;
    if (bytesWritten != nullptr)
        *bytesWritten = 0;
    return Answer(object->Write(buffer, bytesToWrite, bytesWritten, overlapped));
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
    LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped)
{
    auto object = Lookup(device);
    if (object == nullptr)
        return FALSE;
    if (bytesReturned != nullptr)
        *bytesReturned = 0;
    return Answer(object->IoControl(
        ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, bytesReturned, overlapped));
}

BOOL FlushFileBuffers(HANDLE file)
{
    auto object = Lookup(file);
    // When Lookup() fails it has set the last error itself, and the short circuit keeps Answer()
    // from replacing it.
    return object != nullptr && Answer(object->Flush());
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait)
{
    auto object = Lookup(file);
    if (object == nullptr)
        return FALSE;
    if (overlapped == nullptr)
        return Answer(ERROR_INVALID_PARAMETER);
    DWORD error = object->WaitOverlapped(overlapped, wait != FALSE);
    if (error != ERROR_SUCCESS)
        return Answer(error);
    // Read again with acquire, so that InternalHigh below is the count that belongs to this
    // status.
    LONG status = static_cast<LONG>(__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE));
    if (status == kStatusPending)
        return Answer(ERROR_IO_INCOMPLETE);
    // The count is handed over before the status is judged, so a failed request also reports what
    // it had transferred.
    if (bytesTransferred != nullptr)
        *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    // Error statuses have the top bit set and are negative as a LONG: 0 is a success, 0xC0000185
    // goes on to ErrorFromStatus().
    if (status >= 0 && (static_cast<ULONG>(status) >> 30) != 2)
        return Answer(ERROR_SUCCESS);
    return Answer(ErrorFromStatus(status));
}

BOOL CancelIo(HANDLE file)
{
    auto object = Lookup(file);
    if (object == nullptr)
        return FALSE;
    // The result is ignored on purpose: having nothing to cancel is no failure here, whereas
    // CancelIoEx() reports it as ERROR_NOT_FOUND.
    object->Cancel(nullptr, false);
    return Answer(ERROR_SUCCESS);
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped)
{
    auto object = Lookup(file);
    if (object == nullptr)
        return FALSE;
    return Answer(object->Cancel(overlapped, true));
}

DWORD SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod)
{
    auto object = Lookup(file);
    if (object == nullptr)
        return INVALID_SET_FILE_POINTER;
    // With a high part, the two halves form one signed 64-bit distance: high -1 and low -10 give
    // -10. Without it, the low part alone is signed and is widened with its sign.
    LONGLONG distance = distanceToMoveHigh != nullptr
        ? static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceToMoveHigh)) << 32)
            | static_cast<uint32_t>(distanceToMove))
        : distanceToMove;
    LONGLONG position = 0;
    DWORD error = object->SetPointer(distance, moveMethod, &position);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceToMoveHigh != nullptr)
        *distanceToMoveHigh = static_cast<LONG>(position >> 32);
    // A valid position may have the low half 0xFFFFFFFF, the same as INVALID_SET_FILE_POINTER.
    // Callers tell the two apart by the last error, so it must be cleared on success.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position);
}

BOOL SetFilePointerEx(
    HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer, DWORD moveMethod)
{
    auto object = Lookup(file);
    if (object == nullptr)
        return FALSE;
    LONGLONG position = 0;
    DWORD error = object->SetPointer(distanceToMove.QuadPart, moveMethod, &position);
    if (error == ERROR_SUCCESS && newFilePointer != nullptr)
        newFilePointer->QuadPart = position;
    return Answer(error);
}

DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh)
{
    auto object = Lookup(file);
    if (object == nullptr)
        return 0xFFFFFFFFu;
    LONGLONG size = 0;
    DWORD error = object->Size(&size);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0xFFFFFFFFu;
    }
    // A file of 5 GiB gives 1 here and 0x40000000 as the return value.
    if (fileSizeHigh != nullptr)
        *fileSizeHigh = static_cast<DWORD>(size >> 32);
    // As in SetFilePointer(), a low half of 0xFFFFFFFF is a failure only if the last error says
    // so, hence the reset.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize)
{
    auto object = Lookup(file);
    if (object == nullptr)
        return FALSE;
    LONGLONG size = 0;
    DWORD error = object->Size(&size);
    if (error == ERROR_SUCCESS)
        fileSize->QuadPart = size;
    return Answer(error);
}
