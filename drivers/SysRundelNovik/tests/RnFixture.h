// What the Rundel-Novik driver's tests share: simulated boards on a bus, a virtual
// clock, captured debug lines, a module of the family loaded over them (one parameter
// a module row), pool totals, and requests made as the driver library makes them.
#pragma once

#include <drivertesting/RundelNovikOnBoard.h>
#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Pool.h>
#include <kernel/Scheduler.h>
#include <lumaproto/BoardProtocol.h>
#include <rundelnovik/RundelNovikRegisters.h>
#include <rundelnovik/RundelNovikRequests.h>
#include <simpci/Bus.h>
#include <simrundelnovik/RundelNovikBoard.h>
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

namespace rn::test {

using namespace lumaproto;

struct PoolTotal {
    std::size_t blocks = 0;
    std::size_t bytes = 0;
    bool operator==(const PoolTotal&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PoolTotal& total)
{
    return out << total.blocks << " blocks, " << total.bytes << " bytes";
}

// The driver rows as test parameters, named after their modules.
inline std::string ModuleName(const ::testing::TestParamInfo<const DriverRow*>& info)
{
    return std::string(info.param->driver);
}

class RnTest : public ::testing::TestWithParam<const DriverRow*> {
protected:
    const DriverRow& Row() const { return *GetParam(); }
    std::string Module() const { return std::string(Row().driver); }

    // Plugs a board of `model` (model 2 unless said) in the next slot.
    simrn::RundelNovikBoard& Plug(
        const BoardModel& model = RN_MODELS[1], const simrn::BoardShape& shape = {}, bool busMaster = true)
    {
        boards.push_back(std::make_unique<simrn::RundelNovikBoard>(model, shape));
        simrn::RundelNovikBoard& board = *boards.back();
        const auto slot = static_cast<std::uint32_t>(boards.size());
        bus.Plug(board, slot, 0, slot + 2);
        drivertesting::SetBusMaster(board, busMaster);
        return board;
    }

    // Loads the module for every board model's ids.
    void Load()
    {
        std::vector<kernel::PciMatch> matches;
        for (const BoardModel& model : RN_MODELS) {
            kernel::PciMatch match;
            match.vendor = model.vendorId;
            match.device = model.deviceId;
            matches.push_back(match);
        }
        std::string error;
        ASSERT_EQ(host.Load(Module(), matches, &error), STATUS_SUCCESS) << error;
        loaded = true;
    }

    void TearDown() override
    {
        for (HANDLE handle : handles)
            CloseHandle(handle);
        handles.clear();
        if (loaded)
            host.Unload(Module());
        loaded = false;
    }

    HANDLE Open(unsigned index = 0)
    {
        HANDLE handle
            = CreateFileA(("\\\\.\\" + std::string(Row().deviceName) + std::to_string(index)).c_str(),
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

    // The request's Win32 result (ERROR_SUCCESS or what its status maps to).
    static DWORD Call(HANDLE handle, std::uint32_t code, const std::vector<std::uint8_t>& in,
        std::vector<std::uint8_t>& out)
    {
        return CallRaw(handle, code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
            out.empty() ? nullptr : out.data(), static_cast<DWORD>(out.size()));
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

    // 0x80E with `stream` (the simulation's bitstream unless given).
    DWORD LoadBitstream(
        HANDLE device, std::vector<std::uint8_t> stream = drivertesting::RundelNovikBitstream())
    {
        std::vector<std::uint8_t> none;
        return Call(device, Code(kLoadFirmware), stream, none);
    }

    std::vector<std::string> LinesStarting(const std::string& prefix) const
    {
        return testsupport::LinesStarting(debug.Lines(), prefix);
    }

    PoolTotal Pool() const
    {
        PoolTotal total;
        for (const auto& [tag, count] : kernel::PoolUsage(Module())) {
            total.blocks += count.blocks;
            total.bytes += count.bytes;
        }
        return total;
    }

    testsupport::TemporaryRegistryRoot registry;
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    std::vector<std::unique_ptr<simrn::RundelNovikBoard>> boards; // outlive the bus, which unplugs them
    simpci::Bus bus;
    kernel::KernelHost host;
    std::vector<HANDLE> handles;
    bool loaded = false;
};

// Every module of the family, one parameter each.
#define RN_MODULE_TESTS(Suite)                                                                               \
    INSTANTIATE_TEST_SUITE_P(Modules, Suite, ::testing::Values(&RN_DRIVERS[0], &RN_DRIVERS[1]), ModuleName)

} // namespace rn::test
