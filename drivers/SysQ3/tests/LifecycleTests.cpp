// The board device's lifecycle on every model: its start and the starts it refuses,
// STOP, START and REMOVE returning the pool to its baseline, and the vetoes while a
// handle is open.
#include "Q3Fixture.h"

#include <kernel/Verifier.h>

namespace q3::test {
namespace {

using namespace lumaproto;

// A start that works makes the link, prints the build's creation line once and leaves
// the pool as it found it after STOP; START again, and REMOVE.
TEST_P(OnEveryRow, StartStopStartAndRemove)
{
    Plug();
    Load();
    ASSERT_TRUE(host.IsStarted(Module(), 0)) << host.StartProblem(Module(), 0) << debug.Text();
    EXPECT_EQ(LinesStarting(Prefix() + "Device 0 successfully created @").size(), 1u) << debug.Text();
    const PoolTotal started = Total(Pool());
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    Close(device);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(host.Stop(Module(), 0), STATUS_SUCCESS);
        EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE) << "a stopped board has no link";
        EXPECT_LT(Total(Pool()).blocks, started.blocks) << "STOP releases what START took";
        ASSERT_EQ(host.Start(Module(), 0), STATUS_SUCCESS);
        ASSERT_TRUE(host.IsStarted(Module(), 0)) << host.StartProblem(Module(), 0);
        EXPECT_EQ(Total(Pool()), started);
    }
    kernel::FaultRecorder recorder;
    ASSERT_EQ(host.Remove(Module(), 0), STATUS_SUCCESS);
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
    Unload();
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
}

// The starts a board refuses: without bus mastering (the build's message, twice on the
// 64-bit builds, once on the 32-bit one), with two windows. Each leaves nothing behind,
// and opens fail.
TEST_P(OnEveryRow, StartsThatFailLeaveNothing)
{
    const struct {
        const char* what;
        bool busMaster;
        unsigned bars;
        std::size_t busMasterMessages;
    } cases[] = {
        { "bus mastering off", false, 3, model->busMasterMessages },
        { "two windows", true, 2, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        debug.Clear();
        simq3::Q3Board& board = Plug(c.busMaster, simq3::Resources { .bars = c.bars });
        Load();
        EXPECT_FALSE(host.IsStarted(Module(), 0));
        EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
        EXPECT_EQ(
            LinesStarting(Prefix() + "PCI Configuration error: device cannot act as a bus master!").size(),
            c.busMasterMessages)
            << debug.Text();
        kernel::FaultRecorder recorder;
        Unload();
        EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
        bus.Unplug(board);
        boards.clear();
    }
}

// The board whose interrupt line the bus never routed: no interrupt resource at start.
class LinelessBoard : public simq3::Q3Board {
public:
    using simq3::Q3Board::Q3Board;
    kernel::InterruptLine* Line() override { return nullptr; }
};

// A start without an interrupt line fails before it connects anything, and gives back
// what it took: the pool is the loaded module's without a board, nothing stays mapped.
TEST_P(OnEveryRow, AStartWithoutAnInterruptLineFailsClean)
{
    Load();
    const PoolTotal baseline = Total(Pool());
    Unload();
    LinelessBoard board(*model);
    bus.Plug(board, 1, 0, 3);
    drivertesting::SetBusMaster(board, true);
    Load();
    EXPECT_FALSE(host.IsStarted(Module(), 0)) << debug.Text();
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(host.Start(Module(), 0), STATUS_UNSUCCESSFUL) << "and again";
    kernel::FaultRecorder recorder;
    ASSERT_EQ(host.Remove(Module(), 0), STATUS_SUCCESS);
    EXPECT_EQ(Total(Pool()), baseline);
    Unload();
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
    bus.Unplug(board);
}

// Fewer map registers than asked for: the count is printed and the board starts.
TEST_P(OnEveryRow, FewMapRegistersArePrintedOnly)
{
    kernel::MemoryPolicy policy;
    policy.mapRegisterLimit = 0x1000;
    bus.SetMemoryPolicy(policy);
    Plug();
    Load();
    EXPECT_TRUE(host.IsStarted(Module(), 0)) << host.StartProblem(Module(), 0);
    EXPECT_EQ(LinesStarting("Less map registers than requested (4096)").size(), 1u) << debug.Text();
    bus.SetMemoryPolicy({});
}

// QUERY_STOP and QUERY_REMOVE are refused while a handle is open; once it is closed
// they go through.
TEST_P(OnEveryRow, StopAndRemoveAreVetoedWhileOpen)
{
    Plug();
    Load();
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(host.Stop(Module(), 0), STATUS_DEVICE_BUSY);
    EXPECT_EQ(host.Remove(Module(), 0), STATUS_DEVICE_BUSY);
    std::vector<std::uint8_t> out(20);
    EXPECT_EQ(Call(device, Code(kGetPciIds), {}, out), ERROR_SUCCESS) << "still served";
    Close(device);
    EXPECT_EQ(host.Remove(Module(), 0), STATUS_SUCCESS);
}

// A board pulled out: opens and requests are refused, the board takes no write, and
// the handle still open closes cleanly.
TEST_P(OnEveryRow, SurpriseRemovalMarksTheBoardGone)
{
    simq3::Q3Board& board = Plug();
    Load();
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    board.SurpriseRemove();
    ASSERT_EQ(host.SurpriseRemove(Module(), 0), STATUS_SUCCESS);
    std::vector<std::uint8_t> out(20);
    EXPECT_EQ(Call(device, Code(kGetPciIds), {}, out), ErrorOf(STATUS_NO_SUCH_DEVICE));
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
    kernel::FaultRecorder recorder;
    Close(device);
    Unload();
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
}

// Reads and writes on the board device are not served; the handle stays good.
TEST_P(OnEveryRow, ReadAndWriteAreNotImplemented)
{
    Plug();
    Load();
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    std::uint8_t bytes[8] = {};
    DWORD moved = 0;
    EXPECT_FALSE(ReadFile(device, bytes, sizeof bytes, &moved, nullptr));
    EXPECT_EQ(GetLastError(), ErrorOf(STATUS_NOT_IMPLEMENTED));
    EXPECT_FALSE(WriteFile(device, bytes, sizeof bytes, &moved, nullptr));
    EXPECT_EQ(GetLastError(), ErrorOf(STATUS_NOT_IMPLEMENTED));
    std::vector<std::uint8_t> out(20);
    EXPECT_EQ(Call(device, Code(kGetPciIds), {}, out), ERROR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Q3, OnEveryRow, ::testing::ValuesIn(EveryRow()), RowName);

} // namespace
} // namespace q3::test
