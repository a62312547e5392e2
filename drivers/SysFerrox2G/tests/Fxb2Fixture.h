// What the second-generation driver's tests share: simulated boards of one model on a
// bus, a virtual clock, captured debug output, the model's module loaded over them,
// and requests made as the driver library makes them. The model is fxb2 unless a test
// picks another before plugging.
#pragma once

#include <ferrox2g/Ferrox2gRegisters.h>
#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Pool.h>
#include <kernel/Scheduler.h>
#include <simferrox2g/Ferrox2gBoard.h>
#include <simferrox2g/FpgaShortcut.h>
#include <simpci/Bus.h>
#include <testsupport/DebugLines.h>
#include <testsupport/RegistryRoot.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>

#include <lumaproto/BoardProtocol.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fxb2::test {

inline constexpr const char* kModule = "fxb2";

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

class Fxb2Test : public ::testing::Test {
protected:
    // Plugs a board of the test's model with bus mastering as the host left it.
    simfx2g::Ferrox2gBoard& Plug(bool busMaster = true)
    {
        boards.push_back(std::make_unique<simfx2g::Ferrox2gBoard>(*model));
        simfx2g::Ferrox2gBoard& board = *boards.back();
        const auto slot = static_cast<std::uint32_t>(boards.size());
        bus.Plug(board, slot, 0, slot + 2);
        SetBusMaster(board, busMaster);
        return board;
    }

    static void SetBusMaster(simpci::Function& function, bool on)
    {
        std::uint32_t command = 0;
        function.ReadConfig(kernel::PCI_CFG_COMMAND, 2, command);
        command = on ? command | kernel::PCI_COMMAND_BUS_MASTER : command & ~kernel::PCI_COMMAND_BUS_MASTER;
        function.WriteConfig(kernel::PCI_CFG_COMMAND, 2, command);
    }

    void Load()
    {
        std::string error;
        // Each build is installed for its own model's boards only.
        kernel::PciMatch match;
        match.vendor = model->vendorId;
        match.device = model->deviceId;
        match.subsystemVendor = model->subsystemVendorId;
        match.subsystem = model->subsystemId;
        ASSERT_EQ(host.Load(Module(), { match }, &error), STATUS_SUCCESS) << error;
        loaded = true;
    }

    // Configures the board's FPGA straight through its configuration port, so that the
    // register window is live without the firmware path.
    static void ConfigureFpga(simfx2g::Ferrox2gBoard& board, std::uint32_t designId = 0x2B)
    {
        ASSERT_TRUE(simfx2g::ConfigureFpgaDirectly(board, designId));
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
        HANDLE handle = CreateFileA(("\\\\.\\" + Module() + std::to_string(index)).c_str(),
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

    std::vector<std::string> LinesStarting(const std::string& prefix) const
    {
        return testsupport::LinesStarting(debug.Lines(), prefix);
    }

    // The driver's pool blocks now, by tag.
    std::map<std::string, kernel::PoolCount> Pool() const { return kernel::PoolUsage(Module()); }

    std::string Module() const { return std::string(model->driver); }

    const fx2g::ModelRow* model = fx2g::FindModel(kModule);
    // Registry values (COM names, KPX, DMAMODE) of this test only, whatever runs beside it.
    testsupport::TemporaryRegistryRoot registry;
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    std::vector<std::unique_ptr<simfx2g::Ferrox2gBoard>> boards; // outlive the bus, which unplugs them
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

} // namespace fxb2::test
