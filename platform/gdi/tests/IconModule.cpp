// A module with a resource table, as the tests of LoadImageA need one: icon 7, a
// malformed icon 8 and a string 9; built with NO_ICONS, the string alone.
#include <win32/Resources.h>

#include "IconPicture.h"

namespace {

struct Picture {
    uint32_t pixels[gdi::testing::kIconSize * gdi::testing::kIconSize];
    constexpr Picture()
        : pixels()
    {
        for (int y = 0; y < gdi::testing::kIconSize; ++y)
            for (int x = 0; x < gdi::testing::kIconSize; ++x)
                pixels[y * gdi::testing::kIconSize + x] = gdi::testing::IconPixel(x, y);
    }
};

constexpr Picture kPicture;
constexpr win32::IconImage kIcon { gdi::testing::kIconSize, gdi::testing::kIconSize, kPicture.pixels };
constexpr char kText[] = "nine";

const win32::ModuleResource kResources[] = {
#ifndef NO_ICONS
    { "ICON", 7, &kIcon, sizeof kIcon },
    { "icon", 8, &kIcon, sizeof kIcon - 1 },
#endif
    { "STRING", 9, kText, sizeof kText - 1 },
    { nullptr, 0, nullptr, 0 },
};

} // namespace

extern "C" __attribute__((visibility("default"))) const win32::ModuleResource* LumagrabModuleResources()
{
    return kResources;
}
