// The board's I/O side: the Vaskel's line events from its microcontroller through the
// decoder's GPINT, its I2C read and DPC, to the sink the board was given; the other
// boards' lines are polled (no events); the Ombrel's I/O modules as objects of the
// board.
#include "TavelFixture.h"

#include <kernel/Scheduler.h>

namespace tavelpro::test {
namespace {

using namespace tavel;
using bt878::BT878_INT_GPINT;
using bt878::BT878_REG_INT_MASK;

// What the acquisition side would be: the words it was handed, in order.
class RecordingSink final : public tp::ILineEventSink {
public:
    void OnLineEvent(ULONG word, tp::CCardDeviceBase* from) override
    {
        words.push_back(word);
        boards.push_back(from);
    }
    std::vector<ULONG> words;
    std::vector<tp::CCardDeviceBase*> boards;
};

class LineEvents : public TavelTest {
protected:
    void Change(std::uint16_t events)
    {
        board->WithMicrocontroller([&](simtavel::LineMicrocontroller* mcu) { mcu->LinesChanged(events); });
        kernel::AdvanceBy(5'000'000); // the I2C read of the events, then the DPC
    }
    std::uint16_t Mask()
    {
        std::uint16_t mask = 0;
        board->WithMicrocontroller([&](simtavel::LineMicrocontroller* mcu) { mask = mcu->EventMask(); });
        return mask;
    }
    // The word as the lines read it: the first byte received is the high one.
    static std::uint16_t Swapped(ULONG word)
    {
        return static_cast<std::uint16_t>((word & 0xFF) << 8 | (word >> 8 & 0xFF));
    }
};

TEST_F(LineEvents, VaskelEventsReachTheSinkOneGpioInterruptAtATime)
{
    Start(*FindModel(TAVEL_TYPE_VASKEL));
    tp::CCardDeviceBase* card = BoardDevice("VaskelCard0");
    ASSERT_NE(card, nullptr);
    RecordingSink sink;
    EXPECT_TRUE(card->EnableLineEvents(&sink));
    EXPECT_EQ(Mask(), TAVEL_MCU_ALL_EVENTS);
    EXPECT_NE(Register(0, BT878_REG_INT_MASK) & BT878_INT_GPINT, 0u);

    Change(0x0102);
    ASSERT_EQ(sink.words.size(), 1u);
    EXPECT_EQ(Swapped(sink.words[0]), 0x0102);
    EXPECT_EQ(sink.boards[0], card);
    EXPECT_NE(Register(0, BT878_REG_INT_MASK) & BT878_INT_GPINT, 0u) << "back on after the DPC";
    Change(0x2400);
    ASSERT_EQ(sink.words.size(), 2u);
    EXPECT_EQ(Swapped(sink.words[1]), 0x2400);

    EXPECT_TRUE(card->EnableLineEvents(nullptr));
    EXPECT_EQ(Mask(), 0u);
    EXPECT_EQ(Register(0, BT878_REG_INT_MASK) & BT878_INT_GPINT, 0u);
    Change(0x0101);
    EXPECT_EQ(sink.words.size(), 2u) << "nothing after the sink went";
}

TEST_F(LineEvents, AStoppingDecoderForgetsTheSink)
{
    Start(*FindModel(TAVEL_TYPE_VASKEL));
    RecordingSink sink;
    ASSERT_TRUE(BoardDevice("VaskelCard0")->EnableLineEvents(&sink));
    ASSERT_EQ(host.Stop(kModule, 2), STATUS_SUCCESS); // position 1: the board shuts down
    board->WithMicrocontroller([](simtavel::LineMicrocontroller* mcu) { mcu->LinesChanged(0x0101); });
    kernel::AdvanceBy(5'000'000);
    EXPECT_TRUE(sink.words.empty());
}

TEST_F(LineEvents, OtherBoardsArePolled)
{
    for (const ModelRow& row : TAVEL_MODELS) {
        if (row.lineEvents)
            continue;
        SCOPED_TRACE(row.className);
        TavelTest::TearDown();
        boards.clear();
        Start(row);
        RecordingSink sink;
        EXPECT_FALSE(BoardDevice(std::string(row.deviceName) + "0")->EnableLineEvents(&sink));
    }
}

TEST_F(LineEvents, OmbrelKeepsAnObjectPerModuleFound)
{
    Start(*FindModel(TAVEL_TYPE_OMBREL), { .ioModules = { 0x31, 0x37, 0x34 } });
    tp::CTavelBoard* card = Card("OmbrelCard0");
    const std::uint8_t lines[] = { 0, 4, 0, 0, 4, 6 }; // slots of 0x30, 0x31, 0x32, 0x33, 0x37, 0x34
    for (unsigned slot = 0; slot < sizeof lines; ++slot) {
        SCOPED_TRACE(slot);
        tp::CIoModule* module = card->IoModule(slot);
        if (lines[slot] == 0) {
            EXPECT_EQ(module, nullptr);
            continue;
        }
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->Address(), TAVEL_IO_MODULES[slot]);
        EXPECT_EQ(module->Lines(), lines[slot]);
        EXPECT_TRUE(module->Reserved());
    }
    EXPECT_EQ(card->ModelFlags(), 0x32u);
}

} // namespace
} // namespace tavelpro::test
