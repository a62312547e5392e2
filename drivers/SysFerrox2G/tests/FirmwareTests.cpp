// Firmware of an fxb2 board through request 0x80E and 0x812, on the simulated board
// with the PSoC model on its ISSP pins: the FPGA configured from the container's
// bitstream, the PSoC programmed only when its id differs, and containers or parts
// that must be refused.
#include "Fxb2Fixture.h"

#include <simchips/KpxBuilder.h>
#include <simchips/PsocIssp.h>
#include <simferrox2g/FpgaShortcut.h>

#include <algorithm>

namespace fxb2::test {
namespace {

using namespace lumaproto;
using simchips::KpxBuilder;

constexpr std::uint32_t kDesignId = 0x2B;
constexpr std::uint16_t kPsocId = 0x2345;
constexpr std::uint32_t kIds = fx2g::FX2G_DEVICE_ID | std::uint32_t { fx2g::FX2G_VENDOR_ID } << 16;

class Firmware : public Fxb2Test {
protected:
    void SetUp() override
    {
        simfx2g::Ferrox2gBoard& board = Plug();
        // A blank part until a test says otherwise.
        board.WithPsoc(
            [](simchips::PsocIssp& part) { part.SetFlash(std::vector<std::uint8_t>(16 * 1024, 0)); });
        Load();
        device = Open();
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    }

    simfx2g::Ferrox2gBoard& Board() { return *boards[0]; }

    // The board's PSoC, used under the board's lock.
    template <typename F> auto Psoc(F use)
    {
        decltype(use(std::declval<simchips::PsocIssp&>())) result {};
        Board().WithPsoc([&](simchips::PsocIssp& part) { result = use(part); });
        return result;
    }

    static KpxBuilder::Entry Fpga(std::uint32_t designId = kDesignId)
    {
        return simfx2g::FpgaEntry(designId, kDesignId, 0);
    }

    static KpxBuilder::Entry PsocEntry(std::uint16_t id = kPsocId)
    {
        KpxBuilder::Entry entry;
        entry.pciIds = kIds;
        entry.kind = 4;
        entry.doneValue = id;
        entry.payload = simchips::BytesOf(simchips::MakePsocImage(id, 4).Hex());
        return entry;
    }

    std::vector<std::uint8_t> Container()
    {
        std::uint32_t subsystem = 0;
        Board().ReadConfig(0x2C, 4, subsystem);
        KpxBuilder::Entry fpga = Fpga();
        KpxBuilder::Entry psocEntry = PsocEntry();
        fpga.subsystemIds = psocEntry.subsystemIds = (subsystem >> 16) | (subsystem & 0xFFFF) << 16;
        return KpxBuilder().Add(fpga).Add(psocEntry).Build();
    }

    DWORD LoadFirmware(const std::vector<std::uint8_t>& image)
    {
        std::vector<std::uint8_t> out;
        return Call(device, Code(kLoadFirmware), image, out);
    }

    std::uint64_t PinWrites()
    {
        return Psoc([](simchips::PsocIssp& part) { return part.PinWrites(); });
    }

    HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_F(Firmware, TheContainerConfiguresTheFpgaAndProgramsABlankPsoc)
{
    ASSERT_EQ(LoadFirmware(Container()), ERROR_SUCCESS);
    EXPECT_TRUE(Board().FpgaConfigured());
    const simchips::PsocImage image = simchips::MakePsocImage(kPsocId, 4);
    Psoc([&](simchips::PsocIssp& part) {
        EXPECT_TRUE(std::equal(image.flash.begin(), image.flash.end(), part.Flash().begin()));
        EXPECT_EQ(part.Security(), image.security);
        EXPECT_EQ(part.FirmwareId(), std::optional<std::uint32_t> { kPsocId });
        EXPECT_EQ(std::count(part.Commands().begin(), part.Commands().end(), "erase"), 1);
        return 0;
    });
    EXPECT_EQ(LinesStarting("fxb2: "), std::vector<std::string> {});

    // Applied: a second load touches nothing.
    Psoc([](simchips::PsocIssp& part) {
        part.ClearPinWrites();
        return 0;
    });
    EXPECT_EQ(LoadFirmware(Container()), ERROR_SUCCESS);
    EXPECT_EQ(PinWrites(), 0u);
    // The same variant again through 0x812: nothing either.
    std::vector<std::uint8_t> variant = Words({ 0 });
    const std::vector<std::uint8_t> image2 = Container();
    variant.insert(variant.end(), image2.begin(), image2.end());
    std::vector<std::uint8_t> out;
    EXPECT_EQ(Call(device, Code(kSetBoardVariant), variant, out), ERROR_SUCCESS);
    EXPECT_EQ(PinWrites(), 0u);

    // After the last close it loads again; the PSoC with the entry's id is left alone.
    Close(device);
    device = Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(LoadFirmware(Container()), ERROR_SUCCESS);
    EXPECT_TRUE(Board().FpgaConfigured());
    EXPECT_EQ(PinWrites(), 0u) << "an equal id means no ISSP traffic";
}

TEST_F(Firmware, PartsThatFailLeaveTheLoadFailed)
{
    struct Case {
        const char* name;
        std::uint8_t id[2];
        int mismatchBlock;
        long erases;
    };
    const Case cases[] = {
        { "silicon id 00 35", { 0x00, 0x35 }, -1, 0 },
        { "block 3 reads back wrong", { 0x00, 0x34 }, 3, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Psoc([&](simchips::PsocIssp& part) {
            part.SetFlash(std::vector<std::uint8_t>(16 * 1024, 0x11));
            part.SetSiliconId(c.id[0], c.id[1]);
            part.SetMismatchBlock(c.mismatchBlock);
            part.ClearCommands();
            return 0;
        });
        EXPECT_EQ(LoadFirmware(Container()), ErrorOf(STATUS_UNSUCCESSFUL));
        Psoc([&](simchips::PsocIssp& part) {
            EXPECT_EQ(std::count(part.Commands().begin(), part.Commands().end(), "erase"), c.erases);
            if (c.erases == 0)
                EXPECT_TRUE(std::all_of(
                    part.Flash().begin(), part.Flash().end(), [](std::uint8_t b) { return b == 0x11; }));
            else
                EXPECT_EQ(part.FirmwareId(), std::nullopt);
            return 0;
        });
    }
}

TEST_F(Firmware, RefusedContainersTouchNoRegister)
{
    std::vector<std::uint8_t> version2 = Container();
    KpxBuilder::Put(version2, 96, 2);
    std::vector<std::uint8_t> longer = Container();
    longer.push_back(0);
    KpxBuilder::Entry outside = Fpga();
    outside.doneOffset = 0xFFFFFFFC;
    const std::vector<std::vector<std::uint8_t>> images
        = { version2, longer, KpxBuilder().Add(outside).Build(), KpxBuilder().Build(), {} };
    for (const std::vector<std::uint8_t>& image : images) {
        EXPECT_EQ(LoadFirmware(image), ErrorOf(STATUS_UNSUCCESSFUL));
        EXPECT_FALSE(Board().FpgaConfigured());
        EXPECT_EQ(PinWrites(), 0u);
    }
    // A bitstream the port takes but whose design id is not the entry's.
    KpxBuilder::Entry other = Fpga(0x77);
    std::uint32_t subsystem = 0;
    Board().ReadConfig(0x2C, 4, subsystem);
    other.subsystemIds = (subsystem >> 16) | (subsystem & 0xFFFF) << 16;
    EXPECT_EQ(LoadFirmware(KpxBuilder().Add(other).Build()), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(LinesStarting("fxb2: "), std::vector<std::string> { "fxb2: FPGA not configured" });
}

// D3 blanks the FPGA: the firmware no longer counts as applied, and the next load
// configures the part again instead of answering at once.
TEST_F(Firmware, AfterD3AndD0TheFirmwareLoadsAgain)
{
    ASSERT_EQ(LoadFirmware(Container()), ERROR_SUCCESS);
    ASSERT_TRUE(Board().FpgaConfigured());
    ASSERT_EQ(host.SetPower(kModule, 0, PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_FALSE(Board().FpgaConfigured());
    ASSERT_EQ(host.SetPower(kModule, 0, PowerDeviceD0), STATUS_SUCCESS);

    EXPECT_EQ(LoadFirmware(Container()), ERROR_SUCCESS);
    EXPECT_TRUE(Board().FpgaConfigured()) << "the load ran again on the blank part";
}

// A board whose FPGA runs is stopped before its resources go: engines stopped, then
// the stop word; a board that left the bus is written nothing.
TEST_F(Firmware, StopHaltsALoadedFpgaButNotAGoneOne)
{
    ASSERT_EQ(LoadFirmware(Container()), ERROR_SUCCESS);
    Close(device);
    device = INVALID_HANDLE_VALUE;
    ASSERT_EQ(host.Stop(kModule, 0), STATUS_SUCCESS);
    ASSERT_FALSE(Board().ControlWrites().empty());
    EXPECT_EQ(Board().ControlWrites().back(), fx2g::FX2G_CONTROL_STOP);

    ASSERT_EQ(host.Start(kModule, 0), STATUS_SUCCESS);
    device = Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    ASSERT_EQ(LoadFirmware(Container()), ERROR_SUCCESS);
    const std::size_t writes = Board().ControlWrites().size();
    Board().SurpriseRemove();
    ASSERT_EQ(host.SurpriseRemove(kModule, 0), STATUS_SUCCESS);
    Close(device);
    device = INVALID_HANDLE_VALUE;
    EXPECT_EQ(Board().ControlWrites().size(), writes);
}

} // namespace
} // namespace fxb2::test
