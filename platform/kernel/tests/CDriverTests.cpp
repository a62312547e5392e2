// The driver written in C, driven from user mode: the four transfer methods, bad user
// buffers, a cancel-safe queue with cancel and an event shared with user mode.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <list>

#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/ntddk.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/Sync.h>

#include "drivers/KCDriverProtocol.h"

namespace kernel::test {
namespace {

// Loads the C driver into a fresh host for each test and talks to it through the Win32 file calls,
// checking both the error a request ends with and what is left in its buffers. Requests that
// finish are sent and awaited in one step, while those meant to stay queued are kept in a list so
// that a test can later dequeue, cancel or close them. Several checks wait with a zero timeout, so
// they also require the effect to be complete when the preceding call returns.
constexpr const char* kPath = "\\\\.\\KCDrv0";

// Members are destroyed in reverse order: the host goes while the debug capture and the virtual
// clock still exist.
class CDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_EQ(host.Load("kcdrv", {}, &error), STATUS_SUCCESS) << error;
        device = Open(GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        // Closes the event of each request made by Send, so a test must leave those events open.
        for (auto& pending : pendings)
            CloseHandle(pending.hEvent);
        // A test that closes the device itself sets it to INVALID_HANDLE_VALUE, which keeps the
        // handle from being closed twice here.
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
    }

    static HANDLE Open(DWORD access, DWORD flags = 0)
    {
        return CreateFileA(kPath, access, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    }
    // A request waited for; the Win32 error it ended with (ERROR_SUCCESS when it succeeded).
    DWORD Request(HANDLE handle, DWORD code, const void* input, DWORD inputLength, void* output = nullptr,
        DWORD outputLength = 0, DWORD* returned = nullptr)
    {
        OVERLAPPED overlapped {};
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        BOOL ok = DeviceIoControl(
            handle, code, const_cast<void*>(input), inputLength, output, outputLength, &bytes, &overlapped);
        DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        // A pending request is waited for, so callers see one final error whether the driver
        // completed it at once or later.
        if (error == ERROR_IO_PENDING)
            error = GetOverlappedResult(handle, &overlapped, &bytes, TRUE) ? ERROR_SUCCESS : GetLastError();
        CloseHandle(overlapped.hEvent);
        // The byte count is handed back on failure too, which lets a test check that a failed
        // request returned nothing.
        if (returned != nullptr)
            *returned = bytes;
        return error;
    }
    // Sends `code` overlapped on `handle`; the request's OVERLAPPED, whose call answered `error`.
    OVERLAPPED* Send(HANDLE handle, DWORD code, DWORD* error)
    {
        // The system writes to the OVERLAPPED until the request ends, so its address must hold. A
        // std::list never moves its elements as it grows; a vector could.
        pendings.emplace_back();
        OVERLAPPED* overlapped = &pendings.back();
        overlapped->hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        BOOL ok = DeviceIoControl(handle, code, nullptr, 0, nullptr, 0, nullptr, overlapped);
        *error = ok ? ERROR_SUCCESS : GetLastError();
        return overlapped;
    }
    // Without wait, a request still in the driver gives ERROR_IO_INCOMPLETE, which the tests use
    // to show that it is still queued.
    DWORD Result(HANDLE handle, OVERLAPPED* overlapped, bool wait = false)
    {
        DWORD bytes = 0;
        return GetOverlappedResult(handle, overlapped, &bytes, wait) ? ERROR_SUCCESS : GetLastError();
    }
    // True if the driver found a queued request to complete, false if its queue was empty. The
    // dequeue request itself must succeed either way.
    bool Dequeue()
    {
        ULONG found = 0;
        EXPECT_EQ(Request(device, IOCTL_KCDRV_DEQUEUE, nullptr, 0, &found, sizeof found),
            static_cast<DWORD>(ERROR_SUCCESS));
        return found != 0;
    }

    win32::VirtualClock clock;
    // Takes the clock above, so it has to be declared after it.
    win32::ScopedClock scopedClock { clock };
    DebugCapture debug;
    KernelHost host;
    HANDLE device = INVALID_HANDLE_VALUE;
    std::list<OVERLAPPED> pendings;
};

TEST_F(CDriver, LoadsAndPrintsThroughKdPrintWithItsWideName)
{
    EXPECT_NE(debug.Text().find("kcdrv: loaded \\Device\\KCDrv0"), std::string::npos) << debug.Text();
}

// "\\.\NAME" is "\??\NAME": a device named "\Device\NAME" with no link is out of
// user mode's reach, as is any other spelling of a device's own name.
TEST_F(CDriver, UserModeReachesADeviceOnlyThroughItsSymbolicLink)
{
    for (const char* path :
        { "\\\\.\\KCDrvUnlinked", "\\\\.\\Device\\KCDrv0", "\\\\.\\Device\\KCDrvUnlinked" }) {
        // Clears the thread's last error so that a code left by an earlier call cannot satisfy the
        // check below.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(
            CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE)
            << path;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << path;
    }
}

// Each row gives the output buffer before and after the request, so a driver that writes where it
// should not fails as surely as one that returns wrong bytes.
TEST_F(CDriver, EachTransferMethodCarriesTheBuffersAsDocumented)
{
    struct Case {
        const char* what;
        DWORD code;
        std::vector<UCHAR> input;
        std::vector<UCHAR> output; // the output buffer before the request
        DWORD expected;
        DWORD returned;
        std::vector<UCHAR> after; // the output buffer after it
    };
    // Buffered adds one to each byte, so 1 2 3 4 comes back as 2 3 4 5, and two bytes of room are
    // refused with nothing written. In direct compares the two buffers: 9 8 7 against 9 8 6 is a
    // data error. Out direct counts up from the input byte, 0x10 to 0x14 over five bytes. Neither
    // reports 2 bytes yet leaves the output as it was.
    const Case cases[] = {
        { "buffered", IOCTL_KCDRV_BUFFERED, { 1, 2, 3, 4 }, { 0, 0, 0, 0 }, ERROR_SUCCESS, 4,
            { 2, 3, 4, 5 } },
        { "buffered, output short", IOCTL_KCDRV_BUFFERED, { 1, 2, 3, 4 }, { 0, 0 },
            RtlNtStatusToDosError(STATUS_BUFFER_TOO_SMALL), 0, { 0, 0 } },
        { "in direct, same bytes", IOCTL_KCDRV_IN_DIRECT, { 9, 8, 7 }, { 9, 8, 7 }, ERROR_SUCCESS, 3,
            { 9, 8, 7 } },
        { "in direct, other bytes", IOCTL_KCDRV_IN_DIRECT, { 9, 8, 7 }, { 9, 8, 6 },
            RtlNtStatusToDosError(STATUS_DATA_ERROR), 0, { 9, 8, 6 } },
        { "out direct", IOCTL_KCDRV_OUT_DIRECT, { 0x10 }, { 0, 0, 0, 0, 0 }, ERROR_SUCCESS, 5,
            { 0x10, 0x11, 0x12, 0x13, 0x14 } },
        { "neither", IOCTL_KCDRV_NEITHER, { 1, 2, 3 }, { 7, 7 }, ERROR_SUCCESS, 2, { 7, 7 } },
    };
    for (const Case& c : cases) {
        std::vector<UCHAR> output = c.output;
        // Starts at a count that no row expects, so it must be overwritten for the check to pass.
        DWORD returned = 99;
        EXPECT_EQ(Request(device, c.code, c.input.data(), static_cast<DWORD>(c.input.size()), output.data(),
                      static_cast<DWORD>(output.size()), &returned),
            c.expected)
            << c.what;
        EXPECT_EQ(returned, c.returned) << c.what;
        // Compares the whole buffer, which also proves that a failed request left it alone.
        EXPECT_EQ(output, c.after) << c.what;
    }
}

TEST_F(CDriver, ABadUserBufferIsRefusedBeforeTheDriverTouchesIt)
{
    void* area = mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    auto* good = static_cast<UCHAR*>(area);
    UCHAR* unmapped = good + 4096;
    // The second page stays reserved but allows no access, so any touch of it faults, while the
    // first page remains usable right beside it.
    ASSERT_EQ(mprotect(unmapped, 4096, PROT_NONE), 0);
    struct Case {
        const char* what;
        DWORD code;
        void* input;
        void* output;
        DWORD expected;
    };
    // Neither passes the addresses untouched: the driver, which never dereferences
    // them, succeeds.
    const Case cases[] = {
        { "buffered input", IOCTL_KCDRV_BUFFERED, unmapped, good, ERROR_NOACCESS },
        { "buffered output", IOCTL_KCDRV_BUFFERED, good, unmapped, ERROR_NOACCESS },
        { "in direct output", IOCTL_KCDRV_IN_DIRECT, good, unmapped, ERROR_NOACCESS },
        { "out direct output", IOCTL_KCDRV_OUT_DIRECT, good, unmapped, ERROR_NOACCESS },
        { "neither", IOCTL_KCDRV_NEITHER, unmapped, unmapped, ERROR_SUCCESS },
    };
    // Both lengths are 8, so a bad buffer lies wholly inside the protected page and a good one
    // wholly inside the first.
    for (const Case& c : cases)
        EXPECT_EQ(Request(device, c.code, c.input, 8, c.output, 8), c.expected) << c.what;
    munmap(area, 2 * 4096);
}

// The rights a code needs are checked against the handle before the buffers or the
// driver: the refusal wins over a bad buffer and over the driver's own answer.
TEST_F(CDriver, ACodeNeedingARightTheHandleLacksIsRefused)
{
    HANDLE reader = Open(GENERIC_READ);
    HANDLE writer = Open(GENERIC_WRITE);
    // Asks for the two specific data rights instead of the generic ones; the table expects them to
    // be enough for a code that needs both read and write access.
    HANDLE dataRights = Open(FILE_READ_DATA | FILE_WRITE_DATA);
    HANDLE noRights = Open(0);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    ASSERT_NE(dataRights, INVALID_HANDLE_VALUE);
    ASSERT_NE(noRights, INVALID_HANDLE_VALUE);
    const DWORD denied = RtlNtStatusToDosError(STATUS_ACCESS_DENIED);
    // Pins the mapped code to its Win32 value, so the table cannot pass on a wrong status
    // conversion.
    ASSERT_EQ(denied, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    struct Case {
        const char* what;
        HANDLE handle;
        DWORD code;
        DWORD expected;
    };
    // In direct with other bytes: the driver, reached, answers a data error.
    const Case cases[] = {
        { "read handle, any access", reader, IOCTL_KCDRV_BUFFERED, ERROR_SUCCESS },
        { "read handle, read access", reader, IOCTL_KCDRV_OUT_DIRECT, ERROR_SUCCESS },
        { "read handle, write access", reader, IOCTL_KCDRV_IN_DIRECT, denied },
        { "read handle, both", reader, IOCTL_KCDRV_SHARE_EVENT, denied },
        { "write handle, any access", writer, IOCTL_KCDRV_BUFFERED, ERROR_SUCCESS },
        { "write handle, read access", writer, IOCTL_KCDRV_OUT_DIRECT, denied },
        { "write handle, write access", writer, IOCTL_KCDRV_IN_DIRECT,
            RtlNtStatusToDosError(STATUS_DATA_ERROR) },
        { "write handle, both", writer, IOCTL_KCDRV_SHARE_EVENT, denied },
        { "data rights, both", dataRights, IOCTL_KCDRV_SHARE_EVENT, ERROR_SUCCESS },
        { "no rights, any access", noRights, IOCTL_KCDRV_BUFFERED, ERROR_SUCCESS },
        { "no rights, read access", noRights, IOCTL_KCDRV_OUT_DIRECT, denied },
        { "no rights, write access", noRights, IOCTL_KCDRV_IN_DIRECT, denied },
    };
    for (const Case& c : cases) {
        KcDrvEvent input {}; // a null event: shares nothing
        // Only the first byte is 0xFF and the rest are zero. The input is all zero, so an in
        // direct request that reaches the driver finds a difference and ends with a data error,
        // which cannot be mistaken for a refusal.
        UCHAR output[sizeof input] = { 0xFF };
        EXPECT_EQ(Request(c.handle, c.code, &input, sizeof input, output, sizeof output), c.expected)
            << c.what;
        // A bad output buffer does not change the answer of a refused request.
        if (c.expected == denied) {
            // Address 16 is not a usable buffer: if a direct code's pages were probed before the
            // rights, the answer would be ERROR_NOACCESS.
            EXPECT_EQ(Request(c.handle, c.code, &input, sizeof input, reinterpret_cast<void*>(16), 8), denied)
                << c.what;
        }
    }
    for (HANDLE handle : { reader, writer, dataRights, noRights })
        CloseHandle(handle);
}

TEST_F(CDriver, QueuedRequestsSetTheSharedEventAndEndDequeuedCancelledOrClosed)
{
    // An auto-reset event: each successful wait clears it, so the wait after the second request
    // proves that the driver set it again.
    HANDLE shared = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    KcDrvEvent share { shared };
    ASSERT_EQ(
        Request(device, IOCTL_KCDRV_SHARE_EVENT, &share, sizeof share), static_cast<DWORD>(ERROR_SUCCESS));
    DWORD error = 0;
    OVERLAPPED* first = Send(device, IOCTL_KCDRV_QUEUE, &error);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_IO_PENDING));
    // A zero timeout does not wait, so the event must already be set when the queueing call
    // returns.
    EXPECT_EQ(WaitForSingleObject(shared, 0), WAIT_OBJECT_0);
    OVERLAPPED* second = Send(device, IOCTL_KCDRV_QUEUE, &error);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(WaitForSingleObject(shared, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(Dequeue());
    // Requests leave in the order they came: one dequeue completes the first and leaves the second
    // pending.
    EXPECT_EQ(Result(device, first), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Result(device, second), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    // Names one OVERLAPPED, so only that request is cancelled, not everything on the handle.
    ASSERT_TRUE(CancelIoEx(device, second));
    EXPECT_EQ(Result(device, second, true), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    // The cancelled request must have left the driver's queue as well, or this would find it.
    EXPECT_FALSE(Dequeue());

    // The driver keeps its own reference: the user's handle may go first.
    CloseHandle(shared);
    // Queueing makes the driver set the shared event again, now with the user's handle already
    // closed.
    OVERLAPPED* third = Send(device, IOCTL_KCDRV_QUEUE, &error);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_IO_PENDING));
    HANDLE thirdEvent = third->hEvent;
    CloseHandle(device);
    device = INVALID_HANDLE_VALUE;
    // The device handle is gone, so GetOverlappedResult cannot be asked; the request's own event
    // and the status in Internal tell how it ended.
    EXPECT_EQ(WaitForSingleObject(thirdEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(static_cast<NTSTATUS>(third->Internal), STATUS_CANCELLED);
}

// The handle passed is valid and open, but refers to a file on the device and not to an event, so
// the driver's lookup has to check the object's type and not just that the handle exists.
TEST_F(CDriver, AnEventHandleOfTheWrongKindIsRefused)
{
    HANDLE other = Open(GENERIC_READ);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    KcDrvEvent share { other };
    EXPECT_EQ(Request(device, IOCTL_KCDRV_SHARE_EVENT, &share, sizeof share),
        static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(other);
}

// Follows one unload through its stages: deferred while two handles are open, still deferred with
// one, and finished by the last close. A request queued beforehand must stay pending until its own
// handle closes.
TEST_F(CDriver, UnloadWithHandlesOpenWaitsForTheLastCloseAndLosesNoRequest)
{
    HANDLE second = Open(GENERIC_READ);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    DWORD error = 0;
    OVERLAPPED* queued = Send(device, IOCTL_KCDRV_QUEUE, &error);
    ASSERT_EQ(error, static_cast<DWORD>(ERROR_IO_PENDING));

    EXPECT_EQ(host.Unload("kcdrv"), STATUS_PENDING);
    // Asking again while the unload is deferred gives the same answer and does not hurry it.
    EXPECT_EQ(host.Unload("kcdrv"), STATUS_PENDING);
    EXPECT_TRUE(host.IsLoaded("kcdrv"));
    EXPECT_FALSE(debug.Contains("kcdrv: unloaded"));
    // New opens are refused; the handles open still reach the driver.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(Open(GENERIC_READ), INVALID_HANDLE_VALUE);
    // Delete pending tells a driver on its way out from one that is gone, for which the same open
    // gives ERROR_FILE_NOT_FOUND further down.
    EXPECT_EQ(GetLastError(), RtlNtStatusToDosError(STATUS_DELETE_PENDING));
    UCHAR data[2] = { 1, 2 };
    EXPECT_EQ(Request(second, IOCTL_KCDRV_BUFFERED, data, 2, data, 2), static_cast<DWORD>(ERROR_SUCCESS));
    // The driver added one to the 2, so the request was really served and not merely accepted.
    EXPECT_EQ(data[1], 3);
    // Neither the deferred unload nor the traffic on the other handle has ended the queued
    // request.
    EXPECT_EQ(Result(device, queued), static_cast<DWORD>(ERROR_IO_INCOMPLETE));

    CloseHandle(second);
    EXPECT_TRUE(host.IsLoaded("kcdrv"));
    // The last close cancels the queued request, then the unload goes on.
    HANDLE queuedEvent = queued->hEvent;
    // The cancel and the unload both happen inside this call, so the checks after it need no
    // waiting.
    CloseHandle(device);
    device = INVALID_HANDLE_VALUE;
    EXPECT_EQ(WaitForSingleObject(queuedEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(static_cast<NTSTATUS>(queued->Internal), STATUS_CANCELLED);
    EXPECT_TRUE(debug.Contains("kcdrv: unloaded"));
    EXPECT_FALSE(host.IsLoaded("kcdrv"));
    EXPECT_EQ(Open(GENERIC_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Loaded again, it serves new handles.
    std::string why;
    ASSERT_EQ(host.Load("kcdrv", {}, &why), STATUS_SUCCESS) << why;
    // Kept in the fixture's member so that TearDown closes it.
    device = Open(GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    EXPECT_NE(device, INVALID_HANDLE_VALUE);
}

} // namespace
} // namespace kernel::test
