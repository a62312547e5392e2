// The C driver unloaded under load in the threaded mode: requests race the unload,
// every one ends (served, or cancelled at its handle's close) and the driver goes only
// once the last handle closed.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Scheduler.h>
#include <kernel/ntddk.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/Sync.h>

#include "drivers/KCDriverProtocol.h"

namespace kernel::test {
namespace {

struct ThreadedMode {
    ThreadedMode() { SetMode(Mode::Threaded); }
    ~ThreadedMode() { SetMode(Mode::Deterministic); }
};

HANDLE OpenOverlapped()
{
    return CreateFileA("\\\\.\\KCDrv0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED, nullptr);
}

// One client on its own handle, which it closes: requests served at once and requests
// left queued. Returns how many requests did not end as they should.
int Client(HANDLE device)
{
    int wrong = 0;
    std::vector<OVERLAPPED> queued(8);
    for (OVERLAPPED& overlapped : queued) {
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (DeviceIoControl(device, IOCTL_KCDRV_QUEUE, nullptr, 0, nullptr, 0, nullptr, &overlapped)
            || GetLastError() != ERROR_IO_PENDING)
            ++wrong;
    }
    for (int i = 0; i < 200; ++i) {
        UCHAR data[4] = { 1, 2, 3, 4 };
        OVERLAPPED overlapped {};
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        BOOL ok = DeviceIoControl(device, IOCTL_KCDRV_BUFFERED, data, 4, data, 4, nullptr, &overlapped)
            || GetLastError() == ERROR_IO_PENDING;
        ok = ok && GetOverlappedResult(device, &overlapped, &bytes, TRUE);
        CloseHandle(overlapped.hEvent);
        if (!ok || bytes != 4 || data[3] != 5)
            ++wrong;
    }
    CloseHandle(device);
    for (OVERLAPPED& overlapped : queued) {
        if (WaitForSingleObject(overlapped.hEvent, INFINITE) != WAIT_OBJECT_0
            || static_cast<NTSTATUS>(overlapped.Internal) != STATUS_CANCELLED)
            ++wrong;
        CloseHandle(overlapped.hEvent);
    }
    return wrong;
}

TEST(CDriverConcurrency, UnloadUnderLoadLosesNoRequestAndWaitsForTheLastHandle)
{
    ThreadedMode threaded;
    DebugCapture debug;
    KernelHost host;
    std::string error;
    ASSERT_EQ(host.Load("kcdrv", {}, &error), STATUS_SUCCESS) << error;
    // Held open by the test so the unload is deferred whatever the clients' timing.
    HANDLE keeper = CreateFileA("\\\\.\\KCDrv0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(keeper, INVALID_HANDLE_VALUE);

    std::vector<std::thread> clients;
    std::vector<int> wrong(3, 0);
    for (size_t i = 0; i < wrong.size(); ++i) {
        HANDLE device = OpenOverlapped();
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        clients.emplace_back([&, i, device] { wrong[i] = Client(device); });
    }
    std::this_thread::yield();
    EXPECT_EQ(host.Unload("kcdrv"), STATUS_PENDING);
    for (std::thread& client : clients)
        client.join();
    for (size_t i = 0; i < wrong.size(); ++i)
        EXPECT_EQ(wrong[i], 0) << "client " << i;
    EXPECT_EQ(OpenOverlapped(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), RtlNtStatusToDosError(STATUS_DELETE_PENDING));

    EXPECT_TRUE(host.IsLoaded("kcdrv"));
    EXPECT_FALSE(debug.Contains("kcdrv: unloaded"));
    CloseHandle(keeper);
    EXPECT_FALSE(host.IsLoaded("kcdrv"));
    EXPECT_TRUE(debug.Contains("kcdrv: unloaded"));
}

} // namespace
} // namespace kernel::test
