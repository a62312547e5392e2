// Files and devices through handles: CreateFileA, ReadFile, WriteFile,
// DeviceIoControl, overlapped I/O and cancellation.
//
// "\\.\NAME" and "COMn" name devices that drivers created in the kernel layer of this
// process; the kernel layer registers a DeviceOpener at load (this layer never
// depends on it). Every other name is an ordinary file of the host.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <common/AccessRights.h>
#include <win32/HandleTable.h>
#include <win32/Types.h>

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

typedef struct _OVERLAPPED {
    ULONG_PTR Internal; // status of the request (STATUS_PENDING while it runs)
    ULONG_PTR InternalHigh; // bytes transferred
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef void (*LPOVERLAPPED_COMPLETION_ROUTINE)(
    DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped);

namespace win32 {

// The object behind a handle of an open file or device. The handle table holds the
// last reference of the user side: when the last handle closes the object is
// destroyed, and a device's destructor sends its cleanup request.
//
// Every operation runs on the calling thread and returns a Win32 error code:
// ERROR_SUCCESS when done, ERROR_IO_PENDING when `overlapped` is given and the request
// continues (its OVERLAPPED is updated and its event set on completion).
class FileObject : public KernelObject {
public:
    const char* TypeName() const override { return "File"; }
    FileObject* AsFile() final { return this; }
    virtual DWORD Read(void* buffer, DWORD length, DWORD* transferred, OVERLAPPED* overlapped) = 0;
    virtual DWORD Write(const void* buffer, DWORD length, DWORD* transferred, OVERLAPPED* overlapped) = 0;
    virtual DWORD IoControl(DWORD code, void* input, DWORD inputLength, void* output, DWORD outputLength,
        DWORD* returned, OVERLAPPED* overlapped)
        = 0;
    virtual DWORD Flush() = 0;
    // Cancels this thread's requests (allThreads false) or every request of the file,
    // or only the one of `overlapped` when given. ERROR_NOT_FOUND when none was running.
    virtual DWORD Cancel(OVERLAPPED* overlapped, bool allThreads) = 0;
    // Waits (when `wait`) for the request of `overlapped`; ERROR_IO_INCOMPLETE when it
    // still runs and `wait` is false.
    virtual DWORD WaitOverlapped(OVERLAPPED* overlapped, bool wait);
    virtual DWORD SetPointer(LONGLONG distance, DWORD method, LONGLONG* position);
    virtual DWORD Size(LONGLONG* size);
};

// Opens the device called `name` (the part after "\\.\", e.g. "Lumagrab0" or "COM3").
// Returns ERROR_SUCCESS and the object, or a Win32 error (ERROR_FILE_NOT_FOUND for an
// unknown device, ERROR_ACCESS_DENIED for an exclusive device open elsewhere).
using DeviceOpener = std::function<DWORD(
    const std::string& name, DWORD access, DWORD share, DWORD flags, std::shared_ptr<FileObject>& file)>;
// Installs the opener of device names (empty function: no devices); returns the previous one.
DeviceOpener SetDeviceOpener(DeviceOpener opener);

// Marks a request of an OVERLAPPED as running / done and sets its event.
void BeginOverlapped(OVERLAPPED* overlapped);
void CompleteOverlapped(OVERLAPPED* overlapped, LONG status, ULONG_PTR transferred);

// The same completion in steps, for a layer that must publish the result while it holds
// its own lock (so that whoever finds the request gone also finds its result) and set
// the event only once that lock is let go. The event is looked up first: the moment the
// result shows, the caller may reuse or free the OVERLAPPED.
class OverlappedCompletion {
public:
    explicit OverlappedCompletion(OVERLAPPED* overlapped);
    void Publish(LONG status, ULONG_PTR transferred);
    void Signal();

private:
    OVERLAPPED* overlapped_;
    std::shared_ptr<EventObject> event_;
};

// The Win32 error a kernel status maps to.
DWORD ErrorFromStatus(LONG status);

} // namespace win32

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
    DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(
    HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
    LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
BOOL CancelIo(HANDLE file);
BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod);
BOOL SetFilePointerEx(
    HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer, DWORD moveMethod);
DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);
