// The calls PCI drivers make beyond the basics, driven from user mode through the
// kpcicalls test driver on the simulated test board: interrupts connected by device
// (line-based, message-signalled, the fall-back), adapter channels, contiguous memory
// with bounds, device timers, registry enumeration, named events and secure devices.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/PhysicalMemory.h>
#include <kernel/Scheduler.h>
#include <kernel/Security.h>
#include <kernel/Verifier.h>
#include <kernel/iodevice.h>
#include <kernel/registryenum.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <testsupport/RegistryRoot.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/Registry.h>
#include <win32/Sync.h>

#include "drivers/KPciCallsProtocol.h"

namespace kernel::test {
namespace {

// Drives the kpcicalls driver on a simulated PCI board from user mode and checks what its kernel
// calls report back. Each fixture plugs a board into a bus, loads the driver, opens its device and
// optionally asks for message-signalled interrupts, so the test bodies start with a working
// handle. A request travels through DeviceIoControl as a plain struct, and the kernel call's own
// status comes back inside the reply, apart from the success of the request itself. Interrupts and
// timers move only when a test rings the doorbell or advances the virtual clock, which makes the
// counts exact. Derived fixtures vary the board, prepare registry keys or manage a second, secured
// device.
class PciCalls : public ::testing::Test {
protected:
    // SetUp reads this after construction is complete, so an override in a derived fixture takes
    // effect; the same call from a constructor would not reach it.
    virtual unsigned MsiMessages() const { return 4; }

    // Order matters: the board is on the bus before the driver loads, the device is opened after
    // the load, and the MSI request needs that open handle. If an ASSERT fails here, GoogleTest
    // skips the test body but still runs TearDown.
    void SetUp() override
    {
        board = std::make_unique<simpci::TestBoard>(testboard::TB_SUBSYSTEM_ID, false, MsiMessages());
        // The last argument is the interrupt line. The tests later look at LineAt(5) and expect an
        // interrupt level of KERNEL_DEVICE_IRQL_BASE + 5, so the three have to change together.
        bus.Plug(*board, 3, 0, 5);
        std::string error;
        PciMatch match { testboard::TB_VENDOR_ID, testboard::TB_DEVICE_ID, testboard::TB_SUBSYSTEM_VENDOR_ID,
            testboard::TB_SUBSYSTEM_ID };
        ASSERT_EQ(host.Load("kpcicalls", { match }, &error), STATUS_SUCCESS) << error;
        device = CreateFileA(
            "\\\\.\\KPci0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        // Asked for before any test connects, because the answer decides whether a message-based
        // connection gets messages or has to fall back to the line.
        if (AskForMsi()) {
            ULONG none = 0;
            ASSERT_EQ(Request(IOCTL_KPCI_ASK_FOR_MSI, none, none), static_cast<DWORD>(ERROR_SUCCESS));
        }
    }
    // Whether the board's installation asks for message-signalled interrupts.
    virtual bool AskForMsi() const { return true; }
    // Undoes SetUp in reverse: the handle is closed before the driver is unloaded, and the board
    // leaves the bus last.
    void TearDown() override
    {
        // The handle is still INVALID_HANDLE_VALUE when SetUp stopped early, and then there is
        // nothing to close.
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
        EXPECT_EQ(host.Unload("kpcicalls"), STATUS_SUCCESS);
        bus.Unplug(*board);
    }

    // Sends one struct and receives one, with the buffer sizes taken from the deduced types. A
    // caller must therefore pass exactly the type the driver expects: a constant of another width
    // would change the input size, which is why callers write ULONG { ... }. Returns the Win32
    // error of the request, not the status of the kernel call made inside it.
    template <class In, class Out> DWORD Request(DWORD code, const In& input, Out& output)
    {
        DWORD bytes = 0;
        // Cleared first so that an error left by an earlier call cannot be mistaken for this
        // one's.
        SetLastError(ERROR_SUCCESS);
        BOOL ok = DeviceIoControl(
            device, code, const_cast<In*>(&input), sizeof input, &output, sizeof output, &bytes, nullptr);
        return ok ? ERROR_SUCCESS : GetLastError();
    }

    // Expects the request to succeed and leaves the outcome of the connection in result.status, so
    // a refused connection is checked by the caller. A test that expects the request itself to
    // fail has to use Request directly.
    KPciConnected Connect(ULONG version, ULONG withRoutine = 1, ULONG withFallBack = 0, ULONG atDispatch = 0)
    {
        KPciConnected result {};
        EXPECT_EQ(Request(IOCTL_KPCI_CONNECT, KPciConnect { version, withRoutine, withFallBack, atDispatch },
                      result),
            static_cast<DWORD>(ERROR_SUCCESS));
        return result;
    }
    void Disconnect()
    {
        ULONG none = 0;
        EXPECT_EQ(Request(IOCTL_KPCI_DISCONNECT, none, none), static_cast<DWORD>(ERROR_SUCCESS));
    }
    // Takes a snapshot of the driver's interrupt counters. They add up over a test and outlive a
    // disconnect, so a later expectation includes everything counted earlier.
    KPciCounts Counts()
    {
        KPciCounts counts {};
        ULONG none = 0;
        EXPECT_EQ(Request(IOCTL_KPCI_COUNTS, none, counts), static_cast<DWORD>(ERROR_SUCCESS));
        return counts;
    }
    // Goes through the driver, unlike BoardTimer, which writes the board's register directly.
    void Doorbell(ULONG bits)
    {
        ULONG none = 0;
        EXPECT_EQ(Request(IOCTL_KPCI_DOORBELL, bits, none), static_cast<DWORD>(ERROR_SUCCESS));
    }
    // Asks the board's timer to raise its status bit (message 2) after `microseconds`.
    void BoardTimer(ULONG microseconds)
    {
        simpci::Window* window = board->WindowAt(0);
        // An ASSERT in a helper returns from the helper only. The test goes on, though it is
        // already marked as failed.
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->Write(testboard::TB_REG_TIMER, 4, microseconds));
    }

    // Members are destroyed from the bottom up, so the declaration order is part of the design:
    // the host goes before the board and the bus, and the clock outlives everything that was built
    // after it.
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    testsupport::TemporaryRegistryRoot registry;
    DebugCapture debug;
    simpci::Bus bus;
    std::unique_ptr<simpci::TestBoard> board;
    KernelHost host;
    HANDLE device = INVALID_HANDLE_VALUE;
};

// A board that offers no messages, while the installation still asks for them. Together with
// PciCallsMsiNotAskedFor this covers both reasons a message-based connection can end up on the
// line.
class PciCallsWithoutMsi : public PciCalls {
protected:
    unsigned MsiMessages() const override { return 0; }
};

// ---------------------------------------------------------------- interrupts

TEST_F(PciCalls, MessageBasedConnectionGivesATablePerMessageAndTheIsrItsMessageId)
{
    KPciConnected connected = Connect(CONNECT_MESSAGE_BASED);
    ASSERT_EQ(connected.status, STATUS_SUCCESS);
    EXPECT_EQ(connected.version, static_cast<ULONG>(CONNECT_MESSAGE_BASED));
    EXPECT_EQ(connected.messageCount, 4u);
    EXPECT_EQ(connected.unifiedIrql, static_cast<ULONG>(KERNEL_DEVICE_IRQL_BASE + 5));
    // The host enabled MSI: the line stays low whatever the board raises.
    Doorbell(testboard::TB_DOORBELL_RAISE);
    Doorbell(testboard::TB_DOORBELL_RAISE);
    // The timer is given 10 microseconds and the clock is moved by 20'000 nanoseconds, which is 20
    // microseconds, so the timer has expired by the time the counters are read.
    BoardTimer(10);
    AdvanceBy(20'000);
    KPciCounts counts = Counts();
    // Two doorbells arrive as message 0 and the timer as message 2. Message 1 stays at 0, which
    // shows that the routine receives the message's own number and not a running index.
    EXPECT_EQ(counts.messages[0], 2u);
    EXPECT_EQ(counts.messages[1], 0u);
    EXPECT_EQ(counts.messages[2], 1u);
    EXPECT_EQ(counts.line, 0u);
    EXPECT_EQ(counts.wrongIrql, 0u);
    EXPECT_FALSE(bus.LineAt(5).IsAsserted());
    Disconnect();
    // Disconnected: MSI is off again and the board falls back to its line.
    Doorbell(testboard::TB_DOORBELL_RAISE);
    // Still the 2 from before the disconnect: the third doorbell reached no message routine.
    EXPECT_EQ(Counts().messages[0], 2u);
}

// SetUp has asked for messages here, yet the form of the connection decides: a line-based request
// is served by the line and message 0 stays silent.
TEST_F(PciCalls, LineBasedConnectionOnAnMsiBoardUsesTheLine)
{
    KPciConnected connected = Connect(CONNECT_LINE_BASED);
    ASSERT_EQ(connected.status, STATUS_SUCCESS);
    EXPECT_EQ(connected.version, static_cast<ULONG>(CONNECT_LINE_BASED));
    Doorbell(testboard::TB_DOORBELL_RAISE);
    KPciCounts counts = Counts();
    EXPECT_EQ(counts.line, 1u);
    EXPECT_EQ(counts.messages[0], 0u);
    EXPECT_EQ(counts.wrongIrql, 0u);
    Disconnect();
}

TEST_F(PciCalls, ConnectionRefusals)
{
    // Each row varies only the version and whether a routine is given. Unknown versions and
    // missing routines are invalid parameters, whereas forms that are known but not offered answer
    // STATUS_NOT_SUPPORTED.
    struct Case {
        const char* what;
        ULONG version;
        ULONG withRoutine;
        LONG status;
    } cases[] = {
        { "unknown version", 9, 1, STATUS_INVALID_PARAMETER },
        { "version 0", 0, 1, STATUS_INVALID_PARAMETER },
        { "group form", CONNECT_FULLY_SPECIFIED_GROUP, 1, STATUS_NOT_SUPPORTED },
        { "passive form", CONNECT_MESSAGE_BASED_PASSIVE, 1, STATUS_NOT_SUPPORTED },
        { "line-based without a routine", CONNECT_LINE_BASED, 0, STATUS_INVALID_PARAMETER },
        { "message-based without a routine", CONNECT_MESSAGE_BASED, 0, STATUS_INVALID_PARAMETER },
    };
    for (const Case& c : cases) {
        KPciConnected connected = Connect(c.version, c.withRoutine);
        EXPECT_EQ(connected.status, c.status) << c.what;
    }
    // Nothing was left connected: a good connection still works, once.
    ASSERT_EQ(Connect(CONNECT_MESSAGE_BASED).status, STATUS_SUCCESS);
    KPciConnected second {};
    // Sent with Request because the request itself fails while a connection exists; Connect would
    // report that as a test failure. The refusal comes as a Win32 error and not in second.status.
    EXPECT_EQ(Request(IOCTL_KPCI_CONNECT, KPciConnect { CONNECT_MESSAGE_BASED, 1, 0, 0 }, second),
        static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    Disconnect();
}

TEST_F(PciCalls, CallsBoundToPassiveLevelAreRefusedAtDispatch)
{
    // Created before the first refused call, since the count below has to include all of them.
    FaultRecorder recorder;
    // The last argument makes the driver call at DISPATCH_LEVEL. Both forms of connection are
    // tried because each has to be refused on its own.
    EXPECT_EQ(Connect(CONNECT_MESSAGE_BASED, 1, 0, 1).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Connect(CONNECT_LINE_BASED, 1, 0, 1).status, STATUS_UNSUCCESSFUL);
    KPciTimer timer {};
    ASSERT_EQ(Request(IOCTL_KPCI_TIMER, ULONG { KPCI_TIMER_INIT_AT_DISPATCH }, timer),
        static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(timer.status, STATUS_UNSUCCESSFUL);
    KPciNamedEvent request {};
    request.op = KPCI_EVENT_CREATE_AT_DISPATCH;
    // sizeof the literal includes its terminating zero, so the name arrives terminated.
    std::memcpy(request.name, u"\\BaseNamedObjects\\KPciLate", sizeof u"\\BaseNamedObjects\\KPciLate");
    KPciNamedEventResult event {};
    ASSERT_EQ(Request(IOCTL_KPCI_NAMED_EVENT, request, event), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(event.ok);
    // One fault for each refused call: two connections, one timer initialisation and one event
    // creation make 4. Adding another call to this test changes the number.
    EXPECT_EQ(recorder.Count(rule::kIrqlTooHigh), 4u);
    // Nothing was connected: the board's raise reaches no routine.
    Doorbell(testboard::TB_DOORBELL_RAISE);
    KPciCounts counts = Counts();
    EXPECT_EQ(counts.line + counts.messages[0], 0u);
}

TEST_F(PciCallsWithoutMsi, MessageBasedFallsBackToTheLineOnlyWithAFallBackRoutine)
{
    // The same request twice, differing only in the fall-back routine. Without one the connection
    // fails with STATUS_NOT_FOUND, and nothing is left connected that could block the second
    // attempt.
    KPciConnected refused = Connect(CONNECT_MESSAGE_BASED, 1, 0);
    EXPECT_EQ(refused.status, STATUS_NOT_FOUND);
    KPciConnected connected = Connect(CONNECT_MESSAGE_BASED, 1, 1);
    ASSERT_EQ(connected.status, STATUS_SUCCESS);
    // The reply names the form that was actually made, so a driver that asked for messages can
    // tell from the version that it got the line.
    EXPECT_EQ(connected.version, static_cast<ULONG>(CONNECT_LINE_BASED));
    Doorbell(testboard::TB_DOORBELL_RAISE);
    KPciCounts counts = Counts();
    EXPECT_EQ(counts.line, 1u);
    EXPECT_EQ(counts.messages[0], 0u);
    EXPECT_EQ(counts.wrongIrql, 0u);
    Disconnect();
}

// An installation that does not ask for messages gets the line, even on an MSI board.
class PciCallsMsiNotAskedFor : public PciCalls {
protected:
    bool AskForMsi() const override { return false; }
};

TEST_F(PciCallsMsiNotAskedFor, MessageBasedFallsBackToTheLine)
{
    // The board offers four messages here, so this refusal comes from the installation's choice
    // alone. With a fall-back routine the same connection succeeds on the line.
    EXPECT_EQ(Connect(CONNECT_MESSAGE_BASED, 1, 0).status, STATUS_NOT_FOUND);
    KPciConnected connected = Connect(CONNECT_MESSAGE_BASED, 1, 1);
    ASSERT_EQ(connected.status, STATUS_SUCCESS);
    EXPECT_EQ(connected.version, static_cast<ULONG>(CONNECT_LINE_BASED));
    Doorbell(testboard::TB_DOORBELL_RAISE);
    KPciCounts counts = Counts();
    EXPECT_EQ(counts.line, 1u);
    EXPECT_EQ(counts.messages[0], 0u);
    Disconnect();
}

// Works on the bare board without driver, host or fixture, and plays the host's part by writing
// configuration space itself.
TEST(PciFunctionMsi, CapabilityIsListedAndMessagesNeedTheHostsEnable)
{
    simpci::Bus bus;
    simpci::TestBoard board(testboard::TB_SUBSYSTEM_ID, false, 2);
    bus.Plug(board, 3, 0, 5);
    std::uint32_t status = 0, pointer = 0, id = 0, control = 0;
    ASSERT_TRUE(board.ReadConfig(PCI_CFG_STATUS, 2, status));
    EXPECT_TRUE(status & PCI_STATUS_CAPABILITIES_LIST);
    // The status bit announces a capability list and this register holds the offset of its first
    // entry. The MSI control word is then addressed relative to that offset.
    ASSERT_TRUE(board.ReadConfig(PCI_CFG_CAPABILITIES, 1, pointer));
    ASSERT_TRUE(board.ReadConfig(pointer, 1, id));
    EXPECT_EQ(id, PCI_CAPABILITY_ID_MSI);
    ASSERT_TRUE(board.ReadConfig(pointer + PCI_MSI_CONTROL, 2, control));
    // The field holds a power of two: 1 stands for 2^1 = 2 messages, the number given to the
    // board's constructor.
    EXPECT_EQ((control >> PCI_MSI_CAPABLE_SHIFT) & 7, 1u); // two messages asked for
    // The capable field is read-only; enable and granted are the host's.
    board.WriteConfig(pointer + PCI_MSI_CONTROL, 2, 0xFFFF);
    board.ReadConfig(pointer + PCI_MSI_CONTROL, 2, control);
    EXPECT_EQ(control, (1u << PCI_MSI_CAPABLE_SHIFT) | (7u << PCI_MSI_GRANTED_SHIFT) | PCI_MSI_ENABLE);

    std::vector<std::uint32_t> heard;
    board.SetMessageReceiver([&](std::uint32_t message) { heard.push_back(message); });
    simpci::Window* registers = board.WindowAt(0);
    // Enables the three low interrupt bits, which include the software bit 0 and the timer's bit 2
    // used below.
    registers->Write(testboard::TB_REG_INT_ENABLE, 4, 0x7);
    // A grant of 2^7 counts as the two asked for: the software bit is message 0, the
    // timer's bit 2 is past the grant and comes as message 0 too.
    registers->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE);
    EXPECT_EQ(heard, (std::vector<std::uint32_t> { 0 }));
    registers->Write(testboard::TB_REG_TIMER, 4, 1);
    // There is no virtual clock in this test, so the bus's event queue is run directly, with a
    // limit so late that the timer's event is certainly due.
    bus.Events().RunDue(INT64_MAX);
    EXPECT_EQ(heard, (std::vector<std::uint32_t> { 0, 0 }));
    EXPECT_FALSE(bus.LineAt(5).IsAsserted());
    // MSI off: the line carries the interrupt and no message is sent.
    board.WriteConfig(pointer + PCI_MSI_CONTROL, 2, 0);
    // Nothing new was raised between the last message and this check. The interrupts already
    // signalled are still pending, and switching MSI off hands them to the line.
    EXPECT_TRUE(bus.LineAt(5).IsAsserted());
    registers->Write(testboard::TB_REG_INT_STATUS, 4, 0x7);
    registers->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE);
    // Still the two messages from before, although the doorbell was rung again: with enable
    // cleared, the receiver is not called.
    EXPECT_EQ(heard.size(), 2u);
    // The receiver holds a reference to heard, which is declared after the board and so destroyed
    // before it. Taking the receiver away first ensures that the board never calls into a dead
    // vector.
    board.SetMessageReceiver({});
    bus.Unplug(board);
}

// ---------------------------------------------------------------- adapter channel

TEST_F(PciCalls, AdapterChannelRunsItsRoutineAtDispatchAndIsRefusedBelow)
{
    // An input of 1 makes the driver request the channel at DISPATCH_LEVEL and 0 makes it ask from
    // below. In the second case both the status and the untouched ran count matter: a refused
    // request must not run the routine.
    KPciChannel granted {};
    ASSERT_EQ(Request(IOCTL_KPCI_ADAPTER_CHANNEL, ULONG { 1 }, granted), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(granted.status, STATUS_SUCCESS);
    EXPECT_EQ(granted.ran, 1u);

    FaultRecorder recorder;
    KPciChannel refused {};
    ASSERT_EQ(Request(IOCTL_KPCI_ADAPTER_CHANNEL, ULONG { 0 }, refused), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(refused.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(refused.ran, 0u);
    EXPECT_TRUE(recorder.Saw(rule::kBadArgument));
}

// ---------------------------------------------------------------- contiguous memory

TEST_F(PciCalls, ContiguousMemoryKeepsItsBounds)
{
    constexpr ULONGLONG kMiB = 0x100000;
    // A request lists size, lowest and highest address, boundary, caching type and the size to
    // free with. The accepted rows each exercise one bound, and the refused rows each break one
    // rule. The pair with a 0x10000 boundary marks its edge: 16 pages of 4 KiB fill 64 KiB
    // exactly, 17 cannot fit without crossing.
    struct Case {
        const char* what;
        KPciContiguous request;
        bool allocated;
    } cases[] = {
        { "anywhere below 4 GiB", { 3 * PAGE_SIZE, 0, 0xFFFFFFFF, 0, MmNonCached, 0 }, true },
        { "at or above 512 MiB", { 2 * PAGE_SIZE, 512 * kMiB, 0xFFFFFFFF, 0, MmCached, 0 }, true },
        { "within 16..17 MiB", { 4 * PAGE_SIZE, 16 * kMiB, 17 * kMiB - 1, 0, MmWriteCombined, 0 }, true },
        { "not crossing 64 KiB", { 16 * PAGE_SIZE, 0, 0xFFFFFFFF, 0x10000, MmNonCached, 0 }, true },
        { "larger than its boundary", { 17 * PAGE_SIZE, 0, 0xFFFFFFFF, 0x10000, MmNonCached, 0 }, false },
        { "a boundary not a power of two", { PAGE_SIZE, 0, 0xFFFFFFFF, 0x3000, MmNonCached, 0 }, false },
        { "lowest above highest", { PAGE_SIZE, 2 * kMiB, kMiB, 0, MmNonCached, 0 }, false },
        { "below the first frame", { PAGE_SIZE, 0, 0xFFFFF, 0, MmNonCached, 0 }, false },
        { "zero bytes", { 0, 0, 0xFFFFFFFF, 0, MmNonCached, 0 }, false },
        { "an unknown caching type", { PAGE_SIZE, 0, 0xFFFFFFFF, 0, 7, 0 }, false },
    };
    for (const Case& c : cases) {
        KPciContiguousResult result {};
        ASSERT_EQ(Request(IOCTL_KPCI_CONTIGUOUS, c.request, result), static_cast<DWORD>(ERROR_SUCCESS))
            << c.what;
        // An ASSERT, because the address checks below make sense only for a block that was really
        // allocated.
        ASSERT_EQ(result.allocated != 0, c.allocated) << c.what;
        if (!c.allocated)
            continue;
        EXPECT_TRUE(result.contiguous) << c.what;
        // The address of the last byte, not one past it, because highest is inclusive: four pages
        // within 16..17 MiB may end exactly at 17 MiB - 1.
        const ULONGLONG last = result.first + c.request.size - 1;
        EXPECT_GE(result.first, c.request.lowest) << c.what;
        EXPECT_LE(last, c.request.highest) << c.what;
        // Zero means no boundary, and it would also divide by zero. Otherwise first and last byte
        // must lie in the same boundary-sized block: 0x20000 to 0x2FFFF gives 2 and 2 for 0x10000,
        // whereas 0x21000 to 0x30FFF gives 2 and 3 and would fail.
        if (c.request.boundary != 0) {
            EXPECT_EQ(result.first / c.request.boundary, last / c.request.boundary) << c.what;
        }
    }
    // Checked once after all rows, so a block that any of them failed to give back shows up here.
    EXPECT_EQ(PhysicalMemory::Instance().OwnFramesInUse(), 0u);
}

// Two pages are allocated and freed as one. The allocation itself must succeed, so that the
// recorded fault can only come from the free.
TEST_F(PciCalls, ContiguousMemoryFreedWithAnotherSizeIsAFault)
{
    FaultRecorder recorder;
    KPciContiguousResult result {};
    ASSERT_EQ(Request(IOCTL_KPCI_CONTIGUOUS,
                  KPciContiguous { 2 * PAGE_SIZE, 0, 0xFFFFFFFF, 0, MmCached, PAGE_SIZE }, result),
        static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(result.allocated);
    EXPECT_TRUE(recorder.Saw("mdl-misuse"));
}

// ---------------------------------------------------------------- device timer

TEST_F(PciCalls, DeviceTimerTicksOncePerSecondAtDispatchWhileStarted)
{
    // The ULONG parameter fixes the input type Request deduces, so the constants are sent in the
    // width the driver reads. Every operation returns the current state, but most calls below use
    // it only for its side effect.
    auto timer = [&](ULONG op) {
        KPciTimer result {};
        EXPECT_EQ(Request(IOCTL_KPCI_TIMER, op, result), static_cast<DWORD>(ERROR_SUCCESS));
        return result;
    };
    EXPECT_EQ(timer(KPCI_TIMER_INIT).status, STATUS_SUCCESS);
    timer(KPCI_TIMER_START);
    timer(KPCI_TIMER_START); // a second start is no second timer
    // One millisecond short of the first second there must be no tick, and the next millisecond
    // completes it. Had the second start added a timer, the count would then be 2 and not 1.
    AdvanceBy(999'000'000);
    EXPECT_EQ(timer(KPCI_TIMER_QUERY).ticks, 0u);
    AdvanceBy(1'000'000);
    EXPECT_EQ(timer(KPCI_TIMER_QUERY).ticks, 1u);
    AdvanceBy(3'000'000'000);
    EXPECT_EQ(timer(KPCI_TIMER_QUERY).ticks, 4u);
    timer(KPCI_TIMER_STOP);
    // Five seconds pass while the timer is stopped and add nothing. After the restart two more
    // seconds bring the count from 4 to 6, so stopping keeps both the count and the registered
    // routine.
    AdvanceBy(5'000'000'000);
    EXPECT_EQ(timer(KPCI_TIMER_QUERY).ticks, 4u);
    timer(KPCI_TIMER_START_AT_DISPATCH); // allowed up to DISPATCH_LEVEL
    AdvanceBy(2'000'000'000);
    KPciTimer last = timer(KPCI_TIMER_QUERY);
    EXPECT_EQ(last.ticks, 6u);
    EXPECT_EQ(last.wrongIrql, 0u);
    // Left running: the device's removal takes the timer with it.
}

TEST_F(PciCalls, DeviceTimerRefusals)
{
    FaultRecorder recorder;
    KPciTimer result {};
    ASSERT_EQ(
        Request(IOCTL_KPCI_TIMER, ULONG { KPCI_TIMER_START }, result), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(recorder.Saw(rule::kBadArgument)); // started before IoInitializeTimer
    ASSERT_EQ(Request(IOCTL_KPCI_TIMER, ULONG { KPCI_TIMER_INIT_NO_ROUTINE }, result),
        static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(result.status, STATUS_INVALID_PARAMETER);
    // Neither the early start nor the initialisation without a routine may leave a timer behind.
    // Three seconds would give it time to tick, so a count of 0 proves that none is running.
    AdvanceBy(3'000'000'000);
    ASSERT_EQ(
        Request(IOCTL_KPCI_TIMER, ULONG { KPCI_TIMER_QUERY }, result), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(result.ticks, 0u);
}

// ---------------------------------------------------------------- registry enumeration

class PciCallsRegistry : public PciCalls {
protected:
    // Prepares the key the driver enumerates, then runs the base SetUp, which loads the driver.
    // The tests address entries by index and rely on Alpha and Beta being subkeys 0 and 1, and
    // Count and Label being values 0 and 1; an entry added here can shift them.
    void SetUp() override
    {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\kpcicalls\\Parameters",
                0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        HKEY child = nullptr;
        ASSERT_EQ(RegCreateKeyExA(key, "Alpha", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_SUCCESS);
        // Gives Alpha one value, so that the full information about it has counts and maximum
        // lengths other than zero.
        DWORD one = 1;
        RegSetValueExA(child, "Inner", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
        RegCloseKey(child);
        ASSERT_EQ(RegCreateKeyExA(key, "Beta", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_SUCCESS);
        RegCloseKey(child);
        DWORD value = 0x1234;
        RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
        // Three bytes: two letters and the terminator. The driver's side sees the same string in
        // UTF-16, so its data length there is 6.
        RegSetValueExA(key, "Label", 0, REG_SZ, reinterpret_cast<const BYTE*>("ab"), 3);
        RegCloseKey(key);
        PciCalls::SetUp();
    }

    // The reply taken apart. The status of opening the key is kept separate from that of the
    // enumeration, and bytes holds the information structure exactly as the kernel call laid it
    // out.
    struct Answer {
        LONG openStatus = 0;
        LONG status = 0;
        ULONG resultLength = 0;
        std::vector<UCHAR> bytes;
    };
    // A nonzero values argument enumerates values, zero enumerates subkeys. Here length is the
    // room offered to the kernel call, which the short-buffer cases vary.
    Answer Enumerate(ULONG values, ULONG index, ULONG informationClass, ULONG length, ULONG access = KEY_READ)
    {
        KPciEnumerate request { values, index, informationClass, length, access };
        // The reply is a fixed header followed by the caller's buffer, so the size is known only
        // at run time and Request, which uses sizeof, cannot be used.
        std::vector<UCHAR> output(sizeof(KPciEnumerated) + length);
        DWORD bytes = 0;
        // The request succeeds even when the enumeration does not, because the refusal travels in
        // the header.
        EXPECT_TRUE(DeviceIoControl(device, IOCTL_KPCI_ENUMERATE, &request, sizeof request, output.data(),
            static_cast<DWORD>(output.size()), &bytes, nullptr));
        Answer answer;
        KPciEnumerated header;
        std::memcpy(&header, output.data(), sizeof header);
        answer.openStatus = header.openStatus;
        answer.status = header.status;
        answer.resultLength = header.resultLength;
        // Always `length` bytes long, however much of it was filled in; resultLength tells how
        // much the information needed.
        answer.bytes.assign(output.begin() + sizeof header, output.end());
        return answer;
    }
    // Takes the length in bytes, as the kernel structures give it, and halves it for UTF-16 units.
    // The names carry no terminator, so the length is the only thing that ends them. Copying
    // avoids reading the byte buffer through a pointer of another type.
    static std::u16string NameAt(const std::vector<UCHAR>& bytes, size_t offset, ULONG length)
    {
        std::u16string name(length / 2, u'\0');
        std::memcpy(name.data(), bytes.data() + offset, length);
        return name;
    }
};

TEST_F(PciCallsRegistry, SubkeysByIndexInEachClassThenNoMoreEntries)
{
    Answer basic = Enumerate(0, 0, KeyBasicInformation, 64);
    ASSERT_EQ(basic.status, STATUS_SUCCESS);
    KEY_BASIC_INFORMATION info;
    std::memcpy(&info, basic.bytes.data(), sizeof info);
    EXPECT_EQ(NameAt(basic.bytes, offsetof(KEY_BASIC_INFORMATION, Name), info.NameLength), u"Alpha");
    // Alpha has five characters of two bytes each, so 10 bytes follow the fixed part. The name's
    // offset is used and not sizeof, which would also count the placeholder element and padding.
    EXPECT_EQ(basic.resultLength, offsetof(KEY_BASIC_INFORMATION, Name) + 10);

    Answer node = Enumerate(0, 1, KeyNodeInformation, 64);
    ASSERT_EQ(node.status, STATUS_SUCCESS);
    KEY_NODE_INFORMATION nodeInfo;
    std::memcpy(&nodeInfo, node.bytes.data(), sizeof nodeInfo);
    EXPECT_EQ(NameAt(node.bytes, offsetof(KEY_NODE_INFORMATION, Name), nodeInfo.NameLength), u"Beta");
    EXPECT_EQ(nodeInfo.ClassLength, 0u);

    Answer full = Enumerate(0, 0, KeyFullInformation, 64);
    ASSERT_EQ(full.status, STATUS_SUCCESS);
    KEY_FULL_INFORMATION fullInfo;
    std::memcpy(&fullInfo, full.bytes.data(), sizeof fullInfo);
    EXPECT_EQ(fullInfo.SubKeys, 0u);
    EXPECT_EQ(fullInfo.Values, 1u);
    EXPECT_EQ(fullInfo.MaxValueNameLen, 10u); // "Inner"
    EXPECT_EQ(fullInfo.MaxValueDataLen, 4u);

    // With two subkeys, index 2 is the first one past the end. That has its own status, which lets
    // a driver loop until it appears; an unsuitable information class is an invalid parameter
    // instead.
    EXPECT_EQ(Enumerate(0, 2, KeyBasicInformation, 64).status, STATUS_NO_MORE_ENTRIES);
    EXPECT_EQ(Enumerate(0, 0, KeyNameInformation, 64).status, STATUS_INVALID_PARAMETER);
}

TEST_F(PciCallsRegistry, ValuesByIndexInEachClass)
{
    Answer partial = Enumerate(1, 0, KeyValuePartialInformation, 64);
    ASSERT_EQ(partial.status, STATUS_SUCCESS);
    KEY_VALUE_PARTIAL_INFORMATION p;
    std::memcpy(&p, partial.bytes.data(), sizeof p);
    EXPECT_EQ(p.Type, static_cast<ULONG>(REG_DWORD));
    EXPECT_EQ(p.DataLength, 4u);
    ULONG data = 0;
    // The data begins at the offset of Data and not at the end of the structure, because that
    // member is only a placeholder for a longer array.
    std::memcpy(&data, partial.bytes.data() + offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data), 4);
    EXPECT_EQ(data, 0x1234u);

    Answer full = Enumerate(1, 1, KeyValueFullInformation, 64);
    ASSERT_EQ(full.status, STATUS_SUCCESS);
    KEY_VALUE_FULL_INFORMATION f;
    std::memcpy(&f, full.bytes.data(), sizeof f);
    EXPECT_EQ(NameAt(full.bytes, offsetof(KEY_VALUE_FULL_INFORMATION, Name), f.NameLength), u"Label");
    EXPECT_EQ(f.DataLength, 6u); // "ab" and its terminator, in UTF-16
    // In this class the data lies behind a name of varying length, so it must be found through
    // DataOffset. Reading 4 of its 6 bytes leaves out the terminator.
    EXPECT_EQ(NameAt(full.bytes, f.DataOffset, 4), u"ab");

    Answer basic = Enumerate(1, 0, KeyValueBasicInformation, 64);
    KEY_VALUE_BASIC_INFORMATION b;
    std::memcpy(&b, basic.bytes.data(), sizeof b);
    EXPECT_EQ(NameAt(basic.bytes, offsetof(KEY_VALUE_BASIC_INFORMATION, Name), b.NameLength), u"Count");

    EXPECT_EQ(Enumerate(1, 2, KeyValueBasicInformation, 64).status, STATUS_NO_MORE_ENTRIES);
}

TEST_F(PciCallsRegistry, ShortBuffersAndMissingRights)
{
    // Two different failures are told apart. Without room for the fixed part the status is
    // STATUS_BUFFER_TOO_SMALL; with the fixed part but not the rest it is STATUS_BUFFER_OVERFLOW.
    // Both report the full length needed, so a driver can allocate and ask again. For Alpha that
    // is the name's offset plus 10.
    struct Case {
        const char* what;
        ULONG values;
        ULONG informationClass;
        ULONG length;
        LONG status;
        ULONG resultLength;
    } cases[] = {
        { "key, no room for the fixed part", 0, KeyBasicInformation, 8, STATUS_BUFFER_TOO_SMALL,
            offsetof(KEY_BASIC_INFORMATION, Name) + 10 },
        { "key, the fixed part only", 0, KeyBasicInformation, offsetof(KEY_BASIC_INFORMATION, Name) + 2,
            STATUS_BUFFER_OVERFLOW, offsetof(KEY_BASIC_INFORMATION, Name) + 10 },
        { "value, no room for the fixed part", 1, KeyValuePartialInformation, 4, STATUS_BUFFER_TOO_SMALL,
            offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + 4 },
        { "value, the fixed part only", 1, KeyValuePartialInformation,
            offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data), STATUS_BUFFER_OVERFLOW,
            offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + 4 },
    };
    for (const Case& c : cases) {
        Answer answer = Enumerate(c.values, 0, c.informationClass, c.length);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.resultLength, c.resultLength) << c.what;
    }
    Answer overflow = Enumerate(0, 0, KeyBasicInformation, offsetof(KEY_BASIC_INFORMATION, Name) + 2);
    KEY_BASIC_INFORMATION fixed {};
    // Copies only the fixed part, since the buffer behind this answer is shorter than the whole
    // structure may be.
    std::memcpy(&fixed, overflow.bytes.data(), offsetof(KEY_BASIC_INFORMATION, Name));
    EXPECT_EQ(fixed.NameLength, 10u); // the fixed part is written, the name is not

    // A handle without the right for what it enumerates is refused.
    EXPECT_EQ(Enumerate(0, 0, KeyBasicInformation, 64, KEY_QUERY_VALUE).status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(
        Enumerate(1, 0, KeyValueBasicInformation, 64, KEY_ENUMERATE_SUB_KEYS).status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(Enumerate(0, 0, KeyBasicInformation, 64, KEY_ENUMERATE_SUB_KEYS).status, STATUS_SUCCESS);
}

// ---------------------------------------------------------------- named events

TEST_F(PciCalls, NamedEventsAreTheUsersEventsOfThatName)
{
    // Only creation needs a name; the later operations act on the event the driver already holds.
    // The copy takes one unit more than the name's length to include the terminator.
    auto event = [&](ULONG op, const char16_t* name = u"") {
        KPciNamedEvent request {};
        request.op = op;
        std::memcpy(request.name, name, (std::char_traits<char16_t>::length(name) + 1) * sizeof(WCHAR));
        KPciNamedEventResult result {};
        EXPECT_EQ(Request(IOCTL_KPCI_NAMED_EVENT, request, result), static_cast<DWORD>(ERROR_SUCCESS));
        return result;
    };
    // Made by the driver: created signalled, and user mode opens it by name.
    ASSERT_TRUE(event(KPCI_EVENT_CREATE_NOTIFICATION, u"\\BaseNamedObjects\\KPciFrame").ok);
    HANDLE user = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, "KPciFrame");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(WaitForSingleObject(user, 0), WAIT_OBJECT_0);
    event(KPCI_EVENT_CLEAR);
    EXPECT_EQ(WaitForSingleObject(user, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    event(KPCI_EVENT_SET);
    EXPECT_EQ(WaitForSingleObject(user, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(user, 0), WAIT_OBJECT_0); // notification: stays set
    ResetEvent(user);
    // User mode reset the event and the driver reads 0, so both sides work on one object and not
    // on two of the same name.
    EXPECT_EQ(event(KPCI_EVENT_READ).state, 0);
    event(KPCI_EVENT_CLOSE);
    CloseHandle(user);

    // Made by user mode first: the driver opens it as it is.
    HANDLE made = CreateEventA(nullptr, FALSE, FALSE, "KPciSync");
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(event(KPCI_EVENT_CREATE_SYNCHRONIZATION, u"\\BaseNamedObjects\\KPciSync").ok);
    EXPECT_EQ(event(KPCI_EVENT_READ).state, 0);
    event(KPCI_EVENT_SET);
    EXPECT_EQ(WaitForSingleObject(made, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(made, 0), static_cast<DWORD>(WAIT_TIMEOUT)); // auto-reset
    event(KPCI_EVENT_CLOSE);
    CloseHandle(made);
}

TEST_F(PciCalls, NamedEventRefusals)
{
    // Events and mutexes share one namespace, so a name taken by a mutex cannot become an event.
    // The handle stays open until after the loop because the name exists only as long as the mutex
    // does.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "KPciTaken");
    ASSERT_NE(mutex, nullptr);
    const char16_t* names[] = {
        u"\\BaseNamedObjects\\KPciTaken", // held by a mutex
        u"\\KernelObjects\\KPciEvent", // outside the namespace user mode names
        u"\\BaseNamedObjects\\", // no name
        u"\\BaseNamedObjects\\Deeper\\KPciEvent", // a directory there is none of
        u"KPciEvent", // not a path
    };
    for (const char16_t* name : names) {
        KPciNamedEvent request {};
        request.op = KPCI_EVENT_CREATE_NOTIFICATION;
        std::memcpy(request.name, name, (std::char_traits<char16_t>::length(name) + 1) * sizeof(WCHAR));
        KPciNamedEventResult result {};
        ASSERT_EQ(Request(IOCTL_KPCI_NAMED_EVENT, request, result), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_FALSE(result.ok);
    }
    CloseHandle(mutex);
}

// ---------------------------------------------------------------- secure devices

class PciCallsSecure : public PciCalls {
protected:
    // Has the driver make its secured device with this descriptor, through the fixture's ordinary
    // handle. withClassGuid set to 1 also passes the class GUID, which brings the registry's
    // settings for that class into play.
    KPciSecureResult Make(const char16_t* sddl, ULONG withClassGuid = 0)
    {
        KPciSecure request {};
        request.withClassGuid = withClassGuid;
        std::memcpy(request.sddl, sddl, (std::char_traits<char16_t>::length(sddl) + 1) * sizeof(WCHAR));
        KPciSecureResult result {};
        EXPECT_EQ(Request(IOCTL_KPCI_SECURE, request, result), static_cast<DWORD>(ERROR_SUCCESS));
        return result;
    }
    // Reports only how the open ended and closes the handle at once, so one check cannot hold the
    // device open for the next.
    DWORD Open(DWORD access)
    {
        HANDLE handle = CreateFileA("\\\\.\\KPciSecure", access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return GetLastError();
        CloseHandle(handle);
        return ERROR_SUCCESS;
    }
    // The secured device has to go before the base TearDown closes the handle Make works through.
    // The caller's role is set by a free function and not held in the fixture, so it is put back
    // here for the tests that follow.
    void TearDown() override
    {
        Make(u"");
        SetUserModeCallerIsAdministrator(true);
        PciCalls::TearDown();
    }
};

TEST_F(PciCallsSecure, OpensAreCheckedAgainstTheDescriptor)
{
    // Each row is one open of a device made with that descriptor. An open that asks for more than
    // is granted fails as a whole and is not cut down: read and write against a read-only grant
    // for everyone gives ERROR_ACCESS_DENIED.
    struct Case {
        const char16_t* sddl;
        bool administrator;
        DWORD access;
        DWORD error;
    } cases[] = {
        { SDDL_DEVOBJ_SYS_ALL_ADM_ALL, true, GENERIC_READ | GENERIC_WRITE, ERROR_SUCCESS },
        { SDDL_DEVOBJ_SYS_ALL_ADM_ALL, false, GENERIC_READ, ERROR_ACCESS_DENIED },
        { SDDL_DEVOBJ_SYS_ALL, true, GENERIC_READ, ERROR_ACCESS_DENIED },
        { SDDL_DEVOBJ_KERNEL_ONLY, true, 0, ERROR_SUCCESS }, // asks for nothing
        { SDDL_DEVOBJ_SYS_ALL_ADM_RX, true, GENERIC_READ, ERROR_SUCCESS },
        { SDDL_DEVOBJ_SYS_ALL_ADM_RX, true, GENERIC_WRITE, ERROR_ACCESS_DENIED },
        { SDDL_DEVOBJ_SYS_ALL_ADM_RWX_WORLD_R, false, GENERIC_READ, ERROR_SUCCESS },
        { SDDL_DEVOBJ_SYS_ALL_ADM_RWX_WORLD_R, false, GENERIC_READ | GENERIC_WRITE, ERROR_ACCESS_DENIED },
        { SDDL_DEVOBJ_SYS_ALL_ADM_RWX_WORLD_RWX_RES_RWX, false, GENERIC_READ | GENERIC_WRITE, ERROR_SUCCESS },
        { u"D:P(A;;0x120089;;;WD)", false, GENERIC_READ, ERROR_SUCCESS },
        { u"D:(A;;FR;;;S-1-1-0)(A;;GA;;;S-1-5-18)", false, GENERIC_WRITE, ERROR_ACCESS_DENIED },
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Make(c.sddl).status, STATUS_SUCCESS);
        // Set before the open, because the role of the caller at that moment is what the
        // descriptor is checked against.
        SetUserModeCallerIsAdministrator(c.administrator);
        // Descriptors are plain ASCII, so copying them unit by unit into a narrow string loses
        // nothing in the failure message.
        EXPECT_EQ(Open(c.access), c.error)
            << std::string(c.sddl, c.sddl + std::char_traits<char16_t>::length(c.sddl))
            << (c.administrator ? " as administrator" : " as user");
    }
}

// The handle gets what the open was granted: a MAXIMUM_ALLOWED open exactly what the
// descriptor grants the caller, a named right only itself. What the handle may do is
// what reaches the driver (which takes everything); the rest is refused before it.
TEST_F(PciCallsSecure, AHandleDoesOnlyWhatItsOpenWasGranted)
{
    struct Case {
        const char16_t* sddl;
        bool administrator;
        DWORD access;
        DWORD open; // the open's answer; the rest only when it succeeds
        bool read, write; // ReadFile, WriteFile, and the codes needing that right
    };
    const char16_t* const worldRead = u"D:P(A;;GA;;;SY)(A;;GR;;;WD)";
    const char16_t* const worldWriteData = u"D:P(A;;0x2;;;WD)";
    // Rows with MAXIMUM_ALLOWED take whatever the descriptor gives, but a right named beside it
    // must still be granted, and an outcome of no rights at all is a refusal. Asking for 0
    // succeeds with a handle that can neither read nor write. Under worldWriteData,
    // FILE_WRITE_DATA is granted while GENERIC_WRITE fails, because the generic right includes
    // more than writing data.
    const Case cases[] = {
        { worldRead, false, GENERIC_WRITE, ERROR_ACCESS_DENIED, false, false },
        { worldRead, false, MAXIMUM_ALLOWED, ERROR_SUCCESS, true, false },
        { worldRead, false, MAXIMUM_ALLOWED | GENERIC_WRITE, ERROR_ACCESS_DENIED, false, false },
        { worldRead, false, MAXIMUM_ALLOWED | GENERIC_READ, ERROR_SUCCESS, true, false },
        { worldRead, false, GENERIC_READ, ERROR_SUCCESS, true, false },
        { worldRead, false, FILE_READ_DATA, ERROR_SUCCESS, true, false },
        { worldRead, false, 0, ERROR_SUCCESS, false, false },
        { worldRead, true, MAXIMUM_ALLOWED, ERROR_SUCCESS, true, false },
        { SDDL_DEVOBJ_SYS_ALL_ADM_ALL, true, MAXIMUM_ALLOWED, ERROR_SUCCESS, true, true },
        { SDDL_DEVOBJ_SYS_ALL_ADM_ALL, true, GENERIC_READ, ERROR_SUCCESS, true, false },
        { SDDL_DEVOBJ_SYS_ALL_ADM_ALL, false, MAXIMUM_ALLOWED, ERROR_ACCESS_DENIED, false, false },
        { SDDL_DEVOBJ_SYS_ALL_ADM_RX, true, MAXIMUM_ALLOWED, ERROR_SUCCESS, true, false },
        { SDDL_DEVOBJ_SYS_ALL_ADM_RWX_WORLD_R, false, MAXIMUM_ALLOWED, ERROR_SUCCESS, true, false },
        { SDDL_DEVOBJ_SYS_ALL_ADM_RWX_WORLD_R, true, MAXIMUM_ALLOWED, ERROR_SUCCESS, true, true },
        { SDDL_DEVOBJ_KERNEL_ONLY, true, MAXIMUM_ALLOWED, ERROR_ACCESS_DENIED, false, false },
        { SDDL_DEVOBJ_KERNEL_ONLY, true, 0, ERROR_SUCCESS, false, false },
        { worldWriteData, false, MAXIMUM_ALLOWED, ERROR_SUCCESS, false, true },
        { worldWriteData, false, GENERIC_WRITE, ERROR_ACCESS_DENIED, false, false },
        { worldWriteData, false, FILE_WRITE_DATA, ERROR_SUCCESS, false, true },
    };
    const DWORD denied = ERROR_ACCESS_DENIED;
    for (const Case& c : cases) {
        const std::string what = std::string(c.sddl, c.sddl + std::char_traits<char16_t>::length(c.sddl))
            + (c.administrator ? " as administrator" : " as user") + ", access 0x" + std::to_string(c.access);
        ASSERT_EQ(Make(c.sddl).status, STATUS_SUCCESS) << what;
        SetUserModeCallerIsAdministrator(c.administrator);
        HANDLE handle = CreateFileA("\\\\.\\KPciSecure", c.access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // GetLastError is read directly after the failed open, before another call can overwrite
        // it.
        EXPECT_EQ(handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS, c.open) << what;
        // A refused open leaves no handle to try, so the read and write columns of such rows are
        // not examined.
        if (handle == INVALID_HANDLE_VALUE)
            continue;
        auto answer = [](BOOL ok) { return ok ? static_cast<DWORD>(ERROR_SUCCESS) : GetLastError(); };
        UCHAR byte = 0;
        DWORD done = 0;
        // Reading and writing are tested separately so that a handle opened for one cannot pass
        // because of the other. The driver accepts everything it is given, so a denial here was
        // decided before the driver was reached.
        EXPECT_EQ(answer(ReadFile(handle, &byte, 1, &done, nullptr)), c.read ? ERROR_SUCCESS : denied)
            << what;
        EXPECT_EQ(answer(WriteFile(handle, &byte, 1, &done, nullptr)), c.write ? ERROR_SUCCESS : denied)
            << what;
        auto control = [&](DWORD code) {
            return answer(DeviceIoControl(handle, code, &byte, 1, &byte, 1, &done, nullptr));
        };
        // The needed right is part of the control code itself, so these two must agree with the
        // ReadFile and WriteFile answers on the same handle.
        EXPECT_EQ(control(IOCTL_KPCI_SECURE_NEEDS_READ), c.read ? ERROR_SUCCESS : denied) << what;
        EXPECT_EQ(control(IOCTL_KPCI_SECURE_NEEDS_WRITE), c.write ? ERROR_SUCCESS : denied) << what;
        // A code needing no right reaches the driver from every handle, a zero-access one too.
        EXPECT_EQ(control(IOCTL_KPCI_SECURE_NEEDS_NOTHING), static_cast<DWORD>(ERROR_SUCCESS)) << what;
        CloseHandle(handle);
    }
}

TEST_F(PciCallsSecure, MalformedDescriptorsAreRefusedAndNoDeviceIsMade)
{
    const char16_t* malformed[] = {
        u"", // handled by the driver as "delete": tested below with a lone space
        u" ",
        u"O:BAD:P(A;;GA;;;SY)", // an owner: not in the subset
        u"D:P(D;;GA;;;WD)", // a deny ACE
        u"D:P(A;CI;GA;;;SY)", // inheritance flags
        u"D:P(A;;GQ;;;SY)", // unknown right
        u"D:P(A;;GA;;;XX)", // unknown SID alias
        u"D:P(A;;GA;;;S-1-)", // truncated SID
        u"D:P(A;;GA;;;SY", // unclosed
        u"D:P(A;;GA;;SY)", // five fields
        u"D:P(A;;0x1FFFFFFFF;;;SY)", // more than 32 bits
        u"D:X", // garbage after the flags
    };
    // Starts at 1 because entry 0 has another meaning to the driver and is not a malformed
    // descriptor.
    for (size_t i = 1; i < std::size(malformed); ++i) {
        KPciSecureResult result = Make(malformed[i]);
        EXPECT_EQ(result.status, STATUS_INVALID_PARAMETER) << i;
        // Opening with no access asks for nothing that could be denied, so ERROR_FILE_NOT_FOUND
        // shows that no device exists, not merely that it is closed to the caller.
        EXPECT_EQ(Open(0), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << i;
    }
}

// Makes the device twice with the same descriptor, first without and then with the class GUID, so
// any difference between the two results comes from the registry key alone.
TEST_F(PciCallsSecure, TheInstalledClassOverridesDescriptorAndType)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                  "System\\CurrentControlSet\\Control\\Class\\" KPCI_CLASS_GUID_TEXT "\\Properties", 0,
                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const char sddl[] = "D:P(A;;GA;;;SY)(A;;GR;;;WD)";
    // sizeof a char array counts the terminator, which REG_SZ data is expected to include.
    RegSetValueExA(key, "Security", 0, REG_SZ, reinterpret_cast<const BYTE*>(sddl), sizeof sddl);
    DWORD type = FILE_DEVICE_VIDEO;
    RegSetValueExA(key, "DeviceType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), 4);
    RegCloseKey(key);

    // Without the GUID the driver's own descriptor holds: everything open to administrators.
    KPciSecureResult own = Make(SDDL_DEVOBJ_SYS_ALL_ADM_ALL);
    ASSERT_EQ(own.status, STATUS_SUCCESS);
    EXPECT_EQ(own.deviceType, static_cast<ULONG>(FILE_DEVICE_UNKNOWN));
    EXPECT_EQ(Open(GENERIC_WRITE), static_cast<DWORD>(ERROR_SUCCESS));

    KPciSecureResult installed = Make(SDDL_DEVOBJ_SYS_ALL_ADM_ALL, 1);
    ASSERT_EQ(installed.status, STATUS_SUCCESS);
    // Both settings come from the class key now. The type changes from FILE_DEVICE_UNKNOWN to
    // FILE_DEVICE_VIDEO, and an administrator who could write a moment ago may only read, since
    // the installed descriptor grants everyone reading and names no administrators.
    EXPECT_EQ(installed.deviceType, static_cast<ULONG>(FILE_DEVICE_VIDEO));
    EXPECT_EQ(Open(GENERIC_READ), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Open(GENERIC_WRITE), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

} // namespace
} // namespace kernel::test
