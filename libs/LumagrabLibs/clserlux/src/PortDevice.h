// The serial port devices as the library reaches them: opened overlapped, every
// request made with a fresh auto-reset event (created signalled) and waited to its end.
#pragma once

#include <cstdint>

#include <win32/Types.h>

namespace clserlux {

// CreateFileA of `path` for reading and writing, overlapped; INVALID_HANDLE_VALUE with
// GetLastError() when refused (ERROR_ACCESS_DENIED: the port is open elsewhere).
HANDLE OpenPortDevice(const char* path);
void ClosePortDevice(HANDLE device);

// One I/O-control request, waited to its end; true when it succeeded.
bool DeviceIoControlSync(HANDLE device, DWORD code, void* input, DWORD inputLength, void* output,
    DWORD outputLength, DWORD* returned);

// IOCTL_SERIAL_SET_TIMEOUTS: every read and write of the port ends `timeoutMs` after
// it started, with what it moved; 0 makes a read answer at once with what is waiting.
bool SetPortTimeouts(HANDLE device, std::uint32_t timeoutMs);

// A read or write of `length` bytes, waited to its end. True when the device ended it
// well, also when the time-out cut it short; `moved` holds the bytes moved.
bool ReadPort(HANDLE device, void* buffer, DWORD length, DWORD* moved);
bool WritePort(HANDLE device, const void* buffer, DWORD length, DWORD* moved);

} // namespace clserlux
