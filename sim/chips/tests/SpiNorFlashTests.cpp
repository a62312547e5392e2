// The SPI NOR model driven as a mode-3 host drives it: the write-enable latch, erase
// to 0xFF, programs that AND inside their page, reads from any address, busy times
// that make a command the driver's error, and protected sectors.
#include <chips/SpiFlashRegisters.h>
#include <simchips/SpiNorFlash.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace spiflash;
using simchips::SpiNorFlash;

// Bit-bangs the part with a clock that idles high. Time stands still during transfers and moves
// only in Wait, so the tests can place a command exactly one nanosecond before or at the end of a
// busy time.
struct Host {
    SpiNorFlash& part;
    std::int64_t now = 0;

    void Pins(bool select, bool clock, bool data) { part.SetPins(select, clock, data, now); }
    // Select is active low. It is first raised with the clock high, then dropped, so the part is
    // selected while the clock is at its idle level.
    void Begin()
    {
        Pins(true, true, false);
        Pins(false, true, false);
    }
    // Raising select ends the command, and this is when an erase or a program takes effect. The
    // clock drops in the same step; Begin brings it high again while the part is still deselected.
    void End() { Pins(true, false, false); }
    // Sends the top bit first. The data is set up while the clock is high and held through the
    // falling and the rising edge, and the clock is left high for the next byte.
    void Byte(std::uint8_t byte)
    {
        for (int i = 7; i >= 0; --i) {
            const bool bit = (byte >> i) & 1;
            Pins(false, true, bit);
            Pins(false, false, bit);
            Pins(false, true, bit);
        }
    }
    // The address goes out as three bytes, highest first: 0x1FE is sent as 00 01 FE.
    void Command(std::uint8_t command, std::uint32_t address, const std::vector<std::uint8_t>& data = {})
    {
        Begin();
        Byte(command);
        Byte(static_cast<std::uint8_t>(address >> 16));
        Byte(static_cast<std::uint8_t>(address >> 8));
        Byte(static_cast<std::uint8_t>(address));
        for (std::uint8_t b : data)
            Byte(b);
        End();
    }
    void WriteEnable()
    {
        Begin();
        Byte(SPI_CMD_WRITE_ENABLE);
        End();
    }
    std::vector<std::uint8_t> Read(std::uint32_t address, std::size_t n)
    {
        Begin();
        Byte(SPI_CMD_READ);
        Byte(static_cast<std::uint8_t>(address >> 16));
        Byte(static_cast<std::uint8_t>(address >> 8));
        Byte(static_cast<std::uint8_t>(address));
        std::vector<std::uint8_t> out(n);
        // Each bit is sampled after a full low and high clock. Bit i belongs to byte i / 8 under
        // mask 0x80 >> (i % 8), so i = 9 sets 0x40 in byte 1. The vector starts at zero, so only
        // ones need storing.
        for (std::size_t i = 0; i < 8 * n; ++i) {
            Pins(false, false, false);
            Pins(false, true, false);
            if (part.DataOut())
                out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        }
        End();
        return out;
    }
    void Wait(std::int64_t ns) { now += ns; }
};

TEST(SpiNorFlash, ProgramAndsInsideItsPageAndReadCrossesPages)
{
    SpiNorFlash part;
    Host host { part };
    host.WriteEnable();
    host.Command(SPI_CMD_PAGE_PROGRAM, 0x1FE, { 0x12, 0x34, 0x56, 0x78 });
    // Without this wait the read would meet a busy part and be ignored.
    host.Wait(SPI_PAGE_PROGRAM_BUSY_NS);
    // The column wrapped: bytes 2 and 3 went to the page's start, not to 0x200.
    EXPECT_EQ(host.Read(0x1FE, 4), (std::vector<std::uint8_t> { 0x12, 0x34, 0xFF, 0xFF }));
    EXPECT_EQ(host.Read(0x100, 2), (std::vector<std::uint8_t> { 0x56, 0x78 }));
    // A program uses up the write-enable latch, so each one needs its own enable. The result below
    // is 0x12 AND 0xF0, which is 0x10.
    host.WriteEnable();
    host.Command(SPI_CMD_PAGE_PROGRAM, 0x1FE, { 0xF0 });
    host.Wait(SPI_PAGE_PROGRAM_BUSY_NS);
    EXPECT_EQ(host.Read(0x1FE, 1), (std::vector<std::uint8_t> { 0x10 })) << "program only clears bits";
    EXPECT_EQ(part.Errors(), 0u);
    EXPECT_EQ(part.Commands(),
        (std::vector<std::string> { "WREN", "PP 0x0001fe 4", "READ 0x0001fe 4", "READ 0x000100 2", "WREN",
            "PP 0x0001fe 1", "READ 0x0001fe 1" }));
}

TEST(SpiNorFlash, EraseNeedsTheLatchAndSetsItsWholeSectorOrBlock)
{
    SpiNorFlash part;
    // A new part reads 0xFF, the same as an erased one, so zeros are needed to show which bytes an
    // erase touched.
    std::fill(part.Contents().begin(), part.Contents().end(), 0x00);
    Host host { part };
    host.Command(SPI_CMD_SECTOR_ERASE, 0x10FFF);
    EXPECT_EQ(part.Contents()[0x10000], 0x00) << "no write enable";
    host.WriteEnable();
    EXPECT_TRUE(part.WriteEnabled());
    // Any address inside the sector selects all of it: 0x10FFF erases 0x10000 to 0x10FFF, and the
    // bytes on either side stay 0. The latch drops as soon as the erase starts, not when it ends.
    host.Command(SPI_CMD_SECTOR_ERASE, 0x10FFF);
    EXPECT_FALSE(part.WriteEnabled());
    host.Wait(SPI_SECTOR_ERASE_BUSY_NS);
    EXPECT_EQ(part.Contents()[0xFFFF], 0x00);
    EXPECT_EQ(part.Contents()[0x10000], 0xFF);
    EXPECT_EQ(part.Contents()[0x10FFF], 0xFF);
    EXPECT_EQ(part.Contents()[0x11000], 0x00);
    host.WriteEnable();
    // A block is 64 KB, so 0xFF0005 erases 0xFF0000 to 0xFFFFFF.
    host.Command(SPI_CMD_BLOCK_ERASE, 0xFF0000 + 5);
    host.Wait(SPI_BLOCK_ERASE_BUSY_NS);
    EXPECT_EQ(part.Contents()[0xFF0000], 0xFF);
    EXPECT_EQ(part.Contents()[0xFFFFFF], 0xFF);
    EXPECT_EQ(part.Contents()[0xFEFFFF], 0x00);
    // The refused erase is logged with its sector's start, the accepted ones with the address as
    // sent.
    EXPECT_EQ(part.Commands(),
        (std::vector<std::string> { "refused SE 0x010000", "WREN", "SE 0x010fff", "WREN", "BE 0xff0005" }));
    EXPECT_EQ(part.Errors(), 1u);
}

TEST(SpiNorFlash, ACommandWhileBusyIsIgnoredAndCountedAsAnError)
{
    SpiNorFlash part;
    Host host { part };
    host.WriteEnable();
    host.Command(SPI_CMD_SECTOR_ERASE, 0);
    host.Wait(SPI_SECTOR_ERASE_BUSY_NS - 1);
    EXPECT_TRUE(part.Busy(host.now));
    EXPECT_EQ(host.Read(0, 1), (std::vector<std::uint8_t> { 0xFF })) << "nothing driven while busy";
    host.WriteEnable();
    EXPECT_FALSE(part.WriteEnabled());
    EXPECT_EQ(part.Errors(), 2u);
    // Reaches the busy time exactly, and the part is free at that instant.
    host.Wait(1);
    host.WriteEnable();
    EXPECT_TRUE(part.WriteEnabled());
    EXPECT_EQ(
        part.Commands(), (std::vector<std::string> { "WREN", "SE 0x000000", "busy 03", "busy 06", "WREN" }));
}

TEST(SpiNorFlash, AProtectedSectorKeepsItsBytesAndALongerBusyTimeIsAKnob)
{
    SpiNorFlash part;
    part.SetProtectedSector(0x3000);
    // The third value is the page program's busy time.
    part.SetBusyTimes(1, 1, 5'000'000);
    Host host { part };
    host.WriteEnable();
    host.Command(SPI_CMD_PAGE_PROGRAM, 0x3010, { 0x00 });
    // One nanosecond is enough because a protected program does not start the 5 ms busy time;
    // otherwise the next enable would be logged as busy.
    host.Wait(1);
    host.WriteEnable();
    host.Command(SPI_CMD_PAGE_PROGRAM, 0x2010, { 0x00 });
    host.Wait(SPI_PAGE_PROGRAM_BUSY_NS);
    EXPECT_TRUE(part.Busy(host.now)) << "the knob's time, not the data sheet's";
    host.Wait(5'000'000);
    EXPECT_EQ(part.Contents()[0x3010], 0xFF);
    EXPECT_EQ(part.Contents()[0x2010], 0x00);
    EXPECT_EQ(part.Commands(),
        (std::vector<std::string> { "WREN", "protected PP 0x003000", "WREN", "PP 0x002010 1" }));
}

TEST(SpiNorFlash, SelectRaisedMidCommandChangesNothing)
{
    SpiNorFlash part;
    Host host { part };
    host.WriteEnable();
    host.Begin();
    host.Byte(SPI_CMD_SECTOR_ERASE);
    host.Byte(0x00);
    // Select rises after 8 command bits and 8 of the 24 address bits, hence the 16 in the log.
    host.End();
    // Selecting and deselecting without a clock adds neither a log entry nor an error.
    host.Begin();
    host.End();
    EXPECT_EQ(part.Contents()[0], 0xFF);
    EXPECT_EQ(part.Commands(), (std::vector<std::string> { "WREN", "bad 20 after 16 bits" }));
    EXPECT_EQ(part.Errors(), 1u);
}

} // namespace
