// Topic lookup, viewer file names and docking of the help viewer.
#include <gtest/gtest.h>

#include "widgets/HelpRules.h"

namespace {

// These tests cover three independent steps of opening help: finding a keyword for a "::"
// separated path, deriving the viewer's file name, and placing the viewer beside the main frame.
// The inputs are plain strings and rectangles, so no window is opened.
TEST(HelpRules, KeywordLookupCutsTrailingPartsUntilARowIsFound)
{
    auto topics = DefaultHelpTopics();
    struct {
        const char* path;
        const char* keyword;
    } found[] = {
        { "Trunnel::Topology::DUO::Extra", "Cameras supported in Base configuration (Ferrox series)" },
        { "Trunnel::Topology::MONO", "Cameras supported in Medium configuration (Ferrox series)" },
        { "Cadrel::Topology::Any::More", "Quarn Cadrel topologies" },
        { "Rundel::Topology", "Quarn Rundel 2 topologies" },
    };
    // "Trunnel::Topology::DUO::Extra" has no row, so "::Extra" is cut and the DUO row answers.
    for (const auto& c : found)
        EXPECT_EQ(FindHelpKeyword(topics, c.path), c.keyword) << c.path;
    // Cutting only shortens a path, so a prefix of existing rows, such as "Trunnel::Topology",
    // finds nothing unless it has a row of its own.
    for (const char* path : { "Trunnel::Topology", "Trunnel", "", "::", "Other::Topology::DUO" })
        EXPECT_EQ(FindHelpKeyword(topics, path), std::nullopt) << path;
}

TEST(HelpRules, ViewerFileAndHelpFilePaths)
{
    EXPECT_EQ(ViewerFileOf("/opt/doc/Corvane_Boards_Documentation.chm"),
        "/opt/doc/Corvane_Boards_Documentation.chm");
    EXPECT_EQ(ViewerFileOf("/opt/doc/help.hlp"), "/opt/doc/help.chm");
    // The dot in the directory "v1.2" must not count as the start of an extension.
    EXPECT_EQ(ViewerFileOf("/opt/v1.2/help"), "/opt/v1.2/help.chm");
    EXPECT_EQ(ViewerFileOf("help"), "help.chm");
    EXPECT_EQ(HelpFileIn("/opt/My Docs"), "/opt/My Docs/Corvane_Boards_Documentation.chm");
    EXPECT_EQ(HelpFileIn("/opt/doc/"), "/opt/doc/Corvane_Boards_Documentation.chm");
}

TEST(HelpRules, ViewerDocksAtTheRightEdgeOfTheWorkArea)
{
    HelpDock dock = DockHelpViewer(wxRect(0, 0, 1280, 1024), 0);
    EXPECT_EQ(dock.viewer, wxRect(600, 0, 680, 1024));
    // The viewer is 680 wide, so it starts at 1280 - 680 = 600. The frame gets 1280 - 426 = 854
    // and therefore reaches 254 px under the viewer.
    EXPECT_EQ(dock.mainFrameWidth, 854);
    dock = DockHelpViewer(wxRect(100, 30, 1920, 1050), 120);
    // The work area's own offset counts: its right edge is 100 + 1920 = 2020, and 2020 - 680 =
    // 1340.
    EXPECT_EQ(dock.viewer, wxRect(1340, 30, 680, 1050));
    EXPECT_EQ(dock.mainFrameWidth, 100 + 1920 - 120 - 426);
}

} // namespace
