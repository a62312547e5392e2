// The fidelity driver driven from user mode: a cancel-safe queue under cancel, a
// remove lock whose removal waits for the requests in flight, and user buffers
// probed inside __try.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <list>

#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>
#include <win32/Sync.h>

#include "FidelityFixture.h"

namespace kernel::test {
namespace {

// Walks the fidelity driver through its queue, removal and buffer checks one step at a time from a
// single thread. Two handles are open: Send leaves requests pending on the overlapped one, while
// Dequeue and the buffer tests use the base fixture's synchronous one and have their answer when
// the call returns. Result reads how a sent request stands, by default without waiting, so a test
// can show that something has not ended yet. The RemoveLock test needs no driver and works on the
// lock directly.
class FidelityDriver : public FidelityTest {
protected:
    void SetUp() override
    {
        // The base loads the driver, so the device name can be opened only after this.
        FidelityTest::SetUp();
        overlappedDevice = CreateFileA("\\\\.\\KFid0", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(overlappedDevice, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        for (auto& pending : pendings)
            CloseHandle(pending.hEvent);
        // A test that closes this handle itself sets it to INVALID_HANDLE_VALUE to avoid a second
        // close here.
        if (overlappedDevice != INVALID_HANDLE_VALUE)
            CloseHandle(overlappedDevice);
        FidelityTest::TearDown();
    }

    // Sends `code` overlapped; the request's OVERLAPPED, whose call answered `error`.
    OVERLAPPED* Send(DWORD code, DWORD* error)
    {
        // A list never moves its elements, so the OVERLAPPED of an earlier request stays valid
        // while later ones are added.
        pendings.emplace_back();
        OVERLAPPED* overlapped = &pendings.back();
        overlapped->hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        BOOL ok = DeviceIoControl(overlappedDevice, code, nullptr, 0, nullptr, 0, nullptr, overlapped);
        *error = ok ? ERROR_SUCCESS : GetLastError();
        return overlapped;
    }
    // The Win32 error a request ended with, ERROR_IO_INCOMPLETE while it runs.
    DWORD Result(OVERLAPPED* overlapped, bool wait = false)
    {
        DWORD bytes = 0;
        return GetOverlappedResult(overlappedDevice, overlapped, &bytes, wait) ? ERROR_SUCCESS
                                                                               : GetLastError();
    }
    // Completes the oldest queued request; whether there was one.
    bool Dequeue()
    {
        ULONG found = 0;
        // Goes through the base fixture's handle, so it still works after the overlapped one is
        // closed.
        EXPECT_EQ(
            Request(IOCTL_KFID_DEQUEUE, nullptr, 0, &found, sizeof found), static_cast<DWORD>(ERROR_SUCCESS));
        return found != 0;
    }

    HANDLE overlappedDevice = INVALID_HANDLE_VALUE;
    std::list<OVERLAPPED> pendings;
};

TEST_F(FidelityDriver, QueuedRequestsGoToTheDriverOrToTheirCancelNeverBoth)
{
    DWORD error = 0;
    OVERLAPPED* first = Send(IOCTL_KFID_QUEUE, &error);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_IO_PENDING));
    OVERLAPPED* second = Send(IOCTL_KFID_QUEUE, &error);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_TRUE(Dequeue());
    EXPECT_EQ(Result(first), static_cast<DWORD>(ERROR_SUCCESS));
    // One dequeue completes one request, the oldest; the second must still be running to be
    // cancelled next.
    EXPECT_EQ(Result(second), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    ASSERT_TRUE(CancelIoEx(overlappedDevice, second));
    EXPECT_EQ(Result(second, true), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    // The cancelled one left the queue with its cancellation.
    EXPECT_FALSE(Dequeue());
}

TEST_F(FidelityDriver, ClosingTheLastHandleCancelsItsQueuedRequests)
{
    DWORD error = 0;
    OVERLAPPED* queued = Send(IOCTL_KFID_QUEUE, &error);
    ASSERT_EQ(error, static_cast<DWORD>(ERROR_IO_PENDING));
    // Kept aside because the event outlives the device handle and is the way left to see the
    // request end.
    HANDLE event = queued->hEvent;
    CloseHandle(overlappedDevice);
    overlappedDevice = INVALID_HANDLE_VALUE;
    // A zero timeout: the cancellation has to be complete by the time CloseHandle returns.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // With the handle gone GetOverlappedResult cannot be asked, so the status is read from the
    // OVERLAPPED, where Internal holds the NTSTATUS.
    EXPECT_EQ(static_cast<NTSTATUS>(queued->Internal), STATUS_CANCELLED);
    EXPECT_FALSE(Dequeue());
}

TEST_F(FidelityDriver, RemovalWaitsForEveryRequestInFlightAndRefusesNewOnes)
{
    DWORD error = 0;
    OVERLAPPED* first = Send(IOCTL_KFID_QUEUE, &error);
    OVERLAPPED* second = Send(IOCTL_KFID_QUEUE, &error);
    OVERLAPPED* retire = Send(IOCTL_KFID_RETIRE, &error);
    ASSERT_EQ(error, static_cast<DWORD>(ERROR_IO_PENDING));
    // Gives the removal every chance to end too soon before checking that it has not.
    Pump();
    EXPECT_EQ(Result(retire), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    // Retired: a new request is refused at once, as the device is going.
    Send(IOCTL_KFID_QUEUE, &error);
    EXPECT_EQ(error, RtlNtStatusToDosError(STATUS_DELETE_PENDING));
    EXPECT_TRUE(Dequeue());
    Pump();
    // One of the two requests is still in flight, and that alone must hold the removal back.
    EXPECT_EQ(Result(retire), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    EXPECT_TRUE(Dequeue());
    // Waits, as the removal may still need to run after the last request has released the lock.
    EXPECT_EQ(Result(retire, true), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Result(first), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Result(second), static_cast<DWORD>(ERROR_SUCCESS));
}

// A driver of ours misusing the lock is refused as the platform's checks would.
TEST(RemoveLock, ReleaseWithoutAcquisitionAndRemovalTwiceAreRefused)
{
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, 0x6b636f4c, 0, 0);
    FaultRecorder recorder;
    IoReleaseRemoveLock(&lock, nullptr);
    EXPECT_EQ(recorder.Count(rule::kBadArgument), 1u);
    // A fresh lock counts 1 for itself. Had the refused release been applied, the count would be
    // 0, as if the device were already removed.
    EXPECT_EQ(lock.Common.IoCount, 1);
    ASSERT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_SUCCESS);
    // Drops the acquisition just made and the lock's own count, 2 down to 0. With nobody else
    // holding the lock, it returns without blocking.
    IoReleaseRemoveLockAndWait(&lock, nullptr);
    EXPECT_EQ(lock.Common.IoCount, 0);
    EXPECT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_DELETE_PENDING);
    // A refused acquire must not leave its count behind, or a removal would wait for a holder that
    // does not exist.
    EXPECT_EQ(lock.Common.IoCount, 0);
    IoReleaseRemoveLockAndWait(&lock, nullptr);
    // The recorder spans the whole test, so 2 is the early release plus this second removal.
    EXPECT_EQ(recorder.Count(rule::kBadArgument), 2u);
}

TEST_F(FidelityDriver, NeitherBuffersAreProbedInsideTryAndABadOneIsRefusedWithItsStatus)
{
    // Two adjacent pages: the first stays usable, and the second loses all access below, giving an
    // address that faults on any touch.
    void* area = mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    auto* good = static_cast<UCHAR*>(area);
    UCHAR* unmapped = good + 4096;
    ASSERT_EQ(mprotect(unmapped, 4096, PROT_NONE), 0);
    for (int i = 0; i < 8; ++i)
        good[i] = static_cast<UCHAR>(i);
    // Clear of the 8 input bytes at the start of the page, and aligned, so that `out + 1` is wrong
    // only in its alignment.
    UCHAR* out = good + 64;
    struct Case {
        const char* what;
        void* input;
        void* output;
        DWORD expected;
    };
    const Case cases[] = {
        { "good buffers", good, out, ERROR_SUCCESS },
        { "input not mapped", unmapped, out, ERROR_NOACCESS },
        { "output not mapped", good, unmapped, ERROR_NOACCESS },
        { "output misaligned", good, out + 1, ERROR_NOACCESS },
        { "input in kernel space", reinterpret_cast<void*>(0xFFFF800000001000ull), out, ERROR_NOACCESS },
    };
    for (const Case& c : cases) {
        DWORD returned = 0;
        // A bad pointer must come back as an error of the request, with the driver still able to
        // serve the next case.
        EXPECT_EQ(Request(IOCTL_KFID_PROBE_NEITHER, c.input, 8, c.output, 8, &returned), c.expected)
            << c.what;
        if (c.expected == ERROR_SUCCESS) {
            EXPECT_EQ(returned, 8u);
            // The last input byte is 7, so an 8 here was written by the driver and not copied over
            // unchanged.
            EXPECT_EQ(out[7], 8);
        }
    }
    // The refused request comes first, so the good one after it also shows that the failure left
    // the driver working.
    EXPECT_EQ(Request(IOCTL_KFID_LOCK_NEITHER, nullptr, 0, unmapped, 16), static_cast<DWORD>(ERROR_NOACCESS));
    EXPECT_EQ(Request(IOCTL_KFID_LOCK_NEITHER, nullptr, 0, out, 16), static_cast<DWORD>(ERROR_SUCCESS));
    // The last of the 16 bytes, which shows that the write reached the end of the buffer.
    EXPECT_EQ(out[15], 0x3C);
    munmap(area, 2 * 4096);
}

} // namespace
} // namespace kernel::test
