// The board device's lifecycle on simulated boards, per build: AddDevice's line, start
// and its refusals, STOP and START and REMOVE with what they leave in pool, the vetoes
// while handles are open, power-down and shutdown with their stop words, the start at
// D0, and the surprise removal.
#include "VideoBridgeFixture.h"

#include <chips/BusBridgeRegisters.h>
#include <kernel/Verifier.h>

namespace vbtest {
namespace {

using namespace lumaproto;
using namespace vbr;

// Takes the driver through Plug and Play and power changes and checks what a user, the board and
// the memory pool see afterwards. The fixture's Plug puts a simulated board on the bus, Load
// brings in the module, and host sends the START, STOP, REMOVE and power requests. Whether a
// device can be opened stands for whether its link exists; logs of the register windows show the
// driver's writes, and pool totals and the fault recorder show what a teardown left behind.
// Handles have to be closed before STOP or REMOVE, which are refused while one is open.
class Lifecycle : public EachBuild { };
INSTANTIATE_TEST_SUITE_P(
    Builds, Lifecycle, ::testing::Range(0u, static_cast<unsigned>(VB_BUILD_COUNT)), BuildName);

// A function with the build's ids but only two memory windows.
class TwoWindowBoard : public simpci::Function {
public:
    explicit TwoWindowBoard(const BuildRow& build)
        : simpci::Function(
            { VB_VENDOR_ID, build.deviceId, VB_SUBSYSTEM_VENDOR_ID, VB_SUBSYSTEM_ID, 1, 0x048000 })
    {
        // Both windows have their full size, so it is the missing third window, not a short one,
        // that makes StartDevice refuse the board.
        AddMemoryBar(0, VB_WINDOW0_SIZE, {});
        AddMemoryBar(1, VB_WINDOW1_SIZE, {});
    }
};

// Returns the register's value through an ordinary read request; the value counts only when *error
// is ERROR_SUCCESS, as a failed call still returns whatever out holds.
std::uint32_t ReadBoardRegister(HANDLE device, std::uint32_t offset, DWORD* error)
{
    std::vector<std::uint8_t> out(4);
    DWORD got = 0;
    std::uint32_t in = offset;
    *error = DeviceIoControl(device, Code(kReadRegister), &in, 4, out.data(), 4, &got, nullptr)
        ? ERROR_SUCCESS
        : GetLastError();
    std::uint32_t value = 0;
    std::memcpy(&value, out.data(), 4);
    return value;
}

TEST_P(Lifecycle, AddDeviceNamesTheBoardAndStartMakesItsLink)
{
    Plug();
    Load();
    ASSERT_TRUE(host.IsStarted(Module(), 0)) << host.StartProblem(Module(), 0) << debug.Text();
    const std::vector<std::string> created
        = LinesStarting(std::string(build->messagePrefix) + "Device 0 successfully created @");
    ASSERT_EQ(created.size(), 1u) << debug.Text();
    // Everything after the '@' has to be the address: 16 hex digits with 8-byte pointers, with no
    // 0x prefix, blank or tail.
    const std::string address = created[0].substr(created[0].find('@') + 1);
    EXPECT_EQ(address.size(), 2 * sizeof(void*)) << "the whole address: " << created[0];
    EXPECT_EQ(address.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos) << created[0];
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<std::uint8_t> out(20);
    EXPECT_EQ(Call(device, Code(kGetPciIds), {}, out), ERROR_SUCCESS);
    EXPECT_EQ(WordOf(out, 1), build->deviceId);
    Close(device);
    ASSERT_EQ(host.Remove(Module(), 0), STATUS_SUCCESS);
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
}

TEST_P(Lifecycle, WithoutBusMasteringTheBoardNeverStartsAndSaysSoOnce)
{
    // Plug(false) leaves the bus-master bit clear. StartDevice tests that bit, 0x4 of the PCI
    // command word, first, so this refusal comes before any window is mapped.
    simvb::VideoBridgeBoard& board = Plug(false);
    Load();
    EXPECT_FALSE(host.IsStarted(Module(), 0));
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(LinesStarting(std::string(build->messagePrefix)
                  + "PCI Configuration error: device cannot act as a bus master!")
                  .size(),
        1u)
        << debug.Text();

    // The refusal is not final: with the bit set, a second START of the same device succeeds.
    drivertesting::SetBusMaster(board, true);
    ASSERT_EQ(host.Start(Module(), 0), STATUS_SUCCESS);
    EXPECT_TRUE(host.IsStarted(Module(), 0)) << host.StartProblem(Module(), 0);
}

TEST_P(Lifecycle, ABoardWithTwoWindowsNeverStartsAndLeavesNothingMapped)
{
    TwoWindowBoard board(*build);
    bus.Plug(board, 1, 0, 3);
    drivertesting::SetBusMaster(board, true);
    std::string error;
    ASSERT_EQ(host.Load(Module(), { drivertesting::MatchOf(board) }, &error), STATUS_SUCCESS) << error;
    EXPECT_FALSE(host.IsStarted(Module(), 0));
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
    // Unloading checks that the failed start left no mapping, interrupt or pool block.
    kernel::FaultRecorder recorder;
    host.Unload(Module());
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
    // The board is a local of this test, so it leaves the bus before it is destroyed.
    bus.Unplug(board);
}

TEST_P(Lifecycle, StopStartAndRemoveReturnThePoolToItsBaseline)
{
    Plug();
    Load();
    ASSERT_TRUE(host.IsStarted(Module(), 0));
    // Two baselines are kept: the pool with the board running, and below, the pool after STOP,
    // when the device object still lives.
    const PoolTotal started = Total(Pool());

    ASSERT_EQ(host.Stop(Module(), 0), STATUS_SUCCESS);
    const PoolTotal stopped = Total(Pool());
    EXPECT_LT(stopped.blocks, started.blocks) << "STOP releases what START took";
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE) << "a stopped board has no link";

    // Two rounds, so that a block lost in each START and STOP cycle shows against the same two
    // totals. The pool is measured before the handle is opened, which keeps its own allocations
    // out.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(host.Start(Module(), 0), STATUS_SUCCESS);
        ASSERT_TRUE(host.IsStarted(Module(), 0)) << host.StartProblem(Module(), 0);
        EXPECT_EQ(Total(Pool()), started) << "round " << round;
        HANDLE device = Open(0);
        EXPECT_NE(device, INVALID_HANDLE_VALUE);
        Close(device);
        ASSERT_EQ(host.Stop(Module(), 0), STATUS_SUCCESS);
        EXPECT_EQ(Total(Pool()), stopped) << "round " << round;
    }

    // REMOVE after STOP runs the teardown a second time: nothing is freed twice.
    kernel::FaultRecorder recorder;
    ASSERT_EQ(host.Remove(Module(), 0), STATUS_SUCCESS);
    EXPECT_EQ(Total(Pool()).blocks, 0u);
    host.Unload(Module());
    loaded = false;
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
}

TEST_P(Lifecycle, StopAndRemoveAreVetoedWhileAHandleIsOpen)
{
    HANDLE device = Ready();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(host.Stop(Module(), 0), STATUS_DEVICE_BUSY);
    EXPECT_EQ(host.Remove(Module(), 0), STATUS_DEVICE_BUSY);
    DWORD error = 0;
    ReadBoardRegister(device, static_cast<std::uint32_t>(VB_REG_LOCAL_BUS_CHECK), &error);
    EXPECT_EQ(error, ERROR_SUCCESS) << "the open handle still works";
    Close(device);
    EXPECT_EQ(host.Stop(Module(), 0), STATUS_SUCCESS);
}

// D3 and shutdown stop the board before the IRP goes down (the board then loses its
// power and configuration, and would drop the writes); requests meanwhile find it
// not ready, and D0 starts it again from the resources its START gave.
TEST_P(Lifecycle, PowerDownWritesTheStopWordsFirstAndD0StartsAgain)
{
    const struct {
        const char* what;
        bool shutdown; // the system's shutdown, else the device's D3
    } cases[] = {
        { "D3", false },
        { "shutdown", true },
    };
    simvb::VideoBridgeBoard* board = nullptr;
    HANDLE device = Ready(&board);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Configuring comes before the logs are cleared, so they hold only what the power-down
        // writes. It is repeated in each round because the power loss takes the firmware with it.
        ASSERT_TRUE(drivertesting::ConfigureVideoBridgeDirectly(*board));
        for (simpci::Window* window : { &board->RegisterWindow(), &board->BridgeWindow() }) {
            window->EnableLog(true);
            window->ClearLog();
        }
        // Shutdown arrives as a system power state, which OnSystemPower passes to OnPowerDown, so
        // both cases must give the same writes.
        ASSERT_EQ(
            c.shutdown ? host.SetSystemPower(PowerSystemShutdown) : host.SetPower(Module(), 0, PowerDeviceD3),
            STATUS_SUCCESS);

        simpci::Window& registers = board->RegisterWindow();
        const std::vector<std::uint32_t> stop { VB_STOP_ALL };
        for (std::uint64_t offset : { VB_REG_RUN_CONTROL0, VB_REG_RUN_CONTROL1, VB_REG_DESCRIPTOR_CONTROL0,
                 VB_REG_DESCRIPTOR_CONTROL1 })
            EXPECT_EQ(WritesAt(registers, offset), stop) << std::hex << offset;
        EXPECT_EQ(WritesAt(registers, VB_REG_RUN_CONTROL_HIGH).size(), build->stopsHighChannels ? 1u : 0u);
        EXPECT_EQ(WritesAt(registers, VB_REG_MODE), std::vector<std::uint32_t> { build->modeStop });
        // The order matters as well as the values: StopBoard writes 0 to the command byte, then
        // the abort, so the writes are gathered in log order.
        std::vector<std::uint32_t> command;
        for (const simpci::Access& access : board->BridgeWindow().Log())
            if (access.kind == simpci::Access::Kind::Write && access.offset == VB_BRIDGE_DMA0_COMMAND)
                command.push_back(access.value);
        EXPECT_EQ(command, (std::vector<std::uint32_t> { 0, regblock::RB_DMA_CMD_CLEAR })) << "abort after 0";
        if (!c.shutdown) {
            EXPECT_FALSE(board->FpgaConfigured()) << "the power went after the writes";
        }
        board->RegisterWindow().EnableLog(false);
        board->BridgeWindow().EnableLog(false);

        DWORD error = 0;
        // The handle outlives the power-down; DeviceControl answers for a board that is present
        // but not started, without touching a window.
        ReadBoardRegister(device, 0, &error);
        EXPECT_EQ(error, ErrorOf(STATUS_DEVICE_NOT_READY));

        // Power finds poweredDown_ set and calls StartDevice with the kept resources; no START is
        // sent.
        ASSERT_EQ(host.SetPower(Module(), 0, PowerDeviceD0), STATUS_SUCCESS);
        ASSERT_TRUE(drivertesting::ConfigureVideoBridgeDirectly(*board));
        EXPECT_EQ(ReadBoardRegister(device, static_cast<std::uint32_t>(VB_REG_LOCAL_BUS_CHECK), &error)
                & 0xFFFF0000,
            VB_LOCAL_BUS_CHECK_MARK);
        EXPECT_EQ(error, ERROR_SUCCESS) << "started again at D0";
    }
    Close(device);
    kernel::FaultRecorder recorder;
    ASSERT_EQ(host.Remove(Module(), 0), STATUS_SUCCESS);
    EXPECT_EQ(Total(Pool()).blocks, 0u);
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
}

// Only what a power-down stopped starts again at D0: a STOP in between waits for START.
TEST_P(Lifecycle, ABoardStoppedAfterItsPowerDownStaysStoppedAtD0)
{
    Plug();
    Load();
    ASSERT_EQ(host.SetPower(Module(), 0, PowerDeviceD3), STATUS_SUCCESS);
    // Started() is already false here, but poweredDown_ is still true, so OnPowerDown computes
    // restart as true and the second release does not cancel the restart.
    ASSERT_EQ(host.SetSystemPower(PowerSystemShutdown), STATUS_SUCCESS) << "a second power-down";
    ASSERT_EQ(host.SetPower(Module(), 0, PowerDeviceD0), STATUS_SUCCESS);
    HANDLE device = Open(0);
    EXPECT_NE(device, INVALID_HANDLE_VALUE) << "D3 then shutdown: D0 starts it";
    Close(device);

    ASSERT_EQ(host.SetPower(Module(), 0, PowerDeviceD3), STATUS_SUCCESS);
    // STOP runs ReleaseHardware, which clears poweredDown_, so the D0 that follows finds nothing
    // to restart.
    ASSERT_EQ(host.Stop(Module(), 0), STATUS_SUCCESS);
    ASSERT_EQ(host.SetPower(Module(), 0, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE) << "stopped, so no link";
    ASSERT_EQ(host.Start(Module(), 0), STATUS_SUCCESS);
    device = Open(0);
    EXPECT_NE(device, INVALID_HANDLE_VALUE);
    Close(device);
}

TEST_P(Lifecycle, ASurpriseRemovedBoardRefusesRequestsEndsWaitsAndTakesNoWrites)
{
    simvb::VideoBridgeBoard* board = nullptr;
    HANDLE device = Ready(&board);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // The board goes first and the log starts after it, so any access the driver makes while it is
    // being told would be counted.
    board->SurpriseRemove();
    board->RegisterWindow().EnableLog(true);
    ASSERT_EQ(host.SurpriseRemove(Module(), 0), STATUS_SUCCESS);

    DWORD error = 0;
    ReadBoardRegister(device, 0, &error);
    // DeviceControl lets a gone board through to the base class, so the answer is
    // STATUS_NO_SUCH_DEVICE and not the not-ready of a stopped one.
    EXPECT_EQ(error, ErrorOf(STATUS_NO_SUCH_DEVICE));
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
    kernel::FaultRecorder recorder;
    Close(device); // the REMOVE follows the last close
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
    EXPECT_EQ(board->RegisterWindow().LogCount(), 0u) << "no access after the board left";
}

} // namespace
} // namespace vbtest
