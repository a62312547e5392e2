// The bitmap and cursor registries: names, sizes, case-blind lookups and fallbacks.
#include <gtest/gtest.h>

#include <wx/settings.h>

#include "shell/CursorRegistry.h"
#include "shell_services/BitmapRegistry.h"
#include "widgets_testing/Toolkit.h"

namespace {

struct Picture {
    const char* name;
    int width;
    int height;
};

// The order counts as well as the content: names are compared index by index, and the table's
// length is the expected count in two tests. A picture added to the registry needs its row at the
// same position here.
const Picture g_table[] = {
    { "about", 16, 16 },
    { "adjust", 16, 16 },
    { "analysis", 16, 16 },
    { "boardinfo", 16, 16 },
    { "boardio", 16, 16 },
    { "camera", 16, 16 },
    { "camera32x32", 32, 32 },
    { "cameraerror", 32, 32 },
    { "camerafolder", 16, 16 },
    { "cameramosaic", 32, 32 },
    { "cameramosaicerror", 32, 32 },
    { "closecross", 11, 10 },
    { "delete", 24, 24 },
    { "disk", 16, 16 },
    { "displaytype", 16, 16 },
    { "download", 24, 24 },
    { "expert", 16, 16 },
    { "flash", 16, 16 },
    { "help", 16, 16 },
    { "home", 24, 24 },
    { "locked", 16, 16 },
    { "lookuptable", 32, 32 },
    { "magnifycursor", 16, 16 },
    { "newanalysis", 16, 16 },
    { "newcamera", 16, 16 },
    { "open", 16, 16 },
    { "open24", 24, 24 },
    { "package", 16, 16 },
    { "private", 16, 16 },
    { "properties", 16, 16 },
    { "rawinput", 16, 16 },
    { "replace", 16, 16 },
    { "roi", 16, 16 },
    { "run", 16, 16 },
    { "runall", 16, 16 },
    { "runanalysis", 16, 16 },
    { "runanalysisonce", 16, 16 },
    { "select", 16, 16 },
    { "shadingcorrection", 32, 32 },
    { "sidebar_right", 16, 16 },
    { "stats", 16, 16 },
    { "stop", 16, 16 },
    { "stopall", 16, 16 },
    { "stopanalysis", 16, 16 },
    { "table", 16, 16 },
    { "tool", 16, 16 },
    { "unlocked", 16, 16 },
    { "unzoom", 16, 16 },
    { "videofile", 16, 16 },
    { "warning", 48, 48 },
    { "whitebalance", 32, 32 },
    { "windowtile", 16, 16 },
    { "zoom", 16, 16 },
};

TEST(BitmapRegistry, HoldsTheTablesPicturesInOrderAtTheirSizes)
{
    std::vector<std::string> names = BitmapRegistry::GetInstance().Names();
    // Fatal on a mismatch, because the loop runs to the registry's count and would read past the
    // table's end if the registry held more.
    ASSERT_EQ(names.size(), std::size(g_table));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Picture& picture = g_table[i];
        EXPECT_EQ(names[i], picture.name);
        const wxBitmap& bitmap = BitmapRegistry::GetBitmap(picture.name);
        // Fatal too, since an invalid bitmap has no size to ask for.
        ASSERT_TRUE(bitmap.IsOk()) << picture.name;
        EXPECT_EQ(bitmap.GetWidth(), picture.width) << picture.name;
        EXPECT_EQ(bitmap.GetHeight(), picture.height) << picture.name;
    }
}

TEST(BitmapRegistry, IgnoresLetterCaseAndAnswersNullForUnknownNames)
{
    const wxBitmap& lower = BitmapRegistry::GetBitmap("closecross");
    const wxBitmap& upper = BitmapRegistry::GetBitmap("CLOSECROSS");
    ASSERT_TRUE(upper.IsOk());
    // Addresses are compared rather than sizes, as a second copy of the picture would have the
    // same size.
    EXPECT_EQ(&upper, &lower) << "the same entry answers both spellings";
    EXPECT_TRUE(lower.GetMask() != nullptr) << "the cross is drawn over its caption";

    // An unknown name yields an invalid bitmap. Names are not trimmed, so the trailing space makes
    // "closecross " unknown, and "Splashscreen" is found through GetResource only.
    for (const char* unknown : { "", "nosuchpicture", "closecross ", "Splashscreen" })
        EXPECT_FALSE(BitmapRegistry::GetBitmap(unknown).IsOk()) << unknown;
}

// "HELP" matches "help" when case is ignored, yet the lookup still returns the earlier entry, at
// its old address. The duplicate is kept all the same, so the count grows by one.
TEST(BitmapRegistry, AppendedNamesDoNotShadowEarlierOnes)
{
    BitmapRegistry& registry = BitmapRegistry::GetInstance();
    const wxBitmap* help = &BitmapRegistry::GetBitmap("help");
    registry.Add("HELP", wxBitmap(3, 3));
    EXPECT_EQ(&BitmapRegistry::GetBitmap("help"), help);
    EXPECT_EQ(registry.Names().size(), std::size(g_table) + 1);
    // Also drops the added entry, which would otherwise upset the count in other tests of the same
    // process. The help pointer must not be used from here on.
    BitmapRegistry::DestroyInstance();
    EXPECT_EQ(BitmapRegistry::GetInstance().Names().size(), std::size(g_table))
        << "made afresh after its deletion";
}

// GetBitmap, GetResource and GetIcon search separate sets: "help" is a bitmap but neither a
// resource nor an icon, while "ApplicationIcon" is both of the latter.
TEST(BitmapRegistry, KeepsTheShellsLargerPicturesApart)
{
    const struct {
        const char* name;
        int width;
        int height;
    } resources[] = { { "AboutBox", 220, 266 }, { "Splashscreen", 0, 0 }, { "MainframeLogo", 0, 0 },
        { "ChildframeLogo", 0, 0 }, { "ApplicationIcon", 0, 0 }, { "SourceWizardLeft", 158, 387 },
        { "SourceWizardTop", 398, 107 } };
    for (const auto& resource : resources) {
        const wxBitmap& bitmap = BitmapRegistry::GetResource(resource.name);
        ASSERT_TRUE(bitmap.IsOk()) << resource.name;
        // A width of 0 in the table leaves the size open: such a picture only has to load.
        if (resource.width != 0) {
            EXPECT_EQ(bitmap.GetWidth(), resource.width) << resource.name;
            EXPECT_EQ(bitmap.GetHeight(), resource.height) << resource.name;
        }
    }
    EXPECT_TRUE(BitmapRegistry::GetIcon("ApplicationIcon").IsOk());
    EXPECT_FALSE(BitmapRegistry::GetIcon("help").IsOk());
    EXPECT_FALSE(BitmapRegistry::GetResource("help").IsOk());
}

// Unlike bitmap names, cursor names are case-sensitive: "standard" is unknown and gets the
// fallback, which is the very entry stored as "Standard".
TEST(CursorRegistry, HasItsEightCursorsAndFallsBackToStandard)
{
    const char* names[]
        = { "Inside", "SizeNE-SW", "SizeNW-SE", "Magnify", "SizeNS", "SizeWE", "Busy", "Standard" };
    for (const char* name : names)
        EXPECT_TRUE(CursorRegistry::GetCursor(name).IsOk()) << name;

    const wxCursor* standard = &CursorRegistry::GetCursor("Standard");
    for (const char* unknown : { "", "standard", "Nowhere" })
        EXPECT_EQ(&CursorRegistry::GetCursor(unknown), standard) << unknown;
    // Leaves the standard pointer dangling, so it is not used below. The next GetCursor builds a
    // new registry.
    CursorRegistry::DestroyInstance();
    EXPECT_TRUE(CursorRegistry::GetCursor("Magnify").IsOk()) << "made afresh after its deletion";
    CursorRegistry::DestroyInstance();
}

// A metric of 0 or less, such as the -1 wxWidgets reports for an unsupported one, gives 32.
// Positive values pass through unchanged, even 1, with no minimum or rounding.
TEST(CursorRegistry, MagnifierSizeFollowsTheSystemMetricOr32)
{
    const struct {
        int metric;
        int size;
    } cases[] = { { -1, 32 }, { 0, 32 }, { 1, 1 }, { 24, 24 }, { 48, 48 } };
    for (const auto& c : cases)
        EXPECT_EQ(CursorRegistry::CursorSize(c.metric), c.size) << c.metric;
}

} // namespace
