// The Microwire EEPROM model driven pin by pin as a driver would: sequential reads
// with their dummy 0, writes only while enabled, the ready poll, and the fault knobs.
#include <chips/SerialEepromRegisters.h>
#include <simchips/SerialEeprom.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace seeprom;
using simchips::SerialEeprom;

// A host bit-banging the part: data in set, then a clock pulse.
struct Host {
    SerialEeprom& part;
    bool cs = false;
    bool di = false;

    void Select(bool on)
    {
        cs = on;
        part.SetPins(cs, false, di);
    }
    void Clock(bool bit)
    {
        di = bit;
        part.SetPins(cs, false, di);
        part.SetPins(cs, true, di);
        part.SetPins(cs, false, di);
    }
    // Start bit and the 10 command bits, most significant first.
    void Command(std::uint32_t command)
    {
        Select(true);
        Clock(true);
        for (int bit = SEEPROM_COMMAND_BITS - 1; bit >= 0; --bit)
            Clock((command >> bit) & 1);
    }
    std::uint16_t ReadWord()
    {
        std::uint16_t word = 0;
        for (int i = 0; i < 16; ++i) {
            part.SetPins(cs, true, di);
            part.SetPins(cs, false, di);
            word = static_cast<std::uint16_t>(word << 1 | (part.DataOut() ? 1 : 0));
        }
        return word;
    }
    void Write(std::uint32_t address, std::uint16_t word)
    {
        Command(SEEPROM_OP_WRITE | address);
        for (int bit = 15; bit >= 0; --bit)
            Clock((word >> bit) & 1);
        Select(false);
    }
    // Selects the part and counts the data-out reads before it shows ready.
    int ReadsUntilReady(int limit)
    {
        Select(true);
        int reads = 0;
        while (!part.DataOut() && ++reads < limit) { }
        Select(false);
        return reads;
    }
};

TEST(SerialEeprom, AReadAnswersADummyZeroThenWordsInSequenceWrappingAtTheEnd)
{
    SerialEeprom part;
    for (std::uint32_t a = 0; a < SEEPROM_WORDS; ++a)
        part.SetWord(a, static_cast<std::uint16_t>(0xA500 + a));
    Host host { part };
    host.Command(SEEPROM_OP_READ | 0xFE);
    EXPECT_FALSE(part.DataOut()) << "the dummy 0";
    EXPECT_EQ(host.ReadWord(), 0xA5FE);
    EXPECT_EQ(host.ReadWord(), 0xA5FF);
    EXPECT_EQ(host.ReadWord(), 0xA500) << "the address wraps";
    host.Select(false);
    EXPECT_EQ(part.Commands(), (std::vector<std::string> { "READ 254" }));
}

// The smaller part keeps the eight address bits: the top one falls off, so word 255
// is word 127 and a read wraps at 128.
TEST(SerialEeprom, ASmallerPartIgnoresTheAddressBitsAboveItsWords)
{
    SerialEeprom part(128);
    EXPECT_EQ(part.WordCount(), 128u);
    for (std::uint32_t a = 0; a < 128; ++a)
        part.SetWord(a, static_cast<std::uint16_t>(0x5A00 + a));
    Host host { part };
    host.Command(SEEPROM_OP_READ | 0xFF);
    EXPECT_FALSE(part.DataOut()) << "the dummy 0";
    EXPECT_EQ(host.ReadWord(), 0x5A7F);
    EXPECT_EQ(host.ReadWord(), 0x5A00) << "the address wraps at the part's end";
    host.Select(false);
    host.Command(SEEPROM_OP_EWEN);
    host.Select(false);
    host.Write(0xFF, 0x1234);
    EXPECT_EQ(part.Word(127), 0x1234);
    EXPECT_EQ(part.Commands(), (std::vector<std::string> { "READ 127", "EWEN", "WRITE 127" }));
}

TEST(SerialEeprom, WritesTakeEffectOnlyBetweenEwenAndEwds)
{
    SerialEeprom part;
    Host host { part };
    host.Write(1, 0x1234);
    EXPECT_EQ(part.Word(1), 0xFFFF) << "disabled at power-up";
    host.Command(SEEPROM_OP_EWEN);
    host.Select(false);
    host.Write(1, 0x1234);
    EXPECT_EQ(part.Word(1), 0x1234);
    host.ReadsUntilReady(100);
    host.Command(SEEPROM_OP_EWDS);
    host.Select(false);
    host.Write(2, 0x5678);
    EXPECT_EQ(part.Word(2), 0xFFFF);
    EXPECT_EQ(part.Commands(),
        (std::vector<std::string> { "refused WRITE 1", "EWEN", "WRITE 1", "EWDS", "refused WRITE 2" }));
}

// The ready poll counts data-out reads, not time: a driver that polls without stalls
// sees the same part as one that waits.
TEST(SerialEeprom, AWriteIsBusyForItsCountOfDataOutReadsAndIgnoresCommandsMeanwhile)
{
    SerialEeprom part;
    part.SetBusyReads(7);
    Host host { part };
    host.Command(SEEPROM_OP_EWEN);
    host.Select(false);
    host.Write(5, 0x0F0F);
    host.Command(SEEPROM_OP_WRITE | 6); // a start bit while busy
    host.Select(false);
    EXPECT_EQ(host.ReadsUntilReady(100), 7);
    EXPECT_EQ(host.ReadsUntilReady(100), 0) << "ready stays ready";
    EXPECT_EQ(part.Word(6), 0xFFFF);
}

TEST(SerialEeprom, FaultKnobs)
{
    SerialEeprom part;
    part.SetNoDummyZero(true);
    Host host { part };
    host.Command(SEEPROM_OP_READ);
    EXPECT_TRUE(part.DataOut()) << "no dummy 0";
    host.Select(false);

    part.SetNeverReady(true);
    EXPECT_EQ(host.ReadsUntilReady(1000), 0) << "only a write gets stuck";
    host.Command(SEEPROM_OP_EWEN);
    host.Select(false);
    host.Write(9, 0x9999);
    EXPECT_EQ(part.Word(9), 0x9999) << "the word went in; the part never says so";
    EXPECT_EQ(host.ReadsUntilReady(1000), 1000);
    part.SetNeverReady(false);
    EXPECT_EQ(host.ReadsUntilReady(1000), 0);
}

} // namespace
