// What the video-bridge driver's tests share: simulated boards of one build on a bus,
// a virtual clock, captured debug output, the build's module loaded over them, pool
// totals, and requests made as the driver library makes them. The build is wispel
// unless a test picks another before plugging.
#pragma once

#include <drivertesting/VideoBridgeOnBoard.h>
#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Pool.h>
#include <kernel/Scheduler.h>
#include <simpci/Bus.h>
#include <simvideobridge/VideoBridgeBoard.h>
#include <testsupport/DebugLines.h>
#include <testsupport/RegistryRoot.h>
#include <videobridge/VideoBridgeRegisters.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>

#include <lumaproto/BoardProtocol.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vbtest {

inline constexpr std::int64_t kMs = 1'000'000;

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

class VideoBridgeTest : public ::testing::Test {
protected:
    // Plugs a board of the test's build with bus mastering as the host left it.
    simvb::VideoBridgeBoard& Plug(bool busMaster = true)
    {
        boards.push_back(std::make_unique<simvb::VideoBridgeBoard>(*build));
        simvb::VideoBridgeBoard& board = *boards.back();
        const auto slot = static_cast<std::uint32_t>(boards.size());
        bus.Plug(board, slot, 0, slot + 2);
        drivertesting::SetBusMaster(board, busMaster);
        return board;
    }

    void Load()
    {
        std::string error;
        ASSERT_EQ(host.Load(Module(), { drivertesting::MatchOf(*boards.front()) }, &error), STATUS_SUCCESS)
            << error;
        loaded = true;
    }

    // A started board of the build, configured directly, and a handle on it.
    HANDLE Ready(simvb::VideoBridgeBoard** board = nullptr)
    {
        simvb::VideoBridgeBoard& plugged = Plug();
        Load();
        EXPECT_TRUE(host.IsStarted(Module(), 0)) << host.StartProblem(Module(), 0) << debug.Text();
        EXPECT_TRUE(drivertesting::ConfigureVideoBridgeDirectly(plugged));
        if (board != nullptr)
            *board = &plugged;
        return Open(0);
    }

    void TearDown() override
    {
        for (HANDLE handle : handles)
            CloseHandle(handle);
        handles.clear();
        if (loaded)
            host.Unload(Module());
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

    // The writes the window's log holds at `offset`, in order.
    static std::vector<std::uint32_t> WritesAt(simpci::Window& window, std::uint64_t offset)
    {
        std::vector<std::uint32_t> values;
        for (const simpci::Access& access : window.Log())
            if (access.kind == simpci::Access::Kind::Write && access.offset == offset)
                values.push_back(access.value);
        return values;
    }

    std::vector<std::string> LinesStarting(const std::string& prefix) const
    {
        return testsupport::LinesStarting(debug.Lines(), prefix);
    }

    std::map<std::string, kernel::PoolCount> Pool() const { return kernel::PoolUsage(Module()); }
    std::string Module() const { return std::string(build->driver); }
    // "Wispel", "Hobrath": the DOS link's prefix.
    std::string LinkName() const
    {
        std::string name(build->driver);
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        return name;
    }

    const vbr::BuildRow* build = vbr::FindBuild(drivertesting::kWispelModule);
    // Registry values (DMAMODE) of this test only, whatever runs beside it.
    testsupport::TemporaryRegistryRoot registry;
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    std::vector<std::unique_ptr<simvb::VideoBridgeBoard>> boards; // outlive the bus, which unplugs them
    simpci::Bus bus;
    kernel::KernelHost host;
    std::vector<HANDLE> handles;
    bool loaded = false;
};

// Every build's module over a board of its build.
class EachBuild : public VideoBridgeTest, public ::testing::WithParamInterface<unsigned> {
protected:
    EachBuild() { build = &vbr::VB_BUILDS[GetParam()]; }
};

inline std::string BuildName(const ::testing::TestParamInfo<unsigned>& info)
{
    return std::string(vbr::VB_BUILDS[info.param].driver);
}

// `Base` with requests, DPCs and the board on their own threads, as on a machine.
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

} // namespace vbtest
