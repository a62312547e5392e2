// Device calls: open, close, requests, time-outs, reads and writes.
#include "PortDevice.h"

#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/Serial.h>
#include <win32/Sync.h>

namespace clserlux {
namespace {

// Starts a request with `start` on an OVERLAPPED of its own and waits for its end.
// `start` gets the record and where a request that ends at once puts its count.
template <typename Start> bool RunOverlapped(HANDLE device, Start start, DWORD* transferred)
{
    OVERLAPPED overlapped {};
    // Auto-reset and signalled: GetOverlappedResult waits on the request itself, so the
    // event only has to exist.
    overlapped.hEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    if (overlapped.hEvent == nullptr)
        return false;
    DWORD moved = 0;
    bool ok = start(&overlapped, &moved) != FALSE;
    if (!ok && GetLastError() == ERROR_IO_PENDING)
        ok = GetOverlappedResult(device, &overlapped, &moved, TRUE) != FALSE;
    CloseHandle(overlapped.hEvent);
    if (transferred != nullptr)
        *transferred = moved;
    return ok;
}

} // namespace

HANDLE OpenPortDevice(const char* path)
{
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

void ClosePortDevice(HANDLE device)
{
    if (device != INVALID_HANDLE_VALUE)
        CloseHandle(device);
}

bool DeviceIoControlSync(HANDLE device, DWORD code, void* input, DWORD inputLength, void* output,
    DWORD outputLength, DWORD* returned)
{
    return RunOverlapped(
        device,
        [&](OVERLAPPED* overlapped, DWORD* moved) {
            return DeviceIoControl(device, code, input, inputLength, output, outputLength, moved, overlapped);
        },
        returned);
}

bool SetPortTimeouts(HANDLE device, std::uint32_t timeoutMs)
{
    SERIAL_TIMEOUTS timeouts {};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = timeoutMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = timeoutMs;
    DWORD returned = 0;
    return DeviceIoControlSync(
        device, IOCTL_SERIAL_SET_TIMEOUTS, &timeouts, sizeof timeouts, nullptr, 0, &returned);
}

bool ReadPort(HANDLE device, void* buffer, DWORD length, DWORD* moved)
{
    return RunOverlapped(
        device,
        [&](OVERLAPPED* overlapped, DWORD* done) {
            return ReadFile(device, buffer, length, done, overlapped);
        },
        moved);
}

bool WritePort(HANDLE device, const void* buffer, DWORD length, DWORD* moved)
{
    return RunOverlapped(
        device,
        [&](OVERLAPPED* overlapped, DWORD* done) {
            return WriteFile(device, buffer, length, done, overlapped);
        },
        moved);
}

} // namespace clserlux
