// A bus with one test board on a virtual clock, reached as the kernel layer reaches
// it: through the hardware contract.
#pragma once

#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

namespace simpci::testing {

class SimBoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.Plug(board, 3, 0, 11);
        regs = board.Window(0);
        ASSERT_NE(regs, nullptr);
    }

    std::uint32_t Read(std::uint64_t offset, unsigned width = 4)
    {
        auto value = regs->Read(offset, width);
        EXPECT_TRUE(value.has_value()) << "read of 0x" << std::hex << offset;
        return value.value_or(0xDEADBEEF);
    }
    void Write(std::uint64_t offset, std::uint32_t value, unsigned width = 4)
    {
        EXPECT_TRUE(regs->Write(offset, width, value)) << "write of 0x" << std::hex << offset;
    }
    // Moves the clock and runs the device events that fell due, as the host's pump does.
    void Advance(std::int64_t ns)
    {
        clock.AdvanceBy(ns);
        kernel::HardwareBus::Instance().RunDue(clock.Now());
    }
    std::uint32_t Config(std::uint32_t offset, unsigned width)
    {
        std::uint32_t value = 0;
        EXPECT_TRUE(board.ReadConfig(offset, width, value));
        return value;
    }

    win32::VirtualClock clock { 1'000'000 };
    win32::ScopedClock useClock { clock };
    Bus bus;
    TestBoard board;
    kernel::RegisterWindow* regs = nullptr;
};

} // namespace simpci::testing
