// Boards through the PnP and power life of their decoders: a board starts once, when
// its last decoder is there; it comes back at its index after a stop, a power cycle or
// a restart; the table keeps 16 living boards; removal and unload leave the pool as
// they found it; the chip's audio function gets no device; the registers are placed
// high.
#include "TavelFixture.h"

#include <kernel/Hardware.h>

namespace tavelpro::test {
namespace {

using namespace tavel;

// Helpers to find the decoders and to see from outside whether a board is running. Tests name a
// decoder by its place in VideoIndexes and a board by its index in the driver's table.
class Lifecycle : public TavelTest {
protected:
    // The host's indexes of the video functions, in bus order.
    std::vector<std::size_t> VideoIndexes() const
    {
        std::vector<std::size_t> indexes;
        // Looks past the device count, since functions without a device of the driver also take up
        // host indexes; unused indexes give null and are skipped.
        for (std::size_t i = 0; i < host.DeviceCount(kModule) + 16; ++i) {
            kernel::HardwareFunction* function = host.Function(kModule, i);
            if (function != nullptr && function->DeviceId() == bt878::BT878_VIDEO_DEVICE_ID)
                indexes.push_back(i);
        }
        return indexes;
    }
    // Asks the driver for its board table. The number of returned bytes sets the length of the
    // result, so an emptied slot still shows as an entry and the later boards keep their places.
    std::vector<std::uint32_t> Types(HANDLE control)
    {
        std::vector<std::uint8_t> out(4 * TAVEL_MAX_BOARDS);
        DWORD returned = 0;
        EXPECT_EQ(Call(control, TP_BOARD_TYPES, {}, out, &returned), ERROR_SUCCESS);
        std::vector<std::uint32_t> types(returned / 4);
        std::memcpy(types.data(), out.data(), returned);
        return types;
    }
    // A board's start reads its EEPROM one byte per transfer, so the number of logged reads shows
    // whether the start ran, and how often.
    std::size_t EepromReads(simtavel::TavelBoard& board)
    {
        std::size_t reads = 0;
        board.WithI2c(0, [&](simchips::I2cBus& i2c) {
            for (const auto& t : i2c.Log())
                reads += t.address == TAVEL_I2C_EEPROM && t.read ? 1 : 0;
        });
        return reads;
    }
};

TEST_F(Lifecycle, FourDecodersInAnyOrderStartTheBoardOnceAfterTheLast)
{
    simtavel::TavelBoard& board = Plug(*FindModel(TAVEL_TYPE_OMBREL));
    Load();
    const auto videos = VideoIndexes();
    ASSERT_EQ(videos.size(), 4u);
    // Loading has already started the board, so all four decoders are stopped first and the log is
    // cleared. Reads counted from here on belong to the restart alone.
    for (std::size_t i : videos)
        ASSERT_EQ(host.Stop(kModule, i), STATUS_SUCCESS);
    board.WithI2c(0, [](simchips::I2cBus& i2c) { i2c.ClearLog(); });
    // Neither rising nor falling order, and the second decoder is held back for last, so a start
    // tied to a particular decoder would be caught.
    for (std::size_t i : { videos[2], videos[0], videos[3] }) {
        ASSERT_EQ(host.Start(kModule, i), STATUS_SUCCESS);
        EXPECT_EQ(EepromReads(board), 0u) << "not started before its last decoder";
    }
    ASSERT_EQ(host.Start(kModule, videos[1]), STATUS_SUCCESS);
    // An exact count: a second start would double it.
    EXPECT_EQ(EepromReads(board), TAVEL_EEPROM_SIZE) << "started once";
    HANDLE control = Open();
    ASSERT_NE(control, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Types(control), std::vector<std::uint32_t> { TAVEL_TYPE_OMBREL });
}

TEST_F(Lifecycle, TwoBoardsOnTwoBusesKeepTheirOwnDecoders)
{
    Plug(*FindModel(TAVEL_TYPE_VASKEL), {}, 0);
    Plug(*FindModel(TAVEL_TYPE_VASKEL), {}, 1);
    Load();
    HANDLE control = Open();
    ASSERT_NE(control, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Types(control), (std::vector<std::uint32_t> { TAVEL_TYPE_VASKEL, TAVEL_TYPE_VASKEL }));
    for (std::uint32_t b = 0; b < 2; ++b) {
        std::vector<std::uint8_t> info(sizeof(BoardInfoOut));
        ASSERT_EQ(Call(control, TP_BOARD_INFO, Words({ b, 0, 0, 0, 0, 0, 0, 0 }), info), ERROR_SUCCESS);
        // Bus numbers start at 1, so the board in slot 0 reports bus 1 and the one in slot 1 bus
        // 2.
        EXPECT_EQ(lumaproto::ReadLayout<BoardInfoOut>(info.data()).bus, b + 1);
    }
}

TEST_F(Lifecycle, StopStartAndPowerCycleBringTheBoardBackAtItsIndex)
{
    Plug(*FindModel(TAVEL_TYPE_TP2), {}, 0, 1);
    Plug(*FindModel(TAVEL_TYPE_TAVEL), {}, 0, 2);
    Load();
    const auto videos = VideoIndexes();
    ASSERT_EQ(videos.size(), 2u);
    // The one handle stays open through every stop and power change below; the driver must keep
    // answering on it while boards are gone.
    HANDLE control = Open();
    ASSERT_NE(control, INVALID_HANDLE_VALUE);
    const auto before = Types(control);
    ASSERT_EQ(before.size(), 2u);

    ASSERT_EQ(host.Stop(kModule, videos[0]), STATUS_SUCCESS);
    // The first slot is emptied rather than closed up, so the second board is not renumbered.
    EXPECT_EQ(Types(control)[0], TAVEL_TYPE_NOT_READY) << "its slot stays, empty";
    ASSERT_EQ(host.Start(kModule, videos[0]), STATUS_SUCCESS);
    EXPECT_EQ(Types(control), before);

    // Sleep empties the slot just as a stop does, but waking gets no new resources from the host.
    ASSERT_EQ(host.SetPower(kModule, videos[1], PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_EQ(Types(control)[1], TAVEL_TYPE_NOT_READY);
    ASSERT_EQ(host.SetPower(kModule, videos[1], PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(Types(control), before) << "restarted from its kept resources";

    // A system shutdown reaches both boards, not only the one named last.
    ASSERT_EQ(host.SetSystemPower(PowerSystemShutdown), STATUS_SUCCESS);
    EXPECT_EQ(Types(control), (std::vector<std::uint32_t> { TAVEL_TYPE_NOT_READY, TAVEL_TYPE_NOT_READY }));
}

TEST_F(Lifecycle, SeventeenthLivingBoardIsUnreachableAndAFreedSlotIsReused)
{
    // Sixteen boards fill the first bus as devices 0 to 15. The seventeenth sits alone on the
    // second bus, so its bus number later identifies it.
    for (std::uint32_t device = 0; device < 17; ++device)
        Plug(*FindModel(TAVEL_TYPE_TP2), {}, device < 16 ? 0 : 1, device < 16 ? device : 0);
    Load();
    HANDLE control = Open();
    ASSERT_NE(control, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Types(control).size(), TAVEL_MAX_BOARDS);
    EXPECT_FALSE(LinesStarting("TAVELPRO: the board table is full").empty());

    const auto videos = VideoIndexes();
    ASSERT_EQ(videos.size(), 17u);
    // The extra board fails its own start and does not push out a living one.
    EXPECT_FALSE(host.IsStarted(kModule, videos[16]));

    // Slot 3 lies in the middle of the table, so reuse shows as a filled gap and not as an entry
    // added at the end.
    ASSERT_EQ(host.Remove(kModule, videos[3]), STATUS_SUCCESS);
    EXPECT_EQ(Types(control)[3], TAVEL_TYPE_NOT_READY);
    // The refused board can simply be started again once a slot is free.
    ASSERT_EQ(host.Start(kModule, videos[16]), STATUS_SUCCESS);
    EXPECT_EQ(Types(control)[3], TAVEL_TYPE_TP2) << "the new board takes the freed slot";
    std::vector<std::uint8_t> info(sizeof(BoardInfoOut));
    ASSERT_EQ(Call(control, TP_BOARD_INFO, Words({ 3, 0, 0, 0, 0, 0, 0, 0 }), info), ERROR_SUCCESS);
    EXPECT_EQ(lumaproto::ReadLayout<BoardInfoOut>(info.data()).bus, 2u);
    ASSERT_EQ(Call(control, TP_BOARD_INFO, Words({ 4, 0, 0, 0, 0, 0, 0, 0 }), info), ERROR_SUCCESS);
    // The device number sits above three function bits, so device 4, function 0 is 4 << 3 = 32.
    // Slot 4 still holds the board it had from the start.
    EXPECT_EQ(lumaproto::ReadLayout<BoardInfoOut>(info.data()).deviceFunction, 4u << 3)
        << "the others keep theirs";
}

TEST_F(Lifecycle, RemovalSurpriseAndUnloadLeaveThePoolAsFound)
{
    simtavel::TavelBoard& board = Plug(*FindModel(TAVEL_TYPE_TP3I));
    Plug(*FindModel(TAVEL_TYPE_OMBREL), {}, 1);
    // Taken before the driver loads, so what the driver itself allocates must be returned too, not
    // only the boards' memory.
    const std::size_t baseline = Pool();
    Load();
    const auto videos = VideoIndexes();
    // One decoder on the first board and four on the second.
    ASSERT_EQ(videos.size(), 5u);
    ASSERT_EQ(host.Remove(kModule, videos[0]), STATUS_SUCCESS);
    board.Decoder(0).SurpriseRemove();
    ASSERT_EQ(host.SurpriseRemove(kModule, videos[1]), STATUS_SUCCESS);
    ASSERT_EQ(host.Unload(kModule), STATUS_SUCCESS);
    // The test has unloaded the driver itself, so the fixture must not count it as loaded.
    loaded = false;
    EXPECT_EQ(Pool(), baseline);
}

TEST_F(Lifecycle, AudioFunctionGetsNoDeviceAndRegistersSitHigh)
{
    simtavel::TavelBoard& board = Plug(*FindModel(TAVEL_TYPE_TP2));
    Load();
    const auto videos = VideoIndexes();
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_NE(host.Device(kModule, videos[0]), nullptr);
    for (std::size_t i = 0; i < host.DeviceCount(kModule) + 4; ++i)
        if (host.Function(kModule, i) != nullptr
            && host.Function(kModule, i)->DeviceId() == bt878::BT878_AUDIO_DEVICE_ID) {
            PDEVICE_OBJECT top = host.Device(kModule, i);
            // Another driver may own the audio function; the test only asks that its top device is
            // not this driver's.
            EXPECT_TRUE(top == nullptr || top->DriverObject != host.Driver(kModule))
                << "nothing of ours stacked";
        }
    // The register window must lie in the top 256 MB of the 32-bit address space.
    EXPECT_GE(board.Decoder(0).Bar(0).busAddress, 0xF0000000u);
}

} // namespace
} // namespace tavelpro::test
