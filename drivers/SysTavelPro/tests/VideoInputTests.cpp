// The video inputs on their boards: every decoder's input bound when the board starts,
// the decoder prepared as its model wants, the interrupt sources an input asks for
// turned on by the first open, the TP2's field pulse taken in the ISR, inputs let go
// when a decoder stops; and the cached I2C reads the I/O lines are read through,
// refreshed on every field.
#include "TavelFixture.h"

#include <kernel/Scheduler.h>
#include <systavelpro/VideoDevice.h>
#include <systavelpro/VideoInput.h>

namespace tavelpro::test {
namespace {

using namespace tavel;
using bt878::BT878_INT_GPINT;
using bt878::BT878_INT_VSYNC;
using bt878::BT878_REG_GPIO_DMA_CTL;
using bt878::BT878_REG_GPIO_OUT_EN;
using bt878::BT878_REG_INT_MASK;

std::string CardName(const ModelRow& row)
{
    // Ends in index 0, the form of the literal names such as TP2Card0 below, so it finds only the
    // first card of a model.
    return std::string(row.deviceName) + "0";
}

class VideoInputs : public TavelTest { };

class EveryModelsInputs : public VideoInputs, public ::testing::WithParamInterface<ModelRow> { };

TEST_P(EveryModelsInputs, BindToEachDecoderAndAskForTheirSourcesAtTheFirstOpen)
{
    const ModelRow& row = GetParam();
    board = &Plug(row);
    // Plug and Load are called apart from Open because the GPINT mask is read twice below, once
    // before any handle exists and once after the first open.
    Load();
    tp::CTavelBoard* card = Card(CardName(row));
    ASSERT_NE(card, nullptr);
    // These two kinds are the ones expected to name GPINT as their source; for any other kind the
    // sources must be 0 and the open must leave the mask bit clear.
    const bool synced = row.videoInput == VideoInputKind::Tp2 || row.videoInput == VideoInputKind::Tp3i;
    for (unsigned p = 0; p < row.decoders; ++p) {
        SCOPED_TRACE(p);
        tp::CGrabber* input = card->VideoInput(p);
        ASSERT_NE(input, nullptr);
        EXPECT_NE(input->Device(), nullptr) << "bound when the board started";
        EXPECT_EQ(input->InterruptSources(), synced ? BT878_INT_GPINT : 0u);
        // Register values are checked for the Single, Tp2 and Tp3i kinds; for another kind this
        // loop checks the binding and the sources alone.
        if (row.videoInput == VideoInputKind::Single) {
            EXPECT_EQ(Register(p, BT878_REG_GPIO_OUT_EN), 0u);
            EXPECT_EQ(Register(p, BT878_REG_GPIO_DMA_CTL), 0xC000u);
        }
        if (synced) {
            EXPECT_EQ(Register(p, BT878_REG_GPIO_DMA_CTL), 0x4000u);
            EXPECT_NE(Register(p, BT878_REG_GPIO_OUT_EN) & TAVEL_GPIO_GPINT_ARM, 0u);
        }
    }
    EXPECT_EQ(Register(0, BT878_REG_INT_MASK) & BT878_INT_GPINT, 0u) << "nothing before an open";
    ASSERT_NE(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Register(0, BT878_REG_INT_MASK) & BT878_INT_GPINT, synced ? BT878_INT_GPINT : 0u);
}

// The class name becomes the test's suffix, so each row's className must be unique and made of
// characters GoogleTest accepts in a name.
INSTANTIATE_TEST_SUITE_P(Models, EveryModelsInputs, ::testing::ValuesIn(TAVEL_MODELS),
    [](const auto& info) { return std::string(info.param.className); });

// The writes of the TP2's and TP3I's set-up, in bus order (address, bytes).
struct Write {
    std::uint8_t address;
    std::vector<std::uint8_t> bytes;
    // Needed by std::search and by the vector comparison below; address and bytes must both match.
    bool operator==(const Write&) const = default;
};

std::vector<Write> AcknowledgedWrites(const std::vector<simchips::I2cTransaction>& log)
{
    std::vector<Write> writes;
    // Reads and writes with an unacknowledged byte are dropped, so a probe of an absent address
    // cannot split a sequence the tests expect to be contiguous.
    for (const auto& t : log)
        if (!t.read && t.allAcked)
            writes.push_back({ t.address, t.bytes });
    return writes;
}

TEST_F(VideoInputs, Tp2SetsItsConnectorExpanderUp)
{
    Start(*FindModel(TAVEL_TYPE_TP2));
    const auto writes = AcknowledgedWrites(I2cLog());
    const std::vector<Write> expected { { 0x27, { 0x00, 0x41 } }, { 0x27, { 0x00, 0x81 } } };
    // The two writes must be adjacent and in this order; other acknowledged writes may come before
    // or after them.
    EXPECT_TRUE(std::search(writes.begin(), writes.end(), expected.begin(), expected.end()) != writes.end());
}

TEST_F(VideoInputs, Tp3iSetsItsExpandersUpThroughTheirShadows)
{
    // Each set-up write merges the table's pair into the shadow (all ones) under its
    // mask: 0x27 {0, 0x41} under 0x07F1, the extensions {4, 0} under 0x07F0, the
    // 16-input extension {4, 1} under 0xFF01; 0x28 takes its pair as it is.
    struct Case {
        std::vector<std::uint8_t> extensions;
        std::vector<Write> expected;
    };
    // The merged word goes out high byte first. For 0x27: 0xFFFF with the mask 0x07F1 cleared is
    // 0xF80E, and OR 0x0041 gives 0xF84F, sent as F8 4F. For 0x20 to 0x22: 0xFFFF with 0x07F0
    // cleared is 0xF80F, and OR 0x0400 gives 0xFC0F, sent as FC 0F.
    const Case cases[] = {
        { { 0x20, 0x21, 0x22 },
            { { 0x27, { 0xF8, 0x4F } }, { 0x20, { 0xFC, 0x0F } }, { 0x21, { 0xFC, 0x0F } },
                { 0x22, { 0xFC, 0x0F } }, { 0x28, { 0xFF, 0xFF } } } },
        { { 0x24 },
            { { 0x27, { 0xF8, 0x4F } }, { 0x24, { 0x00, 0xFF } }, { 0x24, { 0x00, 0xFF } },
                { 0x28, { 0xFF, 0xFF } } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extensions.size());
        simtavel::TavelBoard one(*FindModel(TAVEL_TYPE_TP3I), { .extensions = c.extensions });
        drivertesting::PlugTavel(*buses[0], one);
        board = &one;
        Load();
        auto writes = AcknowledgedWrites(I2cLog());
        ASSERT_GE(writes.size(), c.expected.size());
        // The set-up comes first; the connector count and the modules' probes follow.
        auto first
            = std::find_if(writes.begin(), writes.end(), [](const Write& w) { return w.address == 0x27; });
        ASSERT_NE(first, writes.end());
        // An exact comparison from the first write to 0x27 on: an extra, missing or reordered
        // write within the set-up fails it.
        EXPECT_EQ(
            std::vector<Write>(first, first + static_cast<std::ptrdiff_t>(c.expected.size())), c.expected);
        auto* input = static_cast<tp::CTp3iInput*>(Card("TP3ICard0")->VideoInput(0));
        EXPECT_EQ(input->SixteenConnectors(), c.extensions == std::vector<std::uint8_t> { 0x24 });
        // The module is unloaded while the board is still plugged, and the board is unplugged only
        // afterwards. Each case thus loads the module afresh against its own set of extensions.
        host.Unload(kModule);
        loaded = false;
        one.Unplug();
        // The board is local to this pass of the loop, so the fixture's pointer would dangle once
        // the pass ends.
        board = nullptr;
    }
}

TEST_F(VideoInputs, TheTp2FieldPulseIsTakenAndSynchronisesOutsideItsWindow)
{
    Start(*FindModel(TAVEL_TYPE_TP2));
    auto* input = static_cast<tp::CSyncedInput*>(Card("TP2Card0")->VideoInput(0));
    simchips::Bt878& chip = board->Decoder(0);
    // The board pulls pin 9 low for a field pulse, which raises GPINT.
    constexpr std::uint32_t kPulsePin = 1u << 9;
    // Pump lets the pending kernel work run while the pin is still held; the pin is then released
    // so that the next call pulls it again from its idle level.
    auto pulse = [&] {
        chip.RunLocked([&] { chip.PullPinLocked(kPulsePin, true, true); });
        kernel::Pump();
        chip.RunLocked([&] { chip.PullPinLocked(kPulsePin, false, false); });
    };
    pulse();
    const auto first = input->SyncTime();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(Register(0, bt878::BT878_REG_INT_STAT) & BT878_INT_GPINT, 0u) << "acknowledged";
    // Times are in nanoseconds: this pulse comes 1 ms after the first and is ignored. The third
    // comes 3 ms after the first and 2 ms after the ignored one, past 1.6 ms by either count.
    kernel::AdvanceBy(1'000'000);
    pulse();
    EXPECT_EQ(input->SyncTime(), first) << "within 1.6 ms of the last: kept";
    kernel::AdvanceBy(2'000'000);
    pulse();
    EXPECT_GT(input->SyncTime(), first);
}

TEST_F(VideoInputs, AStoppedDecoderLeavesNoInputBound)
{
    Plug(*FindModel(TAVEL_TYPE_OMBREL));
    Load();
    tp::CTavelBoard* card = Card("OmbrelCard0");
    ASSERT_NE(card, nullptr);
    std::vector<std::size_t> videos;
    // Indices without a function give null and are skipped. The device id keeps the video
    // functions and leaves out the chips' others, and the saved index is what Stop and Start take.
    for (std::size_t i = 0; i < host.DeviceCount(kModule) + 16; ++i)
        if (auto* function = host.Function(kModule, i);
            function != nullptr && function->DeviceId() == bt878::BT878_VIDEO_DEVICE_ID)
            videos.push_back(i);
    ASSERT_EQ(videos.size(), 4u);
    // Stopping one decoder of four must unbind the inputs of all four positions, not just its own;
    // starting it again must bind them all.
    ASSERT_EQ(host.Stop(kModule, videos[2]), STATUS_SUCCESS);
    for (unsigned p = 0; p < 4; ++p)
        EXPECT_EQ(card->VideoInput(p)->Device(), nullptr) << p;
    ASSERT_EQ(host.Start(kModule, videos[2]), STATUS_SUCCESS);
    for (unsigned p = 0; p < 4; ++p)
        EXPECT_NE(card->VideoInput(p)->Device(), nullptr) << p;
}

class CachedReads : public TavelTest {
protected:
    // Through the card base: the call is the module's, as the acquisition side makes it.
    std::uint32_t Lines(
        tp::CCardDeviceBase* card, std::uint32_t line, std::uint32_t bank, NTSTATUS* status = nullptr)
    {
        // Seeded with a value no test expects, so an answer of 0 must have been written by the
        // call.
        ULONG word = 0xDEAD;
        const NTSTATUS got = card->ReadIoLines(line, bank, &word);
        if (status != nullptr)
            *status = got;
        return word;
    }
    static constexpr std::int64_t kField = simchips::Bt878::kFieldTime;
};

TEST_F(CachedReads, AnswerFromTheCacheRefreshedEveryField)
{
    // A key below 0x100 reads one byte of the device; a larger one writes the register
    // byte, then reads two, the first in bits 7..0.
    struct Case {
        const ModelRow& row;
        std::uint32_t bank;
        std::uint32_t key;
        std::uint32_t value;
    };
    // The TP2 key is above 0x100: its bits 15..8 send register 0x10, and the two bytes read are
    // 0x10 ^ 0xA5 = 0xB5 and 0x11 ^ 0xA5 = 0xB4, giving 0xB4B5.
    const Case cases[] = {
        { *FindModel(TAVEL_TYPE_OMBREL), 3, 0x30, 0x5F }, // a 4-line module after its set-up
        { *FindModel(TAVEL_TYPE_TP2), 0, 0x1000 | TAVEL_I2C_REGISTER_DEVICE,
            (0x11 ^ 0xA5) << 8 | (0x10 ^ 0xA5) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.className);
        // Each case needs a fresh driver and board, so the fixture is torn down by hand before
        // Start. GoogleTest calls TearDown once more at the end, so it has to tolerate being
        // repeated.
        TavelTest::TearDown();
        boards.clear();
        Start(c.row);
        tp::CCardDeviceBase* card = BoardDevice(CardName(c.row));
        ASSERT_NE(card, nullptr);
        const std::uint32_t line = TP_I2C_CACHED_BITS | c.key;
        EXPECT_EQ(Register(c.bank, BT878_REG_INT_MASK) & BT878_INT_VSYNC, 0u);
        // The first request only registers the key; the device's value can be seen only after a
        // later field has read it.
        EXPECT_EQ(Lines(card, line, c.bank), 0u) << "a new key answers 0";
        EXPECT_NE(Register(c.bank, BT878_REG_INT_MASK) & BT878_INT_VSYNC, 0u) << "and turns VSYNC on";
        kernel::AdvanceBy(2 * kField);
        EXPECT_EQ(Lines(card, line, c.bank), c.value);
        EXPECT_GE(Card(CardName(c.row))->VideoInput(c.bank)->Vsyncs(), 1u);
    }
}

TEST_F(CachedReads, FollowTheDeviceFieldByField)
{
    Start(*FindModel(TAVEL_TYPE_OMBREL));
    tp::CCardDeviceBase* card = BoardDevice("OmbrelCard0");
    const std::uint32_t line = TP_I2C_CACHED_BITS | 0x30;
    Lines(card, line, 3);
    kernel::AdvanceBy(2 * kField);
    EXPECT_EQ(Lines(card, line, 3), 0x5Fu);
    board->WithExpander(3, 0x30, [](simchips::I2cPortExpander* e) { e->SetInputs(0, 0x0F); });
    EXPECT_EQ(Lines(card, line, 3), 0x5Fu) << "until the next field";
    // One field is enough here, as the key already has its entry and VSYNC is on.
    kernel::AdvanceBy(kField);
    EXPECT_EQ(Lines(card, line, 3), 0x0Fu);
}

TEST_F(CachedReads, TenKeysAtMostRegistersByOffsetAndBanksWithoutAnInputFail)
{
    Start(*FindModel(TAVEL_TYPE_TP2));
    tp::CCardDeviceBase* card = BoardDevice("TP2Card0");
    // The keys differ in their register byte, counting up from 0x10, so each takes an entry of its
    // own and together they fill the cache.
    for (std::uint32_t key = 0; key < tp::C878VideoDevice::kCachedReads; ++key)
        Lines(card, TP_I2C_CACHED_BITS | (0x1000 + (key << 8)) | TAVEL_I2C_REGISTER_DEVICE, 0);
    const std::uint32_t eleventh = TP_I2C_CACHED_BITS | 0x3000 | TAVEL_I2C_REGISTER_DEVICE;
    Lines(card, eleventh, 0);
    kernel::AdvanceBy(2 * kField);
    // The first key must still answer 0xB4B5, which shows that the eleventh did not push it out.
    EXPECT_EQ(Lines(card, TP_I2C_CACHED_BITS | 0x1000 | TAVEL_I2C_REGISTER_DEVICE, 0),
        (0x11u ^ 0xA5) << 8 | (0x10 ^ 0xA5));
    // With an entry it would hold 0x9495 by now, from registers 0x30 and 0x31, so 0 here is not
    // merely a first answer.
    EXPECT_EQ(Lines(card, eleventh, 0), 0u) << "no free entry: never read";

    // Without the cached bits the line is taken as a register offset. 0xFFC is the last dword
    // inside the window and 0x1000 the first offset beyond it.
    EXPECT_EQ(Lines(card, static_cast<std::uint32_t>(BT878_REG_GPIO_DMA_CTL), 0), 0x4000u)
        << "an offset reads the register";
    EXPECT_EQ(Lines(card, 0xFFC, 0), Register(0, 0xFFC));
    EXPECT_EQ(Lines(card, 0x1000, 0), 0u) << "outside the window: 0";
    // Starts as success so that the failure seen below can only come from the call; the word is
    // not checked for this bank.
    NTSTATUS status = STATUS_SUCCESS;
    Lines(card, TP_I2C_CACHED_BITS | 0x30, 1, &status);
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL) << "bank 1 of a one-decoder board";
}

} // namespace
} // namespace tavelpro::test
