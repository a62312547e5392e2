// The descriptor bitmap: single slots and runs first fit, runs across word boundaries,
// a full map, owner masks given back whole, and slot 0 never handed out.
#include <framework/DescriptorBitmap.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One operation on a map of 100 slots (four words, the last one partly past the end).
enum Op { kOne, kRun, kReleaseRun, kReleaseMask };
struct BitmapStep {
    Op op;
    ULONG count = 0; // the run's length, or the released run's first slot
    LONG expected = 0; // the slot handed out (-1: refused); unused by releases
    ULONG releaseCount = 0;
};
struct BitmapCase {
    const char* name;
    std::vector<BitmapStep> steps;
};

const BitmapCase kCases[] = {
    { "SingleSlotsStartAtOne", { { kOne, 0, 1 }, { kOne, 0, 2 }, { kOne, 0, 3 } } },
    { "ARunFitsTheFirstGapLongEnough",
        { { kRun, 4, 1 }, { kRun, 4, 5 }, { kReleaseRun, 2, 0, 2 }, { kRun, 3, 9 }, { kRun, 2, 2 },
            { kOne, 0, 12 } } },
    { "ARunCrossesAWordBoundary", { { kRun, 30, 1 }, { kRun, 5, 31 }, { kOne, 0, 36 } } },
    { "ARunSkipsFullWordsAndAGapTooShort",
        { { kRun, 63, 1 }, { kReleaseRun, 50, 0, 5 }, { kRun, 6, 64 }, { kRun, 5, 50 } } },
    { "ARunSpansThreeWords", { { kOne, 0, 1 }, { kRun, 70, 2 }, { kOne, 0, 72 } } },
    { "TheLastSlotIsHandedOutAndNothingPastIt", { { kRun, 98, 1 }, { kOne, 0, 99 }, { kOne, 0, -1 } } },
    { "AFullMapRefusesBoth", { { kRun, 99, 1 }, { kOne, 0, -1 }, { kRun, 1, -1 } } },
    { "ARunLongerThanTheMapOrEmptyIsRefused", { { kRun, 100, -1 }, { kRun, 0, -1 }, { kOne, 0, 1 } } },
    { "ARefusedRunTakesNothing", { { kRun, 90, 1 }, { kRun, 10, -1 }, { kRun, 9, 91 } } },
    { "ReleasingSlotZeroKeepsItTaken", { { kReleaseRun, 0, 0, 3 }, { kOne, 0, 1 } } },
    { "AReleasedMaskComesBackWhole",
        { { kOne, 0, 1 }, { kRun, 40, 2 }, { kOne, 0, 42 }, { kReleaseMask }, { kOne, 0, 1 }, { kRun, 41, 2 },
            { kOne, 0, 43 } } },
};

class Bitmap : public ::testing::TestWithParam<BitmapCase> { };

TEST_P(Bitmap, HandsOutWhatItShould)
{
    fw::DescriptorBitmapOf<100> storage;
    const fw::DescriptorBitmap map = storage.Map();
    // Every take goes into the owner mask; a mask release gives all of them back.
    ULONG owner[fw::BitmapWords(100)] = {};
    int step = 0;
    for (const BitmapStep& s : GetParam().steps) {
        const std::string where = "step " + std::to_string(step++);
        switch (s.op) {
        case kOne:
            EXPECT_EQ(fw::BitmapTakeOne(map, owner), s.expected) << where;
            break;
        case kRun:
            EXPECT_EQ(fw::BitmapTakeRun(map, s.count, owner), s.expected) << where;
            break;
        case kReleaseRun:
            fw::BitmapReleaseRun(map, s.count, s.releaseCount);
            for (ULONG slot = s.count; slot < s.count + s.releaseCount; ++slot)
                owner[slot / 32] &= ~(1u << (slot % 32));
            break;
        case kReleaseMask:
            fw::BitmapReleaseMask(map, owner);
            for (ULONG word : owner)
                EXPECT_EQ(word, 0u) << where << ": the mask is cleared";
            break;
        }
        // The map holds exactly slot 0 and the owner's slots.
        for (ULONG w = 0; w < fw::BitmapWords(100); ++w)
            EXPECT_EQ(storage.words[w], owner[w] | (w == 0 ? 1u : 0u)) << where << ", word " << w;
    }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, Bitmap, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<BitmapCase>& info) { return std::string(info.param.name); });

TEST(BitmapOverCallersWords, ResetTakesSlotZeroOnly)
{
    ULONG words[2] = { 0xFFFFFFFF, 0xFFFFFFFF };
    const fw::DescriptorBitmap map { words, 40 };
    fw::BitmapReset(map);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(fw::BitmapTakeRun(map, 39), 1);
    EXPECT_EQ(fw::BitmapTakeOne(map), -1) << "bits past slot 39 are not slots";
}

} // namespace

namespace {

// The hand-out from the top over a board's 0x80000 descriptor slots (slot 0 its park).
constexpr ULONG kSlots = 0x80000;

struct TopMap {
    std::vector<ULONG> words = std::vector<ULONG>(fw::BitmapWords(kSlots), 0);
    TopMap() { fw::BitmapReset(Map()); }
    fw::DescriptorBitmap Map() { return { words.data(), kSlots }; }
};

TEST(BitmapFromTop, SinglesAndWholeWordRuns)
{
    const struct {
        const char* what;
        std::vector<std::pair<ULONG, LONG>> takes; // {count (1: a single), first slot}
    } cases[] = {
        { "a single on a fresh map is the highest slot", { { 1, 0x7FFFF }, { 1, 0x7FFFE } } },
        { "32 take one whole word", { { 32, 0x7FFE0 }, { 32, 0x7FFC0 }, { 1, 0x7FFBF } } },
        { "33 take two whole words, the second's bits 1-31 left free",
            { { 33, 0x7FFC0 }, { 1, 0x7FFFF }, { 31, 0x7FFA0 } } },
        { "a word with one slot taken is no part of a run", { { 1, 0x7FFFF }, { 32, 0x7FFC0 } } },
        { "nothing, or everything, is refused", { { 0, -1 }, { kSlots, -1 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TopMap top;
        for (const auto& [count, first] : c.takes)
            EXPECT_EQ(count == 1 ? fw::BitmapTakeOneFromTop(top.Map())
                                 : fw::BitmapTakeWordsFromTop(top.Map(), count),
                first)
                << count;
    }
}

TEST(BitmapFromTop, SlotZeroIsNeverHandedOut)
{
    TopMap top;
    EXPECT_EQ(fw::BitmapTakeWordsFromTop(top.Map(), kSlots - 31), -1) << "word 0 is never whole";
    EXPECT_EQ(fw::BitmapTakeWordsFromTop(top.Map(), kSlots - 64), 64);
    LONG last = 0;
    for (LONG slot; (slot = fw::BitmapTakeOneFromTop(top.Map())) != -1;)
        last = slot;
    EXPECT_EQ(last, 1);
    for (ULONG word : top.words)
        EXPECT_EQ(word, 0xFFFFFFFFu);
}

// Random takes and mask releases by several owners: the owners never share a slot, and
// the map holds exactly slot 0 and what the owners hold.
TEST(BitmapFromTop, OwnersStayDisjoint)
{
    TopMap top;
    constexpr int kOwners = 4;
    std::vector<std::vector<ULONG>> owners(kOwners, std::vector<ULONG>(fw::BitmapWords(kSlots), 0));
    std::uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int step = 0; step < 2000; ++step) {
        std::vector<ULONG>& owner = owners[next() % kOwners];
        const std::uint32_t pick = next();
        if (pick % 16 == 0)
            fw::BitmapReleaseMask(top.Map(), owner.data());
        else if (pick % 2 == 0)
            fw::BitmapTakeOneFromTop(top.Map(), owner.data());
        else
            fw::BitmapTakeWordsFromTop(top.Map(), 1 + (pick >> 8) % 2000, owner.data());
        if (step % 100 != 0)
            continue;
        for (ULONG w = 0; w < fw::BitmapWords(kSlots); ++w) {
            ULONG all = 0;
            for (const std::vector<ULONG>& o : owners) {
                ASSERT_EQ(all & o[w], 0u) << "step " << step << ", word " << w;
                all |= o[w];
            }
            ASSERT_EQ(top.words[w], all | (w == 0 ? 1u : 0u)) << "step " << step << ", word " << w;
        }
    }
}

} // namespace
