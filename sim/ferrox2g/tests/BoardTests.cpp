// The simulated second-generation board through its windows: identity and BARs, the
// PCI bridge's configuration of the FPGA, window 1 before and after, the causes of
// the line, the mailbox, the block writer, board memory and power.
#include "BoardFixture.h"

#include <framework/BlockWriteRegisters.h>
#include <kernel/Hardware.h>

#include <vector>

namespace simfx2g::testing {
namespace {

using namespace fx2g;
namespace br = simfx2g::bridge;

constexpr std::uint32_t kDesign = 0x00B2D001;

TEST_F(BoardTest, AnswersTheModelsIdentityWithThreeWindowsAndBusMasteringOn)
{
    const ModelRow& row = board.Model();
    EXPECT_EQ(row.driver, "fxb2");
    std::uint32_t value = 0;
    ASSERT_TRUE(board.ReadConfig(kernel::PCI_CFG_VENDOR_ID, 4, value));
    EXPECT_EQ(value, static_cast<std::uint32_t>(row.deviceId) << 16 | row.vendorId);
    ASSERT_TRUE(board.ReadConfig(kernel::PCI_CFG_SUBSYSTEM_VENDOR_ID, 4, value));
    EXPECT_EQ(value, static_cast<std::uint32_t>(row.subsystemId) << 16 | row.subsystemVendorId);
    EXPECT_TRUE(board.Command() & kernel::PCI_COMMAND_BUS_MASTER);
    const std::uint64_t sizes[] = { FX2G_WINDOW0_SIZE, FX2G_WINDOW1_SIZE, FX2G_WINDOW2_SIZE };
    for (unsigned bar = 0; bar < 3; ++bar)
        EXPECT_EQ(board.Bar(bar).size, sizes[bar]) << bar;
    EXPECT_EQ(board.Bar(3).kind, kernel::BarKind::None);
    EXPECT_EQ(Read(0, br::PCI_VERSION) & 0xFF, br::PCI_VERSION_VALUE);
}

TEST_F(BoardTest, BlankFpgaAnswersOnlyItsConfigurationRegisterUntilAValidStreamEnds)
{
    EXPECT_FALSE(Read(0, br::PCI_CONTROL) & br::CONTROL_DONE);
    Write(1, FX2G_REG_STATUS_A, 0xFFFFFFFF);
    EXPECT_EQ(Read(1, FX2G_REG_MAILBOX_STATUS), 0u) << "a blank FPGA reads 0";
    EXPECT_EQ(Read(1, FX2G_REG_DESIGN_ID), 0u);

    ConfigureThroughPciBridge(simchips::FpgaConfigPort::MakeBitstream(kDesign, { 1, 2, 3, 4, 5 }));
    EXPECT_TRUE(Read(0, br::PCI_CONTROL) & br::CONTROL_DONE);
    EXPECT_EQ(Read(1, FX2G_REG_DESIGN_ID), kDesign);
    EXPECT_EQ(Read(1, FX2G_REG_MAILBOX_STATUS), FX2G_MAILBOX_READY);
    EXPECT_EQ(Read(1, bwe::BWE_REG_STATUS), bwe::BWE_STATUS_DONE);
}

TEST_F(BoardTest, RefusesEveryStreamThatIsNotWholeAndValid)
{
    const std::vector<std::uint8_t> good = simchips::FpgaConfigPort::MakeBitstream(kDesign, { 9, 8, 7, 6 });
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stream;
    };
    std::vector<std::uint8_t> corrupt = good;
    corrupt[13] ^= 0x01;
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    std::vector<std::uint8_t> foreign = good;
    foreign[0] = 'X';
    const Case cases[] = {
        { "checksum", corrupt },
        { "truncated", truncated },
        { "trailing byte", longer },
        { "no header", foreign },
        { "empty", {} },
    };
    for (const Case& c : cases) {
        ConfigureThroughPciBridge(c.stream);
        EXPECT_FALSE(Read(0, br::PCI_CONTROL) & br::CONTROL_DONE) << c.name;
        EXPECT_EQ(Read(1, FX2G_REG_DESIGN_ID), 0u) << c.name;
    }
    // Without the end line's rise the part never checks the stream.
    Write(0, br::PCI_CONTROL, br::CONTROL_PROGRAM_ON | br::CONTROL_END_LOW);
    Write(0, br::PCI_CONTROL, br::CONTROL_PROGRAM_OFF);
    for (std::uint8_t byte : good)
        Write(0, br::PCI_CONFIG_DATA, byte);
    EXPECT_FALSE(board.FpgaConfigured()) << "no end line";
    Write(0, br::PCI_CONTROL, br::CONTROL_END_HIGH);
    EXPECT_TRUE(board.FpgaConfigured());

    board.WithFpga([](simchips::FpgaConfigPort& part) { part.SetNeverDone(true); });
    ConfigureThroughPciBridge(good);
    EXPECT_FALSE(board.FpgaConfigured()) << "knob: never done";
}

} // namespace
} // namespace simfx2g::testing
