// The I/O manager as user mode and drivers meet it: buffering per transfer method,
// pending and cancelled requests, StartIo, cleanup and close, a filter stack.
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <kernel/Verifier.h>
#include <win32/Sync.h>

#include "KernelTestFixture.h"
#include "drivers/TestDriverProtocol.h"

namespace kernel::test {
namespace {

// One row of the ioctl table, holding a request and the exact result it must give. With four or
// more input bytes the reply is cut to the output length: a request for 100 bytes into 64 returns
// 64. With no input the driver fills the whole output, so in=0 and out=6 returns 6. A new row has
// to follow this, because the test body compares the byte count, the bytes and the driver's log
// line exactly.
struct MethodCase {
    const char* name;
    DWORD code;
    DWORD inputLength; // the first ULONG of the input asks for that many reply bytes
    DWORD reply;
    DWORD outputLength;
    DWORD expectedReturned;
    const char* expectedView; // what the driver saw
};

// Joins the driver fixture to the table. gtest builds a fresh fixture for each row, which is why
// the test body can expect exactly one echo line in the log.
class MethodTable : public DriverTest, public ::testing::WithParamInterface<MethodCase> { };

// Sends one ioctl per row and checks it from both ends: what reached the caller's memory, and the
// line the driver logged about the buffers it was handed.
TEST_P(MethodTable, DriverSeesTheMethodsBuffersAndUserGetsOnlyTheAnsweredBytes)
{
    const MethodCase& c = GetParam();
    HANDLE device = Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    std::vector<unsigned char> input(c.inputLength, 0x33);
    // The guard keeps the copy inside the vector, since rows with an input length of 0 have no
    // room for the four-byte count.
    if (c.inputLength >= 4)
        std::memcpy(input.data(), &c.reply, 4);
    // Eight guard bytes follow the length given to the call. A write past the end of the output
    // shows up as a changed 0x11, and so does a copy-back of bytes the driver did not answer.
    std::vector<unsigned char> output(c.outputLength + 8, 0x11);
    DWORD returned = 12345;
    OVERLAPPED overlapped {};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Because of the guard bytes output.data() is not null even for a length of 0, so the null
    // pointer is chosen explicitly. The echo completes inside the call, hence TRUE and a valid
    // count without a wait.
    BOOL ok = DeviceIoControl(device, c.code, c.inputLength ? input.data() : nullptr, c.inputLength,
        c.outputLength ? output.data() : nullptr, c.outputLength, &returned, &overlapped);
    ASSERT_TRUE(ok) << GetLastError();
    EXPECT_EQ(returned, c.expectedReturned);
    for (DWORD i = 0; i < output.size(); ++i) {
        // For BufferedInOut, with 5 bytes returned of 16, indexes 0 to 4 must read 0xA0 to 0xA4
        // and indexes 5 to 23 must still be 0x11. The cast lets the pattern wrap in long replies:
        // index 96 gives 0x100, which is stored as 0.
        unsigned char expected = i < c.expectedReturned ? static_cast<unsigned char>(0xA0 + i) : 0x11;
        ASSERT_EQ(output[i], expected) << "byte " << i;
    }
    auto views = LinesStarting("echo ");
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0], c.expectedView);
    CloseHandle(overlapped.hEvent);
    CloseHandle(device);
}

// Buffered: one system buffer of max(in, out), the part past the input poisoned
// (tail), never copied back. Direct: input buffered, output in an MDL (none for
// length 0). Neither: the caller's own pointers.
INSTANTIATE_TEST_SUITE_P(Lengths, MethodTable,
    ::testing::Values(MethodCase { "BufferedInOut", IOCTL_KTEST_ECHO_BUFFERED, 8, 5, 16, 5,
                          "echo method=0 in=8 out=16 sys=1 mdl=0 t3=0 user=0 tail=231" },
        MethodCase { "BufferedInputLonger", IOCTL_KTEST_ECHO_BUFFERED, 32, 4, 8, 4,
            "echo method=0 in=32 out=8 sys=1 mdl=0 t3=0 user=0 tail=-1" },
        MethodCase { "BufferedNoInput", IOCTL_KTEST_ECHO_BUFFERED, 0, 0, 6, 6,
            "echo method=0 in=0 out=6 sys=1 mdl=0 t3=0 user=0 tail=231" },
        MethodCase { "BufferedNothing", IOCTL_KTEST_ECHO_BUFFERED, 0, 0, 0, 0,
            "echo method=0 in=0 out=0 sys=0 mdl=0 t3=0 user=0 tail=-1" },
        MethodCase { "OutDirect", IOCTL_KTEST_ECHO_OUT_DIRECT, 4, 100, 64, 64,
            "echo method=2 in=4 out=64 sys=1 mdl=1 t3=0 user=0 tail=-1" },
        MethodCase { "OutDirectNoOutput", IOCTL_KTEST_ECHO_OUT_DIRECT, 4, 3, 0, 0,
            "echo method=2 in=4 out=0 sys=1 mdl=0 t3=0 user=0 tail=-1" },
        MethodCase { "OutDirectAcrossPages", IOCTL_KTEST_ECHO_OUT_DIRECT, 0, 0, 9000, 9000,
            "echo method=2 in=0 out=9000 sys=0 mdl=1 t3=0 user=0 tail=-1" },
        MethodCase { "InDirect", IOCTL_KTEST_ECHO_IN_DIRECT, 4, 0, 16, 0,
            "echo method=1 in=4 out=16 sys=1 mdl=1 t3=0 user=0 tail=-1" },
        MethodCase { "Neither", IOCTL_KTEST_ECHO_NEITHER, 4, 7, 20, 7,
            "echo method=3 in=4 out=20 sys=0 mdl=0 t3=1 user=1 tail=-1" }),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return info.param.name; });

using IoManager = DriverTest;

TEST_F(IoManager, UnknownDeviceAndClosedHandleFailWithTheirErrors)
{
    EXPECT_EQ(Open("\\\\.\\NoSuchDevice"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE device = Open("\\\\.\\ktest0"); // names are case-insensitive
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // The variable keeps the old value after the close. No handle is opened before the next call,
    // so that value cannot have been given out again and the lookup has to fail.
    ASSERT_TRUE(CloseHandle(device));
    DWORD returned;
    EXPECT_FALSE(
        DeviceIoControl(device, IOCTL_KTEST_ECHO_BUFFERED, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(IoManager, BadUserBufferFailsBeforeTheDriver)
{
    HANDLE device = Open();
    // PROT_NONE leaves the page mapped but neither readable nor writable, so the pointer is not
    // null and looks plausible until its access is checked.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    DWORD returned;
    EXPECT_FALSE(
        DeviceIoControl(device, IOCTL_KTEST_ECHO_BUFFERED, nullptr, 0, page, 16, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    EXPECT_FALSE(
        DeviceIoControl(device, IOCTL_KTEST_ECHO_OUT_DIRECT, nullptr, 0, page, 16, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    // The buffered and the direct request must both be refused while their buffers are prepared.
    // An echo line here would mean that a dispatch routine ran with a buffer the caller cannot
    // use.
    EXPECT_TRUE(LinesStarting("echo").empty());
    munmap(page, 4096);
    CloseHandle(device);
}

// Follows one overlapped request through its states. Nothing runs the queued DPC until Pump is
// called, so the state in between can be examined without a race.
TEST_F(IoManager, PendingRequestCompletedByADpcFinishesTheOverlappedCall)
{
    HANDLE device = Open();
    OVERLAPPED overlapped {};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    unsigned char output[24] = {};
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(
        device, IOCTL_KTEST_PEND_DPC, nullptr, 0, output, sizeof output, &returned, &overlapped));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // FALSE asks for the state without waiting. Together with the zero-timeout wait below it shows
    // that neither the result nor the event is ready before the DPC has run.
    EXPECT_FALSE(GetOverlappedResult(device, &overlapped, &returned, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    EXPECT_GE(Pump(), 1u); // the DPC
    // The event was created as manual-reset, so this successful wait leaves it signalled.
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    ASSERT_TRUE(GetOverlappedResult(device, &overlapped, &returned, FALSE));
    EXPECT_EQ(returned, sizeof output);
    for (unsigned char byte : output)
        EXPECT_EQ(byte, 0x5A);
    CloseHandle(overlapped.hEvent);
    CloseHandle(device);
}

TEST_F(IoManager, SynchronousCallerPumpsUntilTheDpcCompletesItsRequest)
{
    // Flags of 0, without FILE_FLAG_OVERLAPPED, make this a synchronous file. The test does not
    // call Pump, so the DPC that ends the request has to be run from inside the waiting
    // DeviceIoControl.
    HANDLE device = CreateFileA("\\\\.\\KTest0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    unsigned char output[8] = {};
    DWORD returned = 0;
    ASSERT_TRUE(
        DeviceIoControl(device, IOCTL_KTEST_PEND_DPC, nullptr, 0, output, sizeof output, &returned, nullptr));
    EXPECT_EQ(returned, sizeof output);
    EXPECT_EQ(output[7], 0x5A);
    CloseHandle(device);
}

// A synchronous request nothing can end is reported as a deadlock and its wait given
// up: the call fails, and the request stays the driver's until the driver completes it
// (a request freed at the report would be written by that completion), which copies
// nothing back to the caller that left; the file closes after it.
TEST_F(IoManager, ASynchronousRequestWhoseWaitIsGivenUpFailsAndEndsAtItsCompletion)
{
    // Has to exist before the request is sent, since the deadlock is reported during that call.
    FaultRecorder recorder;
    HANDLE device
        = CreateFileA("\\\\.\\KTest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // StartIo keeps it current until the next IOCTL_KTEST_STARTIO_NEXT.
    ULONG tag = 7;
    // The 0x11 fill and the count of 99 are marks. The abandoned call must set the count to 0, and
    // the later completion must leave the buffer alone.
    unsigned char output[8];
    std::memset(output, 0x11, sizeof output);
    DWORD returned = 99;
    // Clears the thread's last error so that the check after the call cannot be met by a value
    // left over from earlier.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(DeviceIoControl(
        device, IOCTL_KTEST_STARTIO, &tag, sizeof tag, output, sizeof output, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_POSSIBLE_DEADLOCK));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(recorder.Count(rule::kDeadlock), 1u);
    EXPECT_FALSE(debug.Contains("finish 7\n"));

    // Ends request 7, which is still current in StartIo although its caller has left. This must
    // come before CloseHandle, because an unfinished request holds the file and would delay the
    // close line expected below.
    ASSERT_TRUE(
        DeviceIoControl(device, IOCTL_KTEST_STARTIO_NEXT, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_TRUE(debug.Contains("finish 7\n"));
    EXPECT_EQ(output[0], 0x11);
    CloseHandle(device);
    EXPECT_TRUE(debug.Contains("close\n"));
    // The single fault is the deadlock counted above, so the late completion added no report of
    // its own.
    EXPECT_EQ(recorder.Faults().size(), 1u);
}

// A request given up and never completed is the driver's fault, reported when the
// driver goes (here at the host's end, which unloads it regardless of the file the
// request holds open).
TEST(IoManagerUnload, ARequestNeverCompletedIsReportedAtTheDriversUnload)
{
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    DebugCapture debug;
    FaultRecorder recorder;
    // Held by pointer so that reset() can run the host's destructor before the faults are
    // examined.
    auto host = std::make_unique<KernelHost>();
    std::string error;
    ASSERT_EQ(host->Load("ktestdrv", {}, &error), STATUS_SUCCESS) << error;
    HANDLE device
        = CreateFileA("\\\\.\\KTest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    ULONG tag = 9;
    DWORD returned = 0;
    EXPECT_FALSE(
        DeviceIoControl(device, IOCTL_KTEST_STARTIO, &tag, sizeof tag, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_POSSIBLE_DEADLOCK));
    CloseHandle(device);
    EXPECT_FALSE(debug.Contains("close\n")); // the request still holds the file
    // The open file makes the unload answer STATUS_PENDING, and the driver stays. It is therefore
    // too early for the report, which the next line confirms.
    EXPECT_EQ(host->Unload("ktestdrv"), STATUS_PENDING);
    EXPECT_FALSE(recorder.Saw(rule::kLeftAtUnload));
    host.reset();
    bool reported = false;
    // Searches the records instead of expecting a single one, since giving up the wait above is
    // itself reported as a fault.
    for (const FaultRecord& fault : recorder.Faults())
        reported = reported
            || (fault.rule == rule::kLeftAtUnload
                && fault.detail.find("1 user request(s) never completed") != std::string::npos);
    EXPECT_TRUE(reported);
}

// A reference to a device (IoGetAttachedDeviceReference, ObReferenceObject) keeps it in
// memory past IoDeleteDevice; ObDereferenceObject gives it back, and the last one frees it.
TEST_F(IoManager, ADeletedDeviceGoesWithItsLastObjectReference)
{
    // A baseline is needed because other device objects, such as the one the driver itself
    // created, may already be counted.
    const size_t before = KernelHost::DeviceObjectsInMemory();
    PDEVICE_OBJECT device = nullptr;
    ASSERT_EQ(IoCreateDevice(host.Driver("ktestdrv"), 8, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
        STATUS_SUCCESS);
    // Nothing is attached above the new device, so the call returns the device itself, with one
    // reference added. ObReferenceObject then adds a second, which is why two dereferences are
    // needed after the delete.
    EXPECT_EQ(IoGetAttachedDeviceReference(device), device);
    ObReferenceObject(device);
    IoDeleteDevice(device);
    EXPECT_EQ(KernelHost::DeviceObjectsInMemory(), before + 1);
    ObDereferenceObject(device);
    EXPECT_EQ(KernelHost::DeviceObjectsInMemory(), before + 1);
    ObDereferenceObject(device);
    EXPECT_EQ(KernelHost::DeviceObjectsInMemory(), before);
}

TEST_F(IoManager, CancelIoEndsAPendingRequestWithOperationAborted)
{
    HANDLE device = Open();
    OVERLAPPED overlapped {};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD returned = 0;
    EXPECT_FALSE(
        DeviceIoControl(device, IOCTL_KTEST_PEND_CANCELABLE, nullptr, 0, nullptr, 0, &returned, &overlapped));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // Gives queued work the chance to run. The timeout that follows shows that the request is
    // waiting for a cancel and not for a DPC.
    Pump();
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(CancelIo(device));
    // TRUE permits a wait, but CancelIo has already run the driver's cancel routine, so the result
    // is there to be collected as aborted.
    EXPECT_FALSE(GetOverlappedResult(device, &overlapped, &returned, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_TRUE(debug.Contains("cancel pending\n"));
    // Nothing left to cancel.
    EXPECT_FALSE(CancelIoEx(device, &overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    CloseHandle(overlapped.hEvent);
    CloseHandle(device);
}

TEST_F(IoManager, AStartIoRequestWithoutItsTagIsRefusedBeforeItIsQueued)
{
    HANDLE device = Open();
    DWORD returned;
    USHORT shortTag = 1;
    // Tries lengths 0 and 2, both short of the four-byte ULONG tag. The second one matters because
    // a mere test for empty input would let it through.
    for (DWORD length : { DWORD { 0 }, DWORD { sizeof shortTag } }) {
        EXPECT_FALSE(DeviceIoControl(device, IOCTL_KTEST_STARTIO, length ? &shortTag : nullptr, length,
            nullptr, 0, &returned, nullptr))
            << length;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << length;
    }
    EXPECT_TRUE(LinesStarting("startio").empty());
    CloseHandle(device);
}

// Tag 1 becomes the current request, while 2 and 3 wait in the device queue. Cancelling 2 must
// take it out of the queue, so that finishing 1 starts 3 directly.
TEST_F(IoManager, StartIoSkipsACancelledQueuedRequest)
{
    HANDLE device = Open();
    OVERLAPPED overlapped[3] = {};
    for (ULONG tag = 1; tag <= 3; ++tag) {
        overlapped[tag - 1].hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD returned;
        EXPECT_FALSE(DeviceIoControl(
            device, IOCTL_KTEST_STARTIO, &tag, sizeof tag, nullptr, 0, &returned, &overlapped[tag - 1]));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    EXPECT_EQ(LinesStarting("startio"), std::vector<std::string> { "startio 1" });
    ASSERT_TRUE(CancelIoEx(device, &overlapped[1])); // the head of the queue
    DWORD returned;
    // Completes tag 1 and asks for the next packet. The log must go from startio 1 to startio 3,
    // with no line for 2 in between.
    ASSERT_TRUE(
        DeviceIoControl(device, IOCTL_KTEST_STARTIO_NEXT, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(LinesStarting("startio"), (std::vector<std::string> { "startio 1", "startio 3" }));
    EXPECT_TRUE(debug.Contains("cancel queued 2\n"));
    EXPECT_TRUE(GetOverlappedResult(device, &overlapped[0], &returned, FALSE));
    EXPECT_FALSE(GetOverlappedResult(device, &overlapped[1], &returned, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    // Tag 3 is now current and needs its own NEXT to complete. Without it the request would still
    // be pending when its event and the device are closed.
    ASSERT_TRUE(
        DeviceIoControl(device, IOCTL_KTEST_STARTIO_NEXT, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_TRUE(GetOverlappedResult(device, &overlapped[2], &returned, FALSE));
    for (OVERLAPPED& o : overlapped)
        CloseHandle(o.hEvent);
    CloseHandle(device);
}

TEST_F(IoManager, LastCloseSendsCleanupNowAndCloseAfterTheLastRequest)
{
    HANDLE device = Open();
    OVERLAPPED overlapped {};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    unsigned char output[4];
    DWORD returned;
    EXPECT_FALSE(DeviceIoControl(
        device, IOCTL_KTEST_PEND_DPC, nullptr, 0, output, sizeof output, &returned, &overlapped));
    HANDLE second;
    // The duplicate refers to the same file object and no second open takes place. Cleanup
    // therefore waits for both handles to be closed.
    ASSERT_TRUE(DuplicateHandle(
        GetCurrentProcess(), device, GetCurrentProcess(), &second, 0, FALSE, DUPLICATE_SAME_ACCESS));
    CloseHandle(device);
    EXPECT_FALSE(debug.Contains("cleanup")); // another handle still open
    CloseHandle(second);
    EXPECT_TRUE(debug.Contains("cleanup\n"));
    EXPECT_FALSE(debug.Contains("close\n")); // an IRP still holds the file
    Pump();
    std::vector<std::string> order;
    // Picks the three events of interest out of the log so that their relative order can be
    // compared. The DPC line is matched by its prefix, yet the comparison below still demands the
    // full text with the length of 4.
    for (const std::string& line : debug.Lines())
        if (line == "cleanup" || line.rfind("dpc completes", 0) == 0 || line == "close")
            order.push_back(line);
    EXPECT_EQ(order, (std::vector<std::string> { "cleanup", "dpc completes 4", "close" }));
    // The request finishes normally and signals its event even though both handles to the file
    // were closed before its DPC ran.
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(overlapped.hEvent);
}

TEST_F(IoManager, ReadsOfADirectIoDeviceLandInTheCallersBuffer)
{
    HANDLE device = CreateFileA("\\\\.\\KTest0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // 5000 bytes is more than one 4096-byte page, so the transfer has to cross a page boundary.
    // The 0xFF fill cannot pass for the value expected at index 4097, which is 4097 & 0xFF = 1.
    std::vector<unsigned char> buffer(5000, 0xFF);
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(device, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr));
    EXPECT_EQ(read, buffer.size());
    EXPECT_EQ(buffer[4097], static_cast<unsigned char>(4097 & 0xFF));
    EXPECT_TRUE(debug.Contains("read length=5000 mdl=1\n"));
    CloseHandle(device);
}

// Reads need the read right and writes the write right of the handle, checked before the
// buffer or the driver: a refused request leaves no trace in the driver.
TEST_F(IoManager, ReadsAndWritesNeedTheHandlesRights)
{
    struct Case {
        const char* what;
        DWORD access;
        bool read;
        bool write;
    };
    const Case cases[] = {
        { "read only", GENERIC_READ, true, false },
        { "write only", GENERIC_WRITE, false, true },
        { "data rights", FILE_READ_DATA | FILE_WRITE_DATA, true, true },
        { "no rights", 0, false, false },
        // No descriptor: the device grants every caller everything.
        { "maximum allowed", MAXIMUM_ALLOWED, true, true },
    };
    for (const Case& c : cases) {
        HANDLE device = CreateFileA("\\\\.\\KTest0", c.access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << c.what;
        // The capture is shared by the rows. Without clearing it, a read or write line from an
        // earlier row would satisfy or spoil the checks at the end of this one.
        debug.Clear();
        unsigned char byte = 0;
        // A nonzero start value proves that a refused read sets the count to 0 and does not merely
        // leave it untouched.
        DWORD done = 7;
        EXPECT_EQ(ReadFile(device, &byte, 1, &done, nullptr), c.read ? TRUE : FALSE) << c.what;
        if (!c.read) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
            EXPECT_EQ(done, 0u) << c.what;
        }
        EXPECT_EQ(WriteFile(device, &byte, 1, &done, nullptr), c.write ? TRUE : FALSE) << c.what;
        if (!c.write) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
        }
        EXPECT_EQ(debug.Contains("read length"), c.read) << c.what;
        EXPECT_EQ(debug.Contains("write length"), c.write) << c.what;
        CloseHandle(device);
    }
}

TEST_F(IoManager, FilterCompletionRoutineSeesTheResultBottomUpAndPendingReturned)
{
    // The filter is loaded after the fixture's driver and before the open, so both requests below
    // pass through it on their way down and its completion routine sees them on the way back.
    std::string error;
    ASSERT_EQ(host.Load("ktestfilter", {}, &error), STATUS_SUCCESS) << error;
    HANDLE device = Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    ULONG reply = 3;
    unsigned char output[8];
    DWORD returned;
    OVERLAPPED overlapped {};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The echo is completed within the dispatch call, so the routine must log pending=0. The
    // information value of 3 is the reply length asked for.
    ASSERT_TRUE(DeviceIoControl(device, IOCTL_KTEST_ECHO_BUFFERED, &reply, sizeof reply, output,
        sizeof output, &returned, &overlapped));
    EXPECT_EQ(returned, 3u);
    EXPECT_EQ(LinesStarting("filter-complete"),
        std::vector<std::string> { "filter-complete self=1 pending=0 status=0x0 info=3" });
    // Drops the first completion line so that the next comparison sees the second request alone.
    debug.Clear();
    // This time the lower driver returns pending and a DPC completes the request. The routine
    // therefore runs during Pump, with pending=1 and the full 8 bytes of output as its information
    // value.
    EXPECT_FALSE(DeviceIoControl(
        device, IOCTL_KTEST_PEND_DPC, nullptr, 0, output, sizeof output, &returned, &overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    Pump();
    EXPECT_EQ(LinesStarting("filter-complete"),
        std::vector<std::string> { "filter-complete self=1 pending=1 status=0x0 info=8" });
    EXPECT_TRUE(GetOverlappedResult(device, &overlapped, &returned, FALSE));
    EXPECT_EQ(returned, 8u);
    CloseHandle(overlapped.hEvent);
    CloseHandle(device);
    // Comes after the handle is closed, because an open file can hold an unload back, and here it
    // must succeed at once.
    EXPECT_EQ(host.Unload("ktestfilter"), STATUS_SUCCESS);
}

TEST_F(IoManager, DriverEntryGetsItsServicesKey)
{
    EXPECT_TRUE(debug.Contains("entry \\Registry\\Machine\\System\\CurrentControlSet\\Services\\ktestdrv\n"));
}

// A call the layer answers only in part says so on stderr rather than pass for done.
TEST_F(IoManager, CallsAnsweredOnlyInPartSayTheyAreNotImplemented)
{
    // A blank device with an initialized, empty queue is enough: IoStartNextPacketByKey finds no
    // packet, so no StartIo routine is needed.
    DEVICE_OBJECT idle {};
    KeInitializeDeviceQueue(&idle.DeviceQueue);
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\KTest0");
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT found = nullptr;
    const struct {
        const char* call;
        std::function<void()> run;
    } cases[] = {
        { "IoStartNextPacketByKey", [&] { IoStartNextPacketByKey(&idle, FALSE, 7); } },
        { "IoGetDeviceObjectPointer",
            [&] {
                EXPECT_EQ(IoGetDeviceObjectPointer(&name, FILE_READ_DATA, &file, &found), STATUS_SUCCESS);
            } },
        { "KeSetPriorityThread", [] { KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY); } },
    };
    // Captures stderr separately for each call, so one call's message cannot stand in for
    // another's. The message must begin with "kernel: " and the call's name, which is what rfind
    // at position 0 returning 0 checks.
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        c.run();
        std::string text = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(text.rfind(std::string("kernel: ") + c.call, 0), 0u) << text;
        EXPECT_NE(text.find(" is not implemented\n"), std::string::npos) << text;
    }
    // The lookup does deliver the device although it reports itself as partial. With no file
    // object returned, the test has no reference on one to give back.
    EXPECT_NE(found, nullptr);
    EXPECT_EQ(file, nullptr); // none is opened
}

TEST(KernelHostLoad, MissingModuleOrEntryPointFailsWithTheReason)
{
    // Builds a host of its own. The failed load must name the shared library it looked for and
    // must not leave the module listed as loaded.
    KernelHost host;
    std::string error;
    EXPECT_EQ(host.Load("no_such_driver_module", {}, &error), STATUS_DLL_NOT_FOUND);
    EXPECT_NE(error.find("libno_such_driver_module.so"), std::string::npos) << error;
    EXPECT_FALSE(host.IsLoaded("no_such_driver_module"));
}

// What IoCancelIrp hands a cancel routine, by where the IRP stands: sent to a driver
// (that location's device), not yet sent by its owner (no device), past its last
// location (refused, the routine not called).
struct CancelSeen {
    int calls = 0;
    PDEVICE_OBJECT device = nullptr;
    BOOLEAN cancel = FALSE;
};
// A cancel routine is a plain function without a context argument, so it hands its findings to the
// test through this global. It has to be reset before each case, or the call counts would add up.
CancelSeen g_cancelSeen;

// IoCancelIrp calls this with the cancel spin lock held, and the routine has to release it. It
// copies what it needs from the IRP first, while the lock still protects it.
VOID RecordCancel(PDEVICE_OBJECT device, PIRP irp)
{
    ++g_cancelSeen.calls;
    g_cancelSeen.device = device;
    g_cancelSeen.cancel = irp->Cancel;
    // CancelIrql is the level IoCancelIrp saved when it took the lock. Releasing with it brings
    // the thread back to PASSIVE_LEVEL, which the test checks after each cancel.
    IoReleaseCancelSpinLock(irp->CancelIrql);
}

TEST(IrpCancel, TheRoutineGetsTheCurrentLocationsDeviceOrNoneBeforeTheIrpIsSent)
{
    // The positions are reached by moving the IRP's stack location by hand. With two locations a
    // new IRP starts at current location 3, one past the top. Sent moves it down to 2, NotSent
    // leaves it at 3, and PastTheEnd moves it up to 4. NoRoutine also stays at 3 but sets no
    // cancel routine.
    enum class Stand { Sent, NotSent, PastTheEnd, NoRoutine };
    struct Case {
        const char* name;
        Stand stand;
        BOOLEAN answer;
        int calls;
        bool device; // the routine got the sent location's device
        std::size_t faults;
    };
    const Case cases[] = {
        { "sent to a driver", Stand::Sent, TRUE, 1, true, 0 },
        { "not sent yet", Stand::NotSent, TRUE, 1, false, 0 },
        { "past its last location", Stand::PastTheEnd, FALSE, 0, false, 1 },
        { "no cancel routine", Stand::NoRoutine, FALSE, 0, false, 0 },
    };
    DEVICE_OBJECT target {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_cancelSeen = {};
        FaultRecorder recorder;
        PIRP irp = IoAllocateIrp(2, FALSE);
        ASSERT_NE(irp, nullptr);
        if (c.stand == Stand::Sent) {
            // The device is filled in by hand because IoCallDriver, which would normally store it
            // in the next location, is not used here.
            IoGetNextIrpStackLocation(irp)->DeviceObject = &target;
            IoSetNextIrpStackLocation(irp);
        } else if (c.stand == Stand::PastTheEnd) {
            IoSkipCurrentIrpStackLocation(irp);
        }
        if (c.stand != Stand::NoRoutine)
            IoSetCancelRoutine(irp, RecordCancel);
        EXPECT_EQ(IoCancelIrp(irp), c.answer);
        // The flag must be set in all four cases, including the two where IoCancelIrp answers
        // FALSE. An owner can therefore still see that a cancel was asked for.
        EXPECT_TRUE(irp->Cancel);
        EXPECT_EQ(g_cancelSeen.calls, c.calls);
        if (c.calls != 0) {
            EXPECT_TRUE(g_cancelSeen.cancel);
            EXPECT_EQ(g_cancelSeen.device, c.device ? &target : nullptr);
        }
        // IoCancelIrp takes the routine out of the IRP, even in the refused case where it is not
        // called, so a second cancel could not run it again.
        EXPECT_EQ(irp->CancelRoutine, nullptr);
        EXPECT_EQ(recorder.Count(rule::kBadArgument), c.faults);
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL) << "the cancel spin lock is free again";
        // Undoes the move made above, from 2 or 4 back to 3, so that the IRP is freed at the
        // position it had when it was allocated.
        if (c.stand == Stand::Sent)
            IoSkipCurrentIrpStackLocation(irp);
        else if (c.stand == Stand::PastTheEnd)
            IoSetNextIrpStackLocation(irp);
        IoFreeIrp(irp);
    }
}

} // namespace
} // namespace kernel::test
