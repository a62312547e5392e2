// The source setup wizard's decisions, without a display.
#include "panels/WizardRules.h"
#include "model/BoardCatalog.h"
#include "model/CameraFileCatalog.h"

#include <gtest/gtest.h>

namespace {

// Checks the wizard's rules with plain values, without a window or a board. Tables cover page
// links, help topics, the activation pause and the folder offer; small hand-made lists cover
// grouping and row texts. The kinds here are written as the numbers 1 to 3, so this test also
// fixes the values behind BoardFamily: 1 must get the topics of Quarn, 2 those of Ferrox and 3
// that of CompositeVideo.
TEST(WizardRules, EachKindLinksItsPagesAndSaysWhetherItIsComposite)
{
    using L = SourceKindLinks;
    const struct {
        int32_t kind;
        L::Page typeNext, boardPrevious;
        bool composite;
        const char* kindTopic;
        const char* boardTopic;
    } cases[] = {
        { 1, L::CameraSelection, L::CameraConfiguration, false, "36982.htm", "27307.htm" },
        { 2, L::CameraSelection, L::CameraConfiguration, false, "35932.htm", "27308.htm" },
        { 3, L::StdCameraSelection, L::StdCameraSelection, true, "", "27306.htm" },
    };
    for (const auto& c : cases) {
        const SourceKindLinks links = LinksForKind(c.kind);
        EXPECT_EQ(links.typeNext, c.typeNext) << c.kind;
        EXPECT_EQ(links.boardPrevious, c.boardPrevious) << c.kind;
        EXPECT_EQ(links.composite, c.composite) << c.kind;
        EXPECT_EQ(SourceKindTopic(c.kind), c.kindTopic) << c.kind;
        EXPECT_EQ(CameraPageTopic(c.kind), c.kindTopic) << c.kind;
        EXPECT_EQ(BoardPageTopic(c.kind), c.boardTopic) << c.kind;
    }
}

// Sets just the two names; grouping reads the manufacturer alone, and the camera name tells the
// entries apart for the reader.
CameraModel Model(const std::string& manufacturer, const std::string& camera)
{
    CameraModel model;
    model.SetManufacturer(manufacturer);
    model.SetCamera(camera);
    return model;
}

// Three spellings of one name stand next to each other, as GroupByManufacturer compares
// neighbours. The expected numbers are list positions, so the second group starts at 3, not at 0.
TEST(WizardRules, ManufacturersGroupWhateverTheirLetterCase)
{
    CameraModelList list;
    list.Append(Model("Corvane", "Small"));
    list.Append(Model("CORVANE", "Speed"));
    list.Append(Model("corvane", "Tint"));
    list.Append(Model("Orlen", "Line"));
    list.Append(Model("Orlen", "Area"));
    const std::vector<ManufacturerGroup> groups = GroupByManufacturer(list);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].manufacturer, "Corvane") << "the first spelling names the node";
    EXPECT_EQ(groups[0].models, (std::vector<int32_t> { 0, 1, 2 }));
    EXPECT_EQ(groups[1].manufacturer, "Orlen");
    EXPECT_EQ(groups[1].models, (std::vector<int32_t> { 3, 4 }));
    EXPECT_TRUE(GroupByManufacturer(CameraModelList()).empty());
}

TEST(WizardRules, AnActivationAdvancesOnlyAfterMoreThanHalfASecond)
{
    // Nanoseconds in a millisecond, the unit ActivationAdvances takes. The rows at 500 ms and one
    // nanosecond later pin down the strict comparison, and those starting at 1000 ms show that the
    // difference counts, not the clock reading.
    constexpr int64_t ms = 1000000;
    const struct {
        int64_t started, now;
        bool advances;
    } cases[] = {
        { 0, 0, false },
        { 0, 500 * ms, false },
        { 0, 500 * ms + 1, true },
        { 1000 * ms, 1400 * ms, false },
        { 1000 * ms, 2000 * ms, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ActivationAdvances(c.started, c.now), c.advances) << c.started << " " << c.now;
}

// Fixes the column order as well as the formats: the position is in hexadecimal with its prefix,
// while index and serial number are signed decimals, so -2 keeps its sign.
TEST(WizardRules, ABoardRowShowsItsSixColumns)
{
    BoardInfo board;
    board.boardName = "Left";
    board.SetBoardType("Ferrox 2G Full");
    board.driverIndex = 3;
    board.pciPosition = 0x1a;
    board.boardIdentifier = "FX_1234";
    board.serialNumber = -2;
    EXPECT_EQ(BoardRowTexts(board),
        (std::vector<std::string> { "Left", "Ferrox 2G Full", "3", "0x1a", "FX_1234", "-2" }));
}

TEST(WizardRules, FoldersColourFormatsAndHelpKeywords)
{
    EXPECT_TRUE(SameFolder("/opt/Cameras", "/OPT/cameras"));
    EXPECT_FALSE(SameFolder("/opt/cameras", "/opt/cameras2"));
    // Differing letter case counts as the same folder, so no offer is made. The last row has no
    // default to offer, although the shown folder differs from it.
    const struct {
        const char *shown, *defaultFolder;
        bool offered;
    } folders[] = {
        { "/opt/cameras", "/opt/cameras", false },
        { "/opt/Cameras", "/opt/cameras", false },
        { "", "/opt/cameras", true },
        { "/home/me", "/opt/cameras", true },
        { "/home/me", "", false },
    };
    for (const auto& f : folders)
        EXPECT_EQ(DefaultFolderOffered(f.shown, f.defaultFolder), f.offered)
            << f.shown << " " << f.defaultFolder;

    // "RGB24" wins from any position. In the next check "rgb24" does not match, so the answer 0 is
    // the fallback to the first entry.
    EXPECT_EQ(InitialColorFormat({ "Y8", "RGB24", "RGB32" }), 1);
    EXPECT_EQ(InitialColorFormat({ "Y8", "rgb24" }), 0) << "the name as the table writes it";
    EXPECT_EQ(InitialColorFormat({}), -1);

    EXPECT_EQ(BoardParameterKeyword("Quarn Q3 Quad", "Connector"), "Quarn Q3 Quad::Connector");
    // Passes one function's result to the other, since the topology name itself may already
    // contain a separator.
    EXPECT_EQ(BoardParameterKeyword("Ferrox 2G Full", TopologyHelpName(true, "MIXED")),
        "Ferrox 2G Full::Topology::MIXED");
    EXPECT_EQ(TopologyHelpName(false, "MIXED"), "Topology");
}

} // namespace
