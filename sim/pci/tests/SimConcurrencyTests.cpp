// The bus under several threads at once, as in the threaded mode: register accesses
// on two functions sharing a line, device events run by another thread, listeners
// hearing every edge.
#include "SimFixture.h"

#include <kernel/PhysicalMemory.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace testboard;

namespace simpci::testing {
namespace {

// A bus torn down while one of its boards' events is still running on another thread
// (the kernel layer's service thread in the threaded mode) waits for the event: the line
// that event is raising belongs to the bus.
TEST(SimConcurrency, ABusTornDownWaitsForTheEventRunningOnItsBoard)
{
    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    TestBoard board;
    auto bus = std::make_unique<Bus>();
    bus->Plug(board, 1, 0, 3);
    std::atomic<bool> inside { false };
    std::atomic<bool> release { false };
    // Runs on the pump thread, inside the timer event that raises the line. Spinning here holds
    // that event open for as long as the test needs it.
    board.Line()->AddListener([&](bool level) {
        if (!level)
            return;
        inside = true;
        while (!release.load())
            std::this_thread::yield();
    });
    // The timer interrupt is enabled before the timer is started, so that its expiry raises the
    // line and reaches the listener.
    board.Window(0)->Write(TB_REG_INT_ENABLE, 4, TB_INT_TIMER);
    board.Window(0)->Write(TB_REG_TIMER, 4, 1);
    std::thread pump([&] {
        clock.AdvanceBy(1'000'000);
        kernel::HardwareBus::Instance().RunDue(clock.Now());
    });
    // Teardown must not start before the event is really running, or the test would show nothing
    // about waiting.
    while (!inside.load())
        std::this_thread::yield();
    std::atomic<bool> destroyed { false };
    std::thread teardown([&] {
        bus.reset();
        destroyed = true;
    });
    // Gives a teardown that does not wait a fair chance to finish and be caught. The loop is
    // bounded because the expected outcome is that nothing happens.
    for (int i = 0; i < 20'000 && !destroyed.load(); ++i)
        std::this_thread::yield();
    // EXPECT and not ASSERT: the test has to go on and release the listener, or both threads would
    // be left unjoined.
    EXPECT_FALSE(destroyed.load()) << "the bus went while its board's event was still running";
    // Must come before the joins: the pump cannot leave the listener without it, and the teardown
    // is waiting for the pump's event.
    release = true;
    pump.join();
    teardown.join();
    EXPECT_TRUE(destroyed.load());
}

// Two threads raise and acknowledge interrupts on boards that share one line while a third runs
// their timers. The order of edges is left open; the test checks that rises and falls are equal in
// number once the line is low.
TEST(SimConcurrency, SharedLineEdgesPairUpUnderRacingBoards)
{
    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    Bus bus;
    TestBoard a, b { 0x0200 };
    bus.Plug(a, 1, 0, 3);
    bus.Plug(b, 2, 0, 3);
    std::mutex heardLock;
    std::vector<bool> heard;
    auto id = a.Line()->AddListener([&](bool level) {
        // The listener may be called from the two board threads and from the pump, so the vector
        // needs a lock of its own.
        std::lock_guard<std::mutex> hold(heardLock);
        heard.push_back(level);
    });

    // Each round raises the software interrupt and acknowledges it, and every hundredth round, 20
    // of the 2000, also starts the timer. The timer interrupt is not acknowledged here but after
    // the threads are done.
    auto hammer = [](kernel::RegisterWindow* w) {
        w->Write(TB_REG_INT_ENABLE, 4, TB_INT_SOFTWARE | TB_INT_TIMER);
        for (int i = 0; i < 2000; ++i) {
            w->Write(TB_REG_DOORBELL, 4, TB_DOORBELL_RAISE);
            if (i % 100 == 0)
                w->Write(TB_REG_TIMER, 4, 1);
            w->Write(TB_REG_INT_STATUS, 4, TB_INT_SOFTWARE);
        }
    };
    std::atomic<bool> stop { false };
    std::thread pump([&] {
        while (!stop.load()) {
            clock.AdvanceBy(1000);
            kernel::HardwareBus::Instance().RunDue(clock.Now());
        }
    });
    std::thread first(hammer, a.Window(0));
    std::thread second(hammer, b.Window(0));
    first.join();
    second.join();
    stop = true;
    pump.join();
    // Lets timers started in the last rounds expire now. The acknowledgement has to follow this,
    // or a late expiry could raise the line again after it.
    clock.AdvanceBy(10'000);
    kernel::HardwareBus::Instance().RunDue(clock.Now());
    for (kernel::RegisterWindow* w : { a.Window(0), b.Window(0) })
        w->Write(TB_REG_INT_STATUS, 4, TB_INT_SOFTWARE | TB_INT_TIMER);

    EXPECT_FALSE(a.Line()->IsAsserted());
    a.Line()->RemoveListener(id);
    std::lock_guard<std::mutex> hold(heardLock);
    // Edges told from different threads may arrive out of order, but every rise is
    // told once and so is every fall: with the line down at the end they pair up.
    ASSERT_FALSE(heard.empty());
    const auto rises = std::count(heard.begin(), heard.end(), true);
    EXPECT_EQ(rises, static_cast<std::ptrdiff_t>(heard.size()) - rises);
}

// Each board has its own thread and its own frame, while the clock, the hardware bus and the
// physical memory are shared. A mix-up between the boards would show as a wrong word in a frame.
TEST(SimConcurrency, DmaFromSeveralBoardsIntoOneFrameTable)
{
    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    Bus bus;
    TestBoard boards[3] = { TestBoard { 0x10 }, TestBoard { 0x11 }, TestBoard { 0x12 } };
    kernel::PhysicalMemory& memory = kernel::PhysicalMemory::Instance();
    std::vector<std::uint64_t> frames;
    for (unsigned i = 0; i < 3; ++i) {
        bus.Plug(boards[i], 8 + i, 0, 4);
        // Bus mastering lets a PCI function start its own memory transfers, so it is switched on
        // before the DMA.
        boards[i].WriteConfig(
            kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE | kernel::PCI_COMMAND_BUS_MASTER);
        frames.push_back(memory.AllocateFrames(1, 0, ~0ull).at(0));
        memory.MapForDevice(&boards[i], frames[i] << kernel::kFrameShift, 64);
    }
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            kernel::RegisterWindow* regs = boards[i].Window(0);
            // A different word for each board, so data that lands in another board's frame is
            // noticed.
            boards[i].Window(1)->Write(TB_RAM, 4, 0xB0A0D000u + i);
            for (int round = 0; round < 200; ++round) {
                regs->Write(
                    TB_REG_DMA_ADDRESS_LOW, 4, static_cast<std::uint32_t>(frames[i] << kernel::kFrameShift));
                // The upper half of the address: with 4 KiB frames, frame 0x123456 is at
                // 0x123456000, so the low register gets 0x23456000 and this one 0x123456 >> 20 =
                // 0x1.
                regs->Write(TB_REG_DMA_ADDRESS_HIGH, 4, static_cast<std::uint32_t>(frames[i] >> 20));
                regs->Write(TB_REG_DMA_LENGTH, 4, 4);
                regs->Write(TB_REG_DOORBELL, 4, TB_DOORBELL_DMA_TO_HOST);
                // Each thread moves the shared clock itself, so its RunDue may also run events of
                // the other boards. A refused read counts as 0 and ends the wait.
                while (regs->Read(TB_REG_DMA_STATUS, 4).value_or(0) & TB_DMA_BUSY) {
                    clock.AdvanceBy(TB_DMA_TIME_NS);
                    kernel::HardwareBus::Instance().RunDue(clock.Now());
                }
                EXPECT_EQ(regs->Read(TB_REG_DMA_STATUS, 4).value_or(0), TB_DMA_DONE);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // The frames are read after the joins, when no transfer is running, and each mapping is
    // removed before its frame is freed.
    for (unsigned i = 0; i < 3; ++i) {
        std::uint32_t word = 0;
        std::memcpy(&word, memory.FramePointer(frames[i]), 4);
        EXPECT_EQ(word, 0xB0A0D000u + i);
        memory.UnmapForDevice(&boards[i], frames[i] << kernel::kFrameShift, 64);
    }
    memory.FreeFrames(frames.data(), frames.size());
}

// Status words are read without the board lock: a driver that sees the engine done
// must also see what the engine wrote to host memory before it said so.
TEST(SimConcurrency, PolledDoneStatusPublishesTheDmaData)
{
    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    Bus bus;
    TestBoard board;
    bus.Plug(board, 12, 0, 6);
    board.WriteConfig(
        kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE | kernel::PCI_COMMAND_BUS_MASTER);
    kernel::PhysicalMemory& memory = kernel::PhysicalMemory::Instance();
    const std::uint64_t frame = memory.AllocateFrames(1, 0, ~0ull).at(0);
    memory.MapForDevice(&board, frame << kernel::kFrameShift, 64);
    std::atomic<bool> stop { false };
    std::thread pump([&] {
        while (!stop.load()) {
            // A quarter of the transfer time per step, so that the poll below has a chance to see
            // the engine busy before it is done.
            clock.AdvanceBy(TB_DMA_TIME_NS / 4);
            kernel::HardwareBus::Instance().RunDue(clock.Now());
        }
    });
    kernel::RegisterWindow* regs = board.Window(0);
    const auto* hostWords = static_cast<const std::uint32_t*>(memory.FramePointer(frame));
    for (std::uint32_t round = 1; round <= 300; ++round) {
        // A new value each round: a word left over from the round before would be one too small
        // and fail the comparison.
        ASSERT_TRUE(board.Window(1)->Write(TB_RAM, 4, round));
        regs->Write(TB_REG_DMA_ADDRESS_LOW, 4, static_cast<std::uint32_t>(frame << kernel::kFrameShift));
        regs->Write(TB_REG_DMA_ADDRESS_HIGH, 4, static_cast<std::uint32_t>(frame >> 20));
        regs->Write(TB_REG_DMA_LENGTH, 4, 4);
        regs->Write(TB_REG_DOORBELL, 4, TB_DOORBELL_DMA_TO_HOST);
        std::uint32_t status = 0;
        // Asserting the quick read also checks that the status register stays on the path without
        // a lock; falling back to the locked Read would hide an ordering mistake.
        do
            ASSERT_TRUE(regs->QuickRead32(TB_REG_DMA_STATUS, status));
        while (status & TB_DMA_BUSY);
        ASSERT_EQ(status, TB_DMA_DONE);
        ASSERT_EQ(hostWords[0], round);
        regs->Write(TB_REG_INT_STATUS, 4, TB_INT_DMA_DONE);
    }
    stop = true;
    pump.join();
    memory.UnmapForDevice(&board, frame << kernel::kFrameShift, 64);
    memory.FreeFrames(&frame, 1);
}

// A surprise removal while other threads poll a quick-read register and raise the
// line: once it is over, every read gives all-ones and the line stays low.
TEST(SimConcurrency, SurpriseRemovalUnderPollingThreadsEndsInAllOnesAndALowLine)
{
    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    Bus bus;
    TestBoard board;
    bus.Plug(board, 1, 0, 3);
    kernel::RegisterWindow* w = board.Window(0);
    w->Write(TB_REG_INT_ENABLE, 4, TB_INT_SOFTWARE);
    std::atomic<bool> removed { false };
    auto poll = [&] {
        for (int i = 0; i < 3000; ++i) {
            // Sampled before the read on purpose. If it were loaded afterwards, a removal between
            // the two would demand all-ones from a read that was made while the board was still
            // there.
            const bool after = removed.load();
            const std::uint32_t id = w->Read(TB_REG_ID, 4).value_or(0);
            if (after) {
                EXPECT_EQ(id, 0xFFFFFFFFu);
            }
            // Keeps the line moving up and down, so the removal can hit it in either state.
            w->Write(TB_REG_DOORBELL, 4, TB_DOORBELL_RAISE);
            w->Write(TB_REG_INT_STATUS, 4, TB_INT_SOFTWARE);
        }
    };
    std::thread first(poll), second(poll);
    std::this_thread::yield();
    board.SurpriseRemove();
    // Set after SurpriseRemove has returned, so a thread that sees it knows the removal is
    // complete.
    removed = true;
    first.join();
    second.join();
    EXPECT_EQ(w->Read(TB_REG_ID, 4), 0xFFFFFFFFu);
    // WriteLocked hands a removed function's access to AnswerElsewise and returns before onWrite,
    // so this doorbell must not raise the line.
    w->Write(TB_REG_DOORBELL, 4, TB_DOORBELL_RAISE);
    EXPECT_FALSE(board.Line()->IsAsserted());
}

} // namespace
} // namespace simpci::testing
