// The simulated second-generation board through its windows: identity and BARs, the
// PCI bridge's configuration of the FPGA, window 1 before and after, the causes of
// the line, the mailbox, the block writer, board memory and power.
#include "BoardFixture.h"

#include <chips/BlockWriteRegisters.h>
#include <chips/IsspRegisters.h>
#include <chips/OneWireRegisters.h>
#include <kernel/Hardware.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace simfx2g::testing {
namespace {

using namespace fx2g;
using namespace pcibridge;

// The design ID that the streams in these tests carry. It is not 0, because a blank FPGA reads 0
// at the design ID register and the two states must be told apart.
constexpr std::uint32_t kDesign = 0x00B2D001;

TEST_F(BoardTest, AnswersTheModelsIdentityWithThreeWindowsAndBusMasteringOn)
{
    const ModelRow& row = board.Model();
    EXPECT_EQ(row.driver, "fxb2");
    std::uint32_t value = 0;
    ASSERT_TRUE(board.ReadConfig(kernel::PCI_CFG_VENDOR_ID, 4, value));
    // One 32-bit read covers two 16-bit fields, the device ID in the high half and the vendor ID
    // in the low half. The cast comes before the shift so that an ID of 0x8000 or more is not
    // shifted into the sign bit of an int.
    EXPECT_EQ(value, static_cast<std::uint32_t>(row.deviceId) << 16 | row.vendorId);
    ASSERT_TRUE(board.ReadConfig(kernel::PCI_CFG_SUBSYSTEM_VENDOR_ID, 4, value));
    EXPECT_EQ(value, static_cast<std::uint32_t>(row.subsystemId) << 16 | row.subsystemVendorId);
    EXPECT_TRUE(board.Command() & kernel::PCI_COMMAND_BUS_MASTER);
    const std::uint64_t sizes[] = { FX2G_WINDOW0_SIZE, FX2G_WINDOW1_SIZE, FX2G_WINDOW2_SIZE };
    for (unsigned bar = 0; bar < 3; ++bar)
        EXPECT_EQ(board.Bar(bar).size, sizes[bar]) << bar;
    // The loop above covers BARs 0 to 2, and this line closes the list: a fourth BAR would make
    // the kernel layer map a window the board does not have.
    EXPECT_EQ(board.Bar(3).kind, kernel::BarKind::None);
    EXPECT_EQ(Read(0, PB_REG_VERSION) & 0xFF, PB_VERSION);
}

// Reads the same registers of window 1 on both sides of a configuration. Mailbox status and design
// ID both turn from 0 to a non-zero value, so the zeros before it come from the blank part and not
// from the reset state of a running design.
TEST_F(BoardTest, BlankFpgaAnswersOnlyItsConfigurationRegisterUntilAValidStreamEnds)
{
    EXPECT_FALSE(Read(0, PB_REG_CONTROL) & PB_CTRL_FPGA_DONE);
    // The helper expects the write to succeed, so this also shows that a blank FPGA takes a write
    // without a bus fault.
    Write(1, FX2G_REG_STATUS_A, 0xFFFFFFFF);
    EXPECT_EQ(Read(1, FX2G_REG_MAILBOX_STATUS), 0u) << "a blank FPGA reads 0";
    EXPECT_EQ(Read(1, FX2G_REG_DESIGN_ID), 0u);

    ConfigureThroughPciBridge(simchips::FpgaConfigPort::MakeBitstream(kDesign, { 1, 2, 3, 4, 5 }));
    EXPECT_TRUE(Read(0, PB_REG_CONTROL) & PB_CTRL_FPGA_DONE);
    EXPECT_EQ(Read(1, FX2G_REG_DESIGN_ID), kDesign);
    EXPECT_EQ(Read(1, FX2G_REG_MAILBOX_STATUS), FX2G_MAILBOX_READY);
    // Compared whole and not through a mask: an engine that has done nothing yet reports done and
    // no other bit.
    EXPECT_EQ(Read(1, bwe::BWE_REG_STATUS), bwe::BWE_STATUS_DONE);
}

// Each bad stream gets the full sequence, end line included, so a refusal can only come from its
// bytes. The cases share one board, which stays blank from case to case because none of them
// configures it.
TEST_F(BoardTest, RefusesEveryStreamThatIsNotWholeAndValid)
{
    const std::vector<std::uint8_t> good = simchips::FpgaConfigPort::MakeBitstream(kDesign, { 9, 8, 7, 6 });
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stream;
    };
    std::vector<std::uint8_t> corrupt = good;
    // One bit changes and the length stays the same, so only a check over the content can catch
    // this stream.
    corrupt[13] ^= 0x01;
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    std::vector<std::uint8_t> foreign = good;
    foreign[0] = 'X';
    const Case cases[] = {
        { "checksum", corrupt },
        { "truncated", truncated },
        { "trailing byte", longer },
        { "no header", foreign },
        { "empty", {} },
    };
    for (const Case& c : cases) {
        ConfigureThroughPciBridge(c.stream);
        EXPECT_FALSE(Read(0, PB_REG_CONTROL) & PB_CTRL_FPGA_DONE) << c.name;
        EXPECT_EQ(Read(1, FX2G_REG_DESIGN_ID), 0u) << c.name;
    }
    // Without the end line's rise the part never checks the stream.
    Write(0, PB_REG_CONTROL, PB_CTRL_CONFIG_START_PULSE);
    Write(0, PB_REG_CONTROL, PB_CTRL_CONFIG_START_RELEASE);
    for (std::uint8_t byte : good)
        Write(0, PB_REG_CONFIG_DATA, byte);
    // Every byte of a valid stream has arrived here, and the part is still blank. The write of the
    // end line below is what turns the same bytes into a running design, with nothing sent again.
    EXPECT_FALSE(board.FpgaConfigured()) << "no end line";
    Write(0, PB_REG_CONTROL, PB_CTRL_CONFIG_END_HIGH);
    EXPECT_TRUE(board.FpgaConfigured());

    // The part was configured a moment ago and gets the same good stream again. That it then reads
    // as not configured shows two things: a new start drops the old design, and the knob overrules
    // a valid stream.
    board.WithFpga([](simchips::FpgaConfigPort& part) { part.SetNeverDone(true); });
    ConfigureThroughPciBridge(good);
    EXPECT_FALSE(board.FpgaConfigured()) << "knob: never done";
}

// A bridge pin port driven as the framework's pin ports drive it: one write per line,
// a sample command before reading data out.
struct PciPins {
    // Held by reference, so a PciPins must not outlive the board whose window it drives.
    kernel::RegisterWindow& window;
    // Chooses the pin port: PB_REG_CONTROL reaches the EEPROM and PB_REG_VERSION the flash. The
    // command values are the same for both.
    std::uint64_t reg;

    void Put(std::uint32_t value) { EXPECT_TRUE(window.Write(reg, 4, value)); }
    // High and low are separate commands for each line, so a write moves one pin and needs no copy
    // of the others. The register-block bridge differs: there all pins share one value that has to
    // be kept.
    void Select(bool level) { Put(level ? PB_PIN_SELECT_HIGH : PB_PIN_SELECT_LOW); }
    void Clock(bool level) { Put(level ? PB_PIN_CLOCK_HIGH : PB_PIN_CLOCK_LOW); }
    void Data(bool level) { Put(level ? PB_PIN_DATA_IN_HIGH : PB_PIN_DATA_IN_LOW); }
    // The sample command has to go out before the read, as the read picks up the level from the
    // port. A refused read counts as a low level.
    bool Out()
    {
        Put(PB_PIN_SAMPLE);
        return (window.Read(reg, 4).value_or(0) & PB_PIN_DATA_OUT) != 0;
    }
};

TEST_F(BoardTest, EepromOnPinPortZeroAnswersAMicrowireRead)
{
    board.WithEeprom([](simchips::SerialEeprom& part) {
        part.SetWord(0, 0xB2C3);
        part.SetWord(1, 0x1234);
    });
    PciPins pins { *board.Window(0), PB_REG_CONTROL };
    // The data line is set before the clock rises, because a Microwire part takes its input on the
    // rising edge. The clock ends low, ready for the next bit.
    auto bit = [&](bool b) {
        pins.Data(b);
        pins.Clock(true);
        pins.Clock(false);
    };
    pins.Select(true);
    bit(true); // start
    // Ten bits, highest first: 0x200 is binary 10 0000 0000, the opcode 10 followed by an
    // eight-bit word address of 0. With the start bit the part has seen eleven clocks.
    for (int i = 9; i >= 0; --i)
        bit(((0x200u >> i) & 1) != 0); // READ at word 0
    // Sampled without another clock: the part puts out the dummy 0 after the last address bit. The
    // first data bit follows on the next pulse.
    EXPECT_FALSE(pins.Out()) << "the dummy 0";
    std::uint32_t words[2] = {};
    // Both words come out of a single READ. After 16 bits the part goes on with the next address
    // as long as select stays high, so the second pass sends no command.
    for (std::uint32_t& word : words)
        for (int i = 0; i < 16; ++i) {
            // Pulse first, then sample. In the other order the dummy 0 would be taken as the top
            // bit and each word would come out shifted right by one.
            pins.Clock(true);
            pins.Clock(false);
            word = word << 1 | (pins.Out() ? 1 : 0);
        }
    pins.Select(false);
    EXPECT_EQ(words[0], 0xB2C3u);
    EXPECT_EQ(words[1], 0x1234u) << "words in sequence";
}

TEST_F(BoardTest, FlashOnPinPortOneAnswersAnSpiRead)
{
    board.WithFlash([](simchips::SpiNorFlash& part) {
        part.Contents()[0x123456] = 0xA5;
        part.Contents()[0x123457] = 0x3C;
    });
    // This register holds the version and also serves as pin port 1, so the version has to be
    // compared through its mask.
    EXPECT_EQ(Read(0, PB_REG_VERSION) & PB_VERSION_MASK, PB_VERSION) << "the pins leave the version alone";
    PciPins pins { *board.Window(0), PB_REG_VERSION };
    pins.Select(true);
    pins.Clock(true); // before the select falls, as the framework's SPI pins do
    pins.Select(false);
    // 32 bits, highest first: the SPI read command 0x03 and then the 24-bit address 0x123456. Data
    // changes before the clock falls and is taken when it rises, since the clock idles high here.
    for (int i = 31; i >= 0; --i) {
        pins.Data(((0x03123456u >> i) & 1) != 0);
        pins.Clock(false);
        pins.Clock(true);
    }
    std::uint32_t bytes = 0;
    // Sixteen clocks fetch two bytes, and the part steps to 0x123457 by itself. 0xA5 shifted up by
    // eight and joined with 0x3C gives 0xA53C.
    for (int i = 0; i < 16; ++i) {
        pins.Clock(false);
        pins.Clock(true);
        bytes = bytes << 1 | (pins.Out() ? 1 : 0);
    }
    pins.Select(true);
    EXPECT_EQ(bytes, 0xA53Cu);
}

TEST_F(BoardTest, OneWireRomAnswersItsResetOnceTheFpgaRuns)
{
    // The 1-Wire line is a register of window 1, so nothing answers there until the FPGA is
    // configured.
    Configure();
    Write(1, FX2G_REG_ONEWIRE, onewire::ONEWIRE_PULL_LOW);
    // A 1-Wire reset needs the line held low for at least 480 us, and 500 us clears that. The ROM
    // then waits briefly and pulls the line low itself, which the look 100 us after the release
    // falls into. By 500 us after the release the pulse is over.
    Advance(500'000);
    Write(1, FX2G_REG_ONEWIRE, onewire::ONEWIRE_RELEASE);
    Advance(100'000);
    EXPECT_EQ(Read(1, FX2G_REG_ONEWIRE) & onewire::ONEWIRE_LEVEL, 0u) << "presence pulse";
    Advance(400'000);
    EXPECT_NE(Read(1, FX2G_REG_ONEWIRE) & onewire::ONEWIRE_LEVEL, 0u);
    unsigned resets = 0;
    board.WithRom([&](simchips::OneWireRom& rom) { resets = rom.Resets(); });
    EXPECT_EQ(resets, 1u);
}

// Every cause of the line, raised by its helper and acknowledged as the driver's
// interrupt routine does: register 0x3000, the bridge's board bit and the line agree.
TEST_F(BoardTest, EachCauseKeepsStatusBridgeAndLineTogetherUntilAcknowledged)
{
    // All causes in the table sit in window 1 and need a running design. The table's functions
    // capture by reference and are called in the loop below, while the fixture and the table are
    // still alive.
    Configure();
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::uint32_t bit;
        std::function<void()> acknowledge;
    };
    const Case cases[] = {
        { "status A", [&] { board.RaiseStatusA(0x40); }, FX2G_INT_STATUS_A,
            [&] {
                // The acknowledge writes the bits it has read together with FX2G_STATUS_ACK, so a
                // driver has to read the word first to know what to give back.
                EXPECT_EQ(Read(1, FX2G_REG_STATUS_A), 0x40u);
                Write(1, FX2G_REG_STATUS_A, 0x40 | FX2G_STATUS_ACK);
            } },
        { "status B", [&] { board.RaiseStatusB(0x80); }, FX2G_INT_STATUS_B,
            [&] { Write(1, FX2G_REG_STATUS_B, 0x80 | FX2G_STATUS_ACK); } },
        { "serial 0", [&] { board.RaiseSerial(0); }, FX2G_INT_SERIAL0,
            [&] { Write(1, FX2G_REG_SERIAL0, 1); } },
        { "serial 1", [&] { board.RaiseSerial(1); }, FX2G_INT_SERIAL1,
            [&] { Write(1, FX2G_REG_SERIAL1, 1); } },
        { "source 1 events", [&] { board.RaiseSourceEvents(1, 0x0C); }, 0x2,
            [&] {
                // Each source has one byte in this register, so 0x0C raised on source 1 reads as
                // 0x0C00. Writing the value back clears exactly the bits that were read.
                const std::uint32_t events = Read(1, FX2G_REG_EVENT_STATUS);
                EXPECT_EQ(events, 0x0C00u);
                Write(1, FX2G_REG_EVENT_STATUS, events);
            } },
        { "program stopped",
            [&] {
                // Channel 1's run bits lie one field above channel 0's, hence the shift in the
                // next line. The stop then shows up as an event of source 1, which is why this
                // case expects the same status bit 0x2 as the one before.
                board.StartProgram(1);
                EXPECT_EQ(Read(1, FX2G_REG_RUN_ENABLE), FX2G_RUN_RUNNING << FX2G_RUN_BITS_PER_CHANNEL);
                board.StopProgram(1);
            },
            0x2,
            [&] {
                EXPECT_EQ(Read(1, FX2G_REG_RUN_ENABLE), 0u) << "the run bit dropped";
                Write(1, FX2G_REG_EVENT_STATUS, Read(1, FX2G_REG_EVENT_STATUS));
            } },
    };
    // Each pass compares the whole status register with a single bit, so a cause left over from
    // the case before would show as an extra bit. The opening ASSERT ends the test in that event,
    // as later results would mean nothing.
    for (const Case& c : cases) {
        ASSERT_FALSE(LineUp()) << c.name;
        c.raise();
        EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), c.bit) << c.name;
        EXPECT_EQ(Read(0, PB_REG_INTERRUPT), PB_INT_BOARD) << c.name;
        EXPECT_TRUE(LineUp()) << c.name;
        c.acknowledge();
        EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), 0u) << c.name;
        EXPECT_EQ(Read(0, PB_REG_INTERRUPT), 0u) << c.name;
        EXPECT_FALSE(LineUp()) << c.name;
    }
}

TEST_F(BoardTest, BridgeEventsRaiseTheLineUntilTheirAcknowledge)
{
    // The board is deliberately not configured: this cause belongs to the bridge and must reach
    // the line without the FPGA.
    board.RaiseBridgeEvent(1);
    const std::uint32_t events = Read(0, PB_REG_INTERRUPT);
    EXPECT_EQ(events, PB_INT_DMA1_DONE);
    EXPECT_TRUE(LineUp()) << "a blank FPGA does not keep the bridge quiet";
    // Events are read in the low bits and acknowledged by writing the same bits higher up, moved
    // by PB_INT_ACK_SHIFT. The mask keeps bits that have no acknowledge from spilling into that
    // field.
    Write(0, PB_REG_INTERRUPT, (events & PB_INT_ACK_MASK) << PB_INT_ACK_SHIFT);
    EXPECT_EQ(Read(0, PB_REG_INTERRUPT), 0u);
    EXPECT_FALSE(LineUp());
}

// The local-bus read as the driver's mailbox DPC runs it.
class MailboxTest : public BoardTest {
protected:
    // The base class plugs the board into the bus before the FPGA is configured. If Configure
    // fails its ASSERT, googletest records a fatal failure in SetUp and skips the test body.
    void SetUp() override
    {
        BoardTest::SetUp();
        Configure();
    }
    // Arms, sends the word and waits for the answer; none when nothing came.
    std::optional<std::uint32_t> Transact(std::uint32_t word)
    {
        // A mailbox at rest is ready, so arming it interrupts at once. If that interrupt is
        // missing, an earlier word is still waiting for its answer, and the word passed in is
        // never sent.
        Write(1, FX2G_REG_CONTROL, FX2G_MAILBOX_ARM);
        if (!(Read(1, FX2G_REG_INT_STATUS) & FX2G_INT_MAILBOX) || !LineUp())
            return std::nullopt;
        Write(1, FX2G_REG_CONTROL, FX2G_MAILBOX_ACK);
        EXPECT_FALSE(LineUp()) << "acknowledged";
        // After the status and data writes the mailbox is no longer ready, so arming it again
        // stays quiet until the answer makes it ready. The first interrupt has to be acknowledged
        // before this, or the line would still be up and pass for the answer.
        Write(1, FX2G_REG_MAILBOX_STATUS, FX2G_MAILBOX_READY);
        Write(1, FX2G_REG_MAILBOX_DATA, word);
        Write(1, FX2G_REG_CONTROL, FX2G_MAILBOX_ARM);
        EXPECT_FALSE(LineUp()) << "armed but not ready";
        Advance(10'000);
        // Leaving here abandons a word that was sent: the mailbox stays armed and not ready. The
        // caller has to write FX2G_MAILBOX_READY to the status register before the next Transact,
        // or that one fails at its first step.
        if (!LineUp())
            return std::nullopt;
        Write(1, FX2G_REG_CONTROL, FX2G_MAILBOX_ACK);
        EXPECT_TRUE(Read(1, FX2G_REG_MAILBOX_STATUS) & FX2G_MAILBOX_READY);
        return Read(1, FX2G_REG_MAILBOX_DATA);
    }
};

TEST_F(MailboxTest, AnswersTheTableAndThePsocIdWhileItRuns)
{
    board.SetLocalBusWord(0x100, 0xBEEF);
    board.WithPsoc([](simchips::PsocIssp& psoc) {
        // The image ends just behind the firmware ID. The ID is stored low byte first, so 0x03
        // followed by 0x02 reads back as 0x0203.
        std::vector<std::uint8_t> flash(simchips::PsocIssp::kFirmwareIdOffset + 4, 0);
        flash[simchips::PsocIssp::kFirmwareIdOffset] = 0x03;
        flash[simchips::PsocIssp::kFirmwareIdOffset + 1] = 0x02;
        psoc.SetFlash(flash);
    });
    EXPECT_EQ(Transact(0x100), 0xBEEFu);
    EXPECT_EQ(Transact(0x200), 0u) << "an unlisted word answers 0";
    EXPECT_EQ(Transact(FX2G_LOCAL_BUS_PSOC_ID), 0x0203u);

    // The table has no entry for the PSoC's word yet, so the answer depends on the PSoC itself.
    // Held for programming, it leaves the word unanswered, where an ordinary unlisted word gets 0.
    Write(1, FX2G_REG_CONTROL, FX2G_PSOC_PROGRAM);
    EXPECT_EQ(Transact(FX2G_LOCAL_BUS_PSOC_ID), std::nullopt) << "a PSoC held for programming";
    Write(1, FX2G_REG_MAILBOX_STATUS, FX2G_MAILBOX_READY); // the driver gives up
    Write(1, FX2G_REG_CONTROL, FX2G_PSOC_RUN);
    EXPECT_EQ(Transact(FX2G_LOCAL_BUS_PSOC_ID), 0x0203u) << "dropped, then ready again";
    // Low and then high leaves the reset pin driven high, which holds the PSoC in reset. It runs
    // again only after the release below stops driving the pin.
    Write(1, FX2G_REG_CONTROL, issp::ISSP_SET_LOW[issp::ISSP_PIN_RESET]);
    Write(1, FX2G_REG_CONTROL, issp::ISSP_SET_HIGH[issp::ISSP_PIN_RESET]);
    EXPECT_EQ(Transact(FX2G_LOCAL_BUS_PSOC_ID), std::nullopt) << "a PSoC held in reset by its ISSP pin";
    Write(1, FX2G_REG_MAILBOX_STATUS, FX2G_MAILBOX_READY);
    Write(1, FX2G_REG_CONTROL, issp::ISSP_RELEASE[issp::ISSP_PIN_RESET]);
    // The PSoC is running again and would answer 0x0203, so getting 0x0999 proves that the table
    // is asked first.
    board.SetLocalBusWord(FX2G_LOCAL_BUS_PSOC_ID, 0x0999);
    EXPECT_EQ(Transact(FX2G_LOCAL_BUS_PSOC_ID), 0x0999u) << "a listed word answers from the table";

    // The log takes every word that was sent, answered or not: 0x100, 0x200 and five requests for
    // the PSoC ID, two of which got no answer.
    const std::vector<std::uint32_t> carried = { 0x100, 0x200, FX2G_LOCAL_BUS_PSOC_ID, FX2G_LOCAL_BUS_PSOC_ID,
        FX2G_LOCAL_BUS_PSOC_ID, FX2G_LOCAL_BUS_PSOC_ID, FX2G_LOCAL_BUS_PSOC_ID };
    EXPECT_EQ(board.LocalBusWords(), carried);
}

TEST_F(BoardTest, IsspPinWritesReachThePsocAndOnlyThoseBitsDo)
{
    Configure();
    // Configuring the board may already have touched the pins, so the counters are cleared to
    // count only the writes below.
    board.WithPsoc([](simchips::PsocIssp& psoc) {
        psoc.ClearPinWrites();
        psoc.ClearCommands();
    });
    Write(1, FX2G_REG_CONTROL, FX2G_MAILBOX_ARM); // no pin moves
    Write(1, FX2G_REG_CONTROL, FX2G_PSOC_PROGRAM);
    EXPECT_FALSE(board.PsocRunning());
    Write(1, FX2G_REG_CONTROL, issp::ISSP_SET_HIGH[issp::ISSP_PIN_RESET]);
    Write(1, FX2G_REG_CONTROL, issp::ISSP_SET_LOW[issp::ISSP_PIN_RESET]);
    Write(1, FX2G_REG_CONTROL, issp::ISSP_RELEASE[issp::ISSP_PIN_SDATA]);
    Write(1, FX2G_REG_CONTROL, FX2G_PSOC_RUN);
    EXPECT_TRUE(board.PsocRunning());
    std::uint64_t writes = 0;
    std::vector<std::string> commands;
    bool level = false;
    board.WithPsoc([&](simchips::PsocIssp& psoc) {
        writes = psoc.PinWrites();
        commands = psoc.Commands();
        level = psoc.DataLevel();
    });
    // Six writes went to the control register, and three of them moved an ISSP pin: reset high,
    // reset low and the release of SDATA. Arming the mailbox and the program and run commands must
    // not count.
    EXPECT_EQ(writes, 3u);
    // The reset pin going high and then low is taken as one command.
    EXPECT_EQ(commands, (std::vector<std::string> { "reset" }));
    EXPECT_EQ((Read(1, FX2G_REG_CONTROL) & FX2G_ISSP_SDATA_IN) != 0, level) << "SDATA reads back live";
}

TEST_F(MailboxTest, ASilentControllerHangsUntilTheHostClearsReady)
{
    board.SetMailboxSilent(true);
    // The first interrupt still comes, since the mailbox starts out ready. Transact gives up at
    // its second step, with the word sent and no answer.
    EXPECT_EQ(Transact(0x100), std::nullopt);
    // 20 s of virtual time, to show that the board has no time-out of its own. Only the host's
    // write to the status register below brings the mailbox back.
    Advance(20'000'000'000);
    EXPECT_FALSE(Read(1, FX2G_REG_MAILBOX_STATUS) & FX2G_MAILBOX_READY);
    Write(1, FX2G_REG_MAILBOX_STATUS, FX2G_MAILBOX_READY);
    EXPECT_TRUE(Read(1, FX2G_REG_MAILBOX_STATUS) & FX2G_MAILBOX_READY);
    board.SetMailboxSilent(false);
    board.SetLocalBusWord(0x100, 7);
    EXPECT_EQ(Transact(0x100), 7u);
}

TEST_F(BoardTest, BlockWriterTakesWordsAndReportsDoneUnlessToldNever)
{
    Configure();
    // No time passes between these writes and the status read below, so the writer is caught busy.
    // It finishes only when Advance runs its event.
    for (std::uint32_t word : { 0x11u, 0x22u, 0x33u })
        Write(1, FX2G_REG_BLOCK_WRITER_DATA, word);
    EXPECT_EQ(Read(1, FX2G_REG_BLOCK_WRITER_STATUS) & FX2G_BLOCK_WRITER_DONE, 0u) << "busy";
    Advance(1'000'000);
    EXPECT_EQ(Read(1, FX2G_REG_BLOCK_WRITER_STATUS) & FX2G_BLOCK_WRITER_DONE, FX2G_BLOCK_WRITER_DONE);
    EXPECT_EQ(board.BlockWriterWords(), (std::vector<std::uint32_t> { 0x11, 0x22, 0x33 }));

    // The knob is set before the next word, so the done bit from the words above has to fall and
    // stay down, here for a full second of virtual time.
    board.SetBlockWriterNeverDone(true);
    Write(1, FX2G_REG_BLOCK_WRITER_DATA, 0x44);
    Advance(1'000'000'000);
    EXPECT_EQ(Read(1, FX2G_REG_BLOCK_WRITER_STATUS) & FX2G_BLOCK_WRITER_DONE, 0u);
}

// Sends one two-word block to each bank and to two addresses outside them. The engine handles all
// four alike and reports done for each; only the memory and the stray count show which ones
// landed.
TEST_F(BoardTest, BlockWriteEngineFillsEachChannelsBankOfBoardMemory)
{
    Configure();
    const std::uint32_t base = board.Model().descriptorBase;
    const struct {
        std::uint32_t address;
        bool stored;
    } cases[] = {
        { base, true },
        { base + (1u << FX2G_BANK_SHIFT), true },
        { 0x3FFFFFF0, false },
        { 0x60000000, false },
    };
    for (const auto& c : cases) {
        Write(1, bwe::BWE_REG_ADDRESS, c.address);
        Write(1, bwe::BWE_REG_LENGTH, 8);
        // The first word is derived from the address, so each block carries its own value and a
        // block stored in the wrong bank would not match. The second word completes the 8 bytes
        // set as the length and so starts the transfer.
        Write(2, bwe::BWE_DATA_PORT, c.address ^ 0xA5A5A5A5);
        Write(2, bwe::BWE_DATA_PORT, 0x12345678);
        Advance(100'000);
        EXPECT_EQ(Read(1, bwe::BWE_REG_STATUS) & bwe::BWE_STATUS_DONE, bwe::BWE_STATUS_DONE);
        EXPECT_EQ(board.MemoryWord(c.address), c.stored ? c.address ^ 0xA5A5A5A5 : 0)
            << std::hex << c.address;
        EXPECT_EQ(board.MemoryWord(c.address + 4), c.stored ? 0x12345678u : 0) << std::hex << c.address;
    }
    // Stray blocks are logged too, so four blocks are listed while two of them are counted as
    // stray.
    EXPECT_EQ(board.EngineBlocks().size(), 4u);
    EXPECT_EQ(board.EngineStray(), 2u) << "the two blocks outside both banks";
}

TEST_F(BoardTest, PowerCutToD3BlanksTheFpga)
{
    Configure();
    // Leaves a cause pending and the line up, so the cut has something to take away.
    board.RaiseStatusA(1);
    ASSERT_TRUE(LineUp());
    board.SetPowerState(3);
    EXPECT_FALSE(board.FpgaConfigured());
    EXPECT_FALSE(LineUp()) << "a blank FPGA asks for nothing";
    EXPECT_FALSE(Read(0, PB_REG_CONTROL) & PB_CTRL_FPGA_DONE);
    EXPECT_EQ(Read(1, FX2G_REG_DESIGN_ID), 0u);
    board.SetPowerState(0);
    EXPECT_FALSE(board.FpgaConfigured()) << "power back does not reload it";
    EXPECT_EQ(board.PowerLog(), (std::vector<int> { 3, 0 }));
    Configure(0x77);
    // Status A was raised before the power cut and never acknowledged. Reading 0 here shows it was
    // cleared with the old design and not merely hidden while the part was blank.
    EXPECT_EQ(Read(1, FX2G_REG_STATUS_A), 0u) << "the new configuration starts from reset";
    EXPECT_FALSE(LineUp());
}

TEST_F(BoardTest, ReconfiguringStopsWhatRanInTheOldDesign)
{
    Configure();
    Write(1, bwe::BWE_REG_INT_CONTROL, bwe::BWE_INT_ENABLE_DONE);
    Write(1, bwe::BWE_REG_ADDRESS, board.Model().descriptorBase);
    // With a length of 4 the single word below completes the block. No time passes before the
    // board is configured again, so the engine's transfer and the block writer's word are both
    // still pending at that moment.
    Write(1, bwe::BWE_REG_LENGTH, 4);
    Write(2, bwe::BWE_DATA_PORT, 0x1234); // the transfer is under way
    Write(1, FX2G_REG_BLOCK_WRITER_DATA, 1);
    Configure(0x78);
    // Far longer than either job would need, so an event left over from the old design would have
    // fired by now.
    Advance(1'000'000);
    EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), 0u) << "the engine's done interrupt was turned off";
    EXPECT_FALSE(LineUp());
    EXPECT_TRUE(board.EngineBlocks().empty()) << "the transfer died with the design";
    EXPECT_EQ(Read(1, bwe::BWE_REG_STATUS), bwe::BWE_STATUS_DONE) << "idle, from reset";
}

TEST_F(BoardTest, UnlistedOffsetsReadZeroAndAreLogged)
{
    Configure();
    for (unsigned window = 0; window < FX2G_WINDOW_COUNT; ++window) {
        EXPECT_EQ(Read(window, 0xFFC), 0u) << window;
        Write(window, 0xFFC, 0x1234);
        EXPECT_EQ(Read(window, 0xFFC), 0u) << "the write was dropped, window " << window;
        // Goes to the window directly, because the Read helper reports a refused access as a test
        // failure and here the refusal is what is wanted.
        EXPECT_EQ(board.Window(window)->Read(0xFFE, 4), std::nullopt) << "misaligned stays a fault";
    }
    // One window's tally: the read, the write and the second read at 0xFFC. The misaligned read
    // was refused and is not counted.
    EXPECT_EQ(board.RegisterWindow().UnlistedAccesses(), 3u);
}

TEST_F(BoardTest, SurpriseRemovedBoardReadsAllOnesAndDropsEverything)
{
    Configure();
    board.RaiseStatusA(1);
    ASSERT_TRUE(LineUp());
    board.SurpriseRemove();
    EXPECT_FALSE(LineUp());
    EXPECT_EQ(Read(0, PB_REG_VERSION), 0xFFFFFFFFu);
    EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), 0xFFFFFFFFu);
    // All ones follow the width of the access, so a two-byte read gives 0xFFFF.
    EXPECT_EQ(Read(1, FX2G_REG_STATUS_A, 2), 0xFFFFu);
    Write(1, FX2G_REG_STATUS_A, FX2G_STATUS_ACK);
    // InterruptStatus looks into the model and not through the bus, which now answers all ones.
    // The bit is still set although the write above reported success: a removed board swallows
    // writes without a fault.
    EXPECT_EQ(board.InterruptStatus(), FX2G_INT_STATUS_A) << "the acknowledge never arrived";
    std::uint32_t value = 0;
    ASSERT_TRUE(board.ReadConfig(kernel::PCI_CFG_VENDOR_ID, 4, value));
    EXPECT_EQ(value, 0xFFFFFFFFu);
}

// The register-block bridge: no PCI bridge, the bitstream through window 1, the
// EEPROM's pins in the control register, no second pin port.
class RegisterBlockBoardTest : public BoardTest {
protected:
    // Only the model row differs. The helpers that go through the PCI bridge's registers,
    // Configure among them, do not suit this board, so its tests write the sequence themselves.
    RegisterBlockBoardTest()
        : BoardTest(*FindModel("fxcfa"))
    {
    }
};

TEST_F(RegisterBlockBoardTest, ConfiguresThroughTheBoardWindowAndTheConfigLine)
{
    using namespace regblock;
    ASSERT_EQ(board.Model().bridge, BridgeKind::RegisterBlock);
    // The pulse is raised and dropped again, then the config line goes low before the first byte.
    // The stream passes through window 1 while the FPGA is still blank, so this register has to
    // work without a design.
    Write(0, RB_REG_CONTROL, RB_CTRL_PULSE_30);
    Write(0, RB_REG_CONTROL, 0);
    Write(0, RB_REG_CONFIG, 0);
    for (std::uint8_t byte : simchips::FpgaConfigPort::MakeBitstream(0xCFA, { 4, 5 }))
        Write(1, FX2G_REG_CONFIG_DATA, byte);
    EXPECT_FALSE(board.FpgaConfigured());
    // As with the PCI bridge, the line going high ends the stream and has it checked.
    Write(0, RB_REG_CONFIG, RB_CONFIG_LINE);
    EXPECT_TRUE(board.FpgaConfigured());
    EXPECT_EQ(Read(1, FX2G_REG_DESIGN_ID), 0xCFAu);

    board.RaiseStatusB(2);
    EXPECT_EQ(Read(0, RB_REG_INTERRUPT) & RB_INT_BOARD, RB_INT_BOARD);
    EXPECT_TRUE(LineUp());
    EXPECT_EQ(Read(0, 0x40), 0u) << "no version register, no flash pins";
}

TEST_F(RegisterBlockBoardTest, EepromPinsSitInTheControlRegister)
{
    using namespace regblock;
    board.WithEeprom([](simchips::SerialEeprom& part) { part.SetWord(0, 0x8001); });
    // All pins share one register and each write sets every one of them. This copy carries the
    // other levels along; without it, raising the clock would drop select and end the command.
    std::uint32_t control = 0;
    auto set = [&](std::uint32_t bit, bool on) {
        control = on ? control | bit : control & ~bit;
        Write(0, RB_REG_CONTROL, control);
    };
    auto bit = [&](bool b) {
        set(RB_PIN_DATA_IN, b);
        set(RB_PIN_CLOCK, true);
        set(RB_PIN_CLOCK, false);
    };
    // The data pin is read with the read enable set. The enable stays in the copy afterwards, so
    // later clock writes keep it on.
    auto out = [&] {
        set(RB_PIN_READ_ENABLE, true);
        return (Read(0, RB_REG_CONTROL) & RB_PIN_DATA_OUT) != 0;
    };
    set(RB_PIN_SELECT, true);
    bit(true);
    for (int i = 9; i >= 0; --i)
        bit(((0x200u >> i) & 1) != 0);
    EXPECT_FALSE(out());
    std::uint32_t word = 0;
    // 0x8001 has its first and last bits set, so a slip by one clock shows: starting on the dummy
    // 0 would give 0x4000.
    for (int i = 0; i < 16; ++i) {
        set(RB_PIN_CLOCK, true);
        set(RB_PIN_CLOCK, false);
        word = word << 1 | (out() ? 1 : 0);
    }
    EXPECT_EQ(word, 0x8001u);
}

// A board of every model's row: its identity, its bridge, its serial ports and its
// measurement registers.
class RowBoardTest : public ::testing::WithParamInterface<const ModelRow*>, public BoardTest {
protected:
    // GetParam is static and googletest sets the parameter before it builds the fixture, so it can
    // already be used to choose the base class's row.
    RowBoardTest()
        : BoardTest(*GetParam())
    {
    }
    // Drives the FPGA's configuration port itself and passes by the bridge, so one helper serves
    // the rows of both bridge kinds. The order is the usual one: program, end line low, bytes, end
    // line high.
    void ConfigureDirectly()
    {
        board.WithFpga([](simchips::FpgaConfigPort& port) {
            port.Program();
            port.SetEndLine(false);
            for (std::uint8_t byte : simchips::FpgaConfigPort::MakeBitstream(0x2B, { 1, 2 }))
                port.WriteByte(byte);
            port.SetEndLine(true);
        });
        ASSERT_TRUE(board.FpgaConfigured());
    }
};

std::vector<const ModelRow*> AllRows()
{
    std::vector<const ModelRow*> rows;
    // The loop variable has to be a reference: pointers to a copy would dangle, while the table's
    // rows outlive the tests.
    for (const ModelRow& row : FX2G_MODELS)
        rows.push_back(&row);
    return rows;
}

// The driver name becomes part of the test name, so it must be unique among the rows and use only
// characters googletest accepts there.
INSTANTIATE_TEST_SUITE_P(Rows, RowBoardTest, ::testing::ValuesIn(AllRows()),
    [](const ::testing::TestParamInfo<const ModelRow*>& info) { return std::string(info.param->driver); });

TEST_P(RowBoardTest, TheBoardIsWhatItsRowSays)
{
    const ModelRow& row = *GetParam();
    std::uint32_t value = 0;
    ASSERT_TRUE(board.ReadConfig(kernel::PCI_CFG_SUBSYSTEM_VENDOR_ID, 4, value));
    EXPECT_EQ(value, static_cast<std::uint32_t>(row.subsystemId) << 16 | row.subsystemVendorId);
    EXPECT_EQ(Read(0, pcibridge::PB_REG_VERSION) != 0, row.bridge == BridgeKind::PciBridge)
        << "only the PCI bridge has a version register";
    ConfigureDirectly();

    // Port 1 raises bit 22 only where it exists.
    board.RaiseSerial(1);
    EXPECT_EQ(board.InterruptStatus(), row.serialPorts > 1 ? FX2G_INT_SERIAL1 : 0u);
    if (row.serialPorts > 1)
        Write(1, FX2G_REG_SERIAL1, 1);
    EXPECT_EQ(board.InterruptStatus(), 0u);
    board.RaiseSerial(0);
    EXPECT_EQ(board.InterruptStatus(), FX2G_INT_SERIAL0);
    Write(1, FX2G_REG_SERIAL0, 1);

    // Taken as a starting point, because accesses made before this may already have been counted.
    const std::size_t unlisted = board.RegisterWindow().UnlistedAccesses();
    // Set for every row, even where the registers do not exist, so a 0 read back there means the
    // value is out of reach and not that it was never set. Each value differs: index 2 holds
    // 0x100C8.
    for (unsigned k = 0; k < FX2G_STATISTICS; ++k)
        board.SetStatistic(k, 0x10000 + 100 * k);
    // Without them the first two offsets are nobody's; 0x14000 is port 1's control.
    const unsigned measured = row.statisticsHook ? FX2G_STATISTICS : 2;
    for (unsigned k = 0; k < measured; ++k)
        EXPECT_EQ(Read(1, FX2G_REG_STATISTICS + k * FX2G_STATISTICS_STRIDE),
            row.statisticsHook ? 0x10000 + 100 * k : 0u)
            << k;
    const std::size_t nobodys = row.statisticsHook ? 0 : 2;
    EXPECT_EQ(board.RegisterWindow().UnlistedAccesses() - unlisted, nobodys);
}

} // namespace
} // namespace simfx2g::testing
