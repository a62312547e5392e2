// The I2C bus at transaction level with its parts: what the log records, how refused
// starts end, the EEPROM's pointer and knobs, the port expander's latches and pins.
#include <simchips/I2cBus.h>
#include <simchips/I2cEeprom.h>
#include <simchips/I2cPortExpander.h>

#include <gtest/gtest.h>

namespace {

using simchips::I2cBus;
using simchips::I2cEeprom;
using simchips::I2cPortExpander;

// Builds the first byte of a write transaction: the 7-bit address in the upper bits and 0 in bit
// 0, so 0x50 becomes 0xA0. The cast is needed because the shift yields an int.
constexpr std::uint8_t Write(std::uint8_t address)
{
    return static_cast<std::uint8_t>(address << 1);
}
// The same byte with bit 0 set for a read, so 0x50 becomes 0xA1. The shift binds tighter than the
// OR.
constexpr std::uint8_t Read(std::uint8_t address)
{
    return static_cast<std::uint8_t>(address << 1 | 1);
}

TEST(I2cBus, LogsEachTransactionWithItsEnd)
{
    I2cBus bus;
    I2cEeprom eeprom;
    bus.Attach(0x50, eeprom);
    eeprom.Bytes()[7] = 0xA7;
    eeprom.Bytes()[8] = 0xA8;

    // Pointer write, repeated start, two bytes read, stop.
    ASSERT_TRUE(bus.Start(Write(0x50)));
    ASSERT_TRUE(bus.Write(7));
    // Starting again without a Stop keeps the pointer just written, so the read begins at offset 7
    // and moves on by one with each byte.
    ASSERT_TRUE(bus.Start(Read(0x50)));
    EXPECT_EQ(bus.Read(), 0xA7);
    EXPECT_EQ(bus.Read(), 0xA8);
    bus.Stop();

    // Each Start opens its own log entry, so the repeated start makes two. The entries hold the
    // 7-bit address, not the shifted byte.
    ASSERT_EQ(bus.Log().size(), 2u);
    EXPECT_EQ(bus.Log()[0].address, 0x50);
    EXPECT_FALSE(bus.Log()[0].read);
    EXPECT_EQ(bus.Log()[0].bytes, std::vector<std::uint8_t> { 7 });
    EXPECT_FALSE(bus.Log()[0].stopped) << "a repeated start does not stop";
    EXPECT_TRUE(bus.Log()[1].read);
    EXPECT_EQ(bus.Log()[1].bytes, (std::vector<std::uint8_t> { 0xA7, 0xA8 }));
    EXPECT_TRUE(bus.Log()[1].stopped);
    EXPECT_TRUE(bus.Log()[1].allAcked);
}

TEST(I2cBus, AbsentAddressAndNakKnobRefuseTheStart)
{
    I2cBus bus;
    I2cPortExpander expander;
    bus.Attach(0x20, expander);

    EXPECT_FALSE(bus.Start(Write(0x21))) << "nobody at 0x21";
    EXPECT_FALSE(bus.Write(0x55));
    bus.Stop();
    EXPECT_EQ(expander.Writes(), 0u);

    // Takes the address and how many starts to refuse.
    bus.NakNext(0x20, 1);
    EXPECT_FALSE(bus.Start(Write(0x20))) << "the knob refuses the first start";
    bus.Stop();
    EXPECT_TRUE(bus.Start(Write(0x20))) << "and only that one";
    EXPECT_TRUE(bus.Write(0x55));
    bus.Stop();
    EXPECT_EQ(expander.Latch(0), 0x55);
    // Refused starts are logged too: entry 0 is the absent 0x21, entry 1 the refused 0x20 and
    // entry 2 the accepted one.
    ASSERT_EQ(bus.Log().size(), 3u);
    EXPECT_FALSE(bus.Log()[1].addressAcked);
    EXPECT_TRUE(bus.Log()[2].allAcked);
}

TEST(I2cBus, StepsOutsideATransactionAreTheMastersError)
{
    I2cBus bus;
    EXPECT_FALSE(bus.Write(1));
    EXPECT_EQ(bus.Read(), 0xFF);
    ASSERT_FALSE(bus.Start(Read(0x10)));
    EXPECT_FALSE(bus.Write(1)) << "a write inside a read";
    // The three errors are the write and the read with no transaction open, and the write after a
    // read start. The refused start itself is not counted.
    EXPECT_EQ(bus.MasterErrors(), 3u);
}

TEST(I2cEeprom, WritesFromThePointerAndRefusesWhenProtected)
{
    I2cBus bus;
    I2cEeprom eeprom;
    bus.Attach(0x50, eeprom);
    ASSERT_TRUE(bus.Start(Write(0x50)));
    // The first byte after a write start sets the pointer; the ones after it are data. Here 0x11
    // lands at 0xFF and 0x22 at 0x00.
    EXPECT_TRUE(bus.Write(0xFF));
    EXPECT_TRUE(bus.Write(0x11));
    EXPECT_TRUE(bus.Write(0x22)) << "the pointer wraps at 256";
    bus.Stop();
    EXPECT_EQ(eeprom.Bytes()[0xFF], 0x11);
    EXPECT_EQ(eeprom.Bytes()[0x00], 0x22);

    eeprom.SetRefuseWrites(true);
    ASSERT_TRUE(bus.Start(Write(0x50)));
    EXPECT_TRUE(bus.Write(10)) << "the pointer is still taken";
    EXPECT_FALSE(bus.Write(0x33));
    bus.Stop();
    EXPECT_EQ(eeprom.Bytes()[10], 0xFF);
    // Counts stored data bytes, so neither the pointer bytes nor the refused 0x33 add to it.
    EXPECT_EQ(eeprom.BytesWritten(), 2u);
}

TEST(I2cEeprom, GarblesOnlyTheFirstPass)
{
    I2cBus bus;
    I2cEeprom eeprom;
    bus.Attach(0x50, eeprom);
    eeprom.Bytes()[0] = 0x12;
    eeprom.SetGarbleFirstPass(true);
    // Sets the pointer, then reads one byte after a repeated start, so each call reads just the
    // offset it names.
    auto readAt = [&](std::uint8_t offset) {
        bus.Start(Write(0x50));
        bus.Write(offset);
        bus.Start(Read(0x50));
        const std::uint8_t byte = bus.Read();
        bus.Stop();
        return byte;
    };
    EXPECT_EQ(readAt(0), 0x12 ^ I2cEeprom::kGarble);
    // Together with the read of offset 0 above, this reads all 256 offsets once, which ends the
    // garbled pass. The values are not needed.
    for (unsigned offset = 1; offset < I2cEeprom::kSize; ++offset)
        readAt(static_cast<std::uint8_t>(offset));
    EXPECT_EQ(readAt(0), 0x12);
}

TEST(I2cPortExpander, PortsTakeBytesInTurnAndReadLatchAndPins)
{
    I2cBus bus;
    I2cPortExpander one;
    I2cPortExpander two(2);
    bus.Attach(0x26, one);
    bus.Attach(0x27, two);
    // The latch starts with its bits high and a read gives latch and pins combined, so 0xFF with
    // inputs of 0xF0 reads 0xF0.
    one.SetInputs(0, 0xF0);
    ASSERT_TRUE(bus.Start(Read(0x26)));
    EXPECT_EQ(bus.Read(), 0xF0) << "the latch's pull-ups, pulled low by the board";
    bus.Stop();

    // With two ports the first byte goes to port 0 and the second to port 1, and reads take the
    // ports in the same turn.
    ASSERT_TRUE(bus.Start(Write(0x27)));
    bus.Write(0xFC);
    bus.Write(0x3F);
    bus.Stop();
    EXPECT_EQ(two.Latch(0), 0xFC);
    EXPECT_EQ(two.Latch(1), 0x3F);
    ASSERT_TRUE(bus.Start(Read(0x27)));
    EXPECT_EQ(bus.Read(), 0xFC);
    EXPECT_EQ(bus.Read(), 0x3F);
    bus.Stop();
}

} // namespace
