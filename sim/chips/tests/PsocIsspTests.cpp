// The PSoC model's vector decoder clocked pin by pin: the short vectors with their
// fields (a byte written then read back, the banked vectors), bits no vector starts
// with, and a line released where a vector wants a bit.
#include <chips/IsspRegisters.h>
#include <simchips/PsocIssp.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using simchips::PsocIssp;
using namespace issp;

// The first initialisation vector, which puts the part in programming mode.
constexpr const char* kInit1
    = "CA0000000000000000000000000000000DEE01F7B0079F075E7C81FDEA01F7A01F9F701F7C987DF481F7804FDF00"
      "1F7F897";
constexpr unsigned kInit1Bits = 396;

struct Port {
    PsocIssp& part;

    void Clock()
    {
        part.WritePins(ISSP_SET_HIGH[ISSP_PIN_SCLK]);
        part.WritePins(ISSP_SET_LOW[ISSP_PIN_SCLK]);
    }
    // '0'/'1' drive the data line, 'Z' releases it for a clock.
    void Send(const std::string& bits)
    {
        for (char c : bits) {
            if (c == 'Z')
                part.WritePins(ISSP_RELEASE[ISSP_PIN_SDATA]);
            else
                part.WritePins(c == '1' ? ISSP_SET_HIGH[ISSP_PIN_SDATA] : ISSP_SET_LOW[ISSP_PIN_SDATA]);
            Clock();
        }
    }
    static std::string Bits(std::uint32_t value, unsigned count)
    {
        std::string bits;
        for (unsigned i = count; i-- > 0;)
            bits += ((value >> i) & 1) != 0 ? '1' : '0';
        return bits;
    }
    void EnterProgramming()
    {
        std::string bits;
        for (const char* c = kInit1; *c != 0 && bits.size() < kInit1Bits; ++c) {
            const unsigned v
                = *c <= '9' ? static_cast<unsigned>(*c - '0') : static_cast<unsigned>(*c - 'A' + 10);
            bits += Bits(v, 4);
        }
        bits.resize(kInit1Bits);
        Send(bits);
        // The polled vector's busy time: released clocks and reads until the line drops.
        Send("Z");
        while (part.DataLevel()) { }
    }
    // The byte a read vector clocks out at `address`.
    std::uint8_t ReadByteAt(unsigned address)
    {
        Send("10110" + Bits(address, 6) + "Z");
        std::uint32_t value = 0;
        part.WritePins(ISSP_RELEASE[ISSP_PIN_SDATA]);
        for (int i = 0; i < 8; ++i) {
            Clock();
            value = value << 1 | (part.DataLevel() ? 1u : 0u);
        }
        Send("Z1");
        return static_cast<std::uint8_t>(value);
    }
};

TEST(PsocIssp, ShortVectorsCarryTheirFields)
{
    PsocIssp part(4);
    Port port { part };
    port.EnterProgramming();
    // Two bytes written at RAM addresses 5 and 63 come back at those addresses only.
    port.Send("10010" + Port::Bits(5, 6) + Port::Bits(0xA5, 8) + "111");
    port.Send("10010" + Port::Bits(63, 6) + Port::Bits(0x3C, 8) + "111");
    EXPECT_EQ(port.ReadByteAt(5), 0xA5);
    EXPECT_EQ(port.ReadByteAt(63), 0x3C);
    EXPECT_EQ(port.ReadByteAt(6), 0x00);
    // The bank vector keeps its two-bit field between fixed runs.
    port.Send("110111101110001000011111011111010000000" + Port::Bits(2, 2) + "1111101111011100000000111");
    const std::vector<std::string> expected = { "init-1", "set-bank 2" };
    EXPECT_EQ(part.Commands(), expected);
}

TEST(PsocIssp, BitsNoVectorTakesAreGarbage)
{
    // Each case after programming mode: the bits, and whether the decoder calls them garbage.
    const struct {
        const char* bits;
        bool garbage;
    } cases[] = {
        { "000000", false }, // between vectors: zeros start nothing
        { "1101111", false }, // still a prefix of the bank vector and of the 0xDE vectors
        { "1110", true }, // no vector begins 111
        { "10010Z", true }, // a released line where the address wants a bit
        { "10110000000ZZ", false }, // released on the read vector's turnaround and output
    };
    for (const auto& c : cases) {
        PsocIssp part(4);
        Port port { part };
        port.EnterProgramming();
        part.ClearCommands();
        port.Send(c.bits);
        const bool garbage = !part.Commands().empty() && part.Commands().back() == "garbage";
        EXPECT_EQ(garbage, c.garbage) << c.bits;
    }
}

} // namespace
