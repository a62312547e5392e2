// The watchdog of the TP3I and the Ombrel through 0xC0C and the board's start: the
// output armed, retriggered once a second while the time left is above the hardware's
// interval, disarmed by mode 0; a countdown started from the EEPROM's mode marks the
// board a minute before it fires (the EEPROM's word cleared); a stopping decoder takes
// the countdown and its thread with it.
#include "TavelFixture.h"

#include <kernel/Scheduler.h>

namespace tavelpro::test {
namespace {

using namespace tavel;

constexpr std::int64_t kSecond = 1'000'000'000;

class Watchdog : public TavelTest {
protected:
    DWORD Arm(HANDLE control, std::int32_t mode)
    {
        std::vector<std::uint8_t> out;
        return Call(control, TP_ARM_WATCHDOG, Words({ static_cast<std::uint32_t>(mode) }), out);
    }
    // Writes of {0xFF, second} to the TP3I's watchdog expander.
    std::size_t ExpanderWrites(std::uint8_t second)
    {
        std::size_t count = 0;
        for (const auto& t : I2cLog())
            count += t.address == TAVEL_I2C_PROBE_26 && !t.read && t.allAcked
                    && t.bytes == std::vector<std::uint8_t> { 0xFF, second }
                ? 1
                : 0;
        return count;
    }
    static constexpr std::uint8_t kRetrigger = 0xBF;
    static constexpr std::uint8_t kDisarm = 0xDF;
};

TEST_F(Watchdog, RetriggersWhileTheTimeLeftIsAboveTheHardwaresInterval)
{
    // Interval 133: a countdown of T seconds retriggers on the ticks e with e + 133 < T,
    // besides the arming itself.
    struct Case {
        std::int32_t mode;
        std::size_t retriggers;
    };
    for (const Case c : { Case { 10, 1 }, Case { 200, 67 } }) {
        SCOPED_TRACE(c.mode);
        TavelTest::TearDown();
        boards.clear();
        HANDLE control = Start(*FindModel(TAVEL_TYPE_TP3I));
        ClearI2c();
        ASSERT_EQ(Arm(control, c.mode), ERROR_SUCCESS);
        kernel::AdvanceBy((c.mode + 10) * kSecond);
        EXPECT_EQ(ExpanderWrites(kRetrigger), c.retriggers);
        EXPECT_EQ(Card("TP3ICard0")->Watchdog()->Elapsed(), static_cast<std::uint32_t>(c.mode));
        kernel::AdvanceBy(20 * kSecond);
        EXPECT_EQ(ExpanderWrites(kRetrigger), c.retriggers) << "the thread ended";
    }
}

TEST_F(Watchdog, ModeZeroDisarmsAndAStoppingDecoderTakesTheCountdown)
{
    HANDLE control = Start(*FindModel(TAVEL_TYPE_TP3I));
    ClearI2c();
    ASSERT_EQ(Arm(control, 200), ERROR_SUCCESS);
    kernel::AdvanceBy(5 * kSecond + kSecond / 2);
    const std::size_t counted = ExpanderWrites(kRetrigger);
    EXPECT_EQ(counted, 6u);
    ASSERT_EQ(Arm(control, 0), ERROR_SUCCESS);
    EXPECT_EQ(ExpanderWrites(kDisarm), 1u);
    kernel::AdvanceBy(5 * kSecond);
    EXPECT_EQ(ExpanderWrites(kRetrigger), counted);

    ASSERT_EQ(Arm(control, 200), ERROR_SUCCESS);
    kernel::AdvanceBy(3 * kSecond);
    ASSERT_EQ(host.Stop(kModule, 0), STATUS_SUCCESS);
    EXPECT_EQ(ExpanderWrites(kDisarm), 2u) << "the countdown's end disarms";
    const std::size_t atStop = ExpanderWrites(kRetrigger);
    kernel::AdvanceBy(5 * kSecond);
    EXPECT_EQ(ExpanderWrites(kRetrigger), atStop);
}

TEST_F(Watchdog, ACountdownFromTheEepromClearsItsWordAMinuteBeforeItFires)
{
    Start(*FindModel(TAVEL_TYPE_TP3I), { .watchdogMode = 100 });
    auto word = [&] {
        std::uint32_t value = 0;
        board->WithEeprom(
            [&](simchips::I2cEeprom& e) { std::memcpy(&value, &e.Bytes()[TAVEL_EEPROM_WATCHDOG], 4); });
        return value;
    };
    EXPECT_EQ(word(), 100u);
    kernel::AdvanceBy(35 * kSecond);
    EXPECT_EQ(word(), 100u);
    kernel::AdvanceBy(10 * kSecond);
    EXPECT_EQ(word(), 0u) << "marked pending at 40 s";
    EXPECT_TRUE(Card("TP3ICard0")->Pending());
    std::uint32_t checksum = 0;
    std::uint32_t stored = 0;
    board->WithEeprom([&](simchips::I2cEeprom& e) {
        for (std::uint32_t offset = 0; offset < TAVEL_EEPROM_CHECKSUM; offset += 4) {
            std::uint32_t dword = 0;
            std::memcpy(&dword, &e.Bytes()[offset], 4);
            checksum ^= dword;
        }
        std::memcpy(&stored, &e.Bytes()[TAVEL_EEPROM_CHECKSUM], 4);
    });
    EXPECT_EQ(stored, checksum) << "the checksum follows";
}

TEST_F(Watchdog, OmbrelDrivesItsOutputOnPositionZerosGpio)
{
    HANDLE control = Start(*FindModel(TAVEL_TYPE_OMBREL));
    constexpr std::uint32_t kOutput = 0x0F;
    EXPECT_EQ(Register(0, bt878::BT878_REG_GPIO_DATA) & kOutput, 0x0Cu) << "disarmed from the EEPROM's 0";
    ASSERT_EQ(Arm(control, 400), ERROR_SUCCESS);
    EXPECT_EQ(Register(0, bt878::BT878_REG_GPIO_DATA) & kOutput, 0x0Du) << "enabled, the strobe back low";
    ASSERT_EQ(Arm(control, -3), ERROR_SUCCESS);
    EXPECT_EQ(Register(0, bt878::BT878_REG_GPIO_DATA) & kOutput, 0x09u);
    ASSERT_EQ(Arm(control, 0), ERROR_SUCCESS);
    EXPECT_EQ(Register(0, bt878::BT878_REG_GPIO_DATA) & kOutput, 0x0Cu);
    EXPECT_EQ(Card("OmbrelCard0")->Watchdog()->Target(), 0u);
}

TEST_F(Watchdog, BoardsWithoutOneAcceptTheRequest)
{
    HANDLE control = Start(*FindModel(TAVEL_TYPE_TP2));
    EXPECT_EQ(Card("TP2Card0")->Watchdog(), nullptr);
    EXPECT_EQ(Arm(control, 30), ERROR_SUCCESS);
}

} // namespace
} // namespace tavelpro::test
