// The studio's menus as plain data, built into toolkit menus by the frames, and the
// enable and check rules of every command.
#pragma once

#include <string>
#include <vector>

struct MenuItemSpec {
    enum class Kind { Normal, Check, Separator, Submenu };
    Kind kind = Kind::Normal;
    int id = 0;
    std::string label;
    std::string help;
    bool checked = false;
    std::vector<MenuItemSpec> submenu;
};

struct MenuSpec {
    std::string title;
    std::vector<MenuItemSpec> items;
};

// The menu bar: main-only for the main frame (no source shown), else a child window's.
std::vector<MenuSpec> MenuBarSpec(bool mainOnly);
// The display-type submenu over types (in list order), then the two split items.
std::vector<MenuItemSpec> DisplayTypeMenuSpec(const std::vector<int>& types);
// The save-image submenu over planes (in list order): a separator before the red plane,
// then a separator and "All...".
std::vector<MenuItemSpec> SaveImageMenuSpec(const std::vector<int>& planes);

// What the update-UI rules look at, gathered by the main frame from the current
// document, view and tool windows.
struct CommandContext {
    bool hasDocument = false;
    bool hasSource = false;
    bool sourceActive = false;
    bool canTrigger = false;
    bool canSaveImage = false;
    bool severalDisplayTypes = false;
    bool propertiesShown = false;
    bool sidebarShown = false;
    bool hasView = false;
    bool zoomToolOn = false;
    int zoomExponent = 0;
    std::string zoomText;
    bool hasRecentSources = false;
    bool boardInformationShown = false;
    bool inputOutputShown = false;
    bool autoNavigation = true;
};

struct CommandState {
    bool enabled = true;
    bool checked = false;
    std::string text; // the zoom text control's only
};

// The state of command id in that context; commands without a rule stay enabled.
CommandState State(int id, const CommandContext& context);
