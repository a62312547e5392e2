// Requests on one file from several threads: a synchronous request cancelled from
// another thread, and cancels racing requests that complete by themselves, while
// each thread takes its request record and IRP again for its next request; a device
// deleted while its work item runs; and a referenced user event set over and over
// while a user thread takes it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <kernel/ntddk.h>
#include <win32/Sync.h>

#include "KernelTestFixture.h"
#include "drivers/TestDriverProtocol.h"

namespace kernel::test {
namespace {

// An end-to-end run: the threaded mode, the system clock, several user threads.
class IoConcurrency : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_EQ(host.Load("ktestdrv", {}, &error), STATUS_SUCCESS) << error;
        device = CreateFileA(
            "\\\\.\\KTest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        CloseHandle(device);
        host.Unload("ktestdrv");
    }

    std::vector<std::string> LinesStarting(const std::string& prefix) const
    {
        return kernel::test::LinesStarting(debug, prefix);
    }

    // Waits (bounded, for a failing run only) until the driver has said `count` times
    // that it holds a request.
    bool PendingLines(size_t count) const
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (LinesStarting("pending").size() < count) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    bool Echo()
    {
        unsigned char input[16] = { 16 };
        unsigned char output[16] = {};
        DWORD returned = 0;
        return DeviceIoControl(device, IOCTL_KTEST_ECHO_QUIET, input, sizeof input, output, sizeof output,
                   &returned, nullptr)
            && returned == sizeof output && output[15] == 0xAF;
    }

    // Switched before the driver loads and back after it is gone.
    struct ThreadedMode {
        ThreadedMode() { SetMode(Mode::Threaded); }
        ~ThreadedMode() { SetMode(Mode::Deterministic); }
    } threaded;
    DebugCapture debug;
    KernelHost host;
    HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_F(IoConcurrency, CancelIoExEndsAnotherThreadsSynchronousRequest)
{
    for (size_t round = 1; round <= 40; ++round) {
        std::atomic<DWORD> error { ERROR_SUCCESS };
        std::atomic<bool> echoed { false };
        std::thread requester([&] {
            DWORD returned = 0;
            if (!DeviceIoControl(
                    device, IOCTL_KTEST_PEND_CANCELABLE, nullptr, 0, nullptr, 0, &returned, nullptr))
                error = GetLastError();
            bool all = true;
            for (int i = 0; i < 10; ++i)
                all = Echo() && all;
            echoed = all;
        });
        ASSERT_TRUE(PendingLines(round)) << "round " << round;
        EXPECT_TRUE(CancelIoEx(device, nullptr)) << "round " << round;
        requester.join();
        EXPECT_EQ(error.load(), static_cast<DWORD>(ERROR_OPERATION_ABORTED)) << "round " << round;
        EXPECT_TRUE(echoed.load()) << "round " << round;
    }
    // Nothing is left in flight.
    EXPECT_FALSE(CancelIoEx(device, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
}

TEST_F(IoConcurrency, CancelsRacingRequestsThatCompleteThemselvesChangeNoResult)
{
    std::atomic<bool> done { false };
    std::atomic<int> failures { 0 };
    std::thread requester([&] {
        for (int i = 0; i < 300; ++i) {
            unsigned char output[8] = {};
            DWORD returned = 0;
            // Completed by a DPC on the service thread; it has no cancel routine.
            if (!DeviceIoControl(
                    device, IOCTL_KTEST_PEND_DPC, nullptr, 0, output, sizeof output, &returned, nullptr)
                || returned != sizeof output || output[7] != 0x5A)
                ++failures;
            if (!Echo())
                ++failures;
        }
        done = true;
    });
    while (!done.load())
        CancelIoEx(device, nullptr);
    requester.join();
    EXPECT_EQ(failures.load(), 0);
}

// A work item holds its device: deleted while the item is queued or running, the device
// stays until the item's routine returned, then goes exactly once; deleted after, it goes
// at once. Half the rounds delete while the routine waits, half as it returns.
TEST_F(IoConcurrency, AWorkItemsDeviceGoesOnceAfterItsLastReference)
{
    struct Gate {
        std::atomic<bool> entered { false };
        std::atomic<bool> open { false };
    };
    PDRIVER_OBJECT driver = host.Driver("ktestdrv");
    ASSERT_NE(driver, nullptr);
    const size_t before = KernelHost::DeviceObjectsInMemory();
    for (int round = 0; round < 200; ++round) {
        PDEVICE_OBJECT device = nullptr;
        ASSERT_EQ(
            IoCreateDevice(driver, 16, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
        device->Flags &= ~DO_DEVICE_INITIALIZING;
        PIO_WORKITEM item = IoAllocateWorkItem(device);
        ASSERT_NE(item, nullptr);
        Gate gate;
        IoQueueWorkItem(
            item,
            [](PDEVICE_OBJECT, PVOID context) {
                auto* gate = static_cast<Gate*>(context);
                gate->entered.store(true);
                while (!gate->open.load())
                    std::this_thread::yield();
            },
            DelayedWorkQueue, &gate);
        const bool whileRunning = round % 2 == 0;
        while (!gate.entered.load())
            std::this_thread::yield();
        if (whileRunning) {
            IoDeleteDevice(device);
            gate.open.store(true);
        } else {
            gate.open.store(true);
            IoDeleteDevice(device);
        }
        // Bounded, for a failing run only: the device goes once the routine has returned.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (KernelHost::DeviceObjectsInMemory() > before && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ASSERT_EQ(KernelHost::DeviceObjectsInMemory(), before) << "round " << round;
        IoFreeWorkItem(item);
    }
}

// A set that finds the event still set changes nothing, yet the thread that takes it
// next must see what the setter wrote before; and the last set is never lost.
TEST(UserEventConcurrency, SetsRacingTheThreadThatTakesThemLoseNothing)
{
    SetMode(Mode::Threaded);
    HANDLE user = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    PVOID object = nullptr;
    ASSERT_EQ(
        ObReferenceObjectByHandle(user, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr),
        STATUS_SUCCESS);
    constexpr int kSets = 20000;
    // Relaxed: only the event orders the taker's read after the setter's write.
    std::atomic<int> written { 0 };
    bool complete = false;
    std::thread taker([&] {
        while (WaitForSingleObject(user, 30'000) == WAIT_OBJECT_0) {
            if (written.load(std::memory_order_relaxed) == kSets) {
                complete = true;
                return;
            }
        }
    });
    for (int i = 1; i <= kSets; ++i) {
        written.store(i, std::memory_order_relaxed);
        KeSetEvent(static_cast<PKEVENT>(object), IO_NO_INCREMENT, FALSE);
    }
    taker.join();
    EXPECT_TRUE(complete);
    ObDereferenceObject(object);
    CloseHandle(user);
    SetMode(Mode::Deterministic);
}

} // namespace
} // namespace kernel::test
