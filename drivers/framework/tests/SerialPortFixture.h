// What the serial port device tests share: UART test boards with a scripted camera on
// each line, the serial test driver loaded over them, and the calls the serial library
// makes (overlapped reads and writes, serial requests) on the virtual clock.
#pragma once

#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Scheduler.h>
#include <kernel/ntddk.h>
#include <simchips/ScriptedCamera.h>
#include <simchips/UartTestBoard.h>
#include <simpci/Bus.h>
#include <testsupport/DebugLines.h>
#include <testsupport/RegistryRoot.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/Serial.h>
#include <win32/Sync.h>

#include <chips/UartRegisters.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace framework::serialtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes BytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

inline DWORD ErrorOf(NTSTATUS status)
{
    return win32::ErrorFromStatus(status);
}

constexpr std::int64_t kMs = 1'000'000;
constexpr char kModule[] = "fwserial";

// An overlapped request the test started and later waits for.
struct Pending {
    OVERLAPPED overlapped {};
    Bytes buffer;
    DWORD started = ERROR_SUCCESS; // ERROR_IO_PENDING, or how it ended at once
};

class SerialPortTest : public ::testing::Test {
protected:
    // Plugs `count` UART boards, each with a camera at 9600 baud, and loads the driver.
    void Load(size_t count = 1)
    {
        for (size_t i = 0; i < count; ++i) {
            boards.push_back(std::make_unique<simchips::UartTestBoard>());
            cameras.push_back(std::make_unique<simchips::ScriptedCamera>());
            bus.Plug(*boards.back(), static_cast<std::uint32_t>(i + 1), 0, static_cast<std::uint32_t>(i + 3));
            boards.back()->AttachCamera(cameras.back().get());
        }
        std::string error;
        kernel::PciMatch match;
        match.vendor = testboard::TB_VENDOR_ID;
        match.device = testboard::TB_DEVICE_ID;
        ASSERT_EQ(host.Load(kModule, { match }, &error), STATUS_SUCCESS) << error;
        loaded = true;
    }

    void TearDown() override
    {
        for (HANDLE handle : handles)
            CloseHandle(handle);
        handles.clear();
        if (loaded)
            host.Unload(kModule);
        for (auto& board : boards)
            board->AttachCamera(nullptr);
        for (const std::u16string& name : values)
            RtlDeleteRegistryValue(RTL_REGISTRY_SERVICES, u"fwserial\\Parameters", name.c_str());
    }

    // The COM name the installation gives a port device.
    void SetComName(const std::u16string& device, const std::u16string& com)
    {
        values.push_back(device);
        ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"fwserial\\Parameters", device.c_str(),
                      REG_SZ, const_cast<char16_t*>(com.c_str()), static_cast<ULONG>((com.size() + 1) * 2)),
            STATUS_SUCCESS);
    }

    HANDLE Open(const std::string& name = "fwserial00")
    {
        HANDLE handle = CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            handles.push_back(handle);
        return handle;
    }
    void Close(HANDLE handle)
    {
        std::erase(handles, handle);
        EXPECT_TRUE(CloseHandle(handle));
    }

    // A request waited for to its end; the Win32 error (ERROR_SUCCESS when it succeeded).
    DWORD Call(HANDLE port, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
        DWORD* returned = nullptr)
    {
        Pending p;
        p.overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        BOOL ok = DeviceIoControl(
            port, code, const_cast<void*>(in), inLength, out, outLength, &bytes, &p.overlapped);
        if (!ok && GetLastError() == ERROR_IO_PENDING)
            ok = GetOverlappedResult(port, &p.overlapped, &bytes, TRUE);
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        CloseHandle(p.overlapped.hEvent);
        if (returned != nullptr)
            *returned = bytes;
        return error;
    }
    template <typename T> DWORD Set(HANDLE port, DWORD code, const T& value)
    {
        return Call(port, code, &value, sizeof value, nullptr, 0);
    }
    template <typename T> T Get(HANDLE port, DWORD code)
    {
        T value {};
        EXPECT_EQ(Call(port, code, nullptr, 0, &value, sizeof value), ERROR_SUCCESS);
        return value;
    }
    DWORD SetTimeouts(HANDLE port, DWORD interval, DWORD multiplier, DWORD constant, DWORD writeMultiplier,
        DWORD writeConstant)
    {
        return Set(port, IOCTL_SERIAL_SET_TIMEOUTS,
            SERIAL_TIMEOUTS { interval, multiplier, constant, writeMultiplier, writeConstant });
    }

    std::unique_ptr<Pending> StartRead(HANDLE port, DWORD length)
    {
        auto p = Begin(length);
        DWORD bytes = 0;
        p->started = ReadFile(port, p->buffer.data(), length, &bytes, &p->overlapped) ? ERROR_SUCCESS
                                                                                      : GetLastError();
        return p;
    }
    std::unique_ptr<Pending> StartWrite(HANDLE port, const Bytes& data)
    {
        auto p = Begin(0);
        p->buffer = data;
        DWORD bytes = 0;
        p->started
            = WriteFile(port, p->buffer.data(), static_cast<DWORD>(p->buffer.size()), &bytes, &p->overlapped)
            ? ERROR_SUCCESS
            : GetLastError();
        return p;
    }
    std::unique_ptr<Pending> StartIoctl(
        HANDLE port, DWORD code, const void* in, DWORD inLength, DWORD outLength)
    {
        auto p = Begin(outLength);
        DWORD bytes = 0;
        p->started = DeviceIoControl(port, code, const_cast<void*>(in), inLength, p->buffer.data(), outLength,
                         &bytes, &p->overlapped)
            ? ERROR_SUCCESS
            : GetLastError();
        return p;
    }
    // Waits (moving the clock) for the request's end: its error, `*bytes` moved.
    DWORD Finish(HANDLE port, Pending& p, DWORD* bytes = nullptr)
    {
        DWORD moved = 0;
        const DWORD error
            = GetOverlappedResult(port, &p.overlapped, &moved, TRUE) ? ERROR_SUCCESS : GetLastError();
        if (bytes != nullptr)
            *bytes = moved;
        CloseHandle(p.overlapped.hEvent);
        p.overlapped.hEvent = nullptr;
        return error;
    }
    bool Done(HANDLE port, Pending& p)
    {
        DWORD moved = 0;
        return GetOverlappedResult(port, &p.overlapped, &moved, FALSE)
            || GetLastError() != ERROR_IO_INCOMPLETE;
    }

    // Lets `ms` milliseconds pass on the board's clock, running what falls due.
    void Advance(std::int64_t ms) { kernel::AdvanceBy(ms * kMs); }

    // The camera on board `b`'s line.
    void WithCamera(const std::function<void(simchips::ScriptedCamera&)>& use, size_t b = 0)
    {
        boards[b]->WithCamera(use);
    }
    void WithUart(const std::function<void(simchips::Uart&)>& use, size_t b = 0) { boards[b]->WithUart(use); }
    // The camera sends `bytes` and the clock runs until they are in.
    void CameraSends(const Bytes& bytes, size_t b = 0)
    {
        WithCamera([&](simchips::ScriptedCamera& camera) { camera.SendBurst(bytes); }, b);
        Advance(static_cast<std::int64_t>(bytes.size()) * 2 + 5);
    }

    std::vector<std::string> LinesStarting(const std::string& prefix) const
    {
        return testsupport::LinesStarting(debug.Lines(), prefix);
    }

    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    // COM names and SERIALCOMM values of this test only, whatever runs beside it.
    testsupport::TemporaryRegistryRoot registry;
    kernel::DebugCapture debug;
    std::vector<std::unique_ptr<simchips::UartTestBoard>> boards; // outlive the bus
    std::vector<std::unique_ptr<simchips::ScriptedCamera>> cameras;
    simpci::Bus bus;
    kernel::KernelHost host;
    bool loaded = false;
    std::vector<HANDLE> handles;
    std::vector<std::u16string> values;

private:
    std::unique_ptr<Pending> Begin(DWORD length)
    {
        auto p = std::make_unique<Pending>();
        p->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        p->buffer.assign(length, 0);
        return p;
    }
};

} // namespace framework::serialtest
