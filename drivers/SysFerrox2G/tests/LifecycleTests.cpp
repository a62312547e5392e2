// The board device's lifecycle on simulated boards: start and its refusals, STOP and
// START and REMOVE with what they leave in pool, and the vetoes while handles are open.
#include "Fxb2Fixture.h"

#include <kernel/Verifier.h>

namespace fxb2::test {
namespace {

using namespace lumaproto;

class Lifecycle : public Fxb2Test { };

// A function with the fxb2 ids but only two memory windows.
class TwoWindowBoard : public simpci::Function {
public:
    // The ids come from the first row of the model table, while Load matches on the row found for
    // "fxb2", so the driver is offered this function only while those two rows carry the same ids.
    TwoWindowBoard()
        : simpci::Function({ fx2g::FX2G_VENDOR_ID, fx2g::FX2G_DEVICE_ID,
            fx2g::FX2G_MODELS[0].subsystemVendorId, fx2g::FX2G_MODELS[0].subsystemId, 1, 0x048000 })
    {
        // Both windows have their regular sizes, so a refusal comes from what is absent and not
        // from a window of the wrong size.
        AddMemoryBar(0, fx2g::FX2G_WINDOW0_SIZE, {});
        AddMemoryBar(1, fx2g::FX2G_WINDOW1_SIZE, {});
    }
};

TEST_F(Lifecycle, StartMakesTheDosLinkAndRemoveDeletesIt)
{
    // The board is plugged before the module loads, so loading alone starts it and no explicit
    // START is needed here.
    Plug();
    Load();
    ASSERT_TRUE(host.IsStarted(kModule, 0)) << host.StartProblem(kModule, 0) << debug.Text();
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<std::uint8_t> out(4);
    EXPECT_EQ(Call(device, Code(kGetBoardStatus), {}, out), ERROR_SUCCESS);
    EXPECT_EQ(WordOf(out), 1u) << "the board status word of these boards";
    Close(device);

    // The handle had to be closed first: an open one makes REMOVE answer STATUS_DEVICE_BUSY.
    ASSERT_EQ(host.Remove(kModule, 0), STATUS_SUCCESS);
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
}

// A start that fails leaves nothing behind: once the cause is gone, the next START
// builds the board afresh.
TEST_F(Lifecycle, ABoardThatCannotStartNeverOpensAndStartsOnceMended)
{
    const struct {
        const char* what;
        void (*spoil)(simfx2g::Ferrox2gBoard&);
        void (*mend)(simfx2g::Ferrox2gBoard&);
        const char* message;
    } cases[] = {
        { "bus mastering off", [](simfx2g::Ferrox2gBoard& b) { SetBusMaster(b, false); },
            [](simfx2g::Ferrox2gBoard& b) { SetBusMaster(b, true); },
            "fxb2: PCI Configuration error: device cannot act as a bus master!" },
        { "bridge version 0x71", [](simfx2g::Ferrox2gBoard& b) { b.SetBridgeVersion(0x71); },
            [](simfx2g::Ferrox2gBoard& b) { b.SetBridgeVersion(0x72); },
            "FATAL ERROR: Unsupported bridge version (0x71 instead of 0x72)." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier output is dropped so that the count of exactly one message below belongs to this
        // case alone.
        debug.Clear();
        simfx2g::Ferrox2gBoard& board = Plug();
        // The fault must be in place before Load, because Load already attempts the start.
        c.spoil(board);
        Load();
        EXPECT_FALSE(host.IsStarted(kModule, 0));
        EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
        EXPECT_EQ(LinesStarting(c.message).size(), 1u) << debug.Text();

        c.mend(board);
        // The same loaded module and the same board are started again, so anything the failed
        // attempt had left behind would be met here.
        ASSERT_EQ(host.Start(kModule, 0), STATUS_SUCCESS);
        EXPECT_TRUE(host.IsStarted(kModule, 0)) << host.StartProblem(kModule, 0);
        HANDLE device = Open(0);
        EXPECT_NE(device, INVALID_HANDLE_VALUE);
        Close(device);

        // The recorder exists before the unload, so faults raised by the unload itself are caught.
        kernel::FaultRecorder recorder;
        host.Unload(kModule);
        loaded = false;
        // The streamed text is evaluated only when the expectation fails, so front() is never
        // called on an empty list.
        EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
        // The bus lets go of the board before clear() destroys it; after that the reference is
        // dead. Each round thus begins with no board, and its new one is index 0 again.
        bus.Unplug(board);
        boards.clear();
    }
}

TEST_F(Lifecycle, ABoardWithTwoWindowsNeverStartsAndLeavesNothingMapped)
{
    TwoWindowBoard board;
    bus.Plug(board, 1, 0, 3);
    // With bus mastering on, the start cannot fail for the reason tested above, which leaves the
    // missing window as the cause.
    SetBusMaster(board, true);
    Load();
    EXPECT_FALSE(host.IsStarted(kModule, 0));
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
    // Unloading checks that the failed start left no mapping, interrupt or pool block.
    kernel::FaultRecorder recorder;
    host.Unload(kModule);
    loaded = false;
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
    // The board is a local object, so it has to leave the bus before the test returns.
    bus.Unplug(board);
}

TEST_F(Lifecycle, StopStartAndRemoveReturnThePoolToItsBaseline)
{
    Plug();
    Load();
    ASSERT_TRUE(host.IsStarted(kModule, 0));
    // Taken with no handle open, as are the later totals, so per-handle allocations do not blur
    // the comparison.
    const PoolTotal started = Total(Pool());

    ASSERT_EQ(host.Stop(kModule, 0), STATUS_SUCCESS);
    const PoolTotal stopped = Total(Pool());
    EXPECT_LT(stopped.blocks, started.blocks) << "STOP releases what START took";
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE) << "a stopped board has no link";

    // Totals are compared exactly in both states. If a start held N blocks and one cycle leaked a
    // block, the next start would show N + 1 and fail.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(host.Start(kModule, 0), STATUS_SUCCESS);
        ASSERT_TRUE(host.IsStarted(kModule, 0)) << host.StartProblem(kModule, 0);
        EXPECT_EQ(Total(Pool()), started) << "round " << round;
        HANDLE device = Open(0);
        EXPECT_NE(device, INVALID_HANDLE_VALUE);
        Close(device);
        ASSERT_EQ(host.Stop(kModule, 0), STATUS_SUCCESS);
        EXPECT_EQ(Total(Pool()), stopped) << "round " << round;
    }

    // REMOVE after STOP runs the teardown a second time: nothing is freed twice.
    kernel::FaultRecorder recorder;
    ASSERT_EQ(host.Remove(kModule, 0), STATUS_SUCCESS);
    // Checked before the unload, so REMOVE itself must have freed what STOP still left in pool.
    EXPECT_EQ(Total(Pool()).blocks, 0u);
    host.Unload(kModule);
    loaded = false;
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
}

TEST_F(Lifecycle, StopAndRemoveAreVetoedWhileAHandleIsOpen)
{
    Plug();
    Load();
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);

    // Both refusals must leave the board running, which the started state and the request on the
    // open handle then confirm.
    EXPECT_EQ(host.Stop(kModule, 0), STATUS_DEVICE_BUSY);
    EXPECT_EQ(host.Remove(kModule, 0), STATUS_DEVICE_BUSY);
    EXPECT_TRUE(host.IsStarted(kModule, 0));
    std::vector<std::uint8_t> out(4);
    EXPECT_EQ(Call(device, Code(kGetBoardStatus), {}, out), ERROR_SUCCESS) << "the open handle still works";

    Close(device);
    // The same STOP that was refused succeeds once the last handle is gone.
    EXPECT_EQ(host.Stop(kModule, 0), STATUS_SUCCESS);
}

TEST_F(Lifecycle, ASurpriseRemovedBoardRefusesOpensAndRequests)
{
    simfx2g::Ferrox2gBoard& board = Plug();
    Load();
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // The simulated hardware disappears first and the host reports it afterwards. Unlike STOP and
    // REMOVE, this notice succeeds with a handle open.
    board.SurpriseRemove();
    ASSERT_EQ(host.SurpriseRemove(kModule, 0), STATUS_SUCCESS);

    std::vector<std::uint8_t> out(4);
    EXPECT_EQ(Call(device, Code(kGetBoardStatus), {}, out), ErrorOf(STATUS_NO_SUCH_DEVICE));
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
    // Created before the close because the teardown runs inside it.
    kernel::FaultRecorder recorder;
    Close(device); // the REMOVE follows the last close
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
}

} // namespace
} // namespace fxb2::test
