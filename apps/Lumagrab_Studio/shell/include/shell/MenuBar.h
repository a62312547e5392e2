// The studio's toolkit menu bar, built from the menu specs.
#pragma once

#include <vector>

#include <wx/menu.h>

#include "shell/MenuModel.h"

class MenuBar : public wxMenuBar {
public:
    MenuBar() = default;

    // A new menu bar: main-only for the main frame, else a source window's.
    static MenuBar* Build(bool mainOnly);
    static wxMenu* BuildDisplayTypeMenu(const std::vector<int>& types);
    static wxMenu* BuildSaveImageMenu(const std::vector<int>& planes);
    // A toolkit menu holding items.
    static wxMenu* BuildMenu(const std::vector<MenuItemSpec>& items);

private:
    wxDECLARE_DYNAMIC_CLASS(MenuBar);
};
