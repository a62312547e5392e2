// The control device's requests on simulated boards, through CreateFile and
// DeviceIoControl: opens, every code's length rule, the models' particular starts, the
// registers and the I2C devices behind 0x80C and 0xC03, the EEPROM and the silicon id.
#include "TavelFixture.h"

#include <chips/Bt878Registers.h>

namespace tavelpro::test {
namespace {

using namespace tavel;
using namespace bt878;

// Sends requests to the control device and checks the answers against the simulated board's own
// state. The helpers pack a request's layout into bytes and pass it to Call, while Chip, Register
// and I2cLog look at the simulation directly, so a wrong answer from the driver cannot hide behind
// its own copy. Most tests begin with Start, which plugs one board, loads the module and sets
// `board`, the pointer those helpers use. Tests that need several boards in turn build a host, bus
// and board of their own per case.
class Requests : public TavelTest {
protected:
    BoardInfoOut Info(HANDLE control, std::uint32_t index = 0)
    {
        std::vector<std::uint8_t> out(sizeof(BoardInfoOut));
        EXPECT_EQ(Call(control, TP_BOARD_INFO, Words({ index, 0, 0, 0, 0, 0, 0, 0 }), out), ERROR_SUCCESS);
        return lumaproto::ReadLayout<BoardInfoOut>(out.data());
    }
    // 0x80C of decoder `decoder`: the Win32 result, the bytes in `out`.
    DWORD ReadRegister(
        HANDLE control, std::uint32_t address, std::vector<std::uint8_t>& out, std::uint32_t decoder = 0)
    {
        // The decoder is the third word of the four that precede the address. The size of `out` is
        // the room offered to the driver, so callers set it before the call.
        return Call(
            control, TP_READ_REGISTER, LayoutBytes(ReadRegisterIn { { 0, 0, decoder, 0 }, address }), out);
    }
    DWORD WriteRegisters(HANDLE control, const std::vector<RegisterEntry>& entries, std::uint32_t decoder = 0)
    {
        // The table's kind sits in the top byte of the first word. The entries follow the header
        // back to back, and the driver works out their number from the input's length.
        std::vector<std::uint8_t> in
            = LayoutBytes(ChannelTableIn { TP_TABLE_WRITE_REGISTERS << 24, 0, decoder, 0 });
        for (const RegisterEntry& entry : entries) {
            auto bytes = LayoutBytes(entry);
            in.insert(in.end(), bytes.begin(), bytes.end());
        }
        std::vector<std::uint8_t> out;
        return Call(control, TP_CHANNEL_TABLE, in, out);
    }
    std::vector<std::uint8_t> Chip()
    {
        std::vector<std::uint8_t> bytes;
        // The bytes come from the simulated part and not through TP_READ_EEPROM, so they show what
        // was really stored even when the driver answers from a cache.
        board->WithEeprom([&](simchips::I2cEeprom& e) { bytes.assign(e.Bytes().begin(), e.Bytes().end()); });
        return bytes;
    }
    DWORD WriteEeprom(HANDLE control, std::uint32_t offset, std::uint32_t length, const void* data)
    {
        // The request layout travels in the call's output buffer and holds the address of the
        // data, not the data itself. The caller's bytes must therefore stay alive until the call
        // returns.
        std::vector<std::uint8_t> request = LayoutBytes(EepromWriteRequest {
            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data)), offset, length });
        return Call(control, TP_WRITE_EEPROM, Words({ 0, 0, 0, 0 }), request);
    }
};

// An I2C address for TP_READ_REGISTER: the device in the low byte, its register 0x10 in the next,
// and from bit 16 the number of bytes less one. As it stands it reads one byte; with 1 << 16 added
// it reads two, from 0x10 and 0x11.
constexpr std::uint32_t kI2cRead58 = TP_I2C_CACHED_BITS | 0x10 << 8 | TAVEL_I2C_REGISTER_DEVICE;

TEST_F(Requests, FirstOpenWithoutABoardFailsAndSucceedsOnceOneStarted)
{
    Plug(*FindModel(TAVEL_TYPE_TP2));
    Load();
    // The module stays loaded while its one board is stopped, so the failed open below comes from
    // the missing board and not from a missing driver.
    ASSERT_EQ(host.Stop(kModule, 0), STATUS_SUCCESS);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    ASSERT_EQ(host.Start(kModule, 0), STATUS_SUCCESS);
    EXPECT_NE(Open(), INVALID_HANDLE_VALUE);
}

TEST_F(Requests, EveryCodeRefusesBuffersBelowItsRule)
{
    HANDLE control = Start(*FindModel(TAVEL_TYPE_TP2));
    for (const LengthRule& rule : kRequestRules) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << rule.code);
        const DWORD refused = ErrorOf(static_cast<NTSTATUS>(rule.status));
        // The output is made large enough for the rule, with its share per board, so that in the
        // two input checks the input's length is the one thing wrong.
        std::vector<std::uint8_t> out(rule.minOut + rule.outPerBoard + 4);
        if (rule.minIn != 0) {
            std::vector<std::uint8_t> in(rule.minIn - 1);
            EXPECT_EQ(Call(control, rule.code, in, out), refused) << "input one byte short";
        }
        if (rule.inExact) {
            std::vector<std::uint8_t> in(rule.minIn + 4);
            EXPECT_EQ(Call(control, rule.code, in, out), refused) << "input longer than exact";
        }
        if (rule.minOut != 0) {
            std::vector<std::uint8_t> in(rule.minIn);
            // Here the input has exactly its minimum length and the output lacks one byte, which
            // puts the refusal on the output rule.
            std::vector<std::uint8_t> shortOut(rule.minOut - 1);
            EXPECT_EQ(Call(control, rule.code, in, shortOut), refused) << "output one byte short";
        }
    }
    std::vector<std::uint8_t> out(4);
    // Code 0x808 is refused with buffers of four bytes on both sides.
    EXPECT_EQ(Call(control, lumaproto::Code(0x808), Words({ 0 }), out), ErrorOf(STATUS_INVALID_PARAMETER));
}

TEST_F(Requests, RowsNotBuiltAnswerNotImplementedWithALine)
{
    HANDLE control = Start(*FindModel(TAVEL_TYPE_TP2));
    for (std::uint32_t code :
        { TP_LOCK_USER_BUFFER, TP_POP_SIGNAL, TP_CHANNEL_CREATE, TP_SOFTWARE_TRIGGER }) {
        const LengthRule& rule = *FindRule(code);
        // Buffers of exactly the minimum lengths pass the length rule, so the request gets as far
        // as the answer that it is not implemented. Shorter ones would be refused earlier with the
        // rule's own status.
        std::vector<std::uint8_t> in(rule.minIn);
        std::vector<std::uint8_t> out(rule.minOut);
        EXPECT_EQ(Call(control, code, in, out), ErrorOf(STATUS_NOT_IMPLEMENTED)) << std::hex << code;
    }
    EXPECT_EQ(LinesStarting("TAVELPRO: request").size(), 4u);
}

TEST_F(Requests, Tp3iCountsExtensionsUntilTheFirstSilentOne)
{
    HANDLE control
        = Start(*FindModel(TAVEL_TYPE_TP3I), { .extensions = { 0x20, 0x22 }, .ioModules = { 0x31 } });
    const BoardInfoOut info = Info(control);
    EXPECT_EQ(info.connectors, 8u) << "0x21 is silent: 0x22 is not counted";
    EXPECT_EQ(info.modelFlags, 1u << 1) << "the module at 0x31";
}

TEST_F(Requests, Tp3iWithTheSixteenInputExtension)
{
    HANDLE control
        = Start(*FindModel(TAVEL_TYPE_TP3I), { .extensions = { TAVEL_TP3I_EXTENSION16 }, .ioModules = {} });
    // With no I/O modules on the board their flag bits stay clear, so the flags can be compared
    // whole with the one for 16 connectors.
    const BoardInfoOut info = Info(control);
    EXPECT_EQ(info.connectors, 16u);
    EXPECT_EQ(info.modelFlags, TAVEL_FLAG_16_CONNECTORS);
}

TEST_F(Requests, OmbrelCountsConnectorGroupsOnPositionTwo)
{
    HANDLE control
        = Start(*FindModel(TAVEL_TYPE_OMBREL), { .connectorGroups = 0b001, .ioModules = { 0x30, 0x34 } });
    const BoardInfoOut info = Info(control);
    EXPECT_EQ(info.connectors, 12u);
    // A module's flag bit is its slot in TAVEL_IO_MODULES, not its address less 0x30. The slots
    // run 0x30, 0x31, 0x32, 0x33, 0x37, 0x34, so 0x34 is slot 5 and sets bit 5.
    EXPECT_EQ(info.modelFlags, (1u << 0) | (1u << 5));
}

TEST_F(Requests, OmbrelIsToldByItsSubsystemWithoutI2c)
{
    Start(*FindModel(TAVEL_TYPE_OMBREL));
    // The log has not been cleared since the board was plugged, so a probe made while the driver
    // started would still be in it.
    EXPECT_TRUE(I2cLog(1).empty()) << "position 1 (0x1A7C:0x0106) saw no probe";
}

TEST_F(Requests, VaskelDecoderShowingAnotherPositionLeavesTheBoardNotReady)
{
    const ModelRow& row = *FindModel(TAVEL_TYPE_VASKEL);
    simtavel::TavelBoard& sim = Plug(row);
    // Device 2 shows the straps of position 1.
    sim.Decoder(2).SetPinLevels(row.strapPins, row.straps[1]);
    Load();
    HANDLE control = Open();
    ASSERT_NE(control, INVALID_HANDLE_VALUE);
    std::vector<std::uint8_t> out(4);
    // The control device still opens and answers the type request for such a board, but with the
    // not-ready type; the information record is refused.
    ASSERT_EQ(Call(control, TP_BOARD_TYPES, {}, out), ERROR_SUCCESS);
    EXPECT_EQ(WordOf(out), TAVEL_TYPE_NOT_READY);
    std::vector<std::uint8_t> info(sizeof(BoardInfoOut));
    EXPECT_EQ(
        Call(control, TP_BOARD_INFO, Words({ 0, 0, 0, 0, 0, 0, 0, 0 }), info), ErrorOf(STATUS_ACCESS_DENIED));
    EXPECT_EQ(BoardDevice("VaskelCard0")->FormatInfoText(nullptr, 0), 0) << "no text before it is ready";
}

TEST_F(Requests, UnservedTypesAreRefusedAtStart)
{
    struct Case {
        const char* what;
        std::uint32_t type;
        simtavel::Options options;
        const char* line;
    };
    const Case cases[] = {
        { "0x26 answers type 32", TAVEL_TYPE_TP3I, { .probe26Other = true },
            "TAVELPRO: no board model serves type 32" },
        { "no ack, no loopback", TAVEL_TYPE_TAVEL, { .noLoopback = true },
            "TAVELPRO: no Tavel board answers" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own host, bus and board, so nothing from the case before is left
        // loaded. The board is declared after the bus and so is destroyed before it.
        kernel::KernelHost local;
        simpci::Bus bus(7);
        simtavel::TavelBoard sim(*FindModel(c.type), c.options);
        drivertesting::PlugTavel(bus, sim);
        // The capture is shared by all cases; clearing it makes sure the line found below was
        // written by this one.
        debug.Clear();
        // Loading succeeds although the board is refused: the refusal shows in the device not
        // being started and in the debug line.
        ASSERT_EQ(drivertesting::LoadTavel(local, nullptr), STATUS_SUCCESS);
        EXPECT_FALSE(local.IsStarted(kModule, 0));
        EXPECT_FALSE(LinesStarting(c.line).empty());
        local.Unload(kModule);
    }
}

TEST_F(Requests, RegisterReadsKeepInsideTheWindow)
{
    HANDLE control = Start(*FindModel(TAVEL_TYPE_TP2));
    struct Case {
        std::uint32_t address;
        std::size_t room;
        DWORD result;
        std::size_t bytes;
    };
    // Each case gives the address, the room offered, the result and the bytes counted. The I2C
    // reads return 1 and 2 bytes into a room of 4, so the count follows the request and not the
    // buffer.
    const Case cases[] = {
        { BT878_REG_GPIO_OUT_EN, 4, ERROR_SUCCESS, 4 },
        { 0xFFC, 4, ERROR_SUCCESS, 4 }, // the window's last word
        { 0xFFE, 4, ErrorOf(STATUS_INVALID_PARAMETER), 0 }, // misaligned, and past the edge
        { 0x1000, 4, ErrorOf(STATUS_INVALID_PARAMETER), 0 },
        { 0x0EFFFFFC, 4, ErrorOf(STATUS_INVALID_PARAMETER), 0 },
        { TP_I2C_CACHED_BITS | 0x01 << 16 | TAVEL_I2C_MICROCONTROLLER, 4, ErrorOf(STATUS_UNSUCCESSFUL), 0 },
        { kI2cRead58, 4, ERROR_SUCCESS, 1 },
        { kI2cRead58 | 1 << 16, 4, ERROR_SUCCESS, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "address 0x" << std::hex << c.address);
        std::vector<std::uint8_t> out(c.room);
        DWORD returned = 0;
        EXPECT_EQ(Call(control, TP_READ_REGISTER, LayoutBytes(ReadRegisterIn { { 0, 0, 0, 0 }, c.address }),
                      out, &returned),
            c.result);
        EXPECT_EQ(returned, c.bytes);
    }
    std::vector<std::uint8_t> out(4);
    ASSERT_EQ(ReadRegister(control, kI2cRead58 | 1 << 16, out), ERROR_SUCCESS);
    // The simulated device answers a register with its number XOR 0xA5, so 0x10 gives 0xB5 and
    // 0x11 gives 0xB4. Two different values also prove that the register number advances within
    // one read.
    EXPECT_EQ(out[0], 0x10 ^ 0xA5);
    EXPECT_EQ(out[1], 0x11 ^ 0xA5);
    const auto log = I2cLog();
    ASSERT_GE(log.size(), 2u);
    // The last two transactions are the write of the register number, which must not end in a
    // stop, and the read of the two bytes.
    EXPECT_FALSE(log[log.size() - 2].stopped) << "pointer, then a repeated start";
    EXPECT_EQ(log.back().bytes.size(), 2u);
}

TEST_F(Requests, MicrocontrollerReadNeedsTwoBytesOfRoom)
{
    HANDLE control = Start(*FindModel(TAVEL_TYPE_TP2));
    std::vector<std::uint8_t> one(1);
    // The count bits are zero here, which for the device at 0x58 asks for one byte, yet one byte
    // of room is too little for the microcontroller.
    EXPECT_EQ(ReadRegister(control, TP_I2C_CACHED_BITS | TAVEL_I2C_MICROCONTROLLER, one),
        ErrorOf(STATUS_INVALID_PARAMETER));
}

TEST_F(Requests, RegisterWritesAreMaskedAndRefuseTheDriversOwn)
{
    HANDLE control = Start(*FindModel(TAVEL_TYPE_TP2));
    const std::uint32_t before = Register(0, BT878_REG_GPIO_OUT_EN);
    ASSERT_EQ(WriteRegisters(control, { { BT878_REG_GPIO_OUT_EN, 0x0000FF00, 0x00003400 } }), ERROR_SUCCESS);
    // Bits outside the mask must keep their old value: the mask 0xFF00 with the value 0x3400
    // changes the second byte alone.
    EXPECT_EQ(Register(0, BT878_REG_GPIO_OUT_EN), (before & ~0xFF00u) | 0x3400);

    // 20 bytes of entries are one entry: the 8 after it are not read.
    std::vector<std::uint8_t> in = LayoutBytes(ChannelTableIn { TP_TABLE_WRITE_REGISTERS << 24, 0, 0, 0 });
    auto entry = LayoutBytes(RegisterEntry { BT878_REG_GPIO_OUT_EN, 0xFF, 0x56 });
    in.insert(in.end(), entry.begin(), entry.end());
    // One entry is three words, 12 bytes, and the 8 added bytes make 20. Were they read as an
    // entry, its address would be 0xEEEEEEEE.
    in.insert(in.end(), 8, 0xEE);
    std::vector<std::uint8_t> none;
    ASSERT_EQ(Call(control, TP_CHANNEL_TABLE, in, none), ERROR_SUCCESS);
    EXPECT_EQ(Register(0, BT878_REG_GPIO_OUT_EN) & 0xFF, 0x56u);

    const std::uint32_t mask = Register(0, BT878_REG_INT_MASK);
    const std::uint32_t outEn = Register(0, BT878_REG_GPIO_OUT_EN);
    for (std::uint32_t refused : { BT878_REG_SRESET, BT878_REG_INT_STAT, BT878_REG_INT_MASK, BT878_REG_I2C,
             BT878_REG_RISC_STRT_ADD }) {
        // An allowed entry stands before the refused one. It would turn the low byte of the output
        // enable from 0x56 to 0, so the comparison after the loop shows whether the whole list is
        // checked before the first write.
        EXPECT_EQ(WriteRegisters(control, { { BT878_REG_GPIO_OUT_EN, 0xFF, 0 }, { refused, 0xFFFFFFFF, 0 } }),
            ErrorOf(STATUS_ACCESS_DENIED))
            << std::hex << refused;
    }
    // For the DMA control register the refusal depends on the mask: one that covers the RISC
    // enable bit is denied, while bit 0x100 of the same register may be written.
    EXPECT_EQ(WriteRegisters(control, { { BT878_REG_GPIO_DMA_CTL, BT878_DMA_CTL_RISC_ENABLE, 2 } }),
        ErrorOf(STATUS_ACCESS_DENIED));
    EXPECT_EQ(WriteRegisters(control, { { BT878_REG_GPIO_DMA_CTL, 0x100, 0x100 } }), ERROR_SUCCESS);
    // 0x102 is inside the window but not on a word boundary; 0x1000 is aligned but is the first
    // address past the window.
    EXPECT_EQ(WriteRegisters(control, { { 0x102, 0xFF, 0 } }), ErrorOf(STATUS_INVALID_PARAMETER));
    EXPECT_EQ(WriteRegisters(control, { { 0x1000, 0xFF, 0 } }), ErrorOf(STATUS_INVALID_PARAMETER));
    EXPECT_EQ(Register(0, BT878_REG_INT_MASK), mask);
    EXPECT_EQ(Register(0, BT878_REG_GPIO_OUT_EN), outEn) << "a refused list writes nothing";
    EXPECT_EQ(Register(0, BT878_REG_INT_MASK) & BT878_INT_I2CDONE, BT878_INT_I2CDONE);
}

TEST_F(Requests, I2cWritesGoOutInByteGroupsAndMaskedOnesMergeTheShadow)
{
    HANDLE control = Start(*FindModel(TAVEL_TYPE_TP3I), { .extensions = { 0x20, 0x21, 0x22 } });
    // Starting the driver already uses the bus, so the log is emptied to leave just the write
    // under test.
    ClearI2c();
    // Three bytes to the register device: pointer and two data bytes.
    ASSERT_EQ(
        WriteRegisters(control,
            { { TP_I2C_CACHED_BITS | 1 << 16 | 0x30 << 8 | TAVEL_I2C_REGISTER_DEVICE, 0, 0x0000BBAA } }),
        ERROR_SUCCESS);
    auto log = I2cLog();
    ASSERT_EQ(log.size(), 1u);
    // Data bytes leave low byte first: 0x0000BBAA goes out as 0xAA, then 0xBB, after the register
    // number 0x30. The 1 << 16 in the address stands for two data bytes, and the zero mask does
    // not hold the write back.
    EXPECT_EQ(log[0].bytes, (std::vector<std::uint8_t> { 0x30, 0xAA, 0xBB }));
    EXPECT_TRUE(log[0].stopped);

    // A masked write to a shadowed expander: 0x00FF takes only the second byte; the
    // first is what the video input's set-up left in the shadow (bits 2..0 of 4 under
    // 0x07, the rest kept at 0xFF).
    const std::uint32_t expander = TP_I2C_CACHED_BITS | 1 << 16 | 0x20;
    // For the expander the bytes are taken from the top of the word: bits 31..24 are the first and
    // bits 23..16 the second. The mask therefore drops 0x11 and lets 0x22 through.
    ASSERT_EQ(WriteRegisters(control, { { expander, 0x00FF0000, 0x11220000 } }), ERROR_SUCCESS);
    board->WithExpander(0, 0x20, [](simchips::I2cPortExpander* e) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Latch(0), 0xFC);
        EXPECT_EQ(e->Latch(1), 0x22);
    });
    // This mask takes 0x33 and drops 0x44. The second byte must come out as 0x22, which shows that
    // the write before also updated the shadow.
    ASSERT_EQ(WriteRegisters(control, { { expander, 0xFF000000, 0x33440000 } }), ERROR_SUCCESS);
    board->WithExpander(0, 0x20, [](simchips::I2cPortExpander* e) {
        EXPECT_EQ(e->Latch(0), 0x33);
        EXPECT_EQ(e->Latch(1), 0x22) << "the shadow kept the second byte";
    });
}

TEST_F(Requests, ARefusalIsRetriedOnceThenFailsAndTheNextStarts)
{
    HANDLE control = Start(*FindModel(TAVEL_TYPE_TP2));
    std::vector<std::uint8_t> out(4);
    board->WithI2c(0, [](simchips::I2cBus& i2c) { i2c.NakNext(TAVEL_I2C_REGISTER_DEVICE, 1); });
    EXPECT_EQ(ReadRegister(control, kI2cRead58, out), ERROR_SUCCESS) << "one refusal, then acknowledged";
    // Two refusals use up the first try and its one retry, so none is left to disturb the read
    // that follows.
    board->WithI2c(0, [](simchips::I2cBus& i2c) { i2c.NakNext(TAVEL_I2C_REGISTER_DEVICE, 2); });
    EXPECT_EQ(ReadRegister(control, kI2cRead58, out), ErrorOf(STATUS_UNSUCCESSFUL)) << "two in a row";
    EXPECT_EQ(ReadRegister(control, kI2cRead58, out), ERROR_SUCCESS) << "the bus goes on";
}

TEST_F(Requests, MissingI2cDoneFailsAfterTheBoundAndTheBusGoesOn)
{
    HANDLE control = Start(*FindModel(TAVEL_TYPE_TP2));
    board->Decoder(0).SetI2cDoneNever(true);
    std::vector<std::uint8_t> out(4);
    const std::int64_t before = clock.Now();
    EXPECT_EQ(ReadRegister(control, kI2cRead58, out), ErrorOf(STATUS_UNSUCCESSFUL));
    // The time is that of the fixture's virtual clock, so the bound passes in simulated time and
    // does not hold up the test run.
    EXPECT_GE(clock.Now() - before, 1'000'000'000);
    EXPECT_FALSE(LinesStarting("TAVELPRO: I2C command to 0x58 got no I2C done").empty());
    board->Decoder(0).SetI2cDoneNever(false);
    EXPECT_EQ(ReadRegister(control, kI2cRead58, out), ERROR_SUCCESS);
}

TEST_F(Requests, EepromReadGivesTheChipsBytes)
{
    HANDLE control = Start(*FindModel(TAVEL_TYPE_TP2), { .serial = 99, .name = "Read me" });
    std::vector<std::uint8_t> out(300);
    DWORD returned = 0;
    ASSERT_EQ(Call(control, TP_READ_EEPROM, Words({ 0, 0, 0, 0 }), out, &returned), ERROR_SUCCESS);
    EXPECT_EQ(returned, TAVEL_EEPROM_SIZE) << "past the part nothing is counted";
    // The room past the part is cut off, since the vectors compare equal only at the same length.
    out.resize(TAVEL_EEPROM_SIZE);
    EXPECT_EQ(out, Chip());
    std::vector<std::uint8_t> small(255);
    EXPECT_EQ(Call(control, TP_READ_EEPROM, Words({ 0, 0, 0, 0 }), small), ErrorOf(STATUS_INVALID_PARAMETER));
}

TEST_F(Requests, EepromWriteReachesTheChipAndItsChecksum)
{
    HANDLE control = Start(*FindModel(TAVEL_TYPE_TP2));
    const std::uint8_t bytes[] = { 0x5A };
    ASSERT_EQ(WriteEeprom(control, 10, 1, bytes), ERROR_SUCCESS);
    const auto chip = Chip();
    EXPECT_EQ(chip[10], 0x5A);
    std::uint32_t sum = 0;
    // The checksum is the XOR of all 32-bit words in front of it. Offset 10 lies in the word at 8,
    // as its third byte, so writing it must also change the third byte of the stored sum unless
    // the value was already there.
    for (std::size_t at = 0; at < TAVEL_EEPROM_CHECKSUM; at += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, &chip[at], 4);
        sum ^= word;
    }
    std::uint32_t stored = 0;
    std::memcpy(&stored, &chip[TAVEL_EEPROM_CHECKSUM], 4);
    EXPECT_EQ(stored, sum);
}

TEST_F(Requests, EepromWriteBoundsAreCheckedBeforeAnyByteMoves)
{
    HANDLE control = Start(*FindModel(TAVEL_TYPE_TP2));
    std::vector<std::uint8_t> data(300, 0x77);
    struct Case {
        std::uint32_t offset;
        std::uint32_t length;
        DWORD result;
    };
    // The last byte written may be 247: 240 + 8 ends at 248 and passes, 241 + 8 ends at 249 and
    // does not. 0xFFFFFFF8 + 16 is 8 in 32 bits, so a check on the plain sum would let it through.
    const Case cases[] = {
        { 240, 8, ERROR_SUCCESS },
        { 241, 8, ErrorOf(STATUS_INVALID_PARAMETER) },
        { 0xFFFFFFF8, 16, ErrorOf(STATUS_INVALID_PARAMETER) }, // wraps in 32 bits
        { 0, 249, ErrorOf(STATUS_INVALID_PARAMETER) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << "/" << c.length);
        const auto before = Chip();
        EXPECT_EQ(WriteEeprom(control, c.offset, c.length, data.data()), c.result);
        if (c.result != ERROR_SUCCESS) {
            EXPECT_EQ(Chip(), before);
        }
    }
    const auto before = Chip();
    // Offset 0 and length 4 are within bounds, so what is refused here is the address of the data.
    EXPECT_EQ(WriteEeprom(control, 0, 4, reinterpret_cast<void*>(std::uintptr_t { 0x10 })),
        ErrorOf(STATUS_ACCESS_VIOLATION));
    EXPECT_EQ(Chip(), before) << "a bad address writes nothing";
}

TEST_F(Requests, RefusedEepromWriteFailsAndTheCacheKeepsTheChip)
{
    HANDLE control = Start(*FindModel(TAVEL_TYPE_TP2));
    board->WithEeprom([](simchips::I2cEeprom& e) { e.SetRefuseWrites(true); });
    const std::uint8_t bytes[] = { 0x42 };
    EXPECT_EQ(WriteEeprom(control, 12, 1, bytes), ErrorOf(STATUS_UNSUCCESSFUL));
    std::vector<std::uint8_t> out(TAVEL_EEPROM_SIZE);
    // The chip never took 0x42, so the driver's answer must not contain it either.
    ASSERT_EQ(Call(control, TP_READ_EEPROM, Words({ 0, 0, 0, 0 }), out), ERROR_SUCCESS);
    EXPECT_EQ(out, Chip());
}

TEST_F(Requests, EepromValidation)
{
    struct Case {
        const char* what;
        std::uint32_t type;
        simtavel::Options options;
        bool valid;
    };
    // A garbled first reading must still end as valid, whereas a flipped byte in the part itself
    // must not.
    const Case cases[] = {
        { "good", TAVEL_TYPE_TP2, {}, true },
        { "one byte flipped", TAVEL_TYPE_TP2, { .badEeprom = true }, false },
        { "erased on the Vaskel", TAVEL_TYPE_VASKEL, { .erasedEeprom = true }, false },
        { "garbled first reading", TAVEL_TYPE_TP2, { .eepromGarbledFirstRead = true }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kernel::KernelHost local;
        simpci::Bus bus(7);
        simtavel::TavelBoard sim(*FindModel(c.type), c.options);
        drivertesting::PlugTavel(bus, sim);
        ASSERT_EQ(drivertesting::LoadTavel(local, nullptr), STATUS_SUCCESS);
        PDEVICE_OBJECT found = nullptr;
        // The search is written out here because BoardDevice looks through the fixture's host, not
        // the local one. Devices without a name are passed over, as a string cannot be built from
        // null.
        for (PDEVICE_OBJECT d = local.Driver(kModule)->DeviceObject; d != nullptr; d = d->NextDevice) {
            auto* object = static_cast<tp::CTavelDeviceBase*>(d->DeviceExtension);
            if (object->Name() != nullptr
                && std::string(object->Name()) == std::string(FindModel(c.type)->deviceName) + "0")
                found = d;
        }
        ASSERT_NE(found, nullptr);
        auto* card
            = static_cast<tp::CTavelBoard*>(static_cast<tp::CTavelDeviceBase*>(found->DeviceExtension));
        ASSERT_NE(card->Eeprom(), nullptr);
        EXPECT_EQ(card->Eeprom()->Valid(), c.valid);
        // The module is unloaded while the simulated board still exists; the board goes away at
        // the end of the loop body.
        local.Unload(kModule);
    }
}

TEST_F(Requests, SiliconIdIsTheRomsAndIsReadOnce)
{
    HANDLE control = Start(*FindModel(TAVEL_TYPE_TP2));
    std::vector<std::uint8_t> id(8);
    ASSERT_EQ(Call(control, TP_READ_BOARD_ID, Words({ 0, 0, 0, 0 }), id), ERROR_SUCCESS);
    std::uint64_t code = 0;
    std::memcpy(&code, id.data(), 8);
    EXPECT_EQ(code, board->Settings().romCode);
    simpci::Window* window = board->Decoder(0).WindowAt(0);
    // Logging starts after the first read, so the empty log means that the second one did not
    // touch the decoder's registers.
    window->EnableLog(true, false);
    ASSERT_EQ(Call(control, TP_READ_BOARD_ID, Words({ 0, 0, 0, 0 }), id), ERROR_SUCCESS);
    EXPECT_EQ(window->LogCount(), 0u) << "the second read is the kept code";
}

TEST_F(Requests, AbsentRomFailsAfterEightAttempts)
{
    HANDLE control = Start(*FindModel(TAVEL_TYPE_TP2), { .romAbsent = true });
    std::vector<std::uint8_t> id(8);
    simpci::Window* window = board->Decoder(0).WindowAt(0);
    // Logging starts after the board has started, so the resets counted belong to this one
    // request.
    window->EnableLog(true);
    EXPECT_EQ(Call(control, TP_READ_BOARD_ID, Words({ 0, 0, 0, 0 }), id), ErrorOf(STATUS_UNSUCCESSFUL));
    const std::vector<simpci::Access> log = window->Log();
    // Each attempt drives the line low once for its reset: the pin made an output.
    std::vector<std::int64_t> resets;
    for (const simpci::Access& a : log)
        if (a.kind == simpci::Access::Kind::Write && a.offset == BT878_REG_GPIO_OUT_EN
            && (a.value & FindModel(TAVEL_TYPE_TP2)->oneWirePin) != 0)
            resets.push_back(a.time);
    ASSERT_EQ(resets.size(), 8u);
    std::vector<std::int64_t> lows;
    // The length of a low pulse is the time from the write that makes the pin an output to the
    // next write of the same register; the break stops at that first one.
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].kind == simpci::Access::Kind::Write && log[i].offset == BT878_REG_GPIO_OUT_EN
            && (log[i].value & 1) != 0)
            for (std::size_t j = i + 1; j < log.size(); ++j)
                if (log[j].kind == simpci::Access::Kind::Write && log[j].offset == BT878_REG_GPIO_OUT_EN) {
                    lows.push_back(log[j].time - log[i].time);
                    break;
                }
    ASSERT_EQ(lows.size(), 8u);
    // The first five attempts hold the line low for about 500'000 and the last three for about
    // 125'000, each within 20'000, so 480'000 to 520'000 and 105'000 to 145'000 pass.
    for (std::size_t attempt = 0; attempt < 8; ++attempt)
        EXPECT_NEAR(static_cast<double>(lows[attempt]), attempt < 5 ? 500'000.0 : 125'000.0, 20'000.0)
            << "attempt " << attempt + 1;
}

} // namespace
} // namespace tavelpro::test
