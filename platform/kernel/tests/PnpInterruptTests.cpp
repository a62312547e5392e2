// A Plug and Play driver on the simulated test board: matching, START resources,
// STOP/START, REMOVE vetoed while open, surprise removal, power, and interrupts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <kernel/DebugOutput.h>
#include <kernel/Hardware.h>
#include <kernel/KernelHost.h>
#include <kernel/Scheduler.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/SetupApi.h>
#include <win32/Sync.h>

#include "drivers/TestDriverProtocol.h"

// The first two codes travel without buffers through Ioctl. QUIET_SIGNAL takes an event handle as
// its input, so the tests that use it call DeviceIoControl themselves.
#define IOCTL_KPNP_RAISE KTEST_CODE(0x900, METHOD_BUFFERED)
#define IOCTL_KPNP_SYNC_RAISE KTEST_CODE(0x901, METHOD_BUFFERED)
#define IOCTL_KPNP_QUIET_SIGNAL KTEST_CODE(0x902, METHOD_BUFFERED)

namespace kernel::test {
namespace {

// Each test starts with two boards on a simulated bus and the driver already loaded and started on
// one of them. Tests then act from three sides: host calls play the PnP and power managers, Open
// and Ioctl play a user program, and the board shows the hardware's view. What the driver did is
// read back from the text it printed, which DebugCapture collects.
class PnpBoard : public ::testing::Test {
protected:
    // The boards are plugged first, so Load finds them and starts the device before it returns. A
    // failed ASSERT here makes gtest skip the test body, so the tests can rely on a started
    // device.
    void SetUp() override
    {
        // The last argument, 5, comes back as the interrupt vector in the driver's START text, and
        // KERNEL_DEVICE_IRQL_BASE + 5 as its level.
        bus.Plug(board, 3, 0, 5);
        bus.Plug(other, 4, 0, 6);
        std::string error;
        // All four ids take part in the match. The second board differs in its subsystem, so a
        // match on vendor and device alone would give the driver two devices.
        PciMatch match { testboard::TB_VENDOR_ID, testboard::TB_DEVICE_ID, testboard::TB_SUBSYSTEM_VENDOR_ID,
            testboard::TB_SUBSYSTEM_ID };
        ASSERT_EQ(host.Load("ktestpnp", { match }, &error), STATUS_SUCCESS) << error;
    }

    // The caller owns the handle and must close it: an open handle makes Remove answer
    // STATUS_DEVICE_BUSY and Unload answer STATUS_PENDING. On failure the reason is left in
    // GetLastError.
    HANDLE Open() { return CreateFileA("\\\\.\\KPnp0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); }

    bool Ioctl(HANDLE device, DWORD code)
    {
        // DeviceIoControl needs somewhere to put the byte count when no OVERLAPPED is given, even
        // though these requests return no data.
        DWORD returned;
        return DeviceIoControl(device, code, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE;
    }

    win32::VirtualClock clock;
    // Takes the clock declared above it, so the two must stay in this order.
    win32::ScopedClock scoped { clock };
    // Stands before the host so that it also captures what the driver prints while SetUp loads it.
    // The text accumulates until Clear, so a test that looks for a repeated line must clear the
    // first one away.
    DebugCapture debug;
    simpci::Bus bus;
    simpci::TestBoard board;
    simpci::TestBoard other { 0x0200 }; // another subsystem: not the driver's
    // Declared last and so destroyed first: the bus, the boards, the debug capture and the clock
    // still exist while the host goes down.
    KernelHost host;
};

TEST_F(PnpBoard, OnlyTheMatchingFunctionGetsADeviceStartedWithItsWindowsAndLine)
{
    ASSERT_EQ(host.DeviceCount("ktestpnp"), 1u);
    // The cast yields the address of the board's HardwareFunction base, so that pointers of the
    // same kind are compared.
    EXPECT_EQ(host.Function("ktestpnp", 0), static_cast<HardwareFunction*>(&board));
    char expected[160];
    // The windows' addresses and sizes are asked of the board, so the test doesn't depend on where
    // they were placed.
    BarInfo bar0 = board.Bar(0);
    BarInfo bar1 = board.Bar(1);
    // The three lines are matched as one string, which also fixes their order and that nothing is
    // printed between them: window 0, window 1, then the interrupt.
    std::snprintf(expected, sizeof expected,
        "start memory %llx %u\nstart memory %llx %u\nstart interrupt vector=5 level=%u\n",
        static_cast<unsigned long long>(bar0.busAddress), static_cast<unsigned>(bar0.size),
        static_cast<unsigned long long>(bar1.busAddress), static_cast<unsigned>(bar1.size),
        KERNEL_DEVICE_IRQL_BASE + 5);
    EXPECT_TRUE(debug.Contains(expected)) << debug.Text();
    EXPECT_TRUE(debug.Contains("board id 7e570001\n"));
    // A second device name would exist only if the other board had been given to the driver too.
    EXPECT_EQ(CreateFileA("\\\\.\\KPnp1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
}

TEST_F(PnpBoard, RegisterWriteRaisingTheLineRunsTheIsrAndItsDpc)
{
    HANDLE device = Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Ioctl(device, IOCTL_KPNP_RAISE));
    char isr[48];
    // The ISR's line stands directly before "raised", so the ISR ran inside the request, before
    // the driver printed its own line. Its IRQL is the level handed out at START.
    std::snprintf(isr, sizeof isr, "isr status=1 irql=%u\nraised\n", KERNEL_DEVICE_IRQL_BASE + 5);
    EXPECT_TRUE(debug.Contains(isr)) << debug.Text();
    // The line is already low when the request has returned, before any DPC has been pumped.
    EXPECT_FALSE(board.Line()->IsAsserted());
    // The ISR only queues the DPC. It is this call that gives it a chance to run on the test's
    // thread.
    Pump();
    EXPECT_TRUE(debug.Contains("dpc interrupts=1\n"));
    CloseHandle(device);
}

TEST_F(PnpBoard, InterruptReachesTheUsersEventThroughIsrAndDpcAtThePump)
{
    HANDLE device = Open();
    // An auto-reset event, not set at first. A satisfied wait takes the signal away, so each round
    // of the loop below starts from an unset event.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD returned;
    // The input buffer holds the handle's value itself. The driver turns it into a reference of
    // its own, which it keeps after this request is complete.
    ASSERT_TRUE(DeviceIoControl(
        device, IOCTL_KPNP_QUIET_SIGNAL, &event, sizeof event, nullptr, 0, &returned, nullptr));
    // Three rounds show that the interrupt can be raised, acknowledged and signalled again, and
    // that no set is left over from the round before.
    for (int i = 0; i < 3; ++i) {
        // The test writes the register itself, in place of the driver, so the interrupt arrives
        // while no request is running.
        board.Window(0)->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE);
        EXPECT_FALSE(board.Line()->IsAsserted()); // the ISR ran on this thread
        EXPECT_EQ(
            WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)); // its DPC waits for the pump
        Pump();
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << i;
    }
    // The device handle has to go first, because REMOVE is vetoed while it is open.
    CloseHandle(device);
    // The driver drops its reference at REMOVE: the user's handle is the last one.
    ASSERT_EQ(host.Remove("ktestpnp", 0), STATUS_SUCCESS);
    EXPECT_TRUE(CloseHandle(event));
}

// A user thread that blocks on the event runs the pending DPC itself, as a thread
// blocking in a kernel wait does: nobody has to pump for it.
TEST_F(PnpBoard, AUserWaitRunsTheDpcThatSetsItsEvent)
{
    HANDLE device = Open();
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD returned;
    ASSERT_TRUE(DeviceIoControl(
        device, IOCTL_KPNP_QUIET_SIGNAL, &event, sizeof event, nullptr, 0, &returned, nullptr));
    // On its own thread, so that a wait nobody ends fails the test instead of hanging it.
    auto waitOnce = [&](std::function<DWORD()> wait) {
        // Written on the test's thread before the waiter exists: the interrupt has been raised,
        // and its DPC is pending, by the time the wait begins.
        board.Window(0)->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE);
        std::future<DWORD> result = std::async(std::launch::async, wait);
        // These are 30 real seconds, measured by the standard library and not by the virtual
        // clock.
        if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the wait did not run the DPC";
            // Setting the event by hand releases the waiting thread. Without it the get below
            // would block for good on a wait without a timeout.
            SetEvent(event);
        }
        return result.get();
    };
    EXPECT_EQ(
        waitOnce([&] { return WaitForSingleObject(event, INFINITE); }), static_cast<DWORD>(WAIT_OBJECT_0));
    // The same event fills both places, which a wait for any one object allows. The lowest index
    // that is signalled is reported, so the answer is WAIT_OBJECT_0 and not WAIT_OBJECT_0 + 1.
    HANDLE both[] = { event, event };
    EXPECT_EQ(waitOnce([&] { return WaitForMultipleObjects(2, both, FALSE, 10'000); }),
        static_cast<DWORD>(WAIT_OBJECT_0));
    // Nothing is due: a bounded wait times out on the virtual clock as before.
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(device);
    ASSERT_EQ(host.Remove("ktestpnp", 0), STATUS_SUCCESS);
    EXPECT_TRUE(CloseHandle(event));
}

TEST_F(PnpBoard, SynchronizeExecutionHoldsTheIsrOffUntilTheRoutineReturns)
{
    HANDLE device = Open();
    // The line goes up while the driver's synchronized routine is running. The routine's last
    // line, "sync out", must therefore come before the ISR's first.
    ASSERT_TRUE(Ioctl(device, IOCTL_KPNP_SYNC_RAISE));
    std::string text = debug.Text();
    size_t out = text.find("sync out\n");
    size_t isr = text.find("isr status=1");
    // Both texts must be found before their places are compared: npos is the largest size_t, so a
    // missing ISR line would otherwise count as coming after "sync out".
    ASSERT_NE(out, std::string::npos);
    ASSERT_NE(isr, std::string::npos);
    EXPECT_LT(out, isr);
    CloseHandle(device);
}

TEST_F(PnpBoard, StopAndStartAgainRemapAndReconnect)
{
    ASSERT_EQ(host.Stop("ktestpnp", 0), STATUS_SUCCESS);
    EXPECT_TRUE(debug.Contains("stop\n"));
    // A stopped device can still be opened. The same handle is used again after the restart, so
    // STOP and START must leave open handles working.
    HANDLE device = Open();
    EXPECT_FALSE(Ioctl(device, IOCTL_KPNP_RAISE)); // stopped: no registers
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    // SetUp's START already printed a board id. With that text gone, the line found below can only
    // come from the second START.
    debug.Clear();
    ASSERT_EQ(host.Start("ktestpnp", 0), STATUS_SUCCESS);
    EXPECT_TRUE(debug.Contains("board id 7e570001\n"));
    EXPECT_TRUE(Ioctl(device, IOCTL_KPNP_RAISE));
    CloseHandle(device);
}

TEST_F(PnpBoard, RemoveIsVetoedWhileAHandleIsOpen)
{
    HANDLE device = Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // The veto comes before the driver is told to remove anything, so its "remove" line is
    // missing. The same call succeeds once the handle is closed.
    EXPECT_EQ(host.Remove("ktestpnp", 0), STATUS_DEVICE_BUSY);
    EXPECT_FALSE(debug.Contains("remove\n"));
    CloseHandle(device);
    EXPECT_EQ(host.Remove("ktestpnp", 0), STATUS_SUCCESS);
    EXPECT_TRUE(debug.Contains("remove\n"));
    // The name went away with the device, so the open fails as for a file that doesn't exist and
    // not as for a busy device.
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PnpBoard, SurpriseRemovalThenRemoveAfterTheLastClose)
{
    HANDLE device = Open();
    // Unlike Remove, this succeeds with a handle open, since hardware that is gone can't be
    // vetoed. The driver hears of it at once, but its REMOVE has to wait.
    ASSERT_EQ(host.SurpriseRemove("ktestpnp", 0), STATUS_SUCCESS);
    EXPECT_TRUE(debug.Contains("surprise\n"));
    EXPECT_FALSE(debug.Contains("remove\n"));
    // No further host call follows: closing the last handle is what sends the postponed REMOVE.
    CloseHandle(device);
    EXPECT_TRUE(debug.Contains("remove\n"));
}

TEST_F(PnpBoard, PowerStatesReachTheDriverAndTheBoard)
{
    ASSERT_EQ(host.SetPower("ktestpnp", 0, PowerDeviceD3), STATUS_SUCCESS);
    ASSERT_EQ(host.SetPower("ktestpnp", 0, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_TRUE(debug.Contains("power D3\npower D0\n"));
    // The board logs the number in the state's name, not the enum's value: PowerDeviceD3 is 4 in
    // the enum but 3 here, and PowerDeviceD0 is 1 but logged as 0.
    EXPECT_EQ(board.PowerLog(), (std::vector<int> { 3, 0 }));
}

// A system state reaches the device as the power manager sends it (shutdown with its
// action); a value it never sends is refused before any device sees it.
TEST_F(PnpBoard, SystemPowerStatesReachTheDriverAndOutOfRangeOnesNothing)
{
    ASSERT_EQ(host.SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
    ASSERT_EQ(host.SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
    ASSERT_EQ(host.SetSystemPower(PowerSystemShutdown), STATUS_SUCCESS);
    // The driver prints the enum's value, so the digits differ from the names:
    // PowerSystemSleeping3 is 4, PowerSystemWorking is 1 and PowerSystemShutdown is 6.
    EXPECT_TRUE(debug.Contains("power S4 action 0\npower S1 action 0\npower S6 action 5\n"));
    EXPECT_EQ(host.SetSystemPower(PowerSystemUnspecified), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(host.SetSystemPower(PowerSystemMaximum), STATUS_INVALID_PARAMETER);
    // 0 and 7 are the values of PowerSystemUnspecified and PowerSystemMaximum, the two just
    // outside the valid range of 1 to 6.
    EXPECT_FALSE(debug.Contains("power S0")) << debug.Text();
    EXPECT_FALSE(debug.Contains("power S7")) << debug.Text();
}

// The vetoed REMOVE is not bypassed: the handle keeps the device and its driver, and
// its requests reach them, until it closes.
TEST_F(PnpBoard, UnloadWithAHandleOpenRemovesAndUnloadsAtTheLastClose)
{
    HANDLE device = Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // Pending means accepted but postponed: the unload finishes inside the CloseHandle below,
    // without a second call.
    EXPECT_EQ(host.Unload("ktestpnp"), STATUS_PENDING);
    EXPECT_FALSE(debug.Contains("remove\n"));
    EXPECT_TRUE(host.IsStarted("ktestpnp", 0));
    // New opens are refused although the device is still started. Otherwise fresh handles could
    // keep putting off the last close that the unload waits for.
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), RtlNtStatusToDosError(STATUS_DELETE_PENDING));
    EXPECT_TRUE(Ioctl(device, IOCTL_KPNP_RAISE));
    // Both steps run before CloseHandle returns, the device's REMOVE first and the driver's unload
    // second.
    CloseHandle(device);
    EXPECT_TRUE(debug.Contains("remove\nunload\n"));
    EXPECT_FALSE(host.IsLoaded("ktestpnp"));
    EXPECT_FALSE(board.Line()->IsAsserted());
}

const GUID kInterface = KTESTPNP_INTERFACE_GUID_INIT;

// The "\\?\..." paths of the enabled interfaces of the test board's class.
std::vector<std::string> InterfacePaths()
{
    std::vector<std::string> paths;
    // The set is a snapshot of the interfaces enabled at this moment, so every call of this
    // function takes a new one and destroys it at the end.
    HDEVINFO set = SetupDiGetClassDevsA(&kInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data {};
    // The structure's size must be filled in before enumerating. Another value is refused with
    // ERROR_INVALID_USER_BUFFER.
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kInterface, i, &data); ++i) {
        DWORD needed = 0;
        // The first call passes no buffer and only asks for the size. It is meant to fail, and it
        // puts the bytes needed for this path in needed.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        std::vector<char> buffer(needed);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
        // The size of the fixed structure, not of the whole buffer. The path runs on past the
        // structure's end into the rest of the needed bytes.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, nullptr));
        paths.emplace_back(detail->DevicePath);
    }
    // The loop ends on any failure, so the error tells a real end of the list from a fault. It has
    // to be read before the next call can change it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    return paths;
}

TEST_F(PnpBoard, AStartedDeviceIsFoundByItsInterfaceAndOpenedThroughItsPath)
{
    std::vector<std::string> paths = InterfacePaths();
    ASSERT_EQ(paths.size(), 1u); // the other board is not the driver's
    // With a start position of 0, rfind can match only at the front, which makes this a test for a
    // prefix.
    EXPECT_EQ(paths[0].rfind("\\\\?\\PCI#VEN_", 0), 0u) << paths[0];
    EXPECT_NE(paths[0].find("#{6d1c3a52-8e07-4b1f-9a61-2c5e730d44b8}"), std::string::npos) << paths[0];
    HANDLE device = CreateFileA(paths[0].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // A request through the path reaches the same driver as one through the \\.\KPnp0 name.
    EXPECT_TRUE(Ioctl(device, IOCTL_KPNP_RAISE));
    CloseHandle(device);

    // The interface goes with the device: no longer listed, its path reaches nothing.
    ASSERT_EQ(host.Remove("ktestpnp", 0), STATUS_SUCCESS);
    EXPECT_TRUE(InterfacePaths().empty());
    EXPECT_EQ(CreateFileA(paths[0].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PnpBoard, InterfaceStatesAndRegistrationsRefuseWhatThePlatformRefuses)
{
    std::vector<std::string> paths = InterfacePaths();
    ASSERT_EQ(paths.size(), 1u);
    // "\\?\X" is "\??\X" to the kernel.
    std::u16string text = u"\\??\\";
    for (char c : paths[0].substr(4))
        text += static_cast<char16_t>(c);
    // A UNICODE_STRING counts bytes, not characters, hence the factor of 2. No terminator is
    // counted.
    UNICODE_STRING name { static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2),
        text.data() };
    // START has already enabled the interface, so enabling it again is answered with a status of
    // its own. Disabling it twice is refused as well, further down.
    EXPECT_EQ(IoSetDeviceInterfaceState(&name, TRUE), STATUS_OBJECT_NAME_EXISTS);
    EXPECT_EQ(IoSetDeviceInterfaceState(&name, FALSE), STATUS_SUCCESS);
    EXPECT_TRUE(InterfacePaths().empty());
    EXPECT_EQ(IoSetDeviceInterfaceState(&name, FALSE), STATUS_OBJECT_NAME_NOT_FOUND);
    // Disabling only hides the interface. Its name stays registered, so it can be enabled again
    // and is listed under the same path as before.
    EXPECT_EQ(IoSetDeviceInterfaceState(&name, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(InterfacePaths(), paths);
    std::u16string unknownText = text + u"x";
    UNICODE_STRING unknown { static_cast<USHORT>(unknownText.size() * 2),
        static_cast<USHORT>(unknownText.size() * 2), unknownText.data() };
    EXPECT_EQ(IoSetDeviceInterfaceState(&unknown, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);

    // Only the bus driver's PDO has interfaces: the driver's own device is refused.
    PDEVICE_OBJECT fdo = host.Driver("ktestpnp")->DeviceObject;
    UNICODE_STRING registered {};
    EXPECT_EQ(
        IoRegisterDeviceInterface(fdo, &kInterface, nullptr, &registered), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(IoRegisterDeviceInterface(fdo, nullptr, nullptr, &registered), STATUS_INVALID_PARAMETER);
    // A refused registration leaves the output string empty, so there is nothing for the caller to
    // free.
    EXPECT_EQ(registered.Buffer, nullptr);
}

// Runs without the fixture: no host, board or driver exists, so each error comes from the
// arguments alone or from an empty set.
TEST(SetupApi, BadArgumentsAreRefusedWithTheirErrors)
{
    const GUID other = { 1, 2, 3, { 4, 5, 6, 7, 8, 9, 10, 11 } };
    struct SetCase {
        const char* what;
        const GUID* guid;
        const char* enumerator;
        DWORD flags;
        DWORD error;
    };
    const SetCase sets[] = {
        { "no flags", &kInterface, nullptr, 0, ERROR_INVALID_FLAGS },
        { "present only", &kInterface, nullptr, DIGCF_PRESENT, ERROR_INVALID_FLAGS },
        { "unknown flag", &kInterface, nullptr, DIGCF_DEVICEINTERFACE | 0x100, ERROR_INVALID_FLAGS },
        { "no class", nullptr, nullptr, DIGCF_DEVICEINTERFACE, ERROR_INVALID_PARAMETER },
        { "all classes", &kInterface, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_ALLCLASSES,
            ERROR_INVALID_PARAMETER },
        { "an enumerator", &kInterface, "PCI", DIGCF_DEVICEINTERFACE, ERROR_INVALID_PARAMETER },
    };
    for (const SetCase& c : sets) {
        // Clears the error of the row before. Neighbouring rows expect the same code, and an old
        // one would hide a call that set none.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(SetupDiGetClassDevsA(c.guid, c.enumerator, nullptr, c.flags), INVALID_HANDLE_VALUE)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }

    // An empty snapshot (no driver loaded) and the calls on it.
    HDEVINFO set = SetupDiGetClassDevsA(&kInterface, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data {};
    data.cbSize = sizeof data;
    SP_DEVICE_INTERFACE_DATA badSize {};
    badSize.cbSize = sizeof badSize + 1;
    // The address of a plain int: not null and readable, yet no set. A check for null alone would
    // let it through.
    int notASet = 0;
    struct EnumCase {
        const char* what;
        HDEVINFO set;
        const GUID* guid;
        PSP_DEVICE_INTERFACE_DATA data;
        DWORD error;
    };
    // In an empty set index 0 is already past the end. A class that doesn't match gives the same
    // answer as a list that has run out, not an argument error.
    const EnumCase enums[] = {
        { "not a set", &notASet, &kInterface, &data, ERROR_INVALID_HANDLE },
        { "no data", set, &kInterface, nullptr, ERROR_INVALID_USER_BUFFER },
        { "data of another size", set, &kInterface, &badSize, ERROR_INVALID_USER_BUFFER },
        { "no class", set, nullptr, &data, ERROR_INVALID_PARAMETER },
        { "another class", set, &other, &data, ERROR_NO_MORE_ITEMS },
        { "past the end", set, &kInterface, &data, ERROR_NO_MORE_ITEMS },
    };
    for (const EnumCase& c : enums) {
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(c.set, nullptr, c.guid, 0, c.data)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // Interface data no enumeration of this set gave.
    DWORD needed = 0;
    // The data has the right size but was never filled by an enumeration, so it names no interface
    // of this set.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(&notASet, &data, nullptr, 0, &needed, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // The second destroy gets the same pointer value, which must by now be known as no longer a
    // set.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(PnpBoard, InterfaceDetailBuffersAreCheckedBeforeTheyAreFilled)
{
    HDEVINFO set = SetupDiGetClassDevsA(&kInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data {};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kInterface, 0, &data));
    EXPECT_EQ(data.Flags, static_cast<DWORD>(SPINT_ACTIVE));
    DWORD needed = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr));
    ASSERT_GT(needed, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    // The filler shows whether a refused call wrote to the end of the buffer. The last byte must
    // still be 'x' after each bad case.
    std::vector<char> buffer(needed, 'x');
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    struct Case {
        const char* what;
        PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail;
        DWORD cbSize;
        DWORD size;
        DWORD error;
    };
    const Case cases[] = {
        { "no buffer, a size", nullptr, 0, needed, ERROR_INVALID_USER_BUFFER },
        { "a buffer, no size", detail, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A), 0,
            ERROR_INVALID_USER_BUFFER },
        { "cbSize of the whole buffer", detail, needed, needed, ERROR_INVALID_USER_BUFFER },
        { "one byte short", detail, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A), needed - 1,
            ERROR_INSUFFICIENT_BUFFER },
    };
    for (const Case& c : cases) {
        // The row without a buffer has no structure to put a size in.
        if (c.detail != nullptr)
            c.detail->cbSize = c.cbSize;
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, c.detail, c.size, nullptr, nullptr))
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_EQ(buffer[needed - 1], 'x') << c.what;
    }
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA device {};
    device.cbSize = sizeof device;
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, &device));
    // The path's terminator lands exactly on the last byte, so the size reported earlier counts
    // the terminator and nothing beyond it.
    EXPECT_EQ(buffer[needed - 1], '\0');
    EXPECT_EQ(device.DevInst, 1u);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(PnpBoard, UnloadRemovesTheDevicesAndLeavesNothingBehind)
{
    // With no handle open nothing is postponed: the answer is success at once, and REMOVE and
    // unload have both run by the time it returns.
    ASSERT_EQ(host.Unload("ktestpnp"), STATUS_SUCCESS);
    EXPECT_TRUE(debug.Contains("remove\nunload\n"));
    EXPECT_FALSE(board.Line()->IsAsserted());
}

} // namespace
} // namespace kernel::test
