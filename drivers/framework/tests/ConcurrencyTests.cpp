// Two handles racing the buffer and signal requests on the same indexes while the
// board's doorbell interrupt makes DPCs post, on the kernel layer's threaded mode:
// every request completes, nothing is used after it was freed, nothing is left.
#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/Sync.h>

#include <lumaproto/BoardProtocol.h>

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using namespace lumaproto;

// Ties the process's scheduling mode to a scope, so an ASSERT that returns early from the test
// still puts Deterministic back. The destructor sets that mode outright and does not restore
// whatever was set before.
class ThreadedMode {
public:
    ThreadedMode() { kernel::SetMode(kernel::Mode::Threaded); }
    ~ThreadedMode() { kernel::SetMode(kernel::Mode::Deterministic); }
};

// Folds a request's outcome into one code, reading GetLastError straight after the failure, before
// another call can overwrite it. Race drops the result on purpose: a request may lose its index to
// the other thread, and either outcome is acceptable.
DWORD Call(HANDLE device, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength)
{
    DWORD returned = 0;
    return DeviceIoControl(device, code, const_cast<void*>(in), inLength, out, outLength, &returned, nullptr)
        ? ERROR_SUCCESS
        : GetLastError();
}

// One handle's round: register an event, lock a buffer, pop and release on the shared
// low indexes, whoever created them.
void Race(HANDLE device, std::uint8_t* pages, int rounds, std::atomic<int>& done)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    for (int round = 0; round < rounds; ++round) {
        RegisterEventIn registration { reinterpret_cast<std::uint64_t>(event) };
        std::uint32_t index = 0;
        Call(device, Code(kRegisterEvent), &registration, sizeof registration, &index, sizeof index);
        // The four pages are used in turn: round 5 locks page 1, at offset 4096. Both threads walk
        // the same pages, so their locks can overlap.
        LockUserBufferIn lock { reinterpret_cast<std::uint64_t>(pages + (round % 4) * 4096), 4096, 0 };
        Call(device, Code(kLockUserBuffer), &lock, sizeof lock, &index, sizeof index);
        // Both threads derive the same indexes 0 to 2 from their round number and ignore the index
        // returned above, so a release may hit an entry the other one made.
        const std::uint32_t shared = static_cast<std::uint32_t>(round % 3);
        std::uint32_t record[3];
        Call(device, Code(kPopSignal), &shared, sizeof shared, record, sizeof record);
        Call(device, Code(kReleaseEvent), &shared, sizeof shared, nullptr, 0);
        Call(device, Code(kReleaseDmaBuffer), &shared, sizeof shared, nullptr, 0);
        PostSignalIn post { 1, static_cast<std::uint32_t>(round % 20), 0, 0, 0 };
        Call(device, Code(kPostSignal), &post, sizeof post, nullptr, 0);
    }
    CloseHandle(event);
    // Counted last, after all the thread's requests, because the doorbell loop stops once this
    // reaches 2.
    ++done;
}

TEST(FrameworkConcurrency, TwoHandlesRaceBufferAndSignalRequestsWhileDpcsPost)
{
    // Declared first so that it is destroyed last: the mode changes back only after host, bus and
    // board are gone.
    ThreadedMode mode;
    kernel::DebugCapture debug;
    simpci::TestBoard board;
    simpci::Bus bus;
    bus.Plug(board, 1, 0, 3);
    kernel::KernelHost host;
    kernel::PciMatch match;
    match.vendor = testboard::TB_VENDOR_ID;
    match.device = testboard::TB_DEVICE_ID;
    std::string error;
    ASSERT_EQ(host.Load("fwtest", { match }, &error), STATUS_SUCCESS) << error;
    HANDLE first
        = CreateFileA("\\\\.\\fwtest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE second
        = CreateFileA("\\\\.\\fwtest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    auto* pages = static_cast<std::uint8_t*>(
        mmap(nullptr, 4 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));

    kernel::FaultRecorder recorder;
    std::atomic<int> done { 0 };
    constexpr int kRounds = 150;
    std::thread a(Race, first, pages, kRounds, std::ref(done));
    std::thread b(Race, second, pages, kRounds, std::ref(done));
    // Rings without pause until both racers have finished, so interrupts keep coming throughout
    // their requests.
    std::thread doorbell([&] {
        while (done.load() < 2)
            board.Window(0)->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE);
    });
    // All three threads must end before the handles close and the driver unloads, since they use
    // the handles and the board.
    a.join();
    b.join();
    doorbell.join();
    CloseHandle(first);
    CloseHandle(second);
    host.Unload("fwtest");
    // Checked after closing and unloading so that faults from teardown count too. The message
    // calls front() only on failure, when the list is not empty.
    EXPECT_TRUE(recorder.Faults().empty())
        << recorder.Faults().front().rule << ": " << recorder.Faults().front().detail;
    // Unmapped only after the unload, so pages still locked by the driver stay mapped during its
    // cleanup.
    munmap(pages, 4 * 4096);
}

} // namespace
