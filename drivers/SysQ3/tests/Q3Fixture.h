// What the Q3 driver's tests share: simulated boards of one model on a bus, a virtual
// clock, captured debug output, the model's module loaded over them, and requests made
// as the driver library makes them. The model is lastrum unless a test picks another
// before plugging (OnEveryRow runs a test on each row).
#pragma once

#include <drivertesting/Q3OnBoard.h>
#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Pool.h>
#include <kernel/Scheduler.h>
#include <lumaproto/BoardProtocol.h>
#include <q3/Q3Registers.h>
#include <simpci/Bus.h>
#include <simq3/Q3Board.h>
#include <testsupport/DebugLines.h>
#include <testsupport/RegistryRoot.h>
#include <testsupport/TempFolder.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/Registry.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace q3::test {

struct PoolTotal {
    std::size_t blocks = 0;
    std::size_t bytes = 0;
    bool operator==(const PoolTotal&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PoolTotal& total)
{
    return out << total.blocks << " blocks, " << total.bytes << " bytes";
}

inline PoolTotal Total(const std::map<std::string, kernel::PoolCount>& usage)
{
    PoolTotal total;
    for (const auto& [tag, count] : usage) {
        total.blocks += count.blocks;
        total.bytes += count.bytes;
    }
    return total;
}

class Q3Test : public ::testing::Test {
protected:
    // Plugs a board of the test's model with bus mastering as the host left it.
    simq3::Q3Board& Plug(bool busMaster = true, simq3::Resources resources = {})
    {
        boards.push_back(std::make_unique<simq3::Q3Board>(*model, resources));
        simq3::Q3Board& board = *boards.back();
        const auto slot = static_cast<std::uint32_t>(boards.size());
        bus.Plug(board, slot, 0, slot + 2);
        drivertesting::SetBusMaster(board, busMaster);
        return board;
    }

    void Load()
    {
        std::string error;
        kernel::PciMatch match;
        match.vendor = model->vendorId;
        match.device = model->deviceId;
        match.subsystemVendor = model->subsystemVendorId;
        match.subsystem = model->subsystemId;
        ASSERT_EQ(host.Load(Module(), { match }, &error), STATUS_SUCCESS) << error;
        loaded = true;
    }

    void Unload()
    {
        if (loaded)
            host.Unload(Module());
        loaded = false;
    }

    // Plugs a board, loads the module and opens board 0 with its firmware applied.
    HANDLE StartConfigured()
    {
        Plug();
        Load();
        HANDLE device = Open(0);
        EXPECT_NE(device, INVALID_HANDLE_VALUE) << host.StartProblem(Module(), 0) << debug.Text();
        EXPECT_EQ(
            Call(device, lumaproto::Code(lumaproto::kLoadFirmware), drivertesting::Q3Container(*model), none),
            ERROR_SUCCESS)
            << debug.Text();
        return device;
    }

    void TearDown() override
    {
        for (HANDLE handle : handles)
            CloseHandle(handle);
        handles.clear();
        Unload();
    }

    HANDLE Open(unsigned index = 0)
    {
        HANDLE handle
            = CreateFileA(("\\\\.\\" + std::string(model->deviceName) + std::to_string(index)).c_str(),
                GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            handles.push_back(handle);
        return handle;
    }

    void Close(HANDLE handle)
    {
        std::erase(handles, handle);
        CloseHandle(handle);
    }

    // The request's Win32 result (ERROR_SUCCESS or what its status maps to); the output
    // lands in `out`.
    static DWORD Call(HANDLE handle, std::uint32_t code, const std::vector<std::uint8_t>& in,
        std::vector<std::uint8_t>& out)
    {
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(handle, code,
            in.empty() ? nullptr : const_cast<std::uint8_t*>(in.data()), static_cast<DWORD>(in.size()),
            out.empty() ? nullptr : out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
        return ok ? ERROR_SUCCESS : GetLastError();
    }

    static DWORD ErrorOf(NTSTATUS status) { return RtlNtStatusToDosError(status); }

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

    std::vector<std::string> LinesStarting(const std::string& prefix) const
    {
        return testsupport::LinesStarting(debug.Lines(), prefix);
    }
    std::string Prefix() const { return std::string(model->messagePrefix); }

    // A value of the model's Parameters key: a string, or any type and bytes.
    void SetParameter(const std::string& name, const std::string& text) const
    {
        SetParameter(name, REG_SZ,
            std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.c_str()),
                reinterpret_cast<const std::uint8_t*>(text.c_str()) + text.size() + 1));
    }
    void SetParameter(const std::string& name, DWORD type, const std::vector<std::uint8_t>& bytes) const
    {
        HKEY key = nullptr;
        const std::string parameters
            = "System\\CurrentControlSet\\Services\\" + std::string(model->serviceKey) + "\\Parameters";
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, parameters.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // A file below the data root's drive_c, where the kernel's "C:\..." paths lead.
    void WriteDataFile(const std::string& relative, const std::vector<std::uint8_t>& bytes) const
    {
        const std::filesystem::path path = dataRoot.Path() + "/drive_c/" + relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The driver's pool blocks now, by tag.
    std::map<std::string, kernel::PoolCount> Pool() const { return kernel::PoolUsage(Module()); }

    std::string Module() const { return std::string(model->driver); }

    // Advances the virtual clock by `ns`, running what falls due.
    void Advance(std::int64_t ns)
    {
        clock.AdvanceBy(ns);
        kernel::Pump();
    }

    const ModelRow* model = FindModel("lastrum");
    std::vector<std::uint8_t> none;
    // Registry values of this test only, whatever runs beside it.
    testsupport::TemporaryRegistryRoot registry;
    // Where the kernel's "C:\" paths lead.
    testsupport::TempFolder dataRoot;
    testsupport::ScopedEnv rootEnv { "LUMAGRAB_ROOT", dataRoot.Path().c_str() };
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    std::vector<std::unique_ptr<simq3::Q3Board>> boards; // outlive the bus, which unplugs them
    simpci::Bus bus;
    kernel::KernelHost host;
    std::vector<HANDLE> handles;
    bool loaded = false;
};

// A test run on a board of every model row.
class OnEveryRow : public Q3Test, public ::testing::WithParamInterface<const ModelRow*> {
protected:
    OnEveryRow() { model = GetParam(); }
};

inline std::string RowName(const ::testing::TestParamInfo<const ModelRow*>& info)
{
    return std::string(info.param->driver);
}

inline std::vector<const ModelRow*> EveryRow()
{
    std::vector<const ModelRow*> rows;
    for (const ModelRow& row : Q3_MODELS)
        rows.push_back(&row);
    return rows;
}

} // namespace q3::test
