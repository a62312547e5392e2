// The thirteen entry points and DllMain. Every failure is a result code: nothing is
// thrown across C and nothing is logged.
//
// The table is probed once per load: by DllMain when the library comes through
// LoadLibraryA, else at the first call of a program that linked or dlopen'ed it.
#include <clserlux/clserlux.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include <win32/Library.h>
#include <win32/Serial.h>

#include "PortDevice.h"
#include "PortFamilies.h"
#include "PortTable.h"
#include "PortTexts.h"

#include <lumaproto/BoardProtocol.h>

using namespace clserlux;

namespace {

// Turns C calls into requests on the port devices and their outcomes into result codes. An entry
// point runs its body through a wrapper that first makes sure the port table is filled and then
// stops any exception. A port reference is the address of a record in that table; the record's
// atomic handle says whether the port is open, with INVALID_HANDLE_VALUE meaning closed. Opening
// publishes a device handle there, the transfer, flush and rate calls look it up, and closing
// swaps it out. A port must therefore be opened before those calls, and its record outlives each
// opening.
constexpr std::int32_t kFailure = -1;
constexpr std::uint32_t kManufacturerVersion = 3; // Camera Link 1.1
// What a port that does not answer the rate-mask request is taken to run: 9600 to 115200.
constexpr std::uint32_t kDefaultBaudMask
    = CL_BAUDRATE_9600 | CL_BAUDRATE_19200 | CL_BAUDRATE_38400 | CL_BAUDRATE_57600 | CL_BAUDRATE_115200;

// Shared by DllMain and the entry points, so whichever comes first does the probing and concurrent
// first callers wait for it. If the probe throws, the flag stays unset and the next call tries
// again.
std::once_flag g_probed;

void EnsureProbed()
{
    std::call_once(g_probed, [] { EnumerateSerialPorts(); });
}

// Runs an entry point's body: the table probed first, and nothing escapes.
template <typename Body> std::int32_t Entry(Body body) noexcept
{
    try {
        // Inside the try block, so a probe that throws also ends as kFailure.
        EnsureProbed();
        return body();
    } catch (...) {
        return kFailure;
    }
}

// The open record `ref` names, or null (an invalid reference or a closed port).
HANDLE OpenHandleOf(void* ref)
{
    // A rejected reference and a closed record both give INVALID_HANDLE_VALUE, which the callers
    // report as CL_ERR_INVALID_REFERENCE.
    PortRecord* record = ValidatePortRef(ref);
    return record != nullptr ? record->handle.load() : INVALID_HANDLE_VALUE;
}

// Accepts a single CL_BAUDRATE bit or a plain rate: 4 becomes 38400, while 4800 matches no case
// and stays 4800. A combination of bits such as 3 is not split up and is passed on as 3.
std::uint32_t RateOfBit(std::uint32_t rate)
{
    switch (rate) {
    case CL_BAUDRATE_9600:
        return 9600;
    case CL_BAUDRATE_19200:
        return 19200;
    case CL_BAUDRATE_38400:
        return 38400;
    case CL_BAUDRATE_57600:
        return 57600;
    case CL_BAUDRATE_115200:
        return 115200;
    case CL_BAUDRATE_230400:
        return 230400;
    default:
        return rate; // passed on as a rate of its own
    }
}

enum class Direction { Read, Write };

std::int32_t Transfer(
    Direction direction, void* ref, char* buffer, std::uint32_t* count, std::uint32_t timeout)
{
    if (buffer == nullptr || count == nullptr)
        return CL_ERR_INVALID_PTR;
    const HANDLE device = OpenHandleOf(ref);
    if (device == INVALID_HANDLE_VALUE)
        return CL_ERR_INVALID_REFERENCE;
    // Time-outs are a setting of the device, not of one request, so they are set again before each
    // transfer. Until this has succeeded *count keeps the caller's value.
    if (!SetPortTimeouts(device, timeout))
        return kFailure;
    // Saved now because *count is overwritten with the moved bytes before the two are compared.
    const DWORD asked = *count;
    DWORD moved = 0;
    const bool ok = direction == Direction::Read ? ReadPort(device, buffer, asked, &moved)
                                                 : WritePort(device, buffer, asked, &moved);
    *count = moved;
    if (!ok)
        return kFailure;
    // The device ends a timed-out transfer as a success with fewer bytes. Asking for 10 and moving
    // 4 gives CL_ERR_TIMEOUT with *count at 4; asking for 0 and moving 0 is a success.
    return moved == asked ? CL_ERR_NO_ERR : CL_ERR_TIMEOUT;
}

std::int32_t Purge(void* ref)
{
    const HANDLE device = OpenHandleOf(ref);
    if (device == INVALID_HANDLE_VALUE)
        return CL_ERR_INVALID_REFERENCE;
    // Both flushes empty the receive side only.
    ULONG mask = SERIAL_PURGE_RXCLEAR;
    // Nothing here uses the count, but the request helper takes a place for it.
    DWORD returned = 0;
    return DeviceIoControlSync(device, IOCTL_SERIAL_PURGE, &mask, sizeof mask, nullptr, 0, &returned)
        ? CL_ERR_NO_ERR
        : kFailure;
}

// Closes every port still open, as the library goes: nobody could reach them after.
void CloseEveryPort()
{
    // Swapping each handle out leaves the record closed, and ClosePortDevice skips the
    // INVALID_HANDLE_VALUE that an unopened port yields.
    PortRecord* table = PortTable();
    for (std::uint32_t i = 0; i < PortCount(); ++i)
        ClosePortDevice(table[i].handle.exchange(INVALID_HANDLE_VALUE));
}

} // namespace

extern "C" {

CLSERLUX_API BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    try {
        if (reason == DLL_PROCESS_ATTACH) {
            // Thread notifications would do nothing here, so the loader is told not to send them.
            DisableThreadLibraryCalls(instance);
            EnsureProbed();
        } else if (reason == DLL_PROCESS_DETACH) {
            CloseEveryPort();
        }
    } catch (...) {
        // On process attach, FALSE makes the load fail, so a probe that throws refuses the library
        // instead of leaving it without a table.
        return FALSE;
    }
    return TRUE;
}

CLSERLUX_API int32_t clSerialInit(uint32_t serialIndex, void** serialRefPtr)
{
    return Entry([&]() -> std::int32_t {
        if (serialRefPtr == nullptr)
            return CL_ERR_INVALID_PTR;
        *serialRefPtr = nullptr;
        if (serialIndex >= PortCount())
            return CL_ERR_INVALID_INDEX;
        // The reference is handed out before the in-use checks, so a caller answered
        // CL_ERR_PORT_IN_USE still receives the record's address. With a bad index it stays null.
        PortRecord& record = PortTable()[serialIndex];
        *serialRefPtr = &record;
        if (record.handle.load() != INVALID_HANDLE_VALUE)
            return CL_ERR_PORT_IN_USE;
        const HANDLE device = OpenPortDevice(record.path);
        // Whatever the reason for the refusal, a device that cannot be opened is reported as in
        // use.
        if (device == INVALID_HANDLE_VALUE)
            return CL_ERR_PORT_IN_USE;
        // Published only over a closed record: a caller that lost a race keeps nothing.
        HANDLE closed = INVALID_HANDLE_VALUE;
        // Two callers can both pass the check above and open the device. The exchange lets one of
        // them store its handle; the other closes its own and leaves the winner's in place.
        if (!record.handle.compare_exchange_strong(closed, device)) {
            ClosePortDevice(device);
            return CL_ERR_PORT_IN_USE;
        }
        return CL_ERR_NO_ERR;
    });
}

CLSERLUX_API int32_t clSerialRead(void* serialRef, char* buffer, uint32_t* bufferSize, uint32_t serialTimeout)
{
    return Entry([&] { return Transfer(Direction::Read, serialRef, buffer, bufferSize, serialTimeout); });
}

CLSERLUX_API int32_t clSerialWrite(
    void* serialRef, char* buffer, uint32_t* bufferSize, uint32_t serialTimeout)
{
    return Entry([&] { return Transfer(Direction::Write, serialRef, buffer, bufferSize, serialTimeout); });
}

CLSERLUX_API int32_t clSerialClose(void* serialRef)
{
    return Entry([&]() -> std::int32_t {
        // The reference is checked, not whether the port is open: closing a valid but already
        // closed port swaps out INVALID_HANDLE_VALUE, closes nothing and succeeds.
        PortRecord* record = ValidatePortRef(serialRef);
        if (record == nullptr)
            return CL_ERR_INVALID_REFERENCE;
        // Only the handle this call took is closed: two closes never close one twice.
        ClosePortDevice(record->handle.exchange(INVALID_HANDLE_VALUE));
        return CL_ERR_NO_ERR;
    });
}

CLSERLUX_API int32_t clGetNumSerialPorts(uint32_t* numSerialPorts)
{
    return Entry([&]() -> std::int32_t {
        if (numSerialPorts == nullptr)
            return CL_ERR_INVALID_PTR;
        *numSerialPorts = PortCount();
        return CL_ERR_NO_ERR;
    });
}

CLSERLUX_API int32_t clGetSerialPortIdentifier(uint32_t serialIndex, char* portId, uint32_t* bufferSize)
{
    return Entry([&]() -> std::int32_t {
        if (bufferSize == nullptr)
            return CL_ERR_INVALID_PTR;
        if (serialIndex >= PortCount())
            return CL_ERR_INVALID_INDEX;
        const char* identifier = PortTable()[serialIndex].identifier;
        char text[kTextBytes];
        // Cuts an identifier that is too long to kTextBytes - 1 characters and ends it with a
        // zero, so the length passed on always fits the local buffer.
        std::snprintf(text, sizeof text, "%s", identifier);
        return CopyText(text, std::strlen(text), portId, bufferSize);
    });
}

CLSERLUX_API int32_t clGetManufacturerInfo(char* manufacturerName, uint32_t* bufferSize, uint32_t* version)
{
    return Entry([&]() -> std::int32_t {
        // The name pointer is not checked here but passed to CopyText as it came. The version is
        // written before the copy, so it is set even if the copy reports an error.
        if (bufferSize == nullptr || version == nullptr)
            return CL_ERR_INVALID_PTR;
        *version = kManufacturerVersion;
        char text[kTextBytes];
        const std::size_t length = FormatPortIdentifier(kManufacturerType, 0, text);
        return CopyText(text, length, manufacturerName, bufferSize);
    });
}

CLSERLUX_API int32_t clGetErrorText(int32_t errorCode, char* errorText, uint32_t* errorTextSize)
{
    return Entry([&]() -> std::int32_t {
        if (errorTextSize == nullptr)
            return CL_ERR_INVALID_PTR;
        // -1 is the one code with a text. Zero and the specific codes, CL_ERR_TIMEOUT for example,
        // answer CL_ERR_ERROR_NOT_FOUND and leave the buffer and its size untouched.
        if (errorCode != kFailure)
            return CL_ERR_ERROR_NOT_FOUND;
        char text[kTextBytes];
        const std::size_t length = FormatPortIdentifier(kInternalErrorType, 0, text);
        return CopyText(text, length, errorText, errorTextSize);
    });
}

CLSERLUX_API int32_t clGetNumBytesAvail(void* serialRef, uint32_t* numBytes)
{
    return Entry([&]() -> std::int32_t {
        if (numBytes == nullptr)
            return CL_ERR_INVALID_PTR;
        const HANDLE device = OpenHandleOf(serialRef);
        if (device == INVALID_HANDLE_VALUE)
            return CL_ERR_INVALID_REFERENCE;
        SERIAL_STATUS status {};
        DWORD returned = 0;
        // If the request fails, *numBytes keeps the caller's value.
        if (!DeviceIoControlSync(
                device, IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0, &status, sizeof status, &returned))
            return kFailure;
        *numBytes = status.AmountInInQueue;
        return CL_ERR_NO_ERR;
    });
}

CLSERLUX_API int32_t clFlushPort(void* serialRef)
{
    // Does exactly what clFlushInputBuffer does; bytes still waiting to be sent are kept.
    return Entry([&] { return Purge(serialRef); });
}

CLSERLUX_API int32_t clFlushInputBuffer(void* serialRef)
{
    return Entry([&] { return Purge(serialRef); });
}

CLSERLUX_API int32_t clGetSupportedBaudRates(void* serialRef, uint32_t* baudRates)
{
    return Entry([&]() -> std::int32_t {
        if (baudRates == nullptr)
            return CL_ERR_INVALID_PTR;
        const HANDLE device = OpenHandleOf(serialRef);
        if (device == INVALID_HANDLE_VALUE)
            return CL_ERR_INVALID_REFERENCE;
        std::uint32_t mask = 0;
        DWORD returned = 0;
        // A failed request is not an error for the caller: the default mask, 1 + 2 + 4 + 8 + 16 =
        // 31, stands in and the call succeeds.
        if (!DeviceIoControlSync(
                device, lumaproto::kCodeSerialBaudMask, nullptr, 0, &mask, sizeof mask, &returned))
            mask = kDefaultBaudMask;
        *baudRates = mask;
        return CL_ERR_NO_ERR;
    });
}

CLSERLUX_API int32_t clSetBaudRate(void* serialRef, uint32_t baudRate)
{
    return Entry([&]() -> std::int32_t {
        const HANDLE device = OpenHandleOf(serialRef);
        if (device == INVALID_HANDLE_VALUE)
            return CL_ERR_INVALID_REFERENCE;
        // The rate is not compared with the supported mask; the device decides. Bit 32 is sent as
        // 230400 even where the default mask lacks it, and any failed request is reported as an
        // unsupported rate.
        SERIAL_BAUD_RATE rate { RateOfBit(baudRate) };
        DWORD returned = 0;
        return DeviceIoControlSync(
                   device, IOCTL_SERIAL_SET_BAUD_RATE, &rate, sizeof rate, nullptr, 0, &returned)
            ? CL_ERR_NO_ERR
            : CL_ERR_BAUD_RATE_NOT_SUPPORTED;
    });
}

} // extern "C"
