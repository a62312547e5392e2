// What the serial port tests share: an fxb2 board with its firmware applied and a
// scripted camera on each port, the ports opened as the serial library opens them
// (overlapped), and requests, reads and writes that wait as a client waits, which on
// the virtual clock moves time to the next thing due.
#pragma once

#include "Fxb2Fixture.h"

#include <simchips/KpxBuilder.h>
#include <simchips/ScriptedCamera.h>
#include <simchips/Uart.h>
#include <simferrox2g/FpgaShortcut.h>
#include <win32/Registry.h>
#include <win32/Serial.h>
#include <win32/Sync.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fxb2::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes BytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// One overlapped request: started, then waited for (or looked at) by the test.
struct Pending {
    OVERLAPPED overlapped {};
    Bytes buffer;
    bool completedAtOnce = false;
    DWORD error = ERROR_SUCCESS; // of the start when it did not pend

    Pending() { overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Pending() { CloseHandle(overlapped.hEvent); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    // The request is still pending (its event not set).
    bool Waiting() const { return WaitForSingleObject(overlapped.hEvent, 0) == WAIT_TIMEOUT; }
};

// What a finished request gave.
struct Outcome {
    DWORD error = ERROR_SUCCESS;
    DWORD bytes = 0;
};

class SerialTest : public Fxb2Test {
protected:
    static constexpr std::uint32_t kDesignId = 0x2B;

    // A board with its FPGA configured through 0x80E and a camera on each port; the
    // board handle stays open so that the firmware stays applied.
    simfx2g::Ferrox2gBoard& PlugConfigured()
    {
        simfx2g::Ferrox2gBoard& board = Plug();
        Load();
        boardHandle = Open(static_cast<unsigned>(boards.size() - 1));
        EXPECT_NE(boardHandle, INVALID_HANDLE_VALUE);
        std::vector<std::uint8_t> out;
        EXPECT_EQ(Call(boardHandle, lumaproto::Code(lumaproto::kLoadFirmware), Container(board), out),
            ERROR_SUCCESS);
        EXPECT_TRUE(board.FpgaConfigured());
        return board;
    }

    // A board as Plug makes it, with a camera at the far end of each port's line.
    simfx2g::Ferrox2gBoard& Plug()
    {
        simfx2g::Ferrox2gBoard& board = Fxb2Test::Plug();
        for (unsigned port = 0; port < board.Model().serialPorts; ++port) {
            cameras.push_back(std::make_unique<simchips::ScriptedCamera>());
            board.AttachCamera(port, cameras.back().get());
        }
        return board;
    }

    void TearDown() override
    {
        Fxb2Test::TearDown();
        for (const auto& board : boards)
            for (unsigned port = 0; port < board->Model().serialPorts; ++port)
                board->AttachCamera(port, nullptr);
    }

    // A container whose only entry configures the FPGA of `board` as `variant`.
    static Bytes Container(simfx2g::Ferrox2gBoard& board, std::uint32_t variant = 0)
    {
        std::uint32_t subsystem = 0;
        board.ReadConfig(0x2C, 4, subsystem);
        simchips::KpxBuilder::Entry entry
            = simfx2g::FpgaEntry(kDesignId, kDesignId, (subsystem >> 16) | (subsystem & 0xFFFF) << 16);
        entry.variant = variant;
        return simchips::KpxBuilder().Add(entry).Build();
    }

    std::string PortName(unsigned board, unsigned port) const
    {
        return "\\\\.\\" + Module() + std::to_string(board) + std::to_string(port);
    }

    // Opens a port overlapped, as the serial library does; INVALID_HANDLE_VALUE with
    // the error in GetLastError when refused.
    HANDLE OpenPort(unsigned board = 0, unsigned port = 0)
    {
        HANDLE handle = CreateFileA(PortName(board, port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            handles.push_back(handle);
        return handle;
    }

    // Opens a port whose last handle was just closed with requests in flight: the port
    // closes once the last of them lets go of its file, which may be a moment after its
    // event was set (as on the platform), and until then refuses a second open.
    HANDLE ReopenPort(unsigned board = 0, unsigned port = 0)
    {
        HANDLE handle = OpenPort(board, port);
        for (int attempt = 0; attempt < 2000 && handle == INVALID_HANDLE_VALUE; ++attempt) {
            if (GetLastError() != ERROR_ACCESS_DENIED)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            handle = OpenPort(board, port);
        }
        return handle;
    }

    // The port's UART and camera of board `board`, under the board's lock.
    void Uart(unsigned port, const std::function<void(simchips::Uart&)>& use, unsigned board = 0)
    {
        boards[board]->WithUart(port, use);
    }
    void Camera(unsigned port, const std::function<void(simchips::ScriptedCamera&)>& use, unsigned board = 0)
    {
        boards[board]->WithCamera(port, use);
    }

    // ---- requests, each waited for as a client waits
    static void StartIoctl(
        HANDLE handle, std::uint32_t code, const Bytes& in, std::size_t outLength, Pending& pending)
    {
        pending.buffer.assign(outLength, 0);
        DWORD got = 0;
        const BOOL ok
            = DeviceIoControl(handle, code, in.empty() ? nullptr : const_cast<std::uint8_t*>(in.data()),
                static_cast<DWORD>(in.size()), pending.buffer.empty() ? nullptr : pending.buffer.data(),
                static_cast<DWORD>(pending.buffer.size()), &got, &pending.overlapped);
        Started(ok, pending);
    }
    static void StartRead(HANDLE handle, std::size_t length, Pending& pending)
    {
        pending.buffer.assign(length, 0);
        DWORD got = 0;
        Started(
            ReadFile(handle, pending.buffer.data(), static_cast<DWORD>(length), &got, &pending.overlapped),
            pending);
    }
    static void StartWrite(HANDLE handle, const Bytes& data, Pending& pending)
    {
        pending.buffer = data;
        DWORD got = 0;
        Started(WriteFile(handle, pending.buffer.data(), static_cast<DWORD>(pending.buffer.size()), &got,
                    &pending.overlapped),
            pending);
    }
    // Waits for the request (the virtual clock moves on while nothing else is due).
    static Outcome Finish(HANDLE handle, Pending& pending)
    {
        Outcome outcome;
        if (!pending.completedAtOnce && pending.error != ERROR_IO_PENDING) {
            outcome.error = pending.error;
            return outcome;
        }
        WaitForSingleObject(pending.overlapped.hEvent, INFINITE);
        if (!GetOverlappedResult(handle, &pending.overlapped, &outcome.bytes, FALSE))
            outcome.error = GetLastError();
        pending.buffer.resize(outcome.bytes);
        return outcome;
    }

    static DWORD Ioctl(
        HANDLE handle, std::uint32_t code, const Bytes& in, Bytes* out = nullptr, std::size_t outLength = 0)
    {
        Pending pending;
        StartIoctl(
            handle, code, in, out != nullptr ? (outLength != 0 ? outLength : out->size()) : 0, pending);
        const Outcome outcome = Finish(handle, pending);
        if (out != nullptr)
            *out = pending.buffer;
        return outcome.error;
    }
    template <typename T> static Bytes Raw(const T& value)
    {
        Bytes bytes(sizeof(T));
        std::memcpy(bytes.data(), &value, sizeof(T));
        return bytes;
    }
    template <typename T> static T As(const Bytes& bytes)
    {
        T value {};
        std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(T)));
        return value;
    }

    static DWORD SetTimeouts(HANDLE handle, const SERIAL_TIMEOUTS& timeouts)
    {
        return Ioctl(handle, IOCTL_SERIAL_SET_TIMEOUTS, Raw(timeouts));
    }
    static DWORD SetBaud(HANDLE handle, std::uint32_t rate)
    {
        return Ioctl(handle, IOCTL_SERIAL_SET_BAUD_RATE, Raw(SERIAL_BAUD_RATE { rate }));
    }
    static SERIAL_STATUS CommStatus(HANDLE handle)
    {
        Bytes out(sizeof(SERIAL_STATUS));
        EXPECT_EQ(Ioctl(handle, IOCTL_SERIAL_GET_COMMSTATUS, {}, &out), ERROR_SUCCESS);
        return As<SERIAL_STATUS>(out);
    }
    static Outcome WriteAll(HANDLE handle, const Bytes& data)
    {
        Pending pending;
        StartWrite(handle, data, pending);
        return Finish(handle, pending);
    }
    static Bytes ReadSome(HANDLE handle, std::size_t length, Outcome* outcome = nullptr)
    {
        Pending pending;
        StartRead(handle, length, pending);
        const Outcome got = Finish(handle, pending);
        if (outcome != nullptr)
            *outcome = got;
        return pending.buffer;
    }

    // Lets the clock run `ms` milliseconds with everything due on the way.
    static void Run(std::int64_t ms) { kernel::AdvanceBy(ms * 1'000'000); }

    // ---- the registry as the installation and the serial library see it
    // The COM name the installation gives a port device ("\Device\fxb200"), under the
    // model's service key.
    void SetComName(const std::string& portDevice, const std::string& comName) const
    {
        SetParameter(portDevice, comName);
    }
    // The SERIALCOMM value of a port device; empty when there is none.
    static std::string SerialComm(const std::string& portDevice)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key)
            != ERROR_SUCCESS)
            return {};
        char text[64] = {};
        DWORD type = 0;
        DWORD size = sizeof text - 1;
        const LONG found
            = RegQueryValueExA(key, portDevice.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
        RegCloseKey(key);
        return found == ERROR_SUCCESS ? std::string(text) : std::string();
    }

    std::vector<std::unique_ptr<simchips::ScriptedCamera>> cameras; // unplugged at tear-down
    HANDLE boardHandle = INVALID_HANDLE_VALUE;

private:
    static void Started(BOOL ok, Pending& pending)
    {
        pending.completedAtOnce = ok != FALSE;
        pending.error = ok ? ERROR_SUCCESS : GetLastError();
    }
};

} // namespace fxb2::test
