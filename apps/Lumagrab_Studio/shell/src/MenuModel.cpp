// The menu bar's layout and the rules that enable and check the studio's commands.
#include "shell/MenuModel.h"

#include <wx/defs.h>

#include "model/ColorFormats.h"
#include "shell/CommandIds.h"

namespace {

using Kind = MenuItemSpec::Kind;

MenuItemSpec Item(int id, const std::string& label, const std::string& help, Kind kind = Kind::Normal)
{
    MenuItemSpec item;
    item.kind = kind;
    item.id = id;
    item.label = label;
    item.help = help;
    return item;
}

MenuItemSpec Separator()
{
    MenuItemSpec item;
    item.kind = Kind::Separator;
    return item;
}

// The submenu entry has an id of its own, so State can enable or disable the whole submenu through
// that one id.
MenuItemSpec Submenu(
    int id, const std::string& label, const std::string& help, std::vector<MenuItemSpec> items)
{
    MenuItemSpec item = Item(id, label, help, Kind::Submenu);
    item.submenu = std::move(items);
    return item;
}

// Copies the plane list into plain ints, the element type SaveImageMenuSpec takes.
std::vector<int> AllPlanes()
{
    std::vector<int> planes;
    for (int32_t plane : DisplayPlane::GetAll())
        planes.push_back(plane);
    return planes;
}

std::vector<int> AllTypes()
{
    std::vector<int> types;
    for (int32_t type : DisplayType::GetAll())
        types.push_back(type);
    return types;
}

} // namespace

// Yields one check item per type in the order given, then a separator and the two split commands,
// which are present even for an empty list. The ids come from Cmd::DisplayType, so a type keeps
// its id whatever its position in the list.
std::vector<MenuItemSpec> DisplayTypeMenuSpec(const std::vector<int>& types)
{
    std::vector<MenuItemSpec> items;
    for (int type : types)
        items.push_back(Item(Cmd::DisplayType(type), DisplayType::GetName(type), "", Kind::Check));
    items.push_back(Separator());
    items.push_back(
        Item(Cmd::SplitVertically, "Split Vertically", "Split display area vertically", Kind::Check));
    items.push_back(
        Item(Cmd::SplitHorizontally, "Split Horizontally", "Split display area horizontally", Kind::Check));
    return items;
}

// Lists the planes in the order given and ends with a separator and the "All..." command. For a
// list of Red and Green the result is separator, Red, Green, separator, All.
std::vector<MenuItemSpec> SaveImageMenuSpec(const std::vector<int>& planes)
{
    std::vector<MenuItemSpec> items;
    for (int plane : planes) {
        // Red opens the group of colour planes, so the separator depends on Red being in the list
        // and on its place there.
        if (plane == DisplayPlane::Red)
            items.push_back(Separator());
        items.push_back(Item(Cmd::SavePlane(plane), DisplayPlane::GetName(plane) + "...", ""));
    }
    items.push_back(Separator());
    items.push_back(Item(Cmd::SaveAllPlanes, "All...", ""));
    return items;
}

// Builds the bar from left to right, and the order of the push_back calls is the order on screen.
// With mainOnly the menus are Source, Tools and Help at positions 0 to 2; otherwise View comes in
// at position 1 and Help moves to 3, so code that finds a menu by position must allow for both
// layouts.
std::vector<MenuSpec> MenuBarSpec(bool mainOnly)
{
    std::vector<MenuSpec> menus;

    MenuSpec source { "&Source", {} };
    source.items.push_back(Item(Cmd::SourceNew, "&New...\tCtrl+N", "Create a new source"));
    source.items.push_back(Item(Cmd::SourceRecent, "&Recent...", "Recent sources"));
    source.items.push_back(Separator());
    // This block closes with its own separator. Without the block, the separator above it is the
    // one that divides Recent from Exit, so neither layout shows two in a row.
    if (!mainOnly) {
        source.items.push_back(Item(Cmd::SetActive, "Set Active", "Set source active"));
        source.items.push_back(Item(Cmd::SetIdle, "Set Idle", "Set source idle"));
        source.items.push_back(Item(Cmd::GenerateTrigger, "Generate Trigger", "Generate a software trigger"));
        source.items.push_back(Separator());
        source.items.push_back(Item(Cmd::AllActive, "All Active", "Set all sources active"));
        source.items.push_back(Item(Cmd::AllIdle, "All Idle", "Set all sources idle"));
        source.items.push_back(Separator());
        // State has a rule for the SaveImageAs id but none for the ids of the single planes, so
        // the availability of saving is decided on this parent entry.
        source.items.push_back(Submenu(
            Cmd::SaveImageAs, "Save Image As", "Save current image to file", SaveImageMenuSpec(AllPlanes())));
        source.items.push_back(Separator());
    }
    source.items.push_back(Item(wxID_EXIT, "E&xit", "Quit Lumagrab Studio"));
    menus.push_back(source);

    if (!mainOnly) {
        MenuSpec view { "&View", {} };
        view.items.push_back(
            Item(Cmd::PropertiesDialog, "Properties Dialog", "Show properties dialog", Kind::Check));
        view.items.push_back(
            Item(Cmd::PropertiesSidebar, "Properties Sidebar", "Show properties sidebar", Kind::Check));
        view.items.push_back(Separator());
        // As with Save Image As, the enable rule hangs on the parent id; the type and split items
        // inside have no case in State.
        view.items.push_back(Submenu(
            Cmd::DisplayTypeMenu, "Display Type", "Choose display type", DisplayTypeMenuSpec(AllTypes())));
        view.items.push_back(Separator());
        view.items.push_back(Item(Cmd::Zoom, "Enable zoom", "Enable zoom tool", Kind::Check));
        view.items.push_back(Item(Cmd::ActualSize, "Actual Size", "Restore to actual size"));
        menus.push_back(view);
    }

    MenuSpec tools { "&Tools", {} };
    tools.items.push_back(
        Item(Cmd::BoardInformation, "Board Information", "Show the board information dialog", Kind::Check));
    tools.items.push_back(Item(Cmd::InputOutputControl, "Input/Output Control",
        "Show the Input/Output control dialog ", Kind::Check));
    tools.items.push_back(Separator());
    tools.items.push_back(
        Item(Cmd::UpdateCamFiles, "Update CamFiles...", "Show the CamFiles Update dialog "));
    menus.push_back(tools);

    MenuSpec help { "&Help", {} };
    help.items.push_back(Item(Cmd::HelpContents, "Contents", "Display documentation contents"));
    MenuItemSpec navigation
        = Item(Cmd::AutoNavigation, "Auto Navigation", "Set/Unset auto navigation", Kind::Check);
    // Sets the tick the item is created with. Later updates take it from State, which reports
    // c.autoNavigation, so the two should agree at startup.
    navigation.checked = true;
    help.items.push_back(navigation);
    help.items.push_back(Separator());
    help.items.push_back(Item(Cmd::About, "&About Lumagrab Studio", "Display the Lumagrab Studio about box"));
    menus.push_back(help);
    return menus;
}

// Computes a command's state from the context alone and changes nothing else. Each case overwrites
// just the fields it has a rule for; a command without a case, such as SourceNew or About, keeps
// the initial values of CommandState.
CommandState State(int id, const CommandContext& c)
{
    CommandState state;
    // Both flags are needed: a document whose source is missing counts as having no source.
    const bool source = c.hasDocument && c.hasSource;
    switch (id) {
    case Cmd::SourceRecent:
        state.enabled = c.hasRecentSources;
        break;
    case Cmd::SetActive:
        // Set Active and Set Idle exclude each other: with a source exactly one of them is
        // enabled, without one neither is.
        state.enabled = source && !c.sourceActive;
        break;
    case Cmd::SetIdle:
        state.enabled = source && c.sourceActive;
        break;
    case Cmd::GenerateTrigger:
        state.enabled = source && c.canTrigger;
        break;
    case Cmd::SaveImageAs:
        state.enabled = c.hasDocument && c.canSaveImage;
        break;
    case Cmd::AllActive:
    case Cmd::AllIdle:
    case Cmd::Tile:
        // The commands for all sources look only at whether the current document has a source, not
        // at whether it is active, so All Active and All Idle can both be enabled at once.
        state.enabled = source;
        break;
    case Cmd::PropertiesDialog:
        state.enabled = c.hasDocument;
        // The tick is tied to the document too, so a flag left set after the last document closes
        // does not show as a ticked, disabled item.
        state.checked = c.hasDocument && c.propertiesShown;
        break;
    case Cmd::PropertiesSidebar:
        state.enabled = c.hasDocument;
        state.checked = c.hasDocument && c.sidebarShown;
        break;
    case Cmd::DisplayTypeMenu:
        // The display type can change only while the source is idle and there is more than one
        // type to choose from.
        state.enabled = c.hasDocument && !c.sourceActive && c.severalDisplayTypes;
        break;
    case Cmd::Zoom:
        state.enabled = c.hasView;
        state.checked = c.hasView && c.zoomToolOn;
        break;
    case Cmd::ActualSize:
        // Exponent 0 means there is nothing to restore; any other value, such as 2 or -1, enables
        // the command.
        state.enabled = c.hasView && c.zoomExponent != 0;
        break;
    case Cmd::ZoomText:
        state.enabled = c.hasView;
        // The text is cleared without a view, so the zoom of a closed view does not linger.
        state.text = c.hasView ? c.zoomText : "";
        break;
    case Cmd::ZoomSpin:
        state.enabled = c.hasView;
        break;
    case Cmd::BoardInformation:
        // Only the tick is set here and in the next two cases; whether these commands are enabled
        // stays at the initial value, with or without a document.
        state.checked = c.boardInformationShown;
        break;
    case Cmd::InputOutputControl:
        state.checked = c.inputOutputShown;
        break;
    case Cmd::AutoNavigation:
        state.checked = c.autoNavigation;
        break;
    default:
        break;
    }
    return state;
}
