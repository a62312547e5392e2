// Pixels of every type drawn through the GDI adapter, read back from a memory DC.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <gdi/GdiTesting.h>
#include <gdi/TestMemoryDC.h>
#include <gtest/gtest.h>

#include "LibraryFixture.h"
#include "RecordingDrawAdapter.h"
#include "imagelib/GDIDrawAdapter.h"
#include "imagelib/ZDrawPixels.h"
#include "imagelib/ZImage.h"

using Corvane::DrawColor;
using Corvane::GDIDrawAdapter;
using gdi::testing::MemoryDC;

namespace {

// Its channels differ, so no gray level can be mistaken for it.
constexpr COLORREF kBackground = RGB(255, 0, 255);

// The coordinate code: pixels of neighbouring places differ, so a drawing moved by
// one pixel, or taken from the wrong rows, does not match.
int Code(int x, int y)
{
    // One column changes the code by 7 and one row by 3, modulo 256: (10, 20) gives 130 and (11,
    // 20) gives 137. Places 3 to the right and 7 up share a code, so single pixels are not unique;
    // the comparison of a whole picture is what catches a shift.
    return (x * 7 + y * 3) & 0xFF;
}

int Widen(int value, int bits)
{
    // Repeats the top bits in the freed low bits so that the full range is reached: 5-bit 31
    // becomes 255 and 16 becomes 132, 6-bit 63 becomes 255 and 32 becomes 130. Any `bits` other
    // than 5 is treated as 6.
    return bits == 5 ? (value << 3 | value >> 2) : (value << 2 | value >> 4);
}

// Writes pixel (x, y) of a raw row-addressed buffer for each drawable type, and the
// colour the screen shows for it.
struct Coding {
    // SceneOf picks the pixel type by this string, and some tests compare it to single out the 16-
    // and 32-bit grays.
    const char* name;
    int bitsPerPixel;
    // `bit` is the pixel's place within its byte and matters for ZBW1 alone; the other types
    // ignore it.
    std::function<void(uint8_t* pixel, int bit, int x, int y)> write;
    // Takes coordinates of the image, not of the region or the DC, so callers add the region's
    // offset first.
    std::function<COLORREF(int x, int y)> shown;
};

const std::vector<Coding>& Codings()
{
    // Tests pick entries by position, for example 1 for ZBW8, 2 for ZBW16 and 6 for ZC24, so new
    // types belong at the end.
    static const std::vector<Coding> codings = {
        { "ZBW1", 1,
            [](uint8_t* p, int bit, int x, int y) {
                // Bit 0 is the leftmost pixel, mask 0x80. Bits are only ever set, never cleared,
                // so the buffer has to be zero beforehand.
                if ((x * 7 + y * 3) % 5 < 2)
                    *p |= static_cast<uint8_t>(0x80 >> bit);
            },
            [](int x, int y) { return (x * 7 + y * 3) % 5 < 2 ? RGB(255, 255, 255) : RGB(0, 0, 0); } },
        { "ZBW8", 8, [](uint8_t* p, int, int x, int y) { *p = static_cast<uint8_t>(Code(x, y)); },
            [](int x, int y) { return RGB(Code(x, y), Code(x, y), Code(x, y)); } },
        { "ZBW16", 16,
            [](uint8_t* p, int, int x, int y) {
                // The low byte is a decoy: just the high byte is shown, and a draw that took the
                // wrong half would display x ^ y.
                p[0] = static_cast<uint8_t>(x ^ y);
                p[1] = static_cast<uint8_t>(Code(x, y));
            },
            [](int x, int y) { return RGB(Code(x, y), Code(x, y), Code(x, y)); } },
        { "ZBW32", 32,
            [](uint8_t* p, int, int x, int y) {
                // Three decoy bytes with different patterns; the gray level comes from the fourth
                // byte alone.
                p[0] = static_cast<uint8_t>(x);
                p[1] = static_cast<uint8_t>(y);
                p[2] = static_cast<uint8_t>(x + y);
                p[3] = static_cast<uint8_t>(Code(x, y));
            },
            [](int x, int y) { return RGB(Code(x, y), Code(x, y), Code(x, y)); } },
        { "ZC15", 16,
            [](uint8_t* p, int, int x, int y) {
                // Red sits in bits 10 to 14, green in 5 to 9 and blue in 0 to 4. Column 42 gives
                // red 42 & 31 = 10 and blue 42 >> 5 = 1, so columns 32 apart still differ.
                const uint16_t w = static_cast<uint16_t>((x & 31) << 10 | (y & 31) << 5 | ((x >> 5) & 31));
                std::memcpy(p, &w, 2);
            },
            [](int x, int y) { return RGB(Widen(x & 31, 5), Widen(y & 31, 5), Widen((x >> 5) & 31, 5)); } },
        { "ZC16", 16,
            [](uint8_t* p, int, int x, int y) {
                // Green has six bits here, which moves red up to bits 11 to 15; reading the word
                // in the 15-bit layout gives other colours.
                const uint16_t w = static_cast<uint16_t>((x & 31) << 11 | (y & 63) << 5 | ((x >> 5) & 31));
                std::memcpy(p, &w, 2);
            },
            [](int x, int y) { return RGB(Widen(x & 31, 5), Widen(y & 63, 6), Widen((x >> 5) & 31, 5)); } },
        { "ZC24", 24,
            [](uint8_t* p, int, int x, int y) {
                // Unique for each place in a 640 x 480 image: blue and green hold the low bytes of
                // x and y, red their high bits. (300, 260) gives blue 44, green 4 and red 1 | 1 <<
                // 2 = 5.
                p[0] = static_cast<uint8_t>(x);
                p[1] = static_cast<uint8_t>(y);
                p[2] = static_cast<uint8_t>(x >> 8 | (y >> 8) << 2);
            },
            [](int x, int y) { return RGB(x >> 8 | (y >> 8) << 2, y & 0xFF, x & 0xFF); } },
        { "ZC24A", 32,
            [](uint8_t* p, int, int x, int y) {
                p[0] = static_cast<uint8_t>(y);
                p[1] = static_cast<uint8_t>(x);
                p[2] = static_cast<uint8_t>(Code(x, y));
                // Neither 0 nor 255, so a draw that took the fourth byte as alpha would give a
                // blended colour instead of the one `shown` returns.
                p[3] = 0x77;
            },
            [](int x, int y) { return RGB(Code(x, y), x & 0xFF, y & 0xFF); } },
    };
    return codings;
}

void Encode(ZGenericROI& image, const Coding& coding)
{
    // Asks the image for each address, so the same loop serves padded, adopted and bit-packed rows
    // without knowing the pitch.
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            coding.write(image.GetImagePtr(x, y), image.GetBitOffset(x, y), x, y);
}

// A 640 x 480 image of the coding's type with a 100 x 50 region at (10, 20).
struct Scene {
    // The region is attached to this image, so the image comes first: members are destroyed in
    // reverse order and the region goes before what it points to.
    std::unique_ptr<ZGenericROI> image;
    std::unique_ptr<ZROIBase> region;
};

template <typename Pixel> Scene MakeScene(const Coding& coding)
{
    auto image = std::make_unique<ZImage<Pixel>>();
    image->SetSize(640, 480);
    // Clears whole rows, padding included. The ZBW1 coding relies on it because it only sets bits.
    std::memset(image->GetImagePtr(0, 0), 0, static_cast<size_t>(image->GetPitch()) * 480);
    Encode(*image, coding);
    auto region = std::make_unique<ZROI<Pixel>>();
    region->Attach(image.get());
    region->SetPlacement(10, 20, 100, 50);
    // Moving the owning pointers does not move the image itself, so the address given to Attach
    // stays valid.
    return { std::move(image), std::move(region) };
}

Scene SceneOf(const Coding& coding)
{
    const std::string name = coding.name;
    if (name == "ZBW1")
        return MakeScene<ZBW1>(coding);
    if (name == "ZBW8")
        return MakeScene<ZBW8>(coding);
    if (name == "ZBW16")
        return MakeScene<ZBW16>(coding);
    if (name == "ZBW32")
        return MakeScene<ZBW32>(coding);
    if (name == "ZC15")
        return MakeScene<ZC15>(coding);
    if (name == "ZC16")
        return MakeScene<ZC16>(coding);
    if (name == "ZC24")
        return MakeScene<ZC24>(coding);
    // Any name not matched above ends here, so a new coding needs its own branch or it is drawn as
    // ZC24A.
    return MakeScene<ZC24A>(coding);
}

COLORREF Blend(COLORREF source, COLORREF dest, int alpha)
{
    // Works on one channel at a time and adds 127 to round to nearest. A source of 200 over 255 at
    // alpha 127 gives (25400 + 32640 + 127) / 255 = 228.
    COLORREF out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int s = static_cast<int>(source >> shift & 0xFF);
        const int d = static_cast<int>(dest >> shift & 0xFF);
        out |= static_cast<COLORREF>((s * alpha + d * (255 - alpha) + 127) / 255) << shift;
    }
    return out;
}

// Compares the whole DC: `inside` says which pixels are drawn and what they show.
void ExpectPicture(const MemoryDC& dc, const std::function<bool(int, int, COLORREF&)>& inside)
{
    int wrong = 0;
    for (int y = 0; y < dc.height; ++y)
        for (int x = 0; x < dc.width; ++x) {
            // Pixels the callback leaves alone must still be background, so drawing outside the
            // expected area fails too. The result counts only through `expected`; the returned
            // bool is not looked at.
            COLORREF expected = kBackground;
            inside(x, y, expected);
            if (dc.At(x, y) != expected && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << dc.At(x, y)
                              << " instead of " << expected;
        }
    EXPECT_EQ(wrong, 0);
}

class DrawImage : public LibraryFixture { };

} // namespace

TEST_F(DrawImage, ARegionLandsAtTheOriginWithExactlyItsPixels)
{
    for (const Coding& coding : Codings()) {
        SCOPED_TRACE(coding.name);
        Scene scene = SceneOf(coding);
        // Twenty pixels larger than the region each way, leaving room to see a draw that spills
        // over.
        MemoryDC dc(120, 70, kBackground);
        scene.region->DrawDC(dc.hdc, 1.0f, 0.0f);
        ExpectPicture(dc, [&](int x, int y, COLORREF& c) {
            if (x >= 100 || y >= 50)
                return false;
            // DC pixel (0, 0) shows image pixel (10, 20). For ZBW1 column 10 is bit 2 of its byte,
            // so this also covers a region that does not start on a byte boundary.
            c = coding.shown(10 + x, 20 + y);
            return true;
        });
    }
    EXPECT_EQ(ZGetError(), 0);
}

TEST_F(DrawImage, ZoomTwoDoublesEveryPixel)
{
    for (const Coding& coding : Codings()) {
        SCOPED_TRACE(coding.name);
        Scene scene = SceneOf(coding);
        MemoryDC dc(220, 120, kBackground);
        scene.region->DrawDC(dc.hdc, 2.0f, 0.0f);
        ExpectPicture(dc, [&](int x, int y, COLORREF& c) {
            if (x >= 200 || y >= 100)
                return false;
            // Integer division maps each pair of DC columns and rows to one source pixel: x = 0
            // and 1 both show column 10, x = 2 and 3 column 11.
            c = coding.shown(10 + x / 2, 20 + y / 2);
            return true;
        });
    }
}

TEST_F(DrawImage, HalfOpacityBlendsWithAlpha127)
{
    for (const Coding& coding : Codings()) {
        SCOPED_TRACE(coding.name);
        Scene scene = SceneOf(coding);
        MemoryDC dc(120, 70, kBackground);
        GDIDrawAdapter adapter(dc.hdc);
        // 0.5 * 255 is 127.5, cut to alpha 127, the value Blend is given below.
        // DrawColor::Current() asks for no tint.
        adapter.DrawImage(scene.region.get(), 1.0f, 1.0f, 0, 0, 0.5, DrawColor::Current());
        // 16- and 32-bit gray are drawn through an 8-bit copy without the opacity.
        const bool opaque = std::string(coding.name) == "ZBW16" || std::string(coding.name) == "ZBW32";
        ExpectPicture(dc, [&](int x, int y, COLORREF& c) {
            if (x >= 100 || y >= 50)
                return false;
            c = opaque ? coding.shown(10 + x, 20 + y) : Blend(coding.shown(10 + x, 20 + y), kBackground, 127);
            return true;
        });
    }
}

TEST_F(DrawImage, OpacityIsClampedAndTintsColourGrayOnlyWhenBlending)
{
    // A gray type, because the tint acts on gray images; a colour and a bilevel image are tried
    // after the loop.
    const Coding& gray = Codings()[1];
    Scene scene = SceneOf(gray);
    const DrawColor red { 255, 0, 0 };
    struct Case {
        const char* what;
        double opacity;
        DrawColor tint;
        std::function<COLORREF(COLORREF)> shown;
    };
    const Case cases[] = {
        { "opacity 2 counts as 1", 2.0, DrawColor::Current(), [](COLORREF s) { return s; } },
        { "not a number counts as 1", std::numeric_limits<double>::quiet_NaN(), DrawColor::Current(),
            [](COLORREF s) { return s; } },
        { "below 0 counts as 0", -1.0, DrawColor::Current(), [](COLORREF) { return kBackground; } },
        { "a tint at opacity 1 is ignored", 1.0, red, [](COLORREF s) { return s; } },
        { "red tint at 0.5", 0.5, red,
            [](COLORREF s) {
                // The three channels of a gray are equal, so the low byte is the level.
                const int g = static_cast<int>(s & 0xFF);
                // The product goes through float and is cut to int, so any rounding loss is
                // reproduced here instead of assuming the result is g. For g = 200 red blends to
                // 228, while green stays 0 and blue falls from 255 to 128.
                return Blend(RGB(static_cast<int>(static_cast<float>(g * 255) * (1.0f / 255.0f)), 0, 0),
                    kBackground, 127);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryDC dc(120, 70, kBackground);
        GDIDrawAdapter(dc.hdc).DrawImage(scene.region.get(), 1.0f, 1.0f, 0, 0, c.opacity, c.tint);
        ExpectPicture(dc, [&](int x, int y, COLORREF& out) {
            if (x >= 100 || y >= 50)
                return false;
            out = c.shown(gray.shown(10 + x, 20 + y));
            return true;
        });
    }
    // A colour image ignores the tint.
    const Coding& colour = Codings()[6];
    Scene colourScene = SceneOf(colour);
    MemoryDC dc(120, 70, kBackground);
    GDIDrawAdapter(dc.hdc).DrawImage(colourScene.region.get(), 1.0f, 1.0f, 0, 0, 0.5, red);
    // DC pixel (3, 4) lies at (13, 24) in the image, the region's offset added.
    EXPECT_EQ(dc.At(3, 4), Blend(colour.shown(13, 24), kBackground, 127));
    // A bilevel image with a tint and an opacity below 1 draws nothing.
    Scene bilevel = SceneOf(Codings()[0]);
    dc.Fill(kBackground);
    GDIDrawAdapter(dc.hdc).DrawImage(bilevel.region.get(), 1.0f, 1.0f, 0, 0, 0.5, red);
    EXPECT_EQ(dc.Count(kBackground), 120 * 70);
}

TEST_F(DrawImage, PanMovesTheDrawingAndTheOriginComesBack)
{
    Scene scene = SceneOf(Codings()[1]);
    MemoryDC dc(120, 70, kBackground);
    // The DC starts with an origin of its own, so the pan has to be added to it and not put in its
    // place.
    SetViewportOrgEx(dc.hdc, 3, 4, nullptr);
    GDIDrawAdapter adapter(dc.hdc);
    scene.region->Draw(adapter, 1.0f, 0.0f, 5.0f, 7.0f);
    POINT origin {};
    GetViewportOrgEx(dc.hdc, &origin);
    // The draw may move the origin for the pan but has to leave the caller's (3, 4) behind.
    EXPECT_EQ(origin.x, 3);
    EXPECT_EQ(origin.y, 4);
    ExpectPicture(dc, [&](int x, int y, COLORREF& c) {
        // Origin plus pan: 3 + 5 = 8 and 4 + 7 = 11, so the 100 x 50 region ends before column 108
        // and row 61.
        if (x < 8 || y < 11 || x >= 108 || y >= 61)
            return false;
        c = Codings()[1].shown(10 + x - 8, 20 + y - 11);
        return true;
    });
    // A 16-bit image panned lands where an 8-bit one does.
    Scene deep = SceneOf(Codings()[2]);
    MemoryDC other(120, 70, kBackground);
    SetViewportOrgEx(other.hdc, 3, 4, nullptr);
    deep.region->Draw(*std::make_unique<GDIDrawAdapter>(other.hdc), 1.0f, 0.0f, 5.0f, 7.0f);
    // The whole bitmaps can be compared byte for byte because the high byte of ZBW16 carries the
    // same code as ZBW8.
    EXPECT_EQ(std::memcmp(dc.bits, other.bits, 120 * 70 * 4), 0);
    GetViewportOrgEx(other.hdc, &origin);
    EXPECT_EQ(origin.x, 3);
}

TEST_F(DrawImage, PansReachTheAdapterTruncatedAndSaturated)
{
    ZImage<ZBW8> image;
    image.SetSize(8, 8);
    RecordingDrawAdapter recorder;
    // The fraction is dropped towards zero, so 2.7 arrives as 2 and -1.5 as -1, where rounding
    // down would give -2.
    image.Draw(recorder, 1.5f, 0.0f, 2.7f, -1.5f);
    // Far outside int32_t, where a plain cast from float is undefined in C++; the pans must arrive
    // as the largest and the smallest int32_t.
    image.Draw(recorder, 1.0f, 1.0f, 1e20f, -1e20f);
    ASSERT_EQ(recorder.images.size(), 2u);
    EXPECT_EQ(recorder.images[0].panX, 2);
    EXPECT_EQ(recorder.images[0].panY, -1);
    EXPECT_EQ(recorder.images[0].zoomX, 1.5f);
    // The 0 is passed on as it is; Draw does not put zoomX in its place before calling the
    // adapter.
    EXPECT_EQ(recorder.images[0].zoomY, 0.0f);
    EXPECT_EQ(recorder.images[0].opacity, 1.0);
    EXPECT_TRUE(recorder.images[0].tint.IsCurrent());
    EXPECT_EQ(recorder.images[1].panX, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(recorder.images[1].panY, std::numeric_limits<int32_t>::min());
}

TEST_F(DrawImage, UndrawnTypesAndBadZoomsLeaveTheDCUnchanged)
{
    MemoryDC dc(40, 40, kBackground);
    const size_t live = gdi::testing::LiveObjectCount();
    // Checks three things after each refused draw: no pixel changed, the viewport origin is still
    // 0, and no GDI object was left behind.
    auto unchanged = [&](const char* what) {
        EXPECT_EQ(dc.Count(kBackground), 40 * 40) << what;
        POINT origin {};
        GetViewportOrgEx(dc.hdc, &origin);
        EXPECT_EQ(origin.x, 0) << what;
        EXPECT_EQ(gdi::testing::LiveObjectCount(), live) << what;
    };
    ZImage<ZSubPixel64> subPixel;
    ZImage<ZComplex64> complex;
    ZImage<ZRaw32> raw32;
    ZImage<ZRaw96> raw96;
    ZImage<ZYUY2> yuy2;
    for (ZGenericROI* image :
        std::initializer_list<ZGenericROI*> { &subPixel, &complex, &raw32, &raw96, &yuy2 }) {
        image->SetSize(8, 8);
        // YUY2 gives no pixel address, so there is nothing to fill for it. The others get a
        // nonzero pattern that would be visible if it were drawn.
        if (image->GetImagePtr(0, 0) != nullptr)
            std::memset(image->GetImagePtr(0, 0), 0x55, static_cast<size_t>(image->GetPitch()) * 8);
        image->DrawDC(dc.hdc, 1.0f, 0.0f);
        unchanged("undrawn type");
    }
    // YUY2 reports its missing pixel addresses.
    EXPECT_EQ(ZGetError(), Z_ERROR_UNSUPPORTED_TYPE);
    // Clears the code YUY2 left, since the test ends by expecting no error from the bad zooms, the
    // empty image and the huge zoom.
    Fresh();

    Scene scene = SceneOf(Codings()[1]);
    const float bad[]
        = { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() };
    for (float zoom : bad) {
        scene.region->DrawDC(dc.hdc, zoom, 0.0f);
        // Tries the same bad value on the vertical axis. A zoomY of 0 is valid and means "same as
        // zoomX", so -2 stands in for it there.
        scene.region->DrawDC(dc.hdc, 1.0f, zoom == 0.0f ? -2.0f : zoom);
        unchanged("bad zoom");
    }
    ZImage<ZBW8> empty;
    empty.DrawDC(dc.hdc, 1.0f, 0.0f);
    unchanged("no memory");
    // A huge zoom fills the DC with the first pixel and allocates nothing beyond it.
    scene.region->DrawDC(dc.hdc, 1e9f, 0.0f);
    // At a zoom of 1e9 one source pixel is wider than the DC, so all 1600 pixels show the region's
    // first one, (10, 20).
    EXPECT_EQ(dc.Count(Codings()[1].shown(10, 20)), 40 * 40);
    EXPECT_EQ(ZGetError(), 0);
}

TEST_F(DrawImage, ARegionZeroWideDrawsNothing)
{
    Scene scene = SceneOf(Codings()[1]);
    // The cast holds because entry 1 is ZBW8 and MakeScene builds a ZROI of that same pixel type.
    auto* region = static_cast<ZROI<ZBW8>*>(scene.region.get());
    region->SetWidth(0);
    ASSERT_EQ(region->GetWidth(), 0);
    MemoryDC dc(120, 70, kBackground);
    region->DrawDC(dc.hdc, 1.0f, 0.0f);
    EXPECT_EQ(dc.Count(kBackground), 120 * 70);
    // The width is put back so that the second draw is empty through its height alone.
    region->SetWidth(100);
    region->SetHeight(0);
    region->DrawDC(dc.hdc, 2.0f, 0.0f);
    EXPECT_EQ(dc.Count(kBackground), 120 * 70);
}

TEST_F(DrawImage, AdoptedRowsOfAnyPitchDrawRight)
{
    // Pitches that are not whole 32-bit words (or whole pixels): the buffer ends with
    // the last row, so a read past it is caught.
    struct Case {
        const Coding& coding;
        int pitch;
    };
    // The pitches are 642, 1281, 1922 and 2562 bytes. None is a multiple of 4, and 1281 even ends
    // rows in the middle of a 16-bit pixel, so odd rows start at odd addresses.
    const Case cases[] = { { Codings()[1], 642 }, { Codings()[2], 2 * 640 + 1 },
        { Codings()[6], 3 * 640 + 2 }, { Codings()[7], 4 * 640 + 2 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coding.name);
        // Declared before the image, which adopts the memory without a copy, so the buffer is
        // still there when the image is destroyed.
        std::vector<uint8_t> buffer(static_cast<size_t>(c.pitch) * 480);
        std::unique_ptr<ZGenericROI> image;
        const std::string name = c.coding.name;
        auto adopt = [&](auto* typed) {
            // The pitch goes in as bits. The unique_ptr then takes over the object allocated in
            // the branches below.
            typed->SetImagePtr(640, 480, buffer.data(), c.pitch * 8);
            image.reset(typed);
        };
        if (name == "ZBW8")
            adopt(new ZImage<ZBW8>);
        else if (name == "ZBW16")
            adopt(new ZImage<ZBW16>);
        else if (name == "ZC24")
            adopt(new ZImage<ZC24>);
        else
            adopt(new ZImage<ZC24A>);
        Encode(*image, c.coding);
        for (float zoom : { 1.0f, 0.5f }) {
            MemoryDC dc(660, 500, kBackground);
            image->DrawDC(dc.hdc, zoom, 0.0f);
            const int size = static_cast<int>(640 * zoom);
            const int lines = static_cast<int>(480 * zoom);
            ExpectPicture(dc, [&](int x, int y, COLORREF& out) {
                if (x >= size || y >= lines)
                    return false;
                // At zoom 0.5 dividing doubles the coordinate: DC pixel (1, 1) shows source pixel
                // (2, 2), so every second column and row is skipped.
                out = c.coding.shown(static_cast<int>(x / zoom), static_cast<int>(y / zoom));
                return true;
            });
        }
        // Blended too.
        MemoryDC dc(660, 500, kBackground);
        GDIDrawAdapter(dc.hdc).DrawImage(image.get(), 1.0f, 1.0f, 0, 0, 0.5, DrawColor::Current());
        // The last pixel of the last row, at the very end of the buffer, where a wrong row step
        // would have added up the most.
        EXPECT_EQ(dc.At(639, 479),
            name == "ZBW16" ? c.coding.shown(639, 479) : Blend(c.coding.shown(639, 479), kBackground, 127));
    }
}

TEST_F(DrawImage, PaletteDevicesGetAGrayOrColourCubePaletteForTheDrawOnly)
{
    MemoryDC dc(120, 70, kBackground);
    ASSERT_TRUE(gdi::testing::SetPaletteDevice(dc.hdc, true));
    const HGDIOBJ before = GetCurrentObject(dc.hdc, OBJ_PAL);
    const size_t live = gdi::testing::LiveObjectCount();
    // One 8-bit gray, one 15-bit and one 24-bit colour type, so both kinds of palette are
    // exercised.
    for (int coding : { 1, 4, 6 }) {
        Scene scene = SceneOf(Codings()[coding]);
        scene.region->DrawDC(dc.hdc, 1.0f, 0.0f);
        EXPECT_EQ(GetCurrentObject(dc.hdc, OBJ_PAL), before);
        EXPECT_EQ(gdi::testing::LiveObjectCount(), live);
        // The pixels still show the exact colours and not the nearest palette entry.
        EXPECT_EQ(dc.At(0, 0), Codings()[coding].shown(10, 20));
    }

    ZDibInfo header {};
    for (int i = 0; i < 256; ++i)
        header.bmiColors[i] = { static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0 };
    ZDrawPalette gray;
    // Returns the palette that was selected before, which the caller needs for putting it back;
    // the new one stays selected in the DC.
    EXPECT_EQ(ZSelectGrayPalette(gray, dc.hdc, header), before);
    PALETTEENTRY entries[256] {};
    ASSERT_EQ(GetPaletteEntries(gray.handle, 0, 256, entries), 256u);
    // Levels are stored by repeated halving, 128, then 64 and 192, then 32, with 255 and 0 in the
    // last two slots.
    EXPECT_EQ(entries[0].peRed, 128);
    EXPECT_EQ(entries[1].peRed, 64);
    EXPECT_EQ(entries[2].peRed, 192);
    EXPECT_EQ(entries[3].peRed, 32);
    EXPECT_EQ(entries[254].peRed, 255);
    EXPECT_EQ(entries[255].peRed, 0);
    ZDrawPalette cube;
    EXPECT_EQ(ZSelectColorCubePalette(cube, dc.hdc), gray.handle);
    // Six steps per channel make 6 * 6 * 6 = 216 entries, so fewer come back than the 256 asked
    // for.
    ASSERT_EQ(GetPaletteEntries(cube.handle, 0, 256, entries), 216u);
    // Index is red * 36 + green * 6 + blue with steps of 51: (1, 2, 3) is entry 51 and holds 51,
    // 102, 153.
    EXPECT_EQ(entries[1 * 36 + 2 * 6 + 3].peRed, 51);
    EXPECT_EQ(entries[1 * 36 + 2 * 6 + 3].peGreen, 102);
    EXPECT_EQ(entries[1 * 36 + 2 * 6 + 3].peBlue, 153);
    // Both palettes have to be out of the DC before they are deleted, so the original one is
    // selected first.
    SelectPalette(dc.hdc, static_cast<HPALETTE>(before), FALSE);
    DeleteObject(gray.handle);
    DeleteObject(cube.handle);
    // Without a palette device nothing is selected.
    ASSERT_TRUE(gdi::testing::SetPaletteDevice(dc.hdc, false));
    ZDrawPalette none;
    EXPECT_EQ(ZSelectGrayPalette(none, dc.hdc, header), nullptr);
    EXPECT_EQ(none.handle, nullptr);
}

TEST_F(DrawImage, PlaneCopiesAndColouring)
{
    // A region of an adopted 16-bit image with an odd pitch: rows stepped by the pitch.
    std::vector<uint8_t> buffer(7 * 4 + 3);
    // Every byte holds its own index, so a copied value tells exactly which byte it was read from.
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<uint8_t>(i);
    ZImage<ZBW16> deep;
    // Three 16-bit pixels take 6 bytes and the pitch is 7, so every second row starts at an odd
    // address.
    deep.SetImagePtr(3, 4, buffer.data(), 7 * 8);
    ZImage<ZBW8> plane;
    plane.SetSize(3, 4);
    ZCopyHighBytePlane(deep, plane);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(*plane.GetImagePtr(x, y), 7 * y + 2 * x + 1) << x << "," << y;
    ZImage<ZBW32> wide;
    std::vector<uint8_t> words(13 * 2);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint8_t>(i);
    wide.SetImagePtr(3, 2, words.data(), 13 * 8);
    plane.SetSize(3, 2);
    ZCopyFourthBytePlane(wide, plane);
    // Row 1 starts at 13, pixel 2 lies 8 bytes further on and its fourth byte is at offset 3,
    // which makes 24.
    EXPECT_EQ(*plane.GetImagePtr(2, 1), 13 + 8 + 3);

    ZImage<ZC24> coloured;
    coloured.SetSize(3, 2);
    *plane.GetImagePtr(0, 0) = 255;
    *plane.GetImagePtr(1, 0) = 128;
    // Each channel is tint * level / 255 with the fraction dropped. At level 128 the tint 255,
    // 100, 1 gives 128, 50 and 0; rounding would have made the last one 1.
    ZColorizeGray(DrawColor { 255, 100, 1 }, plane, coloured);
    EXPECT_EQ(coloured.GetColorSystem(), Z_COLOR_SYSTEM_RGB);
    const ZC24 full = coloured.GetPixel(0, 0);
    const ZC24 half = coloured.GetPixel(1, 0);
    EXPECT_EQ(full.un8Red, 255);
    EXPECT_EQ(full.un8Green, 100);
    EXPECT_EQ(full.un8Blue, 1);
    EXPECT_EQ(half.un8Red, 128);
    EXPECT_EQ(half.un8Green, 50);
    EXPECT_EQ(half.un8Blue, 0);
}
