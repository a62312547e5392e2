// What the framework's driver tests share: test boards on a simulated bus, a virtual
// clock, captured debug output and a host that loads one of the test driver's modules.
#pragma once

#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Pool.h>
#include <kernel/Scheduler.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <testsupport/DebugLines.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace framework::test {

// Plugs `board` at slot 1 and loads the test driver over it, then opens its first
// device for reading and writing into `device`. The tests that bring a board of their own
// (a chip wired to its pins) start this way.
inline void LoadTestDriverOver(
    simpci::Bus& bus, kernel::KernelHost& host, simpci::Function& board, HANDLE& device)
{
    bus.Plug(board, 1, 0, 3);
    std::string error;
    kernel::PciMatch match;
    match.vendor = testboard::TB_VENDOR_ID;
    match.device = testboard::TB_DEVICE_ID;
    ASSERT_EQ(host.Load("fwtest", { match }, &error), STATUS_SUCCESS) << error;
    device
        = CreateFileA("\\\\.\\fwtest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
}

class BoardsTest : public ::testing::Test {
protected:
    // Plugs `count` test boards and loads `module` over them.
    void LoadOver(const std::string& module, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            boards.push_back(std::make_unique<simpci::TestBoard>());
            bus.Plug(*boards.back(), static_cast<std::uint32_t>(i + 1), 0, static_cast<std::uint32_t>(i + 3));
        }
        std::string error;
        kernel::PciMatch match;
        match.vendor = testboard::TB_VENDOR_ID;
        match.device = testboard::TB_DEVICE_ID;
        ASSERT_EQ(host.Load(module, { match }, &error), STATUS_SUCCESS) << error;
        loaded = module;
    }

    void TearDown() override
    {
        if (!loaded.empty())
            host.Unload(loaded);
    }

    HANDLE Open(const std::string& name, DWORD flags = 0)
    {
        return CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
            OPEN_EXISTING, flags, nullptr);
    }

    std::vector<std::string> LinesStarting(const std::string& prefix) const
    {
        return testsupport::LinesStarting(debug.Lines(), prefix);
    }

    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    std::vector<std::unique_ptr<simpci::TestBoard>> boards; // outlive the bus, which unplugs them
    simpci::Bus bus;
    kernel::KernelHost host;
    std::string loaded;
};

} // namespace framework::test
