// The 1-Wire ROM model driven with the reader's slot times on a clock of its own:
// presence after a reset, the code read out after 0x33 with a CRC that checks, and
// the fault knobs.
#include <chips/OneWireRegisters.h>
#include <simchips/OneWireRom.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace onewire;
using simchips::OneWireRom;

constexpr std::int64_t kUs = 1000;

struct Host {
    OneWireRom& part;
    std::int64_t now = 0;

    void Slot(std::int64_t lowUs, std::int64_t releaseUs)
    {
        part.Drive(true, now);
        now += lowUs * kUs;
        part.Drive(false, now);
        now += releaseUs * kUs;
    }
    // Reset and the presence sample the reader takes.
    bool Reset()
    {
        Slot(500, 100);
        const bool present = !part.Level(now);
        now += 400 * kUs;
        return present;
    }
    void WriteByte(std::uint8_t byte)
    {
        for (int i = 0; i < 8; ++i) {
            if ((byte >> i) & 1)
                Slot(2, 120);
            else
                Slot(80, 120);
        }
    }
    std::uint64_t ReadBits(unsigned count)
    {
        std::uint64_t bits = 0;
        for (unsigned i = 0; i < count; ++i) {
            Slot(2, 15);
            bits |= static_cast<std::uint64_t>(part.Level(now) ? 1 : 0) << i;
            now += 120 * kUs;
        }
        return bits;
    }
};

TEST(OneWireRom, ReadRomGivesTheCodeWhoseCrcChecks)
{
    OneWireRom part(OneWireRom::MakeCode(0x01, 0x123456789ABC));
    EXPECT_EQ(part.Code() & 0xFF, 0x01u);
    EXPECT_EQ(OneWireRom::Crc8(part.Code(), 64), 0) << "a valid code's CRC over all 64 bits is 0";
    Host host { part };
    ASSERT_TRUE(host.Reset());
    host.WriteByte(ONEWIRE_READ_ROM);
    EXPECT_EQ(host.ReadBits(64), part.Code());
    EXPECT_TRUE(part.Level(host.now)) << "the line idles high";
    // Again after another reset.
    ASSERT_TRUE(host.Reset());
    host.WriteByte(ONEWIRE_READ_ROM);
    EXPECT_EQ(host.ReadBits(64), part.Code());
    EXPECT_EQ(part.Resets(), 2u);
}

TEST(OneWireRom, OtherCommandsAndShortLowsSendNothing)
{
    OneWireRom part;
    Host host { part };
    ASSERT_TRUE(host.Reset());
    host.WriteByte(0xCC);
    EXPECT_EQ(host.ReadBits(64), ~0ull) << "the part stays off the line";
    host.Slot(400, 100); // shorter than a reset
    EXPECT_TRUE(part.Level(host.now - 50 * kUs)) << "no presence";
}

TEST(OneWireRom, FaultKnobs)
{
    OneWireRom part;
    Host host { part };
    part.SetAbsent(true);
    EXPECT_FALSE(host.Reset());
    part.SetAbsent(false);
    part.SetCorrupt(true);
    ASSERT_TRUE(host.Reset());
    host.WriteByte(ONEWIRE_READ_ROM);
    const std::uint64_t code = host.ReadBits(64);
    EXPECT_NE(code, part.Code());
    EXPECT_NE(OneWireRom::Crc8(code, 64), 0);
}

} // namespace
