// Menu layouts and the commands' enable and check rules, without a display.
#include <gtest/gtest.h>

#include <wx/defs.h>

#include "shell/CommandIds.h"
#include "shell/MenuModel.h"

namespace {

using Kind = MenuItemSpec::Kind;

// The items as "label" or "-" for a separator, submenus as "label>".
std::vector<std::string> Labels(const std::vector<MenuItemSpec>& items)
{
    std::vector<std::string> labels;
    // Kind is folded into the text, so one vector comparison checks wording, order, separators and
    // submenus together.
    for (const MenuItemSpec& item : items)
        labels.push_back(
            item.kind == Kind::Separator ? "-" : item.label + (item.kind == Kind::Submenu ? ">" : ""));
    return labels;
}

std::vector<std::string> Titles(const std::vector<MenuSpec>& menus)
{
    std::vector<std::string> titles;
    for (const MenuSpec& menu : menus)
        titles.push_back(menu.title);
    return titles;
}

// Runs the same checks on both menu bars: the main frame's, which has no View menu, and a source
// window's. The full label lists are compared, so an item that is added, moved or reworded must be
// changed here too.
TEST(MenuBar, MainFrameHasNoViewMenuAndAShortSourceMenu)
{
    using Labels_ = std::vector<std::string>;
    const struct {
        bool mainOnly;
        Labels_ titles;
        Labels_ source;
    } cases[] = {
        { true, { "&Source", "&Tools", "&Help" }, { "&New...\tCtrl+N", "&Recent...", "-", "E&xit" } },
        { false, { "&Source", "&View", "&Tools", "&Help" },
            { "&New...\tCtrl+N", "&Recent...", "-", "Set Active", "Set Idle", "Generate Trigger", "-",
                "All Active", "All Idle", "-", "Save Image As>", "-", "E&xit" } },
    };
    for (const auto& c : cases) {
        std::vector<MenuSpec> menus = MenuBarSpec(c.mainOnly);
        EXPECT_EQ(Titles(menus), c.titles) << c.mainOnly;
        EXPECT_EQ(Labels(menus[0].items), c.source) << c.mainOnly;
        // Exit must stay the last entry of the first menu in both layouts.
        EXPECT_EQ(menus[0].items.back().id, wxID_EXIT);
        const MenuSpec& help = menus.back();
        // Index 1 of the Help menu is fixed here for both layouts; an entry put in before it
        // breaks these two checks.
        EXPECT_EQ(help.items[1].id, Cmd::AutoNavigation);
        EXPECT_TRUE(help.items[1].checked) << "auto navigation starts checked";
    }
    // In this layout index 1 is View and index 2 is Tools, as the titles above establish.
    std::vector<MenuSpec> child = MenuBarSpec(false);
    EXPECT_EQ(Labels(child[1].items),
        (Labels_ { "Properties Dialog", "Properties Sidebar", "-", "Display Type>", "-", "Enable zoom",
            "Actual Size" }));
    // The help text is compared exactly, including its trailing space.
    EXPECT_EQ(child[2].items[1].help, "Show the Input/Output control dialog ");
}

// The rows show that the separator before the plane entries depends on red, plane 4. Planes 3 and
// 5 alone give Green and Blue with no separator ahead of them, while the full set has one after
// Luminance. The separator and "All..." at the end are there in each row.
TEST(MenuBar, SaveImageMenuSeparatesTheColourPlanesOnlyWhenRedIsThere)
{
    using Labels_ = std::vector<std::string>;
    const struct {
        std::vector<int> planes;
        Labels_ labels;
    } cases[] = {
        { { 1, 2, 4, 3, 5 },
            { "Color...", "Luminance...", "-", "Red Plane...", "Green Plane...", "Blue Plane...", "-",
                "All..." } },
        { { 2 }, { "Luminance...", "-", "All..." } },
        { { 1, 2 }, { "Color...", "Luminance...", "-", "All..." } },
        { { 3, 5 }, { "Green Plane...", "Blue Plane...", "-", "All..." } },
    };
    for (const auto& c : cases) {
        std::vector<MenuItemSpec> items = SaveImageMenuSpec(c.planes);
        EXPECT_EQ(Labels(items), c.labels) << c.labels.front();
        EXPECT_EQ(items.back().id, Cmd::SaveAllPlanes);
    }
    std::vector<MenuItemSpec> all = SaveImageMenuSpec({ 1, 2, 4, 3, 5 });
    // Index 3 is the Red entry, after Color, Luminance and the separator. Its id is 6051 plus
    // plane number 4, so ids follow the plane and not the position in the menu.
    EXPECT_EQ(all[3].id, 6051 + 4);
}

// Types 1, 3 and 5 give three entries, then a separator and the two splits. The second entry, for
// type 3, must carry id 6034.
TEST(MenuBar, DisplayTypeMenuListsTypesThenTheSplits)
{
    std::vector<MenuItemSpec> items = DisplayTypeMenuSpec({ 1, 3, 5 });
    EXPECT_EQ(Labels(items),
        (std::vector<std::string> { "Color", "Color and Luminance", "Luminance and individual planes", "-",
            "Split Vertically", "Split Horizontally" }));
    EXPECT_EQ(items[1].id, 6034);
    // The split entries must be checkable as well, not plain commands.
    for (const MenuItemSpec& item : items)
        EXPECT_TRUE(item.kind == Kind::Check || item.kind == Kind::Separator);
}

// The window flags and a zoom text are set on purpose while no document exists. The rules must let
// the missing document win over them, so the commands come out both disabled and unchecked and the
// zoom text comes out empty.
TEST(CommandRules, WithoutADocumentSourceAndViewCommandsAreOffAndUnchecked)
{
    CommandContext none;
    none.propertiesShown = true; // a dialog left open does not check the item without a document
    none.sidebarShown = true;
    none.zoomToolOn = true;
    none.zoomText = "2:1";
    const int disabled[]
        = { 6002, 6003, 6004, 6005, 6006, 6007, 6009, 6010, 6011, 6014, 6015, 6016, 6017, 6021 };
    for (int id : disabled) {
        CommandState state = State(id, none);
        EXPECT_FALSE(state.enabled) << id;
        EXPECT_FALSE(state.checked) << id;
    }
    EXPECT_EQ(State(Cmd::ZoomText, none).text, "");
    // These commands need no document. The cast gives the braced list a single element type, which
    // the range loop needs to deduce it.
    for (int id : { 6000, 6018, 6019, 6020, 6022, 6025, 6026, static_cast<int>(wxID_EXIT) })
        EXPECT_TRUE(State(id, none).enabled) << id;
    EXPECT_FALSE(State(Cmd::SourceRecent, none).enabled) << "no remembered source";
}

// Goes through all eight combinations of document, source and active state. Bits 3 is a document
// with an idle source, so exactly one command is on; bits 5 is a document marked active without a
// source, so both are off. Which of the two is on is not checked here.
TEST(CommandRules, SetActiveAndSetIdleAreNeverBothOn)
{
    for (int bits = 0; bits < 8; ++bits) {
        CommandContext c;
        c.hasDocument = bits & 1;
        c.hasSource = bits & 2;
        c.sourceActive = bits & 4;
        bool active = State(Cmd::SetActive, c).enabled;
        bool idle = State(Cmd::SetIdle, c).enabled;
        EXPECT_FALSE(active && idle) << bits;
        EXPECT_EQ(active || idle, c.hasDocument && c.hasSource) << bits;
    }
}

// Each row starts from a context with a document, source, view and several display types, then
// changes one field. Checking the state before and after ties the result to that field, and shows
// that the command was not already in the expected state.
TEST(CommandRules, EachRuleFollowsItsOwnCondition)
{
    // Trigger, save, recent sources and zoom exponent are left at their defaults, which is why the
    // rows for those commands start out disabled.
    CommandContext open;
    open.hasDocument = true;
    open.hasSource = true;
    open.hasView = true;
    open.severalDisplayTypes = true;
    open.zoomText = "1:1";

    struct Case {
        const char* what;
        int id;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(CommandContext&);
        bool enabledBefore, enabledAfter;
    };
    const Case cases[] = {
        { "trigger", Cmd::GenerateTrigger, [](CommandContext& c) { c.canTrigger = true; }, false, true },
        { "save", Cmd::SaveImageAs, [](CommandContext& c) { c.canSaveImage = true; }, false, true },
        { "display type while active", Cmd::DisplayTypeMenu, [](CommandContext& c) { c.sourceActive = true; },
            true, false },
        { "display type with one type", Cmd::DisplayTypeMenu,
            [](CommandContext& c) { c.severalDisplayTypes = false; }, true, false },
        { "actual size when zoomed", Cmd::ActualSize, [](CommandContext& c) { c.zoomExponent = 1; }, false,
            true },
        { "actual size when shrunk", Cmd::ActualSize, [](CommandContext& c) { c.zoomExponent = -2; }, false,
            true },
        { "recent", Cmd::SourceRecent, [](CommandContext& c) { c.hasRecentSources = true; }, false, true },
        { "all active without source", Cmd::AllActive, [](CommandContext& c) { c.hasSource = false; }, true,
            false },
        { "tile without source", Cmd::Tile, [](CommandContext& c) { c.hasSource = false; }, true, false },
        { "zoom spin without view", Cmd::ZoomSpin, [](CommandContext& c) { c.hasView = false; }, true,
            false },
    };
    for (const Case& c : cases) {
        // A fresh copy for each row keeps one row's change from reaching the next.
        CommandContext context = open;
        EXPECT_EQ(State(c.id, context).enabled, c.enabledBefore) << c.what;
        c.change(context);
        EXPECT_EQ(State(c.id, context).enabled, c.enabledAfter) << c.what;
    }
    EXPECT_EQ(State(Cmd::ZoomText, open).text, "1:1");
}

// Pairs each command with the context member that must drive its check mark. The context has a
// document and a view, since without a document the marks for the windows and the zoom tool are
// suppressed.
TEST(CommandRules, ChecksFollowTheWindowsAndTheHelpFlag)
{
    CommandContext c;
    c.hasDocument = true;
    c.hasView = true;
    const struct {
        int id;
        // A pointer to member lets the loop set a different flag for each row with the same code.
        bool CommandContext::*flag;
    } cases[] = {
        { Cmd::PropertiesDialog, &CommandContext::propertiesShown },
        { Cmd::PropertiesSidebar, &CommandContext::sidebarShown },
        { Cmd::Zoom, &CommandContext::zoomToolOn },
        { Cmd::BoardInformation, &CommandContext::boardInformationShown },
        { Cmd::InputOutputControl, &CommandContext::inputOutputShown },
        { Cmd::AutoNavigation, &CommandContext::autoNavigation },
    };
    for (const auto& k : cases) {
        // Both values are tried, so a mark that is stuck on or off fails.
        for (bool on : { false, true }) {
            CommandContext context = c;
            context.*k.flag = on;
            EXPECT_EQ(State(k.id, context).checked, on) << k.id;
        }
    }
}

} // namespace
