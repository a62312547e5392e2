// Message-signalled interrupts in the threaded mode: boards signal from several threads
// while the driver reads its counts and disconnects; no message's routine runs after
// the disconnect returns.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Scheduler.h>
#include <kernel/iodevice.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <testsupport/RegistryRoot.h>
#include <win32/FileIo.h>

#include "drivers/KPciCallsProtocol.h"

namespace kernel::test {
namespace {

TEST(PciCallsConcurrency, MessagesFromManyThreadsStopAtTheDisconnect)
{
    // Set outside the inner block, so that the bus, board and host are both built and destroyed in
    // threaded mode. The mode goes back to deterministic only after they are gone.
    SetMode(Mode::Threaded);
    {
        testsupport::TemporaryRegistryRoot registry;
        DebugCapture debug;
        simpci::Bus bus;
        simpci::TestBoard board(testboard::TB_SUBSYSTEM_ID, false, 4);
        bus.Plug(board, 3, 0, 5);
        // Declared after the bus and the board, so it is destroyed before them.
        KernelHost host;
        std::string error;
        PciMatch match { testboard::TB_VENDOR_ID, testboard::TB_DEVICE_ID, testboard::TB_SUBSYSTEM_VENDOR_ID,
            testboard::TB_SUBSYSTEM_ID };
        ASSERT_EQ(host.Load("kpcicalls", { match }, &error), STATUS_SUCCESS) << error;
        HANDLE device = CreateFileA(
            "\\\\.\\KPci0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        auto request
            = [&](DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength) {
                  // DeviceIoControl needs somewhere to store the byte count when no OVERLAPPED is
                  // passed, even though the count is not used here.
                  DWORD bytes = 0;
                  return DeviceIoControl(device, code, const_cast<void*>(input), inputLength, output,
                             outputLength, &bytes, nullptr)
                      != FALSE;
              };
        ASSERT_TRUE(request(IOCTL_KPCI_ASK_FOR_MSI, nullptr, 0, nullptr, 0));
        KPciConnect connect { CONNECT_MESSAGE_BASED, 1, 0, 0 };
        KPciConnected connected {};
        ASSERT_TRUE(request(IOCTL_KPCI_CONNECT, &connect, sizeof connect, &connected, sizeof connected));
        // The request succeeding says only that the driver answered; whether the interrupt was
        // connected is in the status it returned.
        ASSERT_EQ(connected.status, STATUS_SUCCESS);

        // Every message is one call of the routine, whichever thread signals it.
        constexpr int kThreads = 3;
        constexpr int kWrites = 200;
        std::vector<std::thread> signallers;
        for (int t = 0; t < kThreads; ++t)
            signallers.emplace_back([&] {
                for (int i = 0; i < kWrites; ++i)
                    board.WindowAt(0)->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE);
            });
        // With all signallers joined, the count is final: 3 * 200 = 600 calls. An exact match
        // shows that no message was lost or merged with another.
        for (std::thread& signaller : signallers)
            signaller.join();
        // Joined threads stay in the vector, and joining them again in the last loop would throw.
        signallers.clear();
        KPciCounts counts {};
        ASSERT_TRUE(request(IOCTL_KPCI_COUNTS, nullptr, 0, &counts, sizeof counts));
        EXPECT_EQ(counts.messages[0], static_cast<ULONG>(kThreads * kWrites));

        // The disconnect while boards keep signalling and the driver reads its counts.
        std::atomic<bool> stop { false };
        for (int t = 0; t < kThreads; ++t)
            signallers.emplace_back([&] {
                while (!stop.load())
                    board.WindowAt(0)->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE);
            });
        // These reads overlap with the signalling threads, so the counts are fetched while
        // messages keep arriving.
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(request(IOCTL_KPCI_COUNTS, nullptr, 0, &counts, sizeof counts));
        ASSERT_TRUE(request(IOCTL_KPCI_DISCONNECT, nullptr, 0, nullptr, 0));
        KPciCounts after {};
        // Taken once the disconnect has returned, with the signallers still running. Any routine
        // call after this point would make the later count larger.
        ASSERT_TRUE(request(IOCTL_KPCI_COUNTS, nullptr, 0, &after, sizeof after));
        // Writes from this thread ensure that messages are raised between the two readings,
        // however the other threads are scheduled.
        for (int i = 0; i < 1000; ++i)
            board.WindowAt(0)->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE);
        KPciCounts later {};
        ASSERT_TRUE(request(IOCTL_KPCI_COUNTS, nullptr, 0, &later, sizeof later));
        EXPECT_EQ(later.messages[0], after.messages[0]);
        EXPECT_EQ(later.wrongIrql, 0u);
        // The signallers stop only after the last reading, so they are active through the
        // disconnect and the comparison. They must be joined before the board they write to goes
        // away.
        stop = true;
        for (std::thread& signaller : signallers)
            signaller.join();
        // The handle is closed before the driver is unloaded, and the board is unplugged only once
        // the driver is gone.
        CloseHandle(device);
        EXPECT_EQ(host.Unload("kpcicalls"), STATUS_SUCCESS);
        bus.Unplug(board);
    }
    SetMode(Mode::Deterministic);
}

} // namespace
} // namespace kernel::test
