// The Bt878 decoder's model through its register window, as a driver reaches it:
// reset, interrupt status and line, the PLL's lock, the GPIO pins' wiring and the I2C
// master's byte groups on the chip's bus.
#include <chips/Bt878Registers.h>
#include <simchips/Bt878.h>
#include <simchips/I2cEeprom.h>
#include <simchips/I2cPortExpander.h>
#include <simchips/OneWireRom.h>
#include <simpci/Bus.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

namespace {

using namespace bt878;
using simchips::Bt878;

class Bt878Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.Plug(chip, 0, BT878_VIDEO_FUNCTION, 5);
        bus.Plug(audio, 0, BT878_AUDIO_FUNCTION, 5);
    }
    std::uint32_t Read(std::uint64_t offset)
    {
        auto value = chip.Window(0)->Read(offset, 4);
        EXPECT_TRUE(value.has_value());
        // A failed read marks the test failed but does not stop it; the fallback value makes such
        // a result easy to spot in later messages.
        return value.value_or(0xDEADBEEF);
    }
    void Write(std::uint64_t offset, std::uint32_t value)
    {
        EXPECT_TRUE(chip.Window(0)->Write(offset, 4, value));
    }
    void Advance(std::int64_t ns)
    {
        clock.AdvanceBy(ns);
        // Moving the clock runs nothing by itself; the chip's scheduled work happens in this call.
        kernel::HardwareBus::Instance().RunDue(clock.Now());
    }
    // One byte group: the register word, then time for it and its I2CDONE.
    std::uint32_t Group(std::uint32_t word)
    {
        Write(BT878_REG_I2C, word);
        Advance(10 * Bt878::ByteTime(false));
        const std::uint32_t status = Read(BT878_REG_INT_STAT);
        EXPECT_TRUE(status & BT878_INT_I2CDONE);
        // Writing the status back clears the bits just seen, so the I2CDONE checked by the next
        // Group is its own. The caller gets the value from before the clear and can test it for
        // BT878_INT_RACK.
        Write(BT878_REG_INT_STAT, status);
        return status;
    }
    bool LineUp() { return bus.LineAt(5).IsAsserted(); }

    win32::VirtualClock clock { 1'000'000 };
    win32::ScopedClock useClock { clock };
    simpci::Bus bus;
    Bt878 chip { 0x1A7C, 0x0105 };
    simchips::Bt878Audio audio { 0x1A7C, 0x0105 };
};

// The mode bit makes the chip run the byte group itself. Without it the write only counts as
// software driving the two lines, as SoftwareModeIsCountedNotRun shows.
constexpr std::uint32_t kHw = BT878_I2C_MODE | BT878_I2C_SCL | BT878_I2C_SDA;

// Packs a group from the top byte down, leaving the low byte for control bits: Word(0x50 << 1, 10,
// 0xAB, c) is 0xA00AAB00 | c.
constexpr std::uint32_t Word(
    std::uint8_t addressByte, std::uint8_t db1, std::uint8_t db2, std::uint32_t control)
{
    return std::uint32_t(addressByte) << 24 | std::uint32_t(db1) << 16 | std::uint32_t(db2) << 8 | control;
}

TEST_F(Bt878Test, FunctionsAnswerTheChipsIds)
{
    EXPECT_EQ(chip.VendorId(), BT878_VENDOR_ID);
    EXPECT_EQ(chip.DeviceId(), BT878_VIDEO_DEVICE_ID);
    EXPECT_EQ(audio.DeviceId(), BT878_AUDIO_DEVICE_ID);
    EXPECT_EQ(chip.SubsystemId(), 0x0105);
    EXPECT_EQ(chip.Bar(0).size, BT878_WINDOW_SIZE);
    EXPECT_EQ(audio.Bar(0).size, 0u) << "the audio function has no window here";
}

TEST_F(Bt878Test, StatusClearsByWritingOnesAndTheLineFollowsTheMask)
{
    ASSERT_TRUE(Read(BT878_REG_I2C) == 0);
    Write(BT878_REG_I2C, Word(0x51 << 1, 0, 0, kHw)); // nobody there
    Advance(10 * Bt878::ByteTime(false));
    EXPECT_EQ(Read(BT878_REG_INT_STAT), BT878_INT_I2CDONE) << "done, not acknowledged";
    EXPECT_FALSE(LineUp()) << "masked";
    // The status bit was already pending, so the line must rise from the mask write alone, with no
    // new event.
    Write(BT878_REG_INT_MASK, BT878_INT_I2CDONE);
    EXPECT_TRUE(LineUp());
    Write(BT878_REG_INT_STAT, BT878_INT_VSYNC);
    EXPECT_TRUE(LineUp()) << "clearing another bit leaves I2CDONE";
    Write(BT878_REG_INT_STAT, 0xFFFFFFFF);
    EXPECT_EQ(Read(BT878_REG_INT_STAT), 0u);
    EXPECT_FALSE(LineUp());
}

TEST_F(Bt878Test, ResetClearsTheChipButNotTheBoardsParts)
{
    Write(BT878_REG_INT_MASK, BT878_INT_I2CDONE);
    Write(BT878_REG_GPIO_OUT_EN, 0xFF);
    Write(BT878_REG_I2C, Word(0x50 << 1, 0, 0, kHw));
    // No time has passed since the group was started, so it is still in flight here. The wait that
    // follows would be long enough for its I2CDONE if the reset had not dropped it.
    Write(BT878_REG_SRESET, 0xFFFFFFFF);
    Advance(10 * Bt878::ByteTime(false));
    EXPECT_EQ(Read(BT878_REG_INT_MASK), 0u);
    EXPECT_EQ(Read(BT878_REG_GPIO_OUT_EN), 0u);
    EXPECT_EQ(Read(BT878_REG_INT_STAT), 0u) << "the group in flight died with the reset";
    EXPECT_EQ(chip.Resets(), 1u);
}

TEST_F(Bt878Test, PllLocksAfterTheKnobsCountOfClears)
{
    chip.SetPllClearsBeforeLock(2);
    Write(BT878_REG_PLL_F_HI, BT878_PLL_F_HI_VALUE);
    Write(BT878_REG_PLL_F_LO, BT878_PLL_F_LO_VALUE);
    Write(BT878_REG_PLL_XCI, BT878_PLL_XCI_VALUE);
    int clears = 0;
    // The limit of 10 keeps a lock that never comes from hanging the test.
    while ((Read(BT878_REG_DSTATUS) & BT878_DSTATUS_PLOCK) && clears < 10) {
        Write(BT878_REG_DSTATUS, Read(BT878_REG_DSTATUS) & ~BT878_DSTATUS_PLOCK);
        ++clears;
    }
    // With the knob at 2, the bit is still set after the first and second clear and stays down
    // after the third, so the loop counts 3.
    EXPECT_EQ(clears, 3);

    chip.SetPllNeverLocks(true);
    Write(BT878_REG_PLL_XCI, BT878_PLL_XCI_VALUE);
    for (int i = 0; i < 600; ++i)
        Write(BT878_REG_DSTATUS, 0);
    EXPECT_TRUE(Read(BT878_REG_DSTATUS) & BT878_DSTATUS_PLOCK);
}

TEST_F(Bt878Test, PinsReadDrivenValuesStrapsAndTheLoopback)
{
    // The first argument picks the strapped pins, the second their levels: of pins 14 to 17, 22
    // and 23, only 22 and 23 are high.
    chip.SetPinLevels(0x00C3C000, 0x00C00000);
    EXPECT_EQ(Read(BT878_REG_GPIO_DATA) & 0x00C3C000, 0x00C00000u);
    EXPECT_EQ(Read(BT878_REG_GPIO_DATA) & 0x1, 0x1u) << "undriven pins float high";

    Write(BT878_REG_GPIO_OUT_EN, 0x3);
    Write(BT878_REG_GPIO_DATA, 0x2);
    // Pin 0 floated high a moment ago, so reading it low shows that the driven value wins.
    EXPECT_EQ(Read(BT878_REG_GPIO_DATA) & 0x3, 0x2u);

    chip.SetLoopback(1u << 21, 1u << 23);
    // Pin 23 was strapped high above; the strap has to go before the loopback from pin 21 can be
    // seen on it. An undriven pin floats high, so the low read below can come only from pin 21.
    chip.SetPinLevels(0, 0);
    Write(BT878_REG_GPIO_OUT_EN, 1u << 21);
    Write(BT878_REG_GPIO_DATA, 0);
    EXPECT_EQ(Read(BT878_REG_GPIO_DATA) & (1u << 23), 0u);
    Write(BT878_REG_GPIO_DATA, 1u << 21);
    EXPECT_NE(Read(BT878_REG_GPIO_DATA) & (1u << 23), 0u);
}

TEST_F(Bt878Test, OneWireLineAnswersAResetWithPresence)
{
    simchips::OneWireRom rom;
    constexpr std::uint32_t pin = 1u << 20;
    chip.AttachOneWire(rom, pin);
    // The output value stays 0 throughout. Enabling the pin pulls the line low and disabling it
    // lets the line float up, which is how a one-wire master signals.
    Write(BT878_REG_GPIO_DATA, 0);
    Write(BT878_REG_GPIO_OUT_EN, pin); // drive low
    // A one-wire reset needs at least 480 µs low, and this gives 500. The read 70 µs after release
    // falls inside the presence pulse, and 400 µs later the line is high again.
    Advance(500'000);
    Write(BT878_REG_GPIO_OUT_EN, 0); // release
    Advance(70'000);
    EXPECT_EQ(Read(BT878_REG_GPIO_DATA) & pin, 0u) << "presence pulse";
    Advance(400'000);
    EXPECT_NE(Read(BT878_REG_GPIO_DATA) & pin, 0u);
    EXPECT_EQ(rom.Resets(), 1u);
}

TEST_F(Bt878Test, ThreeByteWriteIsOneGroupAndAContinuation)
{
    simchips::I2cEeprom eeprom;
    chip.WithI2c([&](simchips::I2cBus& i2c) { i2c.Attach(0x50, eeprom); });
    // Address, pointer 10, first byte, no stop; then the second byte alone, with a stop.
    EXPECT_TRUE(Group(Word(0x50 << 1, 10, 0xAB, kHw | BT878_I2C_W3B | BT878_I2C_NOSTOP)) & BT878_INT_RACK);
    // With no start there is no address to send, so the top byte of the word goes out as data. The
    // EEPROM puts it at 11, after the byte at 10.
    EXPECT_TRUE(Group(Word(0xCD, 0, 0, kHw | BT878_I2C_NOSTART)) & BT878_INT_RACK);
    EXPECT_EQ(eeprom.Bytes()[10], 0xAB);
    EXPECT_EQ(eeprom.Bytes()[11], 0xCD);
    chip.WithI2c([&](simchips::I2cBus& i2c) {
        ASSERT_EQ(i2c.Log().size(), 1u);
        // The log keeps one transaction for both groups, and its bytes leave out the address.
        EXPECT_EQ(i2c.Log()[0].bytes, (std::vector<std::uint8_t> { 10, 0xAB, 0xCD }));
        EXPECT_TRUE(i2c.Log()[0].stopped);
    });
}

TEST_F(Bt878Test, TwoByteReadLeavesTheBusOpenBetweenBytes)
{
    simchips::I2cPortExpander expander(2);
    expander.SetInputs(0, 0x12);
    expander.SetInputs(1, 0x34);
    chip.WithI2c([&](simchips::I2cBus& i2c) { i2c.Attach(0x21, expander); });
    // The low bit of the address byte asks for a read: 0x21 << 1 | 1 is 0x43. The byte read comes
    // back in bits 8 to 15 of the same register.
    Group(Word(0x21 << 1 | 1, 0, 0, kHw | BT878_I2C_W3B | BT878_I2C_NOSTOP));
    EXPECT_EQ((Read(BT878_REG_I2C) >> 8) & 0xFF, 0x12u);
    chip.WithI2c([&](simchips::I2cBus& i2c) { EXPECT_TRUE(i2c.Open()); });
    // Leaving out BT878_I2C_NOSTOP makes this the last byte, so the bus is closed afterwards.
    Group(Word(0, 0, 0, kHw | BT878_I2C_NOSTART));
    EXPECT_EQ((Read(BT878_REG_I2C) >> 8) & 0xFF, 0x34u);
    chip.WithI2c([&](simchips::I2cBus& i2c) {
        EXPECT_FALSE(i2c.Open());
        ASSERT_EQ(i2c.Log().size(), 1u);
        EXPECT_EQ(i2c.Log()[0].bytes, (std::vector<std::uint8_t> { 0x12, 0x34 }));
    });
}

TEST_F(Bt878Test, RefusedAddressEndsTheTransactionWithoutRack)
{
    Group(Word(0x30 << 1, 0x51, 0, kHw | BT878_I2C_NOSTOP));
    EXPECT_FALSE(Read(BT878_REG_INT_STAT) & BT878_INT_RACK);
    // The group asked for no stop, so the bus would have stayed open had the address been
    // answered.
    chip.WithI2c([&](simchips::I2cBus& i2c) { EXPECT_FALSE(i2c.Open()) << "a refusal stops the bus"; });
}

TEST_F(Bt878Test, DoneNeverComesWithTheKnob)
{
    chip.SetI2cDoneNever(true);
    Write(BT878_REG_I2C, Word(0x50 << 1, 0, 0, kHw));
    // A full second, far beyond any group's length; the group is still counted as started.
    Advance(1'000'000'000);
    EXPECT_EQ(Read(BT878_REG_INT_STAT) & BT878_INT_I2CDONE, 0u);
    EXPECT_EQ(chip.I2cGroups(), 1u);
}

TEST_F(Bt878Test, SoftwareModeIsCountedNotRun)
{
    Write(BT878_REG_I2C, BT878_I2C_SCL | BT878_I2C_SDA);
    Advance(1'000'000);
    EXPECT_EQ(chip.SoftwareI2cWrites(), 1u);
    EXPECT_EQ(Read(BT878_REG_INT_STAT), 0u);
}

TEST_F(Bt878Test, RemovedChipReadsAllOnes)
{
    chip.SurpriseRemove();
    // Read also expects the access itself to succeed, so a removed chip must answer with all ones
    // rather than fail.
    EXPECT_EQ(Read(BT878_REG_INT_STAT), 0xFFFFFFFFu);
}

} // namespace
