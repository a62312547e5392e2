// Turns the menu specs into toolkit menus.
#include "shell/MenuBar.h"

#include <wx/intl.h>

// Builds wxWidgets menus from the menu specs: Build walks the list from MenuBarSpec and hands the
// items to BuildMenu, which calls itself for submenus. The display type and save image builders go
// through BuildMenu too, so a menu made alone matches the one in the bar. Labels and titles are
// translated here, help strings are passed on as they are.
wxIMPLEMENT_DYNAMIC_CLASS(MenuBar, wxMenuBar);

wxMenu* MenuBar::BuildMenu(const std::vector<MenuItemSpec>& items)
{
    auto* menu = new wxMenu;
    for (const MenuItemSpec& item : items) {
        switch (item.kind) {
        case MenuItemSpec::Kind::Separator:
            menu->AppendSeparator();
            break;
        case MenuItemSpec::Kind::Submenu:
            menu->Append(item.id, wxGetTranslation(item.label), BuildMenu(item.submenu), item.help);
            break;
        case MenuItemSpec::Kind::Check:
            menu->AppendCheckItem(item.id, wxGetTranslation(item.label), item.help);
            // wxMenu looks the item up by id, so the tick can only be set after the append.
            if (item.checked)
                menu->Check(item.id, true);
            break;
        case MenuItemSpec::Kind::Normal:
            menu->Append(item.id, wxGetTranslation(item.label), item.help);
            break;
        }
    }
    return menu;
}

MenuBar* MenuBar::Build(bool mainOnly)
{
    auto* bar = new MenuBar;
    for (const MenuSpec& menu : MenuBarSpec(mainOnly))
        bar->Append(BuildMenu(menu.items), wxGetTranslation(menu.title));
    return bar;
}

wxMenu* MenuBar::BuildDisplayTypeMenu(const std::vector<int>& types)
{
    return BuildMenu(DisplayTypeMenuSpec(types));
}

wxMenu* MenuBar::BuildSaveImageMenu(const std::vector<int>& planes)
{
    return BuildMenu(SaveImageMenuSpec(planes));
}
