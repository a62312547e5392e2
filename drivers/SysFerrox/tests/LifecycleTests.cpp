// The board device's lifecycle on simulated boards: start and its refusals, STOP,
// START and REMOVE with what they leave in pool, the vetoes while open, a removal with
// an interrupt pending; and per model row its type code and the bitstream value it
// reads.
#include "Fx1gFixture.h"

#include <kernel/PhysicalMemory.h>
#include <kernel/Verifier.h>

namespace fx1g::test {
namespace {

using namespace lumaproto;

class Lifecycle : public Fx1gTest { };

// A function with a first-generation board's ids but only two memory windows.
class TwoWindowBoard : public simpci::Function {
public:
    TwoWindowBoard()
        : simpci::Function({ FX1G_VENDOR_ID, FX1G_MODELS[0].deviceId, FX1G_MODELS[0].subsystemVendorId,
            FX1G_MODELS[0].subsystemId, 1, 0x048000 })
    {
        AddMemoryBar(0, FX1G_WINDOW0_SIZE, {});
        AddMemoryBar(1, FX1G_WINDOW1_SIZE, {});
    }
};

// The board whose interrupt line the bus never routed: no interrupt resource at start.
class LinelessBoard : public simfx1g::Ferrox1gBoard {
public:
    kernel::InterruptLine* Line() override { return nullptr; }
};

TEST_F(Lifecycle, StartsWithoutConfiguringAndOpensAsTrunnel)
{
    simfx1g::Ferrox1gBoard& board = Plug();
    Load();
    ASSERT_TRUE(host.IsStarted(kModule, 0)) << host.StartProblem(kModule, 0) << debug.Text();
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_FALSE(board.FpgaConfigured()) << "the start leaves the FPGA alone";
    EXPECT_EQ(board.Resets(), 0u);
    EXPECT_EQ(LinesStarting("FERROX: Device 0 successfully created").size(), 1u) << debug.Text();
}

// Each start that cannot go on fails with its message and leaves nothing behind: the
// unload finds no mapping, interrupt or pool block.
TEST_F(Lifecycle, StartFailuresLeaveNothingBehind)
{
    {
        SCOPED_TRACE("bus mastering off");
        simfx1g::Ferrox1gBoard& board = Plug(FX1G_MODELS[0], false);
        Load();
        EXPECT_FALSE(host.IsStarted(kModule, 0));
        EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
        EXPECT_EQ(LinesStarting("FXTRUNNEL.SYS: PCI Configuration error: device cannot act as a bus master!")
                      .size(),
            1u)
            << debug.Text();
        kernel::FaultRecorder recorder;
        Unload();
        EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
        EXPECT_EQ(PoolBlocks(), 0u);
        bus.Unplug(board);
        boards.clear();
    }
    {
        SCOPED_TRACE("two windows");
        TwoWindowBoard board;
        bus.Plug(board, 1, 0, 3);
        drivertesting::SetBusMaster(board, true);
        Load();
        EXPECT_FALSE(host.IsStarted(kModule, 0));
        EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
        kernel::FaultRecorder recorder;
        Unload();
        EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
        bus.Unplug(board);
    }
    {
        SCOPED_TRACE("no interrupt");
        LinelessBoard board;
        bus.Plug(board, 1, 0, 3);
        drivertesting::SetBusMaster(board, true);
        Load();
        EXPECT_FALSE(host.IsStarted(kModule, 0)) << debug.Text();
        EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
        kernel::FaultRecorder recorder;
        Unload();
        EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
        EXPECT_EQ(PoolBlocks(), 0u);
        bus.Unplug(board);
    }
}

TEST_F(Lifecycle, FewerMapRegistersThanAskedOnlyPrint)
{
    kernel::PhysicalMemory& memory = kernel::PhysicalMemory::Instance();
    const kernel::MemoryPolicy before = memory.Policy();
    kernel::MemoryPolicy fewer = before;
    fewer.mapRegisterLimit = 0x1000;
    memory.SetPolicy(fewer);
    Plug();
    Load();
    memory.SetPolicy(before);
    EXPECT_TRUE(host.IsStarted(kModule, 0)) << host.StartProblem(kModule, 0);
    EXPECT_EQ(LinesStarting("Less map registers than requested (4096)").size(), 1u) << debug.Text();
}

TEST_F(Lifecycle, StopStartAndRemoveReturnThePoolToItsBaseline)
{
    Plug();
    Load();
    ASSERT_TRUE(host.IsStarted(kModule, 0));
    const std::size_t started = PoolBlocks();
    ASSERT_EQ(host.Stop(kModule, 0), STATUS_SUCCESS);
    const std::size_t stopped = PoolBlocks();
    EXPECT_LT(stopped, started) << "STOP releases what START took";
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE) << "a stopped board has no link";
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(host.Start(kModule, 0), STATUS_SUCCESS);
        ASSERT_TRUE(host.IsStarted(kModule, 0)) << host.StartProblem(kModule, 0);
        EXPECT_EQ(PoolBlocks(), started) << "round " << round;
        HANDLE device = Open(0);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(drivertesting::ApplyFx1gBitstream(device));
        Close(device);
        ASSERT_EQ(host.Stop(kModule, 0), STATUS_SUCCESS);
        EXPECT_EQ(PoolBlocks(), stopped) << "round " << round;
    }
    // REMOVE after STOP runs the release a second time: nothing is freed twice.
    kernel::FaultRecorder recorder;
    ASSERT_EQ(host.Remove(kModule, 0), STATUS_SUCCESS);
    EXPECT_EQ(PoolBlocks(), 0u);
    Unload();
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
}

// Each of the start's pool objects (its DPCs, timers, the write engine and its DPC) in
// turn is the one the pool cannot give: the start fails instead of leaving a hole the
// interrupt routine or the release would step into, and gives back what it took.
TEST_F(Lifecycle, AStartThePoolFailsLeavesNothingAndTheNextStarts)
{
    Plug();
    Load();
    ASSERT_TRUE(host.IsStarted(kModule, 0));
    ASSERT_EQ(host.Stop(kModule, 0), STATUS_SUCCESS);
    const std::size_t stopped = PoolBlocks();
    std::size_t failures = 0;
    for (std::size_t skip = 0; skip < 64; ++skip) {
        SCOPED_TRACE(skip);
        kernel::FailPoolAllocation(kModule, "OMal", skip);
        kernel::FaultRecorder recorder;
        host.Start(kModule, 0);
        const bool failedOne = !kernel::PoolFailureArmed();
        kernel::ClearPoolFailure();
        EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
        if (!failedOne) {
            EXPECT_TRUE(host.IsStarted(kModule, 0)) << host.StartProblem(kModule, 0);
            break;
        }
        ++failures;
        EXPECT_FALSE(host.IsStarted(kModule, 0));
        EXPECT_EQ(PoolBlocks(), stopped);
        EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
    }
    EXPECT_GE(failures, 8u) << "five DPCs, two timers, the engine and its DPC";
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(drivertesting::ApplyFx1gBitstream(device));
}

TEST_F(Lifecycle, StopAndRemoveAreVetoedWhileAHandleIsOpen)
{
    Plug();
    Load();
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(host.Stop(kModule, 0), STATUS_DEVICE_BUSY);
    EXPECT_EQ(host.Remove(kModule, 0), STATUS_DEVICE_BUSY);
    std::vector<std::uint8_t> out(4);
    EXPECT_EQ(Call(device, Code(kGetBoardStatus), {}, out), ERROR_SUCCESS) << "the open handle still works";
    Close(device);
    EXPECT_EQ(host.Remove(kModule, 0), STATUS_SUCCESS);
}

// The board interrupts and nobody ran its DPCs yet when it goes: the release quiets
// the board, disconnects, runs what was queued, and only then frees it.
TEST_F(Lifecycle, RemovalWithAnInterruptPendingFreesNothingInUse)
{
    simfx1g::Ferrox1gBoard& board = Plug();
    Load();
    HANDLE device = Open(0);
    ASSERT_TRUE(drivertesting::ApplyFx1gBitstream(device));
    Close(device);
    board.RaiseStatusA(0x40);
    board.RaiseSourceEvents(0, 0x08);
    kernel::FaultRecorder recorder;
    ASSERT_EQ(host.Remove(kModule, 0), STATUS_SUCCESS);
    kernel::Pump();
    Unload();
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
    EXPECT_EQ(PoolBlocks(), 0u);
}

// Per model row: the type code 0xC17 answers, and the registry value a port's start
// reads its bitstream file from ("HARD_2_CPCI" for types 3 and 4, else "HARD_EV").
TEST_F(Lifecycle, EachModelAnswersItsTypeAndReadsItsBitstreamValue)
{
    files.Write("bitstreams/good.bit", drivertesting::Fx1gBitstream());
    SetParameter("HARD_EV", "C:\\bitstreams\\good.bit");
    SetParameter("HARD_2_CPCI", "C:\\bitstreams\\compact.bit");
    for (const ModelRow& row : FX1G_MODELS)
        Plug(row);
    Load();
    for (std::size_t i = 0; i < std::size(FX1G_MODELS); ++i) {
        const ModelRow& row = FX1G_MODELS[i];
        SCOPED_TRACE(row.name);
        debug.Clear();
        HANDLE device = Open(static_cast<unsigned>(i));
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        std::vector<std::uint8_t> out(4);
        ASSERT_EQ(Call(device, Code(kGetBoardStatus), {}, out), ERROR_SUCCESS);
        EXPECT_EQ(WordOf(out), row.typeCode);
        const bool compact = row.typeCode == 3 || row.typeCode == 4;
        const DWORD result = Call(device, Code(kSerialInit), Words({ 0 }), out);
        if (compact) {
            EXPECT_EQ(result, ErrorOf(STATUS_SERIAL_NO_DEVICE_INITED)) << "its file is missing";
            EXPECT_EQ(LinesStarting("FXTRUNNEL.SYS: "),
                std::vector<std::string> { "FXTRUNNEL.SYS: ReadLcaFromFile failed" });
            EXPECT_FALSE(boards[i]->FpgaConfigured());
        } else {
            EXPECT_EQ(result, ErrorOf(STATUS_NOT_IMPLEMENTED)) << "the port itself is not served yet";
            EXPECT_TRUE(boards[i]->FpgaConfigured()) << "configured from HARD_EV's file";
        }
        Close(device);
    }
}

TEST_F(Lifecycle, ABitstreamValueMissingOrAFileTooBigFailsWithTheBuildsMessage)
{
    std::vector<std::uint8_t> big = drivertesting::Fx1gBitstream();
    big.resize(FX1G_BUILDS[0].bitstreamLimit + 1, 0);
    files.Write("bitstreams/big.bit", big);
    Plug(FX1G_MODELS[1]);
    Load();
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    std::vector<std::uint8_t> out(4);
    EXPECT_EQ(Call(device, Code(kSerialInit), Words({ 0 }), out), ErrorOf(STATUS_SERIAL_NO_DEVICE_INITED));
    EXPECT_EQ(LinesStarting("FXTRUNNEL.SYS: "),
        std::vector<std::string> { "FXTRUNNEL.SYS: Registry access failed" });
    debug.Clear();
    SetParameter("HARD_EV", "C:\\bitstreams\\big.bit");
    EXPECT_EQ(Call(device, Code(kSerialInit), Words({ 0 }), out), ErrorOf(STATUS_SERIAL_NO_DEVICE_INITED));
    EXPECT_EQ(LinesStarting("FXTRUNNEL.SYS: "),
        std::vector<std::string> { "FXTRUNNEL.SYS: ReadLcaFromFile failed" });
    EXPECT_FALSE(boards[0]->FpgaConfigured());
}

} // namespace
} // namespace fx1g::test
