// What the Tavel Pro driver's tests share: simulated boards of a model on their buses,
// a virtual clock, captured debug output, the tavelpro module loaded for the Bt878's
// two functions, the control device opened as the driver library opens it, and its
// requests made with the protocol's layouts.
#pragma once

#include <drivertesting/TavelOnBoard.h>
#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Pool.h>
#include <simpci/Bus.h>
#include <simtavelpro/TavelBoard.h>
#include <systavelpro/Board.h>
#include <tavelpro/TavelModels.h>
#include <tavelpro/TavelRequests.h>
#include <testsupport/DebugLines.h>
#include <testsupport/RegistryRoot.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavelpro::test {

inline constexpr const char* kModule = drivertesting::kTavelModule;
inline constexpr const char* kControlPath = "\\\\.\\UniLUFilter0";

inline std::size_t PoolBlocks(const std::map<std::string, kernel::PoolCount>& usage)
{
    std::size_t blocks = 0;
    for (const auto& [tag, count] : usage)
        blocks += count.blocks;
    return blocks;
}

class TavelTest : public ::testing::Test {
protected:
    // A board of `row` on bus `busIndex` (a single decoder at device `device`).
    simtavel::TavelBoard& Plug(const tavel::ModelRow& row, simtavel::Options options = {},
        unsigned busIndex = 0, std::uint32_t device = 1)
    {
        boards.push_back(std::make_unique<simtavel::TavelBoard>(row, std::move(options)));
        drivertesting::PlugTavel(*buses.at(busIndex), *boards.back(), device);
        return *boards.back();
    }

    void Load()
    {
        std::string error;
        ASSERT_EQ(drivertesting::LoadTavel(host, &error), STATUS_SUCCESS) << error;
        loaded = true;
    }

    void TearDown() override
    {
        for (HANDLE handle : handles)
            CloseHandle(handle);
        handles.clear();
        if (loaded)
            host.Unload(kModule);
    }

    HANDLE Open()
    {
        HANDLE handle
            = CreateFileA(kControlPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            handles.push_back(handle);
        return handle;
    }

    // The request's Win32 result; the output lands in `out`, its count in `returned`.
    static DWORD Call(HANDLE handle, std::uint32_t code, const std::vector<std::uint8_t>& in,
        std::vector<std::uint8_t>& out, DWORD* returned = nullptr)
    {
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(handle, code,
            in.empty() ? nullptr : const_cast<std::uint8_t*>(in.data()), static_cast<DWORD>(in.size()),
            out.empty() ? nullptr : out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
        if (returned != nullptr)
            *returned = got;
        return ok ? ERROR_SUCCESS : GetLastError();
    }

    static DWORD ErrorOf(NTSTATUS status) { return RtlNtStatusToDosError(status); }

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

    // The board device named `name` (e.g. "TavelCard0"), found among the driver's
    // devices; null when none has the name.
    tp::CCardDeviceBase* BoardDevice(const std::string& name) const
    {
        for (PDEVICE_OBJECT device = host.Driver(kModule)->DeviceObject; device != nullptr;
             device = device->NextDevice) {
            auto* object = static_cast<tp::CTavelDeviceBase*>(device->DeviceExtension);
            if (object->Name() != nullptr && name == object->Name())
                return static_cast<tp::CCardDeviceBase*>(object);
        }
        return nullptr;
    }

    // One board of `row` plugged, the driver loaded and the control device opened.
    HANDLE Start(const tavel::ModelRow& row, simtavel::Options options = {})
    {
        board = &Plug(row, std::move(options));
        Load();
        HANDLE control = Open();
        EXPECT_NE(control, INVALID_HANDLE_VALUE);
        return control;
    }
    // A register of `board`'s decoder at `position`, as the chip holds it.
    std::uint32_t Register(unsigned position, std::uint64_t offset)
    {
        return board->Decoder(position).Window(0)->Read(offset, 4).value_or(0xDEADBEEF);
    }
    std::vector<simchips::I2cTransaction> I2cLog(unsigned position = 0)
    {
        std::vector<simchips::I2cTransaction> log;
        board->WithI2c(position, [&](simchips::I2cBus& i2c) { log = i2c.Log(); });
        return log;
    }
    void ClearI2c(unsigned position = 0)
    {
        board->WithI2c(position, [](simchips::I2cBus& i2c) { i2c.ClearLog(); });
    }
    tp::CTavelBoard* Card(const std::string& name)
    {
        return static_cast<tp::CTavelBoard*>(BoardDevice(name));
    }

    std::vector<std::string> LinesStarting(const std::string& prefix) const
    {
        return testsupport::LinesStarting(debug.Lines(), prefix);
    }

    std::size_t Pool() const { return PoolBlocks(kernel::PoolUsage(kModule)); }

    testsupport::TemporaryRegistryRoot registry;
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    std::vector<std::unique_ptr<simpci::Bus>> buses = [] {
        std::vector<std::unique_ptr<simpci::Bus>> made;
        made.push_back(std::make_unique<simpci::Bus>(1));
        made.push_back(std::make_unique<simpci::Bus>(2));
        return made;
    }();
    std::vector<std::unique_ptr<simtavel::TavelBoard>> boards; // unplug themselves from the buses
    simtavel::TavelBoard* board = nullptr; // the one Start plugged
    kernel::KernelHost host;
    std::vector<HANDLE> handles;
    bool loaded = false;
};

} // namespace tavelpro::test
