// Category lists, levels, private names, elements and the driver's order.
#include "VirtualBoards.h"

#include "model/ParameterEnumerator.h"

#include "driverapi/Board.h"
#include "driverapi/Channel.h"
#include "shell_services/AppFlags.h"
#include "tools/TextUtilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Corvane::Lumagrab::BoardCollection;
using Corvane::Lumagrab::Channel;

// Checks which parameters the enumerator lists for a channel or a board, and in what order. The
// fixture owns a channel on the first board and lends it to one reference, while a second
// reference borrows the board itself. Tests pass a reference to the enumerator and compare the
// returned records with fixed names or with what the driver enumerates. The switch for private
// parameters is a global, so it is set before a list is built and put back after the test.
class EnumeratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModelTests::UseBoards(nullptr);
        channel = std::make_unique<Channel>(*BoardCollection::GetInstance().GetBoard(0), "A");
        ref.Reset(channel.get(), false);
        board.Reset(BoardCollection::GetInstance().GetBoard(0), false);
    }
    void TearDown() override
    {
        gShowPrivateParameters = false;
        // The reference holds a bare pointer to the channel, so it lets go before the channel is
        // destroyed.
        ref.Release();
        channel.reset();
        LuTestReset();
    }

    std::unique_ptr<Channel> channel;
    LumagrabObjectRef ref;
    LumagrabObjectRef board;
};

// Matches driver names, which keep their prefix. The names of the categories themselves must
// contain no underscore at all.
bool IsPanelName(const std::string& name)
{
    return name.starts_with("LUT_") || name.starts_with("SHC_") || name.starts_with("WBO_");
}

// Level decides first, then the name without regard to case, so "zeta" of level 1 comes before
// "Alpha" of level 2. Comparing neighbours is enough to prove the whole order, and equal names may
// follow each other.
void ExpectDisplayOrder(const std::vector<Parameter>& items)
{
    // Starting at 1 makes an empty list and a single record pass without a comparison.
    for (std::size_t i = 1; i < items.size(); ++i) {
        const Parameter& a = items[i - 1];
        const Parameter& b = items[i];
        EXPECT_TRUE(a.GetLevel() < b.GetLevel()
            || (a.GetLevel() == b.GetLevel() && CompareNoCase(a.GetName(), b.GetName()) <= 0))
            << a.GetName() << " before " << b.GetName();
    }
}

// Three independent inputs: expert brings in level 3, showPrivate brings in level 4, and
// privateSwitch is the global that lets the prefixed panel names through.
struct Mode {
    const char* what;
    bool expert;
    bool showPrivate;
    bool privateSwitch;
};

TEST_F(EnumeratorTest, CategoriesFollowTheModeAndThePrivateSwitch)
{
    const Mode modes[] = {
        { "normal", false, false, false },
        { "normal, switch on", false, false, true },
        { "expert", true, false, false },
        { "expert and private", true, true, false },
        { "expert and private, switch on", true, true, true },
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.what);
        gShowPrivateParameters = mode.privateSwitch;
        std::vector<ParameterList> categories
            = ParameterEnumerator().BuildCategories(&ref, mode.expert, mode.showPrivate);
        // Fatal, because back() is called on this vector further down and needs at least one
        // element.
        ASSERT_FALSE(categories.empty());
        std::set<int32_t> levels;
        bool panelNames = false;
        for (const ParameterList& category : categories) {
            SCOPED_TRACE(category.name);
            EXPECT_FALSE(category.items.empty());
            EXPECT_EQ(category.name.find('_'), std::string::npos);
            ExpectDisplayOrder(category.items);
            for (const Parameter& record : category.items) {
                levels.insert(record.GetLevel());
                panelNames = panelNames || IsPanelName(record.GetDriverName());
                // A list with id 0 is exempt. In the others, the records must carry the id of the
                // list they stand in.
                if (category.categoryId != 0) {
                    EXPECT_EQ(record.GetCategory(), category.categoryId) << record.GetName();
                }
            }
        }
        EXPECT_EQ(panelNames, mode.privateSwitch);
        // A set holds a level at most once, so count is 0 or 1 and the comparison gives a plain
        // yes or no.
        EXPECT_EQ(levels.count(3) == 1, mode.expert);
        EXPECT_EQ(levels.count(4) == 1, mode.showPrivate);
        EXPECT_TRUE(std::all_of(levels.begin(), levels.end(), [](int32_t l) { return l >= 1 && l <= 4; }));
        const bool unclassifiedLast = categories.back().name == "Unclassified parameters";
        // The only parameter in no listed category is a white-balance one.
        EXPECT_EQ(unclassifiedLast, mode.showPrivate && mode.privateSwitch);
        EXPECT_NE(std::find_if(categories.begin(), categories.end(),
                      [](const ParameterList& c) { return c.name == "Image Format"; }),
            categories.end());
    }
}

TEST_F(EnumeratorTest, IndexedBlocksAreListedElementByElement)
{
    // Declared outside the block so that the lists outlive the tally, which has to cover the
    // enumeration and nothing else.
    std::vector<ParameterList> categories;
    {
        // The table knows how many elements a listed parameter has: none is asked past
        // its last.
        ModelTests::CallTally tally;
        categories = ParameterEnumerator().BuildCategories(&ref, false, false);
        EXPECT_EQ(tally.refused, 0u);
    }
    auto lut = std::find_if(categories.begin(), categories.end(),
        [](const ParameterList& c) { return c.name == "Lookup Table"; });
    ASSERT_NE(lut, categories.end());
    std::vector<std::string> contrast;
    for (const Parameter& record : lut->items) {
        if (record.GetName().starts_with("Contrast:")) {
            contrast.push_back(record.GetName());
            // The last character of the name is the element number: "Contrast:2" gives 2 and so
            // the id LU_PARAM_LUT_CONTRAST + 2. This works while the numbers have one digit.
            EXPECT_EQ(
                record.id, LU_PARAM_LUT_CONTRAST + static_cast<uint32_t>(record.GetName().back() - '0'));
            EXPECT_EQ(record.info.identifier, record.id);
            EXPECT_EQ(record.GetAvailability(), 1);
        }
    }
    EXPECT_EQ(
        contrast, (std::vector<std::string> { "Contrast:0", "Contrast:1", "Contrast:2", "Contrast:3" }));
}

TEST_F(EnumeratorTest, TheBoardCategoryLeavesOutExcludedIdsAndAUniformTopology)
{
    auto names = [&](const std::vector<uint32_t>& excluded) {
        std::vector<std::string> result;
        for (const Parameter& record :
            ParameterEnumerator().EnumerateCategory(&board, 16, excluded, false, false))
            result.push_back(record.GetName());
        return result;
    };
    std::vector<std::string> all = names({});
    EXPECT_NE(std::find(all.begin(), all.end(), "BoardName"), all.end());
    EXPECT_EQ(std::find(all.begin(), all.end(), "BoardTopology"), all.end());
    std::vector<std::string> some
        = names({ LU_PARAM_BOARD_NAME, LU_PARAM_BOARD_NEW_NAME, LU_PARAM_BOARD_TYPE });
    // Whatever is missing from the shorter list must be one of the three excluded names, so an
    // exclusion cannot take other parameters with it.
    for (const std::string& name : all) {
        if (std::find(some.begin(), some.end(), name) == some.end()) {
            EXPECT_TRUE(name == "BoardName" || name == "BoardNewName" || name == "BoardType") << name;
        }
    }
    EXPECT_EQ(std::find(some.begin(), some.end(), "BoardName"), some.end());
    EXPECT_EQ(std::find(some.begin(), some.end(), "BoardType"), some.end());

    // Once the topology is no longer uniform, the parameter has something to tell and is listed.
    board.SetParamString(LU_PARAM_BOARD_TOPOLOGY, "MIXED");
    std::vector<std::string> mixed = names({});
    EXPECT_NE(std::find(mixed.begin(), mixed.end(), "BoardTopology"), mixed.end());
    // Category 0 yields nothing, even with expert and private parameters asked for.
    EXPECT_TRUE(ParameterEnumerator().EnumerateCategory(&board, 0, {}, true, true).empty());
}

TEST_F(EnumeratorTest, EnumerateAllKeepsTheDriversOrderOfSummaryParameters)
{
    struct Seen {
        std::vector<uint32_t> ids;
    } seen;
    gShowPrivateParameters = true;
    // Builds the expected list straight from the driver: summary parameters that have a type, in
    // the order they arrive. Comparing whole vectors then catches a missing, an extra and a
    // misplaced id alike.
    ref.EnumerateParameters(
        [](int32_t, const ParamInfo* info, void* context) {
            if ((info->flags & LU_FLAG_SUMMARY) != 0 && info->type != LU_TYPE_NONE)
                static_cast<Seen*>(context)->ids.push_back(static_cast<uint32_t>(info->identifier));
        },
        &seen);
    std::vector<uint32_t> listed;
    for (const Parameter& record : ParameterEnumerator().EnumerateAll(&ref))
        listed.push_back(record.id);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed, seen.ids);
}

TEST_F(EnumeratorTest, InsertPutsARecordBeforeAnEqualNameOfItsLevel)
{
    // The level is handed over as the block's flags, and the id tells records apart whose names
    // differ in case alone.
    auto block = [](const char* name, uintptr_t level, uintptr_t id) {
        ParamInfo info {};
        info.name = name;
        info.type = LU_TYPE_INT;
        info.flags = level;
        info.identifier = id;
        return info;
    };
    ParameterList list;
    for (const ParamInfo& info : { block("beta", 2, 1), block("Alpha", 2, 2), block("zeta", 1, 3),
             block("BETA", 2, 4), block("gamma", 3, 5), block("alpha", 1, 6) })
        list.Insert(Parameter(&ref, info, true, ""));
    std::vector<uintptr_t> order;
    for (const Parameter& record : list.items)
        order.push_back(record.id);
    // Id 4, "BETA", arrives after id 1, "beta", and goes in front of it. Id 6 arrives last and
    // still comes first, since its level is 1 and "alpha" sorts before "zeta".
    EXPECT_EQ(order, (std::vector<uintptr_t> { 6, 3, 2, 4, 1, 5 }));
}

TEST_F(EnumeratorTest, AnEmptyReferenceFailsTheEnumeration)
{
    LumagrabObjectRef empty;
    // A missing object has to reach the caller as an exception, not as an empty list that would
    // look like an object without parameters.
    EXPECT_THROW(ParameterEnumerator().BuildCategories(&empty, false, false), Corvane::Exception);
    EXPECT_THROW(ParameterEnumerator().EnumerateAll(&empty), Corvane::Exception);
}

} // namespace
