// Requests to a board device as the driver library makes them, and the bytes they
// carry: for tests, benches and fuzzers alike.
#pragma once

#include <kernel/ntddk.h>
#include <lumaproto/BoardProtocol.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace drivertesting {

// Requests as the driver library makes them, and the bytes they carry.
struct DeviceRequests {
    // The request's Win32 result (ERROR_SUCCESS or what its status maps to); the output
    // lands in `out`.
    static DWORD Call(HANDLE handle, std::uint32_t code, const std::vector<std::uint8_t>& in,
        std::vector<std::uint8_t>& out)
    {
        return CallRaw(handle, code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
            out.empty() ? nullptr : out.data(), static_cast<DWORD>(out.size()));
    }
    static DWORD Call(HANDLE handle, std::uint32_t code, const std::vector<std::uint8_t>& in)
    {
        std::vector<std::uint8_t> none;
        return Call(handle, code, in, none);
    }
    static DWORD CallRaw(
        HANDLE handle, std::uint32_t code, const void* in, DWORD inLength, void* out, DWORD outLength)
    {
        DWORD got = 0;
        const BOOL ok
            = DeviceIoControl(handle, code, const_cast<void*>(in), inLength, out, outLength, &got, nullptr);
        return ok ? ERROR_SUCCESS : GetLastError();
    }

    static DWORD ErrorOf(NTSTATUS status) { return RtlNtStatusToDosError(status); }

    // A request's layout as the bytes a call carries.
    template <class Layout> static std::vector<std::uint8_t> LayoutBytes(const Layout& layout)
    {
        std::vector<std::uint8_t> bytes(sizeof layout);
        std::memcpy(bytes.data(), &layout, sizeof layout);
        return bytes;
    }

    static std::vector<std::uint8_t> Words(std::initializer_list<std::uint32_t> words)
    {
        std::vector<std::uint8_t> bytes(words.size() * 4);
        std::size_t at = 0;
        for (std::uint32_t word : words) {
            std::memcpy(bytes.data() + at, &word, 4);
            at += 4;
        }
        return bytes;
    }

    static std::uint32_t WordOf(const std::vector<std::uint8_t>& bytes, std::size_t index = 0)
    {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes.data() + 4 * index, 4);
        return word;
    }
};

// Hands `image` to the board's firmware request (0x80E) on an open board device, as the
// driver library does; it stays applied while the handle stays open. True when the
// request succeeded.
inline bool ApplyFirmwareImage(HANDLE device, const std::vector<std::uint8_t>& image)
{
    return DeviceRequests::Call(device, lumaproto::Code(lumaproto::kLoadFirmware), image) == ERROR_SUCCESS;
}

} // namespace drivertesting
