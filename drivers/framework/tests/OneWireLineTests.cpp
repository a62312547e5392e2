// The 1-Wire slot routine over a line of its own: the ROM model of the simulated boards
// on an open-drain line whose time is the routine's own delays, so the routine's slot
// timing is what the part judges.
#include <kernel/ntddk.h>

#include <framework/OneWire.h>

#include <simchips/OneWireRom.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

class RomLine : public fw::COneWireLine {
public:
    explicit RomLine(simchips::OneWireRom& rom)
        : rom_(rom)
    {
    }
    void DriveLow() override { rom_.Drive(true, now_); }
    void Release() override { rom_.Drive(false, now_); }
    bool Sample() override { return rom_.Level(now_); }
    void Delay(ULONG microseconds) override { now_ += 1000LL * microseconds; }

private:
    simchips::OneWireRom& rom_;
    std::int64_t now_ = 1'000'000;
};

struct RomCase {
    const char* name;
    bool absent;
    bool corrupt;
    bool read;
};

class OneWireLine : public ::testing::TestWithParam<RomCase> { };

TEST_P(OneWireLine, ReadsTheCodeOnlyFromAPresentPartWithAValidCrc)
{
    const RomCase& c = GetParam();
    simchips::OneWireRom rom(simchips::OneWireRom::MakeCode(0x01, 0x123456789ABC));
    rom.SetAbsent(c.absent);
    rom.SetCorrupt(c.corrupt);
    RomLine line(rom);
    ULONGLONG code = 0x5A5A;
    EXPECT_EQ(fw::ReadOneWireRom(line, &code), c.read);
    EXPECT_EQ(code, c.read ? rom.Code() : 0x5A5Au) << "a failed read leaves the caller's code";
    EXPECT_EQ(rom.Resets(), c.absent ? 0u : 1u) << "one reset a read";
}

INSTANTIATE_TEST_SUITE_P(Parts, OneWireLine,
    ::testing::Values(RomCase { "present", false, false, true }, RomCase { "absent", true, false, false },
        RomCase { "corrupt", false, true, false }),
    [](const ::testing::TestParamInfo<RomCase>& info) { return std::string(info.param.name); });

// The routine starts each read with a reset: a second read on the same line gets the
// code again.
TEST(OneWireLineRepeat, ASecondReadStartsWithItsOwnReset)
{
    simchips::OneWireRom rom;
    RomLine line(rom);
    ULONGLONG first = 0;
    ULONGLONG second = 0;
    ASSERT_TRUE(fw::ReadOneWireRom(line, &first));
    ASSERT_TRUE(fw::ReadOneWireRom(line, &second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(rom.Resets(), 2u);
}

} // namespace
