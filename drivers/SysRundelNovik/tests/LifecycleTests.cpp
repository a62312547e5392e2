// The board device's life on both modules: names in add order, the start's table of
// refusals and messages, the model code by ids, stop's register sequence, STOP, START
// and REMOVE back at the pool's baseline, vetoes while open, surprise removal.
#include "RnFixture.h"

#include <chips/BusBridgeRegisters.h>
#include <kernel/Verifier.h>

#include <fstream>

namespace rn::test {
namespace {

using namespace regblock;
using Lifecycle = RnTest;

// Two boards, one of each model, get the numbers 0 and 1 in the order they were
// added; the model code is 2 only for 0x1A7C/0x0402 and only where the module tests it.
TEST_P(Lifecycle, BoardsAreNamedInAddOrderAndReportTheirModelCode)
{
    Plug(RN_MODELS[1]);
    Plug(RN_MODELS[0]);
    Load();
    const std::uint32_t expected[2] = { Row().modelCodeTest ? 2u : 1u, 1u };
    for (unsigned b = 0; b < 2; ++b) {
        HANDLE device = Open(b);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << "\\DosDevices\\" << Row().deviceName << b;
        std::vector<std::uint8_t> out(4, 0xCC);
        ASSERT_EQ(Call(device, Code(kGetBoardStatus), {}, out), ERROR_SUCCESS);
        EXPECT_EQ(WordOf(out), expected[b]) << "board " << b;
        std::vector<std::uint8_t> ids(20, 0xCC);
        ASSERT_EQ(Call(device, Code(kGetPciIds), {}, ids), ERROR_SUCCESS);
        const BoardModel& model = b == 0 ? RN_MODELS[1] : RN_MODELS[0];
        EXPECT_EQ(WordOf(ids, 0), model.vendorId);
        EXPECT_EQ(WordOf(ids, 1), model.deviceId);
    }
    EXPECT_EQ(Open(2), INVALID_HANDLE_VALUE);
}

// What a start refuses, and what it only reports. Each failed start leaves nothing
// mapped, connected or allocated (the unload checks).
struct StartCase {
    const char* name;
    simrn::BoardShape shape;
    bool busMaster;
    std::uint32_t mapRegisterLimit; // 0: the host's default
    bool starts;
    const char* message; // a line the start prints, after the module's prefix where it has one
    bool prefixed;
};

const StartCase kStartCases[] = {
    { "bus_master_off", {}, false, 0, false, "PCI Configuration error: device cannot act as a bus master!",
        true },
    { "two_bars", { .bars = 2 }, true, 0, false, nullptr, false },
    { "no_interrupt", { .interruptPin = false }, true, 0, false, nullptr, false },
    { "four_bars", { .bars = 4 }, true, 0, true, nullptr, false },
    { "few_map_registers", {}, true, 0x1000, true, "Less map registers than requested (4096)", false },
};

TEST_P(Lifecycle, TheStartRefusesOrReportsAsItsTableSays)
{
    for (const StartCase& c : kStartCases) {
        SCOPED_TRACE(c.name);
        if (c.mapRegisterLimit != 0) {
            kernel::MemoryPolicy policy;
            policy.mapRegisterLimit = c.mapRegisterLimit;
            bus.SetMemoryPolicy(policy);
        }
        simrn::RundelNovikBoard& board = Plug(RN_MODELS[1], c.shape, c.busMaster);
        Load();
        EXPECT_EQ(host.IsStarted(Module(), 0), c.starts);
        HANDLE device = Open(0);
        EXPECT_EQ(device != INVALID_HANDLE_VALUE, c.starts) << "opens only once started";
        if (c.message != nullptr) {
            const std::string line = (c.prefixed ? std::string(Row().prefix) : std::string()) + c.message;
            EXPECT_EQ(LinesStarting(line).size(), 1u) << line;
        }
        if (device != INVALID_HANDLE_VALUE)
            Close(device);
        kernel::FaultRecorder recorder;
        host.Unload(Module());
        loaded = false;
        EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
        bus.Unplug(board);
        boards.clear();
        bus.SetMemoryPolicy({});
        debug.Clear();
    }
}

// Stop quiets the board in the Part's order: channels stopped under the interrupt
// lock, DMA channel 0's enable off, its command 0 then 4, the connectors' stop word,
// INTCSR 0.
TEST_P(Lifecycle, StopWritesItsRegisterSequence)
{
    simrn::RundelNovikBoard& board = Plug();
    Load();
    ASSERT_TRUE(drivertesting::ConfigureRundelNovikFpga(board));
    board.BridgeWindow().EnableLog(true);
    board.RegisterWindow().EnableLog(true);
    ASSERT_EQ(host.Stop(Module(), 0), STATUS_SUCCESS);

    std::vector<std::string> bridge, fpga;
    for (const simpci::Access& a : board.BridgeWindow().Log())
        if (a.kind == simpci::Access::Kind::Write)
            bridge.push_back(std::to_string(a.offset) + "=" + std::to_string(a.value));
    for (const simpci::Access& a : board.RegisterWindow().Log())
        if (a.kind == simpci::Access::Kind::Write)
            fpga.push_back(std::to_string(a.offset) + "=" + std::to_string(a.value));
    const auto at = [](std::uint64_t offset, std::uint32_t value) {
        return std::to_string(offset) + "=" + std::to_string(value);
    };
    EXPECT_EQ(fpga,
        (std::vector<std::string> {
            at(RN_REG_CHANNEL_CONTROL, RN_CHANNEL_STOP_ALL), at(RN_REG_CONNECTOR, RN_CONNECTOR_STOP) }));
    EXPECT_EQ(bridge,
        (std::vector<std::string> { at(RB_REG_INTERRUPT, 0), at(RB_REG_DMA_COMMAND, RN_DMA0_STOP),
            at(RB_REG_DMA_COMMAND, RN_DMA0_CLEAR), at(RB_REG_INTERRUPT, 0) }));
}

TEST_P(Lifecycle, StopStartAndRemoveReturnThePoolToItsBaseline)
{
    Plug();
    const PoolTotal before = Pool();
    Load();
    const PoolTotal started = Pool();
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    ASSERT_EQ(LoadBitstream(device), ERROR_SUCCESS);
    Close(device);
    EXPECT_EQ(Pool(), started) << "the last close freed the bitstream";
    ASSERT_EQ(host.Stop(Module(), 0), STATUS_SUCCESS);
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE) << "a stopped board refuses opens";
    ASSERT_EQ(host.Start(Module(), 0), STATUS_SUCCESS);
    EXPECT_EQ(Pool(), started);
    device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    Close(device);
    ASSERT_EQ(host.Remove(Module(), 0), STATUS_SUCCESS);
    EXPECT_EQ(Pool(), before);
}

// STOP releases the hardware and REMOVE releases it again: each step finds its flag
// cleared and does nothing twice (the adapter is put once, the link deleted once).
TEST_P(Lifecycle, RemoveAfterStopReleasesNothingTwice)
{
    Plug();
    const PoolTotal before = Pool();
    Load();
    ASSERT_EQ(host.Stop(Module(), 0), STATUS_SUCCESS);
    kernel::FaultRecorder recorder;
    ASSERT_EQ(host.Remove(Module(), 0), STATUS_SUCCESS);
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
    EXPECT_EQ(Pool(), before);
}

TEST_P(Lifecycle, StopAndRemoveAreVetoedWhileAHandleIsOpen)
{
    Plug();
    Load();
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(NT_SUCCESS(host.Stop(Module(), 0)));
    EXPECT_FALSE(NT_SUCCESS(host.Remove(Module(), 0)));
    std::vector<std::uint8_t> out(4);
    EXPECT_EQ(Call(device, Code(kGetBoardStatus), {}, out), ERROR_SUCCESS) << "still served";
}

// The board leaves the bus: opens and requests answer STATUS_NO_SUCH_DEVICE, the
// interrupt routine claims nothing of the all-ones status, nothing is written.
TEST_P(Lifecycle, ASurpriseRemovedBoardRefusesOpensAndRequests)
{
    simrn::RundelNovikBoard& board = Plug();
    Load();
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    board.SurpriseRemove();
    ASSERT_EQ(host.SurpriseRemove(Module(), 0), STATUS_SUCCESS);
    std::vector<std::uint8_t> out(4);
    EXPECT_EQ(Call(device, Code(kGetBoardStatus), {}, out), ErrorOf(STATUS_NO_SUCH_DEVICE));
    EXPECT_EQ(LoadBitstream(device), ErrorOf(STATUS_NO_SUCH_DEVICE));
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
    kernel::FaultRecorder recorder;
    Close(device); // the REMOVE follows the last close
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
}

RN_MODULE_TESTS(Lifecycle);

} // namespace
} // namespace rn::test

namespace rn::test {
namespace {

// The build reads its modules from the plain list beside the module table: the two must
// name the same drivers in the same order, or a module would go unbuilt or find no row.
TEST(ModuleList, NamesEveryRowOfTheModuleTableInOrder)
{
    std::ifstream list(RN_MODULE_LIST);
    ASSERT_TRUE(list.is_open()) << RN_MODULE_LIST;
    std::vector<std::string> listed;
    for (std::string line; std::getline(list, line);)
        if (!line.empty() && line[0] != '#')
            listed.push_back(line);
    std::vector<std::string> rows;
    for (const DriverRow& row : RN_DRIVERS)
        rows.emplace_back(row.driver);
    EXPECT_EQ(listed, rows);
}

} // namespace
} // namespace rn::test
