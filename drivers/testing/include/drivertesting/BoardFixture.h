// What the board families' driver tests share: simulated boards on a bus, a virtual
// clock, captured debug output, a module loaded over the boards, handles opened as the
// driver library opens them, requests made with its calls, pool totals, and values of
// the service's Parameters key. A family's fixture derives from BoardFixture with its
// board model, and says which module it loads and which link its boards carry.
//
// Tests only: it uses Google Test (benches and fuzzers use the *OnBoard.h helpers).
#pragma once

#include <drivertesting/DeviceRequests.h>
#include <drivertesting/DriverOnBoard.h>
#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Pool.h>
#include <kernel/Scheduler.h>
#include <simpci/Bus.h>
#include <testsupport/DebugLines.h>
#include <testsupport/RegistryRoot.h>
#include <testsupport/TempFolder.h>
#include <win32/Clock.h>
#include <win32/Registry.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace drivertesting {

// A driver's pool in blocks and bytes.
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

// Files the kernel's "C:\..." paths reach, in a folder of the test's own.
class DataRoot {
public:
    // `relative` below the root's drive_c ("firmware/x.kpx" is "C:\firmware\x.kpx").
    void Write(const std::string& relative, const std::vector<std::uint8_t>& bytes) const
    {
        const std::filesystem::path path = folder_.Path() + "/drive_c/" + relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    testsupport::TempFolder folder_;
    testsupport::ScopedEnv rootEnv_ { "LUMAGRAB_ROOT", folder_.Path().c_str() };
};

template <class Board> class BoardFixture : public ::testing::Test, public DeviceRequests {
protected:
    // ---- what the family says
    // The module its tests load.
    virtual std::string Module() const = 0;
    // The DOS link of its boards before the index ("\\.\<link><n>").
    virtual std::string LinkName() const = 0;
    // The service whose Parameters key SetParameter writes.
    virtual std::string ServiceKey() const { return Module(); }

    // Plugs `board` in the next slot, with bus mastering as asked; the fixture keeps it
    // until the bus is gone.
    Board& PlugBoard(std::unique_ptr<Board> board, bool busMaster = true)
    {
        boards.push_back(std::move(board));
        Board& plugged = *boards.back();
        const auto slot = static_cast<std::uint32_t>(boards.size());
        bus.Plug(plugged, slot, 0, slot + 2);
        SetBusMaster(plugged, busMaster);
        return plugged;
    }

    // Loads the module for the boards `matches` names.
    void LoadFor(const std::vector<kernel::PciMatch>& matches)
    {
        std::string error;
        ASSERT_EQ(host.Load(Module(), matches, &error), STATUS_SUCCESS) << error;
        loaded = true;
    }

    void Unload()
    {
        if (loaded)
            host.Unload(Module());
        loaded = false;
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
        HANDLE handle = CreateFileA(("\\\\.\\" + LinkName() + std::to_string(index)).c_str(),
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

    std::vector<std::string> LinesStarting(const std::string& prefix) const
    {
        return testsupport::LinesStarting(debug.Lines(), prefix);
    }

    // The module's pool blocks now, by tag.
    std::map<std::string, kernel::PoolCount> Pool() const { return kernel::PoolUsage(Module()); }

    // Advances the virtual clock by `ns`, running what falls due.
    void Advance(std::int64_t ns)
    {
        clock.AdvanceBy(ns);
        kernel::Pump();
    }

    // A value of the service's Parameters key: a string, or any type and bytes.
    void SetParameter(const std::string& name, const std::string& text) const
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.c_str());
        SetParameter(name, REG_SZ, std::vector<std::uint8_t>(bytes, bytes + text.size() + 1));
    }
    void SetParameter(const std::string& name, DWORD type, const std::vector<std::uint8_t>& bytes) const
    {
        HKEY key = nullptr;
        const std::string parameters
            = "System\\CurrentControlSet\\Services\\" + ServiceKey() + "\\Parameters";
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, parameters.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // Registry values of this test only, whatever runs beside it.
    testsupport::TemporaryRegistryRoot registry;
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    std::vector<std::unique_ptr<Board>> boards; // outlive the bus, which unplugs them
    simpci::Bus bus;
    kernel::KernelHost host;
    std::vector<HANDLE> handles;
    bool loaded = false;
};

// `Base` with requests, DPCs and the board on their own threads, as on a machine:
// what the deterministic mode serialises meets as it falls.
template <class Base> class Threaded : public Base {
protected:
    void SetUp() override
    {
        kernel::SetMode(kernel::Mode::Threaded);
        Base::SetUp();
    }
    void TearDown() override
    {
        Base::TearDown();
        kernel::SetMode(kernel::Mode::Deterministic);
    }
};

} // namespace drivertesting
