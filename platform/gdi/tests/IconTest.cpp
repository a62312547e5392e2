// Icons: loading from a module's resource table, as the platform loads and refuses
// them, and drawing them into a memory DC, read back pixel by pixel.
#include <gtest/gtest.h>

#include <win32/Errors.h>
#include <win32/Library.h>
#include <win32/Resources.h>

#include "IconPicture.h"
#include "gdi/TestMemoryDC.h"

using gdi::testing::IconPixel;
using gdi::testing::kIconSize;
using gdi::testing::MemoryDC;

namespace {

// The test modules, loaded for one test.
class IconModules : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, but TearDown still runs, which is why it checks
    // each handle before freeing it.
    void SetUp() override
    {
        icons_ = LoadLibraryA(ICON_MODULE);
        noIcons_ = LoadLibraryA(NO_ICON_MODULE);
        ASSERT_NE(nullptr, icons_);
        ASSERT_NE(nullptr, noIcons_);
    }
    void TearDown() override
    {
        if (icons_)
            FreeLibrary(icons_);
        if (noIcons_)
            FreeLibrary(noIcons_);
    }
    // Asks for a square icon from the module that has them. With the default LR_SHARED the module
    // keeps the icon; with flags 0 the caller must call DestroyIcon.
    HICON Load(UINT id, UINT flags = LR_SHARED, int size = kIconSize)
    {
        return static_cast<HICON>(LoadImageA(icons_, MAKEINTRESOURCEA(id), IMAGE_ICON, size, size, flags));
    }

    // Null when not loaded or already freed. A test that frees a module itself must clear the
    // handle, or TearDown would free it a second time.
    HMODULE icons_ = nullptr;
    HMODULE noIcons_ = nullptr;
};

// What an icon pixel leaves on a background pixel.
COLORREF Expected(int x, int y, COLORREF background)
{
    // The picture is 0xAARRGGBB with colours not multiplied by alpha. MemoryDC::Rgb brings the
    // background into the same channel order, so one shift serves both.
    const uint32_t pixel = IconPixel(x, y);
    const uint32_t alpha = pixel >> 24;
    const uint32_t under = MemoryDC::Rgb(background);
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t s = pixel >> shift & 0xFFu;
        const uint32_t d = under >> shift & 0xFFu;
        // Adding 127 rounds to the nearest level. The half-transparent red over a background red
        // of 10 gives (255 * 128 + 10 * 127 + 127) / 255 = 133. Alpha 0 yields the background
        // exactly and alpha 255 the icon.
        out |= ((s * alpha + d * (255 - alpha) + 127) / 255) << shift;
    }
    return RGB(out >> 16 & 0xFF, out >> 8 & 0xFF, out & 0xFF);
}

// Every pixel of dc: the icon's where it lands at (left, top), the background elsewhere.
void ExpectIconAt(const MemoryDC& dc, int left, int top, COLORREF background)
{
    int wrong = 0;
    for (int y = 0; y < dc.height; ++y)
        for (int x = 0; x < dc.width; ++x) {
            // left and top may be negative or beyond the DC; x - left still stays within 0 to 31
            // whenever the pixel is inside.
            const bool inside = x >= left && x < left + kIconSize && y >= top && y < top + kIconSize;
            const COLORREF want = inside ? Expected(x - left, y - top, background) : background;
            // Only the first five mismatches are printed, but the count goes on, so the final
            // check reports how many there were.
            if (dc.At(x, y) != want && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << dc.At(x, y) << " not "
                              << want;
        }
    EXPECT_EQ(0, wrong);
}

} // namespace

TEST_F(IconModules, ASharedLoadAnswersOneIconForOnePicture)
{
    // The same handle must come back for each way of asking for the 32-pixel picture, so the
    // comparisons below are of handles, not of pixels.
    const HICON icon = Load(7);
    ASSERT_NE(nullptr, icon);
    EXPECT_EQ(icon, Load(7));
    EXPECT_EQ(icon, Load(7, LR_SHARED, 0)) << "0 is the picture's own size";
    EXPECT_EQ(icon, Load(7, LR_SHARED | LR_DEFAULTSIZE, 0)) << "the system's size is 32";
    // Cleared first, so the code read afterwards can only come from the refused DestroyIcon.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(DestroyIcon(icon)) << "a shared icon is the module's";
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_CURSOR_HANDLE), GetLastError());
    MemoryDC dc(kIconSize, kIconSize);
    ASSERT_NE(nullptr, dc.hdc);
    EXPECT_TRUE(DrawIcon(dc.hdc, 0, 0, icon)) << "and stays";
}

TEST_F(IconModules, AnUnsharedIconIsTheCallersAndOutlivesItsModule)
{
    // Without LR_SHARED each load makes an icon of its own, so both handles have to be destroyed
    // separately.
    const HICON first = Load(7, 0);
    const HICON second = Load(7, 0);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    EXPECT_NE(first, Load(7)) << "a shared load is another icon";
    FreeLibrary(icons_);
    // Keeps TearDown from freeing the module again.
    icons_ = nullptr;
    MemoryDC dc(40, 40, RGB(0, 0, 255));
    ASSERT_NE(nullptr, dc.hdc);
    EXPECT_TRUE(DrawIcon(dc.hdc, 4, 4, first)) << "the picture was copied at load";
    ExpectIconAt(dc, 4, 4, RGB(0, 0, 255));
    EXPECT_TRUE(DestroyIcon(first));
    SetLastError(ERROR_SUCCESS);
    // The handle is dead after the first DestroyIcon: a second one fails, and so does drawing with
    // it.
    EXPECT_FALSE(DestroyIcon(first));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_CURSOR_HANDLE), GetLastError());
    EXPECT_FALSE(DrawIcon(dc.hdc, 0, 0, first));
    EXPECT_TRUE(DestroyIcon(second));
}

TEST_F(IconModules, LoadsAreRefusedAsThePlatformRefusesThem)
{
    const HMODULE program = GetModuleHandleA(nullptr); // no resource table
    // A real string pointer, in contrast to the small integers MAKEINTRESOURCEA wraps, so the
    // lookup goes by name.
    char named[] = "SEVEN";
    // The error tells how far a lookup got: no table at all, a table without icons, or icons but
    // not this id. Id 8 is found, although its type is spelled in lower case, and is refused
    // because its data is one byte short of an IconImage.
    const struct {
        const char* what;
        HINSTANCE instance;
        LPCSTR name;
        UINT type;
        int size;
        UINT flags;
        DWORD error;
    } cases[] = {
        { "an unknown image type", icons_, MAKEINTRESOURCEA(7), 3, 32, LR_SHARED, ERROR_INVALID_PARAMETER },
        { "a negative size", icons_, MAKEINTRESOURCEA(7), IMAGE_ICON, -1, LR_SHARED,
            ERROR_INVALID_PARAMETER },
        { "an unknown id", icons_, MAKEINTRESOURCEA(99), IMAGE_ICON, 32, LR_SHARED,
            ERROR_RESOURCE_NAME_NOT_FOUND },
        { "the id of a string", icons_, MAKEINTRESOURCEA(9), IMAGE_ICON, 32, LR_SHARED,
            ERROR_RESOURCE_NAME_NOT_FOUND },
        { "a name that is no number", icons_, named, IMAGE_ICON, 32, LR_SHARED,
            ERROR_RESOURCE_NAME_NOT_FOUND },
        { "a malformed picture", icons_, MAKEINTRESOURCEA(8), IMAGE_ICON, 32, LR_SHARED, ERROR_INVALID_DATA },
        { "a module without icons", noIcons_, MAKEINTRESOURCEA(7), IMAGE_ICON, 32, LR_SHARED,
            ERROR_RESOURCE_TYPE_NOT_FOUND },
        { "a module without resources", program, MAKEINTRESOURCEA(7), IMAGE_ICON, 32, LR_SHARED,
            ERROR_RESOURCE_DATA_NOT_FOUND },
        { "a null instance and an id of no system icon", nullptr, MAKEINTRESOURCEA(7), IMAGE_ICON, 32,
            LR_SHARED, ERROR_RESOURCE_NAME_NOT_FOUND },
        // What the layer does not offer fails loudly.
        { "a system icon", nullptr, MAKEINTRESOURCEA(OIC_SAMPLE), IMAGE_ICON, 32, LR_SHARED,
            ERROR_NOT_SUPPORTED },
        { "a bitmap", icons_, MAKEINTRESOURCEA(7), IMAGE_BITMAP, 32, LR_SHARED, ERROR_NOT_SUPPORTED },
        { "a cursor", icons_, MAKEINTRESOURCEA(7), IMAGE_CURSOR, 32, LR_SHARED, ERROR_NOT_SUPPORTED },
        { "another size", icons_, MAKEINTRESOURCEA(7), IMAGE_ICON, 16, LR_SHARED, ERROR_NOT_SUPPORTED },
        { "a file", icons_, MAKEINTRESOURCEA(7), IMAGE_ICON, 32, LR_LOADFROMFILE, ERROR_NOT_SUPPORTED },
        { "a monochrome load", icons_, MAKEINTRESOURCEA(7), IMAGE_ICON, 32, LR_MONOCHROME,
            ERROR_NOT_SUPPORTED },
    };
    for (const auto& c : cases) {
        // Reset for each case, since neighbouring cases expect the same code and a leftover one
        // would pass for a new one.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(nullptr, LoadImageA(c.instance, c.name, c.type, c.size, c.size, c.flags)) << c.what;
        EXPECT_EQ(c.error, GetLastError()) << c.what;
    }
}

TEST_F(IconModules, DrawIconCoversOpaqueBlendsHalfAndLeavesTransparentPixels)
{
    const HICON icon = Load(7);
    ASSERT_NE(nullptr, icon);
    // Three different channel values, so swapped red and blue would show in the blended and
    // transparent bands.
    const COLORREF background = RGB(10, 200, 30);
    MemoryDC dc(48, 40, background);
    ASSERT_NE(nullptr, dc.hdc);
    EXPECT_TRUE(DrawIcon(dc.hdc, 5, 3, icon));
    ExpectIconAt(dc, 5, 3, background);

    // The viewport origin moves it as any drawing.
    dc.Fill(background);
    EXPECT_TRUE(SetViewportOrgEx(dc.hdc, 7, 2, nullptr));
    EXPECT_TRUE(DrawIcon(dc.hdc, 1, 1, icon));
    // Origin (7, 2) plus the logical position (1, 1) puts the icon at device (8, 3).
    ExpectIconAt(dc, 8, 3, background);
}

TEST_F(IconModules, DrawIconClipsToTheDCOnEverySide)
{
    const HICON icon = Load(7);
    ASSERT_NE(nullptr, icon);
    const COLORREF background = RGB(255, 255, 255);
    // At (-20, -20) only icon columns and rows 20 to 31 are visible, in destination 0 to 11. At
    // (20, 20), 16 columns and 10 rows remain. (100, 100) misses the DC altogether, and DrawIcon
    // still succeeds.
    for (const POINT at : { POINT { -20, -20 }, POINT { 20, 20 }, POINT { -20, 25 }, POINT { 100, 100 } }) {
        MemoryDC dc(36, 30, background);
        ASSERT_NE(nullptr, dc.hdc);
        EXPECT_TRUE(DrawIcon(dc.hdc, at.x, at.y, icon));
        ExpectIconAt(dc, at.x, at.y, background);
    }
}

TEST_F(IconModules, DrawIconRefusesBadIconsAndDCs)
{
    const HICON icon = Load(7);
    ASSERT_NE(nullptr, icon);
    MemoryDC dc(kIconSize, kIconSize);
    ASSERT_NE(nullptr, dc.hdc);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(DrawIcon(dc.hdc, 0, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_CURSOR_HANDLE), GetLastError());
    // Handles of the wrong kind are turned down rather than misread, in both directions: a DC
    // passed as an icon here, and an icon passed as a DC below.
    EXPECT_FALSE(DrawIcon(dc.hdc, 0, 0, reinterpret_cast<HICON>(dc.hdc))) << "a DC is no icon";
    EXPECT_FALSE(DrawIcon(nullptr, 0, 0, icon));
    EXPECT_FALSE(DrawIcon(reinterpret_cast<HDC>(icon), 0, 0, icon)) << "an icon is no DC";
    EXPECT_EQ(0u, GetObjectType(icon)) << "an icon is no drawing object";
    // All 1024 pixels are still white. The icon's opaque band has a blue of 0x40, so any refused
    // call that drew it would lower the count.
    EXPECT_EQ(static_cast<int>(kIconSize * kIconSize), dc.Count(RGB(255, 255, 255)));
}
