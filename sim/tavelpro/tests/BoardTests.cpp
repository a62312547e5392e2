// Each model's board through its decoders' registers, as the driver's start meets it:
// the functions at their places, the I2C answers of type detection, the straps under
// their check, the loopback, the EEPROM image, the silicon id's line, and the knobs.
#include <chips/Bt878Registers.h>
#include <simtavelpro/TavelBoard.h>
#include <tavelpro/TavelModels.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace bt878;
using namespace tavel;
using simtavel::Options;
using simtavel::TavelBoard;

// Simulated boards are driven here purely through decoder registers, on a virtual clock. Build
// plugs a board into the bus, Read and Write go through window 0 of one decoder, and Advance is
// what moves time and runs the events that fell due. I2c, Loopback, ProbedType and Straps are
// built on those three and act out a driver's probing steps. The EveryModel tests run once per row
// of the model table, while the BoardTest ones pick a single model and bend it with Options. Build
// has to come first, since the helpers use the board without checking for one.
class BoardTest : public ::testing::Test {
protected:
    void Build(const ModelRow& row, Options options = {})
    {
        // The new board is constructed before the assignment drops an old one, so tests that build
        // twice call board.reset() first and never have two alive.
        board = std::make_unique<TavelBoard>(row, std::move(options));
        board->Plug(bus, 5);
    }
    std::uint32_t Read(unsigned position, std::uint64_t offset)
    {
        auto value = board->Decoder(position).Window(0)->Read(offset, 4);
        EXPECT_TRUE(value.has_value());
        // A refused read has already failed the expectation above; the marker value merely lets
        // the test run on.
        return value.value_or(0xDEADBEEF);
    }
    void Write(unsigned position, std::uint64_t offset, std::uint32_t value)
    {
        EXPECT_TRUE(board->Decoder(position).Window(0)->Write(offset, 4, value));
    }
    void Advance(std::int64_t ns)
    {
        // The clock moves first, because RunDue gets the new time and runs what is due by then.
        // Setting the clock alone would leave transfers and field events unfinished.
        clock.AdvanceBy(ns);
        kernel::HardwareBus::Instance().RunDue(clock.Now());
    }
    // One I2C register word on decoder `position`, 20 ms later: whether it was
    // acknowledged, and the register (its received byte).
    bool I2c(unsigned position, std::uint32_t word, std::uint32_t* reg = nullptr)
    {
        // Writing ones clears the latched status bits, so the acknowledge bit read at the end
        // belongs to this transfer and not to an earlier one.
        Write(position, BT878_REG_INT_STAT, 0xFFFFFFFF);
        Write(position, BT878_REG_I2C, word);
        Advance(20'000'000);
        // A received byte sits in bits 8 to 15 of this register, which is why callers shift by 8.
        if (reg != nullptr)
            *reg = Read(position, BT878_REG_I2C);
        return (Read(position, BT878_REG_INT_STAT) & BT878_INT_RACK) != 0;
    }
    // The GPIO probe of the first model: pin 23 follows pin 21.
    bool Loopback()
    {
        // Both levels are tried because one proves nothing: an input stuck high fails the first
        // reading, one stuck low the second. Only a pin that follows the output gives low, then
        // high.
        Write(0, BT878_REG_GPIO_OUT_EN, TAVEL_LOOPBACK_OUT);
        Write(0, BT878_REG_GPIO_DATA, 0);
        const bool first = Read(0, BT878_REG_GPIO_DATA) & TAVEL_LOOPBACK_IN;
        Write(0, BT878_REG_GPIO_DATA, TAVEL_LOOPBACK_OUT);
        const bool second = Read(0, BT878_REG_GPIO_DATA) & TAVEL_LOOPBACK_IN;
        return !first && second;
    }
    // The type the I2C and GPIO probes tell (the chip's own ids tell the others).
    std::uint32_t ProbedType()
    {
        // The order of probes matters. No answer to the first read leaves only the GPIO loopback
        // to tell a model, and 0 means that no type was recognised.
        if (!I2c(0, TAVEL_DETECT_READ_27))
            return Loopback() ? TAVEL_TYPE_TAVEL : 0;
        if (!I2c(0, TAVEL_DETECT_READ_26))
            return TAVEL_TYPE_TP2;
        std::uint32_t reg = 0;
        // The register is kept from this three-byte transfer; the read after it is issued, but its
        // answer is not looked at.
        I2c(0, TAVEL_DETECT_READ_26_W3B, &reg);
        I2c(0, TAVEL_DETECT_READ_26_AGAIN);
        // The mask takes the low four bits of the received byte: 0x0500 in the register gives the
        // other type, 0x5000 does not.
        return (reg & 0xF00) != 0 ? TAVEL_TYPE_TP3I_OTHER : TAVEL_TYPE_TP3I;
    }
    std::uint32_t Straps(unsigned position)
    {
        // The AND drops the output enable of pins outside the mask, so the data register then
        // shows the level the board puts on them, not the decoder's own output latch.
        Write(position, BT878_REG_GPIO_OUT_EN, Read(position, BT878_REG_GPIO_OUT_EN) & TAVEL_STRAP_INPUTS);
        return Read(position, BT878_REG_GPIO_DATA);
    }

    // Declaration order counts: members die in reverse, so the board goes before the bus it is
    // plugged into, and the clock outlives both it and the scope that installs it.
    win32::VirtualClock clock { 1'000'000 };
    win32::ScopedClock useClock { clock };
    simpci::Bus bus { 3 };
    std::unique_ptr<TavelBoard> board;
};

class EveryModel : public BoardTest, public ::testing::WithParamInterface<std::size_t> {
protected:
    // The parameter is an index into the model table, kept below TAVEL_MODEL_COUNT by the
    // instantiation.
    const ModelRow& Row() const { return TAVEL_MODELS[GetParam()]; }
};

TEST_P(EveryModel, DecodersAnswerAtTheirPlacesWithTheRowsIds)
{
    Build(Row());
    for (unsigned p = 0; p < Row().decoders; ++p) {
        simchips::Bt878& chip = board->Decoder(p);
        EXPECT_EQ(chip.BusNumber(), 3u);
        // A single decoder sits at the device number Build plugged the board into, 5. Several
        // decoders count from 0 instead, so position 2 is device 2, still with bus number 3.
        EXPECT_EQ(chip.DeviceNumber(), Row().decoders == 1 ? 5u : p);
        EXPECT_EQ(chip.SubsystemVendorId(), Row().subsystemVendorId);
        EXPECT_EQ(chip.SubsystemId(), Row().subsystemIds[p]);
        EXPECT_EQ(board->Audio(p).DeviceId(), BT878_AUDIO_DEVICE_ID);
        EXPECT_EQ(board->Audio(p).FunctionNumber(), BT878_AUDIO_FUNCTION);
    }
}

TEST_P(EveryModel, TypeIsToldByItsIdsOrItsProbes)
{
    Build(Row());
    // Zero means the ids do not settle the type, and only then are the probes tried.
    const std::uint32_t told = TypeFromSubsystem(Row().subsystemVendorId, Row().subsystemIds[0]);
    if (told != 0) {
        EXPECT_EQ(told, Row().typeCode);
        return;
    }
    EXPECT_EQ(ProbedType(), Row().typeCode);
}

TEST_P(EveryModel, StrapsPassTheirCheckUnlessSpoiled)
{
    Build(Row());
    for (unsigned p = 0; p < Row().decoders; ++p)
        EXPECT_TRUE(StrapsPass(Row(), p, Straps(p))) << "position " << p;
    // Without a check there is nothing that wrong straps could fail, so the second half is left
    // out.
    if (Row().strapCheck == StrapCheck::None)
        return;
    board.reset();
    Build(Row(), { .wrongStraps = true });
    EXPECT_FALSE(StrapsPass(Row(), 0, Straps(0)));
}

TEST_P(EveryModel, EepromHoldsAValidImageOnThePrimaryBus)
{
    Build(Row(), { .serial = 123, .name = "Board name" });
    // Read it as the driver does: the offset written, then one byte read.
    std::array<std::uint8_t, TAVEL_EEPROM_SIZE> read {};
    for (unsigned offset = 0; offset < TAVEL_EEPROM_SIZE; ++offset) {
        // The top byte is the 7-bit address shifted left with the direction bit below it: address
        // 0x50 would give 0xA0 to write and 0xA1 to read. The offset has the next eight bits to
        // itself, so one above 255 would spill into the address.
        ASSERT_TRUE(I2c(0, std::uint32_t(TAVEL_I2C_EEPROM << 1) << 24 | offset << 16 | BT878_I2C_MODE));
        std::uint32_t reg = 0;
        ASSERT_TRUE(I2c(0, std::uint32_t(TAVEL_I2C_EEPROM << 1 | 1) << 24 | BT878_I2C_MODE, &reg));
        read[offset] = static_cast<std::uint8_t>(reg >> 8);
    }
    EXPECT_EQ(read, TavelBoard::MakeEepromImage(Row().typeCode, 123, "Board name", 0));
    std::uint32_t serial = 0;
    // The serial is also compared on its own, copied with memcpy because a byte array promises no
    // alignment for a 32-bit read.
    std::memcpy(&serial, &read[TAVEL_EEPROM_SERIAL], 4);
    EXPECT_EQ(serial, 123u);
}

TEST_P(EveryModel, SiliconIdLineAnswersOnItsPin)
{
    if (Row().oneWirePin == 0)
        GTEST_SKIP() << "no 1-Wire chip on this model";
    Build(Row());
    const unsigned p = Row().oneWirePosition;
    // The latch is set to 0 before the output is enabled, so that enabling it pulls the line low
    // at once. Low for 500 us is a 1-Wire reset.
    Write(p, BT878_REG_GPIO_DATA, 0);
    Write(p, BT878_REG_GPIO_OUT_EN, Row().oneWirePin);
    Advance(500'000);
    Write(p, BT878_REG_GPIO_OUT_EN, 0);
    // After release the chip answers with a presence pulse, and 70 us later falls inside it: the
    // line still reads low although the decoder no longer drives it.
    Advance(70'000);
    EXPECT_EQ(Read(p, BT878_REG_GPIO_DATA) & Row().oneWirePin, 0u) << "presence";
    unsigned resets = 0;
    board->WithRom([&](simchips::OneWireRom& rom) { resets = rom.Resets(); });
    EXPECT_EQ(resets, 1u);
}

INSTANTIATE_TEST_SUITE_P(Models, EveryModel, ::testing::Range<std::size_t>(0, TAVEL_MODEL_COUNT),
    [](const ::testing::TestParamInfo<std::size_t>& info) {
        // The class name becomes part of the test name, so it has to be unique among rows and made
        // of letters, digits or underscores, as GoogleTest demands.
        return std::string(TAVEL_MODELS[info.param].className);
    });

TEST_F(BoardTest, ProbeKnobsMakeTheUnservedTypeAndTheRefusedOne)
{
    Build(*FindModel(TAVEL_TYPE_TP3I), { .probe26Other = true });
    EXPECT_EQ(ProbedType(), TAVEL_TYPE_TP3I_OTHER);
    board.reset();
    Build(*FindModel(TAVEL_TYPE_TAVEL), { .noLoopback = true });
    EXPECT_EQ(ProbedType(), 0u) << "no ack, no loopback";
}

TEST_F(BoardTest, Tp3iExtensionsAnswerAsConfigured)
{
    Build(*FindModel(TAVEL_TYPE_TP3I), { .extensions = { 0x20, 0x22 } });
    auto answers = [&](std::uint8_t address) {
        // Three bytes go out: the address, 0xFC and 0xFF. The last is sent because of the W3B
        // flag, and the two latches checked below show that both data bytes arrived in order.
        return I2c(
            0, std::uint32_t(address << 1) << 24 | 0xFC << 16 | 0xFF << 8 | BT878_I2C_MODE | BT878_I2C_W3B);
    };
    EXPECT_TRUE(answers(0x20));
    EXPECT_FALSE(answers(0x21));
    EXPECT_TRUE(answers(0x22));
    EXPECT_FALSE(answers(TAVEL_TP3I_EXTENSION16));
    board->WithExpander(0, 0x22, [](simchips::I2cPortExpander* expander) {
        ASSERT_NE(expander, nullptr);
        EXPECT_EQ(expander->Latch(0), 0xFC);
        EXPECT_EQ(expander->Latch(1), 0xFF);
    });
}

TEST_F(BoardTest, OmbrelConnectorGroupsShowOnPositionTwo)
{
    Build(*FindModel(TAVEL_TYPE_OMBREL), { .connectorGroups = 0b001 });
    const std::uint32_t gpio = Straps(2);
    // Bits 4, 3 and 2 together read 0b001, the same value as the option.
    EXPECT_EQ((gpio >> 4) & 1, 0u);
    EXPECT_EQ((gpio >> 3) & 1, 0u);
    EXPECT_EQ((gpio >> 2) & 1, 1u);
    EXPECT_TRUE(StrapsPass(board->Row(), 2, gpio)) << "the groups leave the straps alone";
}

TEST_F(BoardTest, VaskelPositionBitsTellTheDecodersPlace)
{
    const ModelRow& row = *FindModel(TAVEL_TYPE_VASKEL);
    Build(row);
    const std::uint32_t atOne = Straps(1);
    // High bit clear and low bit set spell 01, position 1. The same reading must fail for position
    // 2.
    EXPECT_EQ(atOne & (TAVEL_VASKEL_POSITION_HIGH | TAVEL_VASKEL_POSITION_LOW), TAVEL_VASKEL_POSITION_LOW);
    EXPECT_TRUE(StrapsPass(row, 1, atOne));
    EXPECT_FALSE(StrapsPass(row, 2, atOne)) << "the same straps at device 2";
}

TEST_F(BoardTest, IoModulesAnswerOnTheirDecodersBus)
{
    const ModelRow& row = *FindModel(TAVEL_TYPE_OMBREL);
    Build(row, { .ioModules = { 0x31, 0x34 } });
    auto answers = [&](unsigned position, std::uint8_t address, std::uint8_t probe) {
        return I2c(position, std::uint32_t(address << 1) << 24 | std::uint32_t(probe) << 16 | BT878_I2C_MODE);
    };
    EXPECT_FALSE(answers(row.ioModulePosition, 0x30, TAVEL_IO_PROBE_4LINE));
    EXPECT_TRUE(answers(row.ioModulePosition, 0x31, TAVEL_IO_PROBE_4LINE));
    EXPECT_TRUE(answers(row.ioModulePosition, 0x34, TAVEL_IO_PROBE_6LINE));
    EXPECT_FALSE(answers(0, 0x31, TAVEL_IO_PROBE_4LINE)) << "only on position 3's bus";
}

TEST_F(BoardTest, EepromKnobs)
{
    const ModelRow& row = *FindModel(TAVEL_TYPE_TP2);
    Build(row, { .badEeprom = true });
    board->WithEeprom([&](simchips::I2cEeprom& eeprom) {
        // Serial and name have to match what a board gets when Options gives none, or the images
        // would differ for a reason other than the knob.
        auto good = TavelBoard::MakeEepromImage(row.typeCode, 4711, "Sim board", 0);
        EXPECT_NE(std::vector<std::uint8_t>(eeprom.Bytes().begin(), eeprom.Bytes().end()),
            std::vector<std::uint8_t>(good.begin(), good.end()));
        EXPECT_EQ(eeprom.Bytes()[TAVEL_EEPROM_CHECKSUM], good[TAVEL_EEPROM_CHECKSUM])
            << "the checksum is the good image's";
    });
    board.reset();
    Build(*FindModel(TAVEL_TYPE_VASKEL), { .erasedEeprom = true });
    board->WithEeprom([](simchips::I2cEeprom& eeprom) {
        for (std::uint8_t byte : eeprom.Bytes())
            ASSERT_EQ(byte, 0xFF);
    });
}

TEST_F(BoardTest, RegisterDeviceReadsThroughItsPointer)
{
    Build(*FindModel(TAVEL_TYPE_VASKEL));
    // NOSTOP keeps the transfer open, so the read that follows continues from the pointer just
    // written.
    ASSERT_TRUE(I2c(0,
        std::uint32_t(TAVEL_I2C_REGISTER_DEVICE << 1) << 24 | 0x10 << 16 | BT878_I2C_MODE
            | BT878_I2C_NOSTOP));
    std::uint32_t reg = 0;
    ASSERT_TRUE(I2c(0, std::uint32_t(TAVEL_I2C_REGISTER_DEVICE << 1 | 1) << 24 | BT878_I2C_MODE, &reg));
    // The answer depends on the pointer, 0x10 ^ 0xA5 = 0xB5, so a read that ignored it would show.
    EXPECT_EQ((reg >> 8) & 0xFF, 0x10u ^ 0xA5u);
}

TEST_F(BoardTest, ClockAndDoneKnobsReachEveryDecoder)
{
    Build(*FindModel(TAVEL_TYPE_OMBREL), { .i2cDoneNever = true, .pllNeverLocks = true });
    for (unsigned p = 0; p < 4; ++p) {
        Write(p, BT878_REG_I2C, std::uint32_t(TAVEL_I2C_EEPROM << 1) << 24 | BT878_I2C_MODE);
        Write(p, BT878_REG_PLL_XCI, BT878_PLL_XCI_VALUE);
        Write(p, BT878_REG_DSTATUS, 0);
    }
    Advance(1'000'000'000);
    for (unsigned p = 0; p < 4; ++p) {
        EXPECT_EQ(Read(p, BT878_REG_INT_STAT) & BT878_INT_I2CDONE, 0u);
        // A set PLOCK bit means the PLL is out of lock. It was written to 0 above and has come
        // back, which is the failure the knob asks for.
        EXPECT_TRUE(Read(p, BT878_REG_DSTATUS) & BT878_DSTATUS_PLOCK);
    }
}

TEST_F(BoardTest, FieldsRaiseVsyncOnlyWhileEnabledAndFieldAndPresenceShow)
{
    Build(*FindModel(TAVEL_TYPE_TP2));
    simchips::Bt878& chip = board->Decoder(0);
    Advance(100'000'000);
    EXPECT_EQ(chip.Fields(), 0u) << "no field clock while VSYNC is masked";
    Write(0, BT878_REG_INT_MASK, BT878_INT_VSYNC);
    Advance(simchips::Bt878::kFieldTime);
    EXPECT_EQ(chip.Fields(), 1u);
    EXPECT_TRUE(Read(0, BT878_REG_INT_STAT) & BT878_INT_VSYNC);
    const bool even = Read(0, BT878_REG_INT_STAT) & BT878_INT_FIELD;
    Advance(simchips::Bt878::kFieldTime);
    EXPECT_EQ(chip.Fields(), 2u);
    EXPECT_NE(static_cast<bool>(Read(0, BT878_REG_INT_STAT) & BT878_INT_FIELD), even) << "fields alternate";
    Write(0, BT878_REG_INT_MASK, 0);
    Advance(3 * simchips::Bt878::kFieldTime);
    // Masking VSYNC may leave one field already under way, so three field times add one at most: 2
    // becomes 2 or 3.
    EXPECT_LE(chip.Fields(), 3u);
    EXPECT_TRUE(Read(0, BT878_REG_DSTATUS) & BT878_DSTATUS_PRES);
    chip.SetVideoPresent(false);
    EXPECT_FALSE(Read(0, BT878_REG_DSTATUS) & BT878_DSTATUS_PRES);
}

TEST_F(BoardTest, VaskelMicrocontrollerHoldsItsPinLowWhileEventsArePending)
{
    Build(*FindModel(TAVEL_TYPE_VASKEL), { .microcontrollerVersion = 0x0305 });
    const std::uint32_t write = std::uint32_t(TAVEL_I2C_MICROCONTROLLER << 1) << 24 | BT878_I2C_MODE;
    const std::uint32_t read = std::uint32_t(TAVEL_I2C_MICROCONTROLLER << 1 | 1) << 24 | BT878_I2C_MODE;
    // Selects a register, then reads two bytes in one transfer: NOSTOP holds it open after the
    // first, NOSTART continues it for the second. The high byte comes first, so 0x03 and 0x05 make
    // 0x0305.
    auto selectAndRead = [&](std::uint8_t reg) {
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        EXPECT_TRUE(I2c(0, write | std::uint32_t(reg) << 16));
        EXPECT_TRUE(I2c(0, read | BT878_I2C_NOSTOP, &first));
        EXPECT_TRUE(I2c(0, read | BT878_I2C_NOSTART, &second));
        return static_cast<std::uint16_t>(((first >> 8) & 0xFF) << 8 | ((second >> 8) & 0xFF));
    };
    EXPECT_EQ(selectAndRead(TAVEL_MCU_REG_VERSION), 0x0305);

    // Nothing is enabled yet: a line event stays unseen.
    board->WithMicrocontroller([](simtavel::LineMicrocontroller* mcu) { mcu->LinesChanged(0x0101); });
    EXPECT_TRUE(Read(0, BT878_REG_GPIO_DATA) & TAVEL_MCU_EVENT_PIN);
    // {1, 0x3F, 0x3F}: every event of every line.
    EXPECT_TRUE(I2c(0, write | 1u << 16 | 0x3Fu << 8 | BT878_I2C_W3B | BT878_I2C_NOSTOP));
    // The message has one byte more than a register word can carry. With NOSTART the top byte is
    // sent as data instead of an address, which delivers the last 0x3F.
    EXPECT_TRUE(I2c(0, 0x3Fu << 24 | BT878_I2C_MODE | BT878_I2C_NOSTART));
    board->WithMicrocontroller([](simtavel::LineMicrocontroller* mcu) {
        EXPECT_EQ(mcu->EventMask(), TAVEL_MCU_ALL_EVENTS);
        mcu->LinesChanged(0x0102);
    });
    EXPECT_FALSE(Read(0, BT878_REG_GPIO_DATA) & TAVEL_MCU_EVENT_PIN);
    EXPECT_TRUE(Read(0, BT878_REG_INT_STAT) & BT878_INT_GPINT) << "the fall raises GPINT";
    // Only the second event is reported, as the one sent before enabling was not kept. Reading
    // also takes the events, so the pin rises and a further read gives 0.
    EXPECT_EQ(selectAndRead(TAVEL_MCU_REG_EVENTS), 0x0102);
    EXPECT_TRUE(Read(0, BT878_REG_GPIO_DATA) & TAVEL_MCU_EVENT_PIN) << "taken by the read";
    EXPECT_EQ(selectAndRead(TAVEL_MCU_REG_EVENTS), 0);
}

} // namespace
