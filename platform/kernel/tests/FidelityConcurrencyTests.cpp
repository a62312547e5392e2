// The fidelity driver's races in the threaded mode: a cancel-safe queue emptied by
// one thread while another cancels, a removal racing new requests, and a result read
// while its request completes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Scheduler.h>
#include <kernel/ntddk.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/Sync.h>

#include "drivers/KFidelityProtocol.h"

namespace kernel::test {
namespace {

// Races several real threads against the fidelity driver through one overlapped handle. Send
// starts a request with its own event and records the call's answer; Finish waits for the final
// status and closes that event, so it is called once for a request. Dequeue has the driver
// complete a queued request and tells whether there was one. A Pending must stay at its address
// from Send until the request ends, because the OVERLAPPED inside it is written on completion; the
// tests therefore size their vectors up front.
class FidelityConcurrency : public ::testing::Test {
protected:
    // Also called in the middle of a test to get a fresh device, after the old handle is closed
    // and the driver unloaded.
    void SetUp() override
    {
        std::string error;
        ASSERT_EQ(host.Load("kfiddrv", {}, &error), STATUS_SUCCESS) << error;
        device = CreateFileA("\\\\.\\KFid0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        CloseHandle(device);
        host.Unload("kfiddrv");
    }

    struct Pending {
        OVERLAPPED overlapped {};
        // The call's immediate answer, not the request's result: ERROR_IO_PENDING means the driver
        // accepted it.
        DWORD sent = ERROR_SUCCESS;
    };

    void Send(DWORD code, Pending& pending)
    {
        // Manual reset, so a poll of the event does not use up the signal a later wait relies on.
        pending.overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        BOOL ok = DeviceIoControl(device, code, nullptr, 0, nullptr, 0, nullptr, &pending.overlapped);
        pending.sent = ok ? ERROR_SUCCESS : GetLastError();
    }
    DWORD Finish(Pending& pending)
    {
        DWORD bytes = 0;
        DWORD error
            = GetOverlappedResult(device, &pending.overlapped, &bytes, TRUE) ? ERROR_SUCCESS : GetLastError();
        CloseHandle(pending.overlapped.hEvent);
        return error;
    }
    bool Dequeue()
    {
        // The driver's answer and the OVERLAPPED live on this stack frame, so a request that went
        // pending is waited for before returning.
        ULONG found = 0;
        OVERLAPPED overlapped {};
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        BOOL ok = DeviceIoControl(
                      device, IOCTL_KFID_DEQUEUE, nullptr, 0, &found, sizeof found, nullptr, &overlapped)
            || GetLastError() == ERROR_IO_PENDING;
        ok = ok && GetOverlappedResult(device, &overlapped, &bytes, TRUE);
        CloseHandle(overlapped.hEvent);
        // False for an empty queue and also for a request that failed, as callers treat both as
        // nothing taken.
        return ok && found != 0;
    }

    // First among the members, so the threaded mode is set before the host exists and left only
    // after the host is gone, even when an assertion ends the test early.
    struct ThreadedMode {
        ThreadedMode() { SetMode(Mode::Threaded); }
        ~ThreadedMode() { SetMode(Mode::Deterministic); }
    } threaded;
    DebugCapture debug;
    KernelHost host;
    HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_F(FidelityConcurrency, EveryQueuedRequestEndsOnceEitherDequeuedOrCancelled)
{
    constexpr size_t kRequests = 64;
    std::vector<Pending> pending(kRequests);
    for (Pending& p : pending) {
        Send(IOCTL_KFID_QUEUE, p);
        ASSERT_EQ(p.sent, static_cast<DWORD>(ERROR_IO_PENDING));
    }
    std::atomic<size_t> dequeued { 0 };
    std::thread taker([&] {
        for (size_t i = 0; i < kRequests; ++i)
            if (Dequeue())
                dequeued++;
    });
    std::thread canceller([&] {
        // Runs from 63 down to 0 while the taker gets the oldest first, so the two meet inside the
        // queue. The cancel's result is ignored: losing to the taker is a fair outcome.
        for (size_t i = kRequests; i-- > 0;)
            CancelIoEx(device, &pending[i].overlapped);
    });
    taker.join();
    canceller.join();
    // Finish waits without limit, so nothing may be left in the queue before it is called.
    while (Dequeue())
        dequeued++;
    size_t succeeded = 0;
    size_t cancelled = 0;
    for (Pending& p : pending) {
        DWORD error = Finish(p);
        succeeded += error == ERROR_SUCCESS;
        cancelled += error == ERROR_OPERATION_ABORTED;
    }
    EXPECT_EQ(succeeded, dequeued.load());
    // If 40 were dequeued, the other 24 must report the abort; any other ending leaves the sum
    // short of 64.
    EXPECT_EQ(succeeded + cancelled, kRequests);
}

TEST_F(FidelityConcurrency, RemovalEndsOnlyAfterEveryAcceptedRequest)
{
    for (int round = 0; round < 10; ++round) {
        if (round > 0) {
            // A fresh device for each round: the last one is retired.
            CloseHandle(device);
            ASSERT_EQ(host.Unload("kfiddrv"), STATUS_SUCCESS);
            SetUp();
        }
        constexpr size_t kRequests = 32;
        std::vector<Pending> pending(kRequests);
        Pending retire;
        // Set after Send has stored the event in `retire`. The taker tests this flag first, and
        // `||` keeps it from reading the event any earlier.
        std::atomic<bool> retireSent { false };
        std::thread sender([&] {
            for (size_t i = 0; i < kRequests; ++i) {
                Send(IOCTL_KFID_QUEUE, pending[i]);
                // Requests 0 to 16 go out before the removal and 17 to 31 after it.
                if (i == kRequests / 2) {
                    Send(IOCTL_KFID_RETIRE, retire);
                    retireSent = true;
                }
            }
        });
        std::thread taker([&] {
            // The removal waits for the queued requests, so the taker must go on emptying the
            // queue until the removal's event is set.
            while (!retireSent.load() || WaitForSingleObject(retire.overlapped.hEvent, 0) != WAIT_OBJECT_0)
                Dequeue();
        });
        sender.join();
        taker.join();
        EXPECT_EQ(Finish(retire), static_cast<DWORD>(ERROR_SUCCESS));
        for (Pending& p : pending) {
            // An accepted request answers pending, even when dequeued before the call
            // returned: the driver returned STATUS_PENDING.
            EXPECT_NE(p.sent, static_cast<DWORD>(ERROR_SUCCESS));
            if (p.sent == ERROR_IO_PENDING) {
                // Accepted before the removal: finished before it ended.
                EXPECT_EQ(WaitForSingleObject(p.overlapped.hEvent, 0), WAIT_OBJECT_0);
                EXPECT_EQ(Finish(p), static_cast<DWORD>(ERROR_SUCCESS));
            } else {
                EXPECT_EQ(p.sent, RtlNtStatusToDosError(STATUS_DELETE_PENDING));
                // A refused request has no completion to wait for; only its event is left to
                // close.
                CloseHandle(p.overlapped.hEvent);
            }
        }
    }
}

// A request that left its file's list has its result written: a waiting
// GetOverlappedResult that races the completion never reads a status still pending.
TEST_F(FidelityConcurrency, AWaitRacingTheCompletionReadsTheResult)
{
    std::atomic<bool> stop { false };
    // Spins without pause so that completions fall at varying moments, even before Send has
    // returned.
    std::thread taker([&] {
        while (!stop.load())
            Dequeue();
    });
    for (int round = 0; round < 2000; ++round) {
        Pending p;
        Send(IOCTL_KFID_QUEUE, p);
        ASSERT_EQ(p.sent, static_cast<DWORD>(ERROR_IO_PENDING));
        // Each round's Pending is gone after this line, so Finish must return only once the
        // request has really ended.
        ASSERT_EQ(Finish(p), static_cast<DWORD>(ERROR_SUCCESS)) << "round " << round;
    }
    // Stopped only here, since each round needs the taker to complete its request.
    stop = true;
    taker.join();
}

} // namespace
} // namespace kernel::test
