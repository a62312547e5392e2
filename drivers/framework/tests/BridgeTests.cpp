// The bus bridges on a test board carrying either one: each operation's register
// accesses as the bridge's window saw them, the PCI bridge's version check and
// interrupt acknowledge, and the register block's read-modify-writes and packed
// thresholds; and the EEPROM requests through a bridge's pin port 0.
#include "FrameworkFixture.h"

#include "drivers/FrameworkTestProtocol.h"

#include <chips/BusBridgeRegisters.h>
#include <lumaproto/BoardProtocol.h>
#include <simchips/BridgeTestBoard.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace framework::test {
namespace {

using namespace lumaproto;
using simchips::BusBridgeModel;
using Lines = std::vector<std::string>;

// Drives the driver through its device handle and checks what reached the bridge's registers.
// Start plugs the board in, loads the driver and opens the device. Op sends one request, and
// Accesses turns the log that request left into text lines a test can compare.
class Bridge : public ::testing::Test {
protected:
    // The ASSERT in here ends just this method, not the test, and a board that did not start shows
    // up as device staying INVALID_HANDLE_VALUE. That is why the tests check device themselves
    // before they send a request.
    void Start(BusBridgeModel::Kind kind, std::uint32_t version = 0x72)
    {
        board = std::make_unique<simchips::BridgeTestBoard>(kind);
        // Set before the driver loads, because the driver reads the version while the board
        // starts. A later change would miss that check.
        board->WithBridge([&](BusBridgeModel& bridge) { bridge.SetVersion(version); });
        // Logging goes on before the load so that the accesses made during the start are kept too.
        // The refused-version test reads them without ever calling Op.
        board->BridgeWindow().EnableLog(true);
        bus.Plug(*board, 1, 0, 3);
        std::string error;
        kernel::PciMatch match;
        match.vendor = testboard::TB_VENDOR_ID;
        match.device = testboard::TB_DEVICE_ID;
        ASSERT_EQ(host.Load("fwtest", { match }, &error), STATUS_SUCCESS) << error;
        // Set after the ASSERT, so TearDown does not unload a driver that failed to load.
        loaded = true;
        device = CreateFileA(
            "\\\\.\\fwtest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    // The handle is closed before the driver is unloaded, and both happen while board and bus
    // still exist, since members are destroyed after TearDown. A refused start leaves no handle to
    // close but still a driver to unload.
    void TearDown() override
    {
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
        if (loaded)
            host.Unload("fwtest");
    }

    // Runs one operation and answers its result; the window's log starts afresh.
    std::uint32_t Op(std::uint32_t operation, std::vector<std::uint32_t> args = {})
    {
        // Zeroed, so arguments a test leaves out reach the driver as 0. More than four are dropped
        // by the loop below.
        FwTestBridgeIn in {};
        in.operation = operation;
        for (std::size_t i = 0; i < args.size() && i < 4; ++i)
            in.args[i] = args[i];
        // A pattern none of the tests expects, so a request that succeeds without writing its
        // result does not pass for a 0 or a 1.
        std::uint32_t result = 0xDEADBEEF;
        DWORD returned = 0;
        // Cleared right before the request, so that Accesses() afterwards shows this operation
        // alone, not the start or an earlier one.
        board->BridgeWindow().ClearLog();
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a method that returns one.
        EXPECT_TRUE(DeviceIoControl(
            device, Code(kFwTestBridge), &in, sizeof in, &result, sizeof result, &returned, nullptr))
            << GetLastError();
        return result;
    }
    // The bridge window's accesses: "W 20=000000aa", "R 40", a byte write "W1 a9=03".
    Lines Accesses() const
    {
        Lines lines;
        for (const simpci::Access& a : board->BridgeWindow().Log()) {
            char text[48];
            const char* kind = a.kind == simpci::Access::Kind::Write ? "W"
                : a.kind == simpci::Access::Kind::Read               ? "R"
                                                                     : "F";
            // Four bytes is the unmarked width. Other widths follow the letter, so a one-byte
            // write starts with "W1".
            const std::string width = a.width == 4 ? "" : std::to_string(a.width);
            // The value is padded to two hex digits per byte of width: 0xaa written as four bytes
            // gives "W 20=000000aa", and 3 written as one byte gives "W1 a9=03". Reads are listed
            // without their value.
            if (a.kind == simpci::Access::Kind::Write)
                std::snprintf(text, sizeof text, "%s%s %02x=%0*x", kind, width.c_str(),
                    static_cast<unsigned>(a.offset), static_cast<int>(2 * a.width), a.value);
            else
                std::snprintf(
                    text, sizeof text, "%s%s %02x", kind, width.c_str(), static_cast<unsigned>(a.offset));
            lines.push_back(text);
        }
        return lines;
    }
    std::vector<simpci::Access> Log() const { return board->BridgeWindow().Log(); }
    Lines LinesStarting(const std::string& prefix) const
    {
        return testsupport::LinesStarting(debug.Lines(), prefix);
    }
    // Reads EEPROM bytes 2 and 3 (word 1) through the board's request.
    void ExpectEepromWordOne(std::uint16_t word)
    {
        // The word goes straight into the part's model, so the request below is the one thing
        // under test. Byte offset 2 is word 1, as a word has two bytes.
        board->WithEeprom([&](simchips::SerialEeprom& part) { part.SetWord(1, word); });
        std::uint32_t offset = 2;
        std::uint8_t out[2] = {};
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(
            device, kCodeReadEeprom, &offset, sizeof offset, out, sizeof out, &returned, nullptr))
            << GetLastError();
        // The low byte comes first: for 0xBEEF the request must return EF, then BE. The shift
        // binds tighter than the OR, so this is out[0] | (out[1] << 8).
        EXPECT_EQ(out[0] | out[1] << 8, word);
    }

    // Members are destroyed in reverse order: the host goes first, then the bus, then the board,
    // and the virtual clock outlives them all. Keep the clock pair at the top.
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    std::unique_ptr<simchips::BridgeTestBoard> board;
    simpci::Bus bus;
    kernel::KernelHost host;
    bool loaded = false;
    HANDLE device = INVALID_HANDLE_VALUE;
};

// ---------------------------------------------------------------- PCI bridge

TEST_F(Bridge, PciBridgeInitChecksTheVersionsLowByteThenResetsTheBridge)
{
    // The high part of 0x172 must be ignored: its low byte is 0x72, the version the driver
    // accepts.
    Start(BusBridgeModel::Kind::PciBridge, 0x172);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << "0x172 is version 0x72";
    EXPECT_EQ(Op(kBridgeInit), 1u);
    // After the version read and two writes to register 00, the rest is the interrupt reset
    // (20=aa) followed by the resets of DMA channels 0 and 1. The same writes appear one operation
    // at a time in the DMA set-up test.
    EXPECT_EQ(Accesses(),
        (Lines { "R 40", "W 00=00080000", "W 00=00020000", "W 20=000000aa", "W 60=00000002", "W 20=00000002",
            "W 60=00020000", "W 20=00000008" }));
}

// Loading the driver still succeeds here; it is the device that cannot be opened. No Op has
// cleared the log, so Accesses() shows the start itself: one version read and not a single write.
TEST_F(Bridge, PciBridgeOfAnotherVersionRefusesTheStartTouchingNothing)
{
    Start(BusBridgeModel::Kind::PciBridge, 0x71);
    EXPECT_EQ(device, INVALID_HANDLE_VALUE) << "the board did not start";
    EXPECT_EQ(Accesses(), (Lines { "R 40" }));
    EXPECT_EQ(LinesStarting("FATAL"),
        (Lines { "FATAL ERROR: Unsupported bridge version (0x71 instead of 0x72)." }));
}

TEST_F(Bridge, PciBridgeFpgaConfigurationSequences)
{
    Start(BusBridgeModel::Kind::PciBridge);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // The virtual clock counts nanoseconds, so the 27'000'000 below is 27 ms: the 10 ms asked for
    // plus the 17 ms that SleepMs adds.
    const std::int64_t before = clock.Now();
    Op(kBridgeStartFpgaConfig);
    // The first five writes are the interrupt and DMA channel resets. The two after them turn
    // status A and B on, and the last three run the start pulse and leave both configuration lines
    // low, as the model confirms below.
    EXPECT_EQ(Accesses(),
        (Lines { "W 20=000000aa", "W 60=00000002", "W 20=00000002", "W 60=00020000", "W 20=00000008",
            "W 00=00040000", "W 00=00010000", "W 00=00006000", "W 00=00008000", "W 00=00002000" }));
    const auto log = Log();
    // Must stop the test on a mismatch, because log[7] and log[8] are indexed next. They are the
    // writes 00006000 and 00008000, which begin and end the start pulse.
    ASSERT_EQ(log.size(), 10u);
    EXPECT_GE(log[8].time - log[7].time, 300'000) << "the start pulse lasts 300 µs";
    EXPECT_GE(clock.Now() - before, 27'000'000) << "10 ms and the scheduler's 17";
    board->WithBridge([](BusBridgeModel& bridge) {
        EXPECT_TRUE(bridge.StatusA());
        EXPECT_TRUE(bridge.StatusB());
        EXPECT_FALSE(bridge.ConfigEnd());
        EXPECT_FALSE(bridge.ConfigStart());
    });

    // Only the low byte of 0x15A is sent, giving 5a. The second argument names a register, but
    // this bridge ignores it and writes to its own a0, unlike the register block.
    Op(kBridgeWriteConfigByte, { 0x15A, 0x40 });
    EXPECT_EQ(Accesses(), (Lines { "W a0=0000005a" })) << "the byte, to the bridge's own data register";

    const std::int64_t endStart = clock.Now();
    Op(kBridgeEndFpgaConfig, { 1500 });
    EXPECT_EQ(Accesses(), (Lines { "W 00=00001000" }));
    // The bound works out to 19'000'000 ns, that is 19 ms: 1500 µs rounded up to 2 ms, plus the 17
    // ms that SleepMs adds.
    EXPECT_GE(clock.Now() - endStart, (1 + 2 + 17) * 1'000'000 - 1'000'000) << "1 µs, then 2 ms + 17";

    // Asking also changes the status outputs: one read, then two writes. Not done writes 00040000
    // and 00020000; done writes 00080000 and 00010000, which leaves A off and B on.
    EXPECT_EQ(Op(kBridgeIsFpgaDone), 0u);
    EXPECT_EQ(Accesses(), (Lines { "R 00", "W 00=00040000", "W 00=00020000" }));
    board->SetFpgaDone(true);
    EXPECT_EQ(Op(kBridgeIsFpgaDone), 1u);
    EXPECT_EQ(Accesses(), (Lines { "R 00", "W 00=00080000", "W 00=00010000" }));
    board->WithBridge([](BusBridgeModel& bridge) {
        EXPECT_FALSE(bridge.StatusA());
        EXPECT_TRUE(bridge.StatusB());
        EXPECT_TRUE(bridge.ConfigEnd());
    });
}

// An unsupported mode or direction is reported in the debug output, yet the register writes are
// the same as for the supported one. The table pairs both forms to pin that down.
TEST_F(Bridge, PciBridgeDmaSetUpWritesEvenWhatItCallsUnsupported)
{
    Start(BusBridgeModel::Kind::PciBridge);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    struct Case {
        std::uint32_t operation;
        std::vector<std::uint32_t> args;
        Lines accesses;
        const char* message; // "" for none
    };
    // Thresholds touch no register on this bridge, and neither does a direction for channel 2,
    // which also gives no message. Channel 0's address 0x1234 appears in no write, while channel
    // 1's 0x8000 goes to register 80.
    const Case cases[] = {
        { kBridgeSetDma1OnDemand, { 0 }, { "W 20=03000045" }, "" },
        { kBridgeSetDma1OnDemand, { 1 }, { "W 20=03000045" },
            "FATAL ERROR: This bridge does not support On Demand mode on DMA1" },
        { kBridgeSetDmaThresholds, { 16, 112, 64, 16 }, {}, "" },
        { kBridgeSetDmaDirection, { 0x1234, 0, 1 }, { "W 60=00000001" }, "" },
        { kBridgeSetDmaDirection, { 0x1234, 0, 0 }, { "W 60=00000001" },
            "FATAL ERROR: This bridge does not support this direction for DMA0" },
        { kBridgeSetDmaDirection, { 0x8000, 1, 0 }, { "W 80=00008000", "W 60=00010000" }, "" },
        { kBridgeSetDmaDirection, { 0x8000, 1, 1 }, { "W 80=00008000", "W 60=00010000" },
            "FATAL ERROR: This bridge does not support this direction for DMA1" },
        { kBridgeSetDmaDirection, { 0x8000, 2, 1 }, {}, "" },
        { kBridgeResetDmaChannel, { 0 }, { "W 60=00000002", "W 20=00000002" }, "" },
        { kBridgeResetDmaChannel, { 1 }, { "W 60=00020000", "W 20=00000008" }, "" },
        { kBridgeResetInterrupts, {}, { "W 20=000000aa" }, "" },
    };
    for (const Case& c : cases) {
        // Emptied for each row, so that a FATAL line from the row before is not counted against
        // this one.
        debug.Clear();
        Op(c.operation, c.args);
        EXPECT_EQ(Accesses(), c.accesses) << "operation " << c.operation << " channel/flag " << c.args.size();
        const Lines fatal = LinesStarting("FATAL");
        EXPECT_EQ(fatal, *c.message ? Lines { c.message } : Lines {}) << "operation " << c.operation;
    }
}

// The status read is also the acknowledge: what was read pending in register 20 is written back
// there, so a second call reports nothing. That second call still writes, with a value of 0.
TEST_F(Bridge, PciBridgeInterruptStatusAcknowledgesWhatItReports)
{
    Start(BusBridgeModel::Kind::PciBridge);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    board->WithBridge([](BusBridgeModel& bridge) {
        bridge.RaiseDmaEvents(pcibridge::PB_INT_DMA0_DONE | pcibridge::PB_INT_DMA_OTHER);
    });
    EXPECT_EQ(Op(kBridgeGetInterruptStatus), 2u | 8u);
    EXPECT_EQ(Accesses(), (Lines { "R 20", "W 20=05000000" }));
    board->WithBridge([](BusBridgeModel& bridge) { EXPECT_EQ(bridge.PendingEvents(), 0u); });
    EXPECT_EQ(Op(kBridgeGetInterruptStatus), 0u);
    EXPECT_EQ(Accesses(), (Lines { "R 20", "W 20=00000000" }));
}

TEST_F(Bridge, PciBridgePinPortsSitInTheirRegisters)
{
    Start(BusBridgeModel::Kind::PciBridge);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Op(kBridgeHasPinPort, { 0 }), 1u);
    EXPECT_EQ(Op(kBridgeHasPinPort, { 1 }), 1u);
    EXPECT_EQ(Op(kBridgeHasPinPort, { 2 }), 0u);
    struct Case {
        std::uint32_t port, pin, level;
        const char* access;
    };
    // Each level has its own bit, so a pin is set with one write and no read. Pin 0 is 80000000
    // for low and 40000000 for high. Pin 2 carries 04000000 in both cases, with 02000000 for low
    // and 01000000 for high. Port 0 uses the same bits in register 00.
    const Case cases[] = {
        { 1, 0, 0, "W 40=80000000" },
        { 1, 0, 1, "W 40=40000000" },
        { 1, 1, 0, "W 40=20000000" },
        { 1, 1, 1, "W 40=10000000" },
        { 1, 2, 0, "W 40=06000000" },
        { 1, 2, 1, "W 40=05000000" },
        { 0, 0, 1, "W 00=40000000" },
        { 0, 1, 0, "W 00=20000000" },
    };
    for (const Case& c : cases) {
        Op(kBridgePin, { c.port, c.pin, c.level });
        EXPECT_EQ(Accesses(), (Lines { c.access })) << c.port << " " << c.pin << " " << c.level;
    }
    // Pin 3 is the input, so no level is passed. The write that samples it has to come before the
    // read that fetches the bit.
    Op(kBridgePin, { 1, 3 });
    EXPECT_EQ(Accesses(), (Lines { "W 40=08000000", "R 40" })) << "sampled, then bit 23 read";
}

// ---------------------------------------------------------------- register block

TEST_F(Bridge, RegisterBlockFpgaConfigurationSequences)
{
    Start(BusBridgeModel::Kind::RegisterBlock);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // Both answers come without a register access: Init succeeds at once, and the FPGA counts as
    // done although the test never called SetFpgaDone.
    EXPECT_EQ(Op(kBridgeInit), 1u);
    EXPECT_EQ(Accesses(), Lines {}) << "Init touches no register";
    EXPECT_EQ(Op(kBridgeIsFpgaDone), 1u);
    EXPECT_EQ(Accesses(), Lines {});

    Op(kBridgeStartFpgaConfig);
    // Interrupts and both DMA channels are shut down first. Then 6c is changed by
    // read-modify-write, so 000c0000 stays in place while bit 30 is pulsed (400c0000) and after it
    // bit 29 (200c0000). Bit 6 of register 18, cleared last, is what the end of configuration sets
    // again.
    EXPECT_EQ(Accesses(),
        (Lines { "W 68=00000000", "W1 a8=00", "W1 a8=04", "W1 a9=00", "W1 a9=04", "W 80=00000000",
            "W 94=00000000", "R 6c", "W 6c=000c0000", "R 6c", "W 6c=400c0000", "R 6c", "W 6c=000c0000",
            "R 6c", "W 6c=200c0000", "R 6c", "W 6c=000c0000", "R 18", "W 18=00000000" }));

    Op(kBridgeEndFpgaConfig, { 1 });
    EXPECT_EQ(Accesses(), (Lines { "R 18", "W 18=00000040" }));
}

TEST_F(Bridge, RegisterBlockWritesAConfigByteToTheBoardsRegister)
{
    Start(BusBridgeModel::Kind::RegisterBlock);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // Start logs the bridge's window alone, so the board's own window needs its log switched on
    // here.
    board->WindowAt(0)->EnableLog(true);
    board->WindowAt(0)->ClearLog();
    Op(kBridgeWriteConfigByte, { 0xA5, static_cast<std::uint32_t>(testboard::TB_REG_SCRATCH) });
    EXPECT_EQ(Accesses(), Lines {}) << "nothing in the bridge's window";
    const auto log = board->WindowAt(0)->Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].offset, testboard::TB_REG_SCRATCH);
    EXPECT_EQ(log[0].value, 0xA5u);
    board->WindowAt(0)->ClearLog();
    // An offset that lies far outside the window must produce no access at all, rather than a
    // write to some other place.
    Op(kBridgeWriteConfigByte, { 0xA5, 0xFFFFFFFE });
    EXPECT_TRUE(board->WindowAt(0)->Log().empty()) << "a register outside the window is dropped";
}

TEST_F(Bridge, RegisterBlockDmaSetUp)
{
    Start(BusBridgeModel::Kind::RegisterBlock);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    struct Case {
        std::uint32_t operation;
        std::vector<std::uint32_t> args;
        Lines accesses;
    };
    // Thresholds are packed as value / 16 - 1, one hex digit each: 16, 112, 64, 16 become 0, 6, 3,
    // 0 and give 30030660, where each digit appears twice. The rows build on each other: On Demand
    // leaves 000c0900 in register 68, resetting channel 0 clears bit 18 (00080900), and resetting
    // channel 1 clears bit 19 (00000900).
    const Case cases[] = {
        { kBridgeSetDmaThresholds, { 16, 112, 64, 16 }, { "W b0=30030660" } },
        { kBridgeSetDmaThresholds, { 256, 16, 32, 48 }, { "W b0=1221f00f" } },
        { kBridgeSetDma1OnDemand, { 1, 0 },
            { "W 80=000293c3", "W 94=000293c3", "W 68=000c0900", "W 08=01200000" } },
        { kBridgeSetDma1OnDemand, { 0, 1 },
            { "W 80=000693c3", "W 94=000603c3", "W 68=000c0900", "W 08=01200000" } },
        { kBridgeSetDmaDirection, { 0x1000, 0, 0 }, { "W 90=00001001", "W1 a8=01", "W1 a8=03" } },
        { kBridgeSetDmaDirection, { 0x2000, 1, 1 }, { "W a4=00002008", "W1 a9=01", "W1 a9=03" } },
        { kBridgeResetDmaChannel, { 0 }, { "R 68", "W 68=00080900", "W1 a8=00", "W1 a8=04" } },
        { kBridgeResetDmaChannel, { 1 }, { "R 68", "W 68=00000900", "W1 a9=00", "W1 a9=04" } },
        { kBridgeResetInterrupts, {}, { "W 68=00000000" } },
    };
    for (const Case& c : cases) {
        Op(c.operation, c.args);
        EXPECT_EQ(Accesses(), c.accesses) << "operation " << c.operation;
    }
}

TEST_F(Bridge, RegisterBlockInterruptStatusAcknowledgesEachDmaChannel)
{
    Start(BusBridgeModel::Kind::RegisterBlock);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    Op(kBridgeSetDmaDirection, { 0x2000, 1, 1 }); // channel 1's command byte: 3
    board->WithBridge([](BusBridgeModel& bridge) {
        bridge.RaiseDmaEvents(regblock::RB_INT_DMA0_DONE | regblock::RB_INT_DMA1_DONE);
    });
    EXPECT_EQ(Op(kBridgeGetInterruptStatus), 2u | 4u);
    // Each channel is acknowledged in its own command byte by adding 08. Channel 1 was started
    // with 3, and its write is 09: bit 0 is kept, so the acknowledge does not switch the channel
    // off.
    EXPECT_EQ(Accesses(), (Lines { "R 68", "R1 a8", "W1 a8=08", "R1 a9", "W1 a9=09" }));
    EXPECT_EQ(Op(kBridgeGetInterruptStatus), 0u) << "both acknowledged";
}

TEST_F(Bridge, RegisterBlockHasOnePinPortInItsControlRegister)
{
    Start(BusBridgeModel::Kind::RegisterBlock);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Op(kBridgeHasPinPort, { 0 }), 1u);
    EXPECT_EQ(Op(kBridgeHasPinPort, { 1 }), 0u);
    Op(kBridgePin, { 0, 0, 1 });
    // One register holds all the pins, so each change reads it first and keeps the others. The
    // steps here are cumulative: 02000000 for pin 0, 03000000 once pin 1 joins it, 07000000 with
    // pin 2. Reordering them changes the expected values.
    EXPECT_EQ(Accesses(), (Lines { "R 6c", "W 6c=02000000" }));
    Op(kBridgePin, { 0, 1, 1 });
    EXPECT_EQ(Accesses(), (Lines { "R 6c", "W 6c=03000000" }));
    Op(kBridgePin, { 0, 2, 1 });
    // Pin 2 takes two read-modify-writes: the first clears bits 31 and 26, the second sets the
    // level. Setting it high therefore shows 03000000 before 07000000.
    EXPECT_EQ(Accesses(), (Lines { "R 6c", "W 6c=03000000", "R 6c", "W 6c=07000000" }));
    Op(kBridgePin, { 0, 3 });
    EXPECT_EQ(Accesses(), (Lines { "R 6c", "W 6c=87000000", "R 6c" }));
    Op(kBridgePin, { 0, 2, 0 });
    // Bits 31 and 26 cleared; the data-out bit goes back as it was read, and the
    // register keeps none of it.
    EXPECT_EQ(Accesses(), (Lines { "R 6c", "W 6c=0b000000", "R 6c", "W 6c=03000000" }));
}

// The EEPROM requests reach the part through the bridge's pin port 0.
TEST_F(Bridge, TheEepromAnswersThroughThePciBridgesPinPortZero)
{
    Start(BusBridgeModel::Kind::PciBridge);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // One EEPROM word takes many pin operations, so this covers the pin writes and the sampled
    // read working together, where the port test checks them singly.
    ExpectEepromWordOne(0xBEEF);
}

TEST_F(Bridge, TheEepromAnswersThroughTheRegisterBlocksPinPort)
{
    Start(BusBridgeModel::Kind::RegisterBlock);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    ExpectEepromWordOne(0xC0DE);
}

} // namespace
} // namespace framework::test
