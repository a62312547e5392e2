// Display planes, layouts and the colour-format table.
#include "model/ColorFormats.h"

#include "tools/ToolsException.h"

#include "Lumagrab/Lumagrab.h"

#include <initializer_list>

namespace DisplayPlane {

// Describes what each named colour format consists of: its image planes, the sample shift in each,
// the display layouts it offers and the surface codes that go with it. A static row table is
// expanded once into a map that serves lookups by name, and an unknown name throws. Two further
// tables describe packed and video surfaces by code; an unknown code gives null there. The Fits
// methods of those surfaces then decide whether one matches the planes of a given format. Plane
// and layout codes are also turned into display names, with empty text for unknown ones.
std::string GetName(int32_t plane)
{
    switch (plane) {
    case Color:
        return "Color";
    case Luminance:
        return "Luminance";
    case Green:
        return "Green Plane";
    case Red:
        return "Red Plane";
    case Blue:
        return "Blue Plane";
    default:
        return "";
    }
}

std::vector<int32_t> GetAll()
{
    return { Color, Luminance, Red, Green, Blue };
}

} // namespace DisplayPlane

namespace DisplayType {

std::string GetName(int32_t type)
{
    switch (type) {
    case Color:
        return "Color";
    case Luminance:
        return "Luminance";
    case ColorAndLuminance:
        return "Color and Luminance";
    case ColorAndPlanes:
        return "Color and individual planes";
    case LuminanceAndPlanes:
        return "Luminance and individual planes";
    default:
        return "";
    }
}

std::vector<int32_t> GetAll()
{
    // These are the same numeric codes that the layout lists and default layouts in kRows use.
    return { 1, 2, 3, 4, 5 };
}

} // namespace DisplayType

std::vector<int32_t> GetDisplayTypePlanes(int32_t displayType)
{
    using namespace DisplayPlane;
    // The using directive makes a bare Color or Luminance mean the plane, so the layouts have to
    // keep their DisplayType prefix. An unknown layout gives an empty list.
    switch (displayType) {
    case DisplayType::Color:
        return { Color };
    case DisplayType::Luminance:
        return { Luminance };
    case DisplayType::ColorAndLuminance:
        return { Color, Luminance };
    case DisplayType::ColorAndPlanes:
        return { Color, Red, Green, Blue };
    case DisplayType::LuminanceAndPlanes:
        return { Luminance, Red, Green, Blue };
    default:
        return {};
    }
}

// FillColorFormatTable reuses one object for all rows, and AddPlane writes only planes that exist.
// Without the clearing, the luminance plane of "Y8" would still be present in "RGB15".
void ColorFormatInfo::Clear()
{
    planes.clear();
    displayTypes.clear();
    defaultDisplayType = 0;
    planar = false;
    packed = false;
    bayerColour = false;
    bayer = false;
    surfaceCodes.clear();
}

namespace {

// A plane of a table row: no image type means the plane does not exist.
struct Plane {
    int32_t type = 0;
    int32_t shift = 0;
};

constexpr Plane kNone {};
constexpr Plane kBW8 { kImageBW8, 0 };
constexpr Plane kC15 { kImageC15, 0 };
constexpr Plane kC16 { kImageC16, 0 };
constexpr Plane kC24 { kImageC24, 0 };
constexpr Plane kC24A { kImageC24A, 0 };
// Samples of 10, 12 and 14 bits sit in a 16-bit image, and the shift is 16 minus the sample width:
// 6, 4 and 2.
constexpr Plane kBW10 { kImageBW16, 6 };
constexpr Plane kBW12 { kImageBW16, 4 };
constexpr Plane kBW14 { kImageBW16, 2 };
constexpr Plane kBW16 { kImageBW16, 0 };

// Single bits, so a row can combine them: "BAYER8" carries 4 and 8, which makes 12.
enum Flags : unsigned {
    kPacked = 1,
    kPlanar = 2,
    kBayerColour = 4,
    kBayer = 8,
};

// The planes stand in the order colour, luminance, red, green, blue, and the rows rely on it
// because they are initialised by position. The initializer lists only refer to their elements,
// which last as long as the static table, so FillColorFormatTable copies them into vectors.
struct Row {
    const char* name;
    Plane color, luminance, red, green, blue;
    std::initializer_list<int32_t> types;
    int32_t defaultType;
    unsigned flags;
    std::initializer_list<int32_t> codes;
};

// clang-format off
const Row kRows[] = {
    { "Y8",          kNone, kBW8,  kNone, kNone, kNone, { 2 }, 2, kPacked, { 7 } },
    { "RGB15",       kC15,  kNone, kNone, kNone, kNone, { 1 }, 1, kPacked, { 6 } },
    { "RGB16",       kC16,  kNone, kNone, kNone, kNone, { 1 }, 1, kPacked, { 5 } },
    { "RGB24",       kC24,  kNone, kNone, kNone, kNone, { 1 }, 1, kPacked, { 1 } },
    { "ARGB32",      kC24A, kNone, kNone, kNone, kNone, { 1 }, 1, kPacked, { 3, 23, 87 } },
    { "RGB32",       kC24A, kNone, kNone, kNone, kNone, { 1 }, 1, kPacked, { 3, 23, 87 } },
    { "Y10",         kNone, kBW10, kNone, kNone, kNone, { 2 }, 2, 0, { 10 } },
    { "Y12",         kNone, kBW12, kNone, kNone, kNone, { 2 }, 2, 0, { 11 } },
    { "Y14",         kNone, kBW14, kNone, kNone, kNone, { 2 }, 2, 0, { 12 } },
    { "Y16",         kNone, kBW16, kNone, kNone, kNone, { 2 }, 2, 0, { 13 } },
    { "YRGB32",      kC24A, kNone, kNone, kNone, kNone, { 1 }, 1, 0, { 3, 23, 87 } },
    { "RGB24PL",     kC24,  kNone, kBW8,  kBW8,  kBW8,  { 1, 4 }, 4, kPlanar, { 29 } },
    { "RGB30PL",     kC24,  kNone, kBW10, kBW10, kBW10, { 1, 4 }, 4, kPlanar, { 30 } },
    { "RGB36PL",     kC24,  kNone, kBW12, kBW12, kBW12, { 1, 4 }, 4, kPlanar, { 31 } },
    { "RGB42PL",     kC24,  kNone, kBW14, kBW14, kBW14, { 1, 4 }, 4, kPlanar, { 32 } },
    { "RGB48PL",     kC24,  kNone, kBW16, kBW16, kBW16, { 1, 4 }, 4, kPlanar, { 33 } },
    { "RGB24Y8",     kC24,  kBW8,  kNone, kNone, kNone, { 1, 2, 3 }, 3, 0, { 83 } },
    { "RGB24Y10",    kC24,  kBW10, kNone, kNone, kNone, { 1, 2, 3 }, 3, 0, { 84 } },
    { "RGB24Y12",    kC24,  kBW12, kNone, kNone, kNone, { 1, 2, 3 }, 3, 0, { 85 } },
    { "RGB24Y16",    kC24,  kBW16, kNone, kNone, kNone, { 1, 2, 3 }, 3, 0, { 86 } },
    { "RGB24PLY8",   kC24,  kBW8,  kBW8,  kBW8,  kBW8,  { 1, 2, 3, 4, 5 }, 5, kPlanar, { 89 } },
    { "RGB24PLY10",  kC24,  kBW10, kBW8,  kBW8,  kBW8,  { 1, 2, 3, 4, 5 }, 5, kPlanar, { 93 } },
    { "RGB24PLY12",  kC24,  kBW12, kBW8,  kBW8,  kBW8,  { 1, 2, 3, 4, 5 }, 5, kPlanar, { 97 } },
    { "RGB24PLY16",  kC24,  kBW16, kBW8,  kBW8,  kBW8,  { 1, 2, 3, 4, 5 }, 5, kPlanar, { 101 } },
    { "RGB30PLY8",   kC24,  kBW8,  kBW10, kBW10, kBW10, { 1, 2, 3, 4, 5 }, 5, kPlanar, { 90 } },
    { "RGB30PLY10",  kC24,  kBW10, kBW10, kBW10, kBW10, { 1, 2, 3, 4, 5 }, 5, kPlanar, { 94 } },
    { "RGB30PLY12",  kC24,  kBW12, kBW10, kBW10, kBW10, { 1, 2, 3, 4, 5 }, 5, kPlanar, { 98 } },
    { "RGB30PLY16",  kC24,  kBW16, kBW10, kBW10, kBW10, { 1, 2, 3, 4, 5 }, 5, kPlanar, { 102 } },
    { "RGB36PLY8",   kC24,  kBW8,  kBW12, kBW12, kBW12, { 1, 2, 3, 4, 5 }, 5, kPlanar, { 91 } },
    { "RGB36PLY10",  kC24,  kBW10, kBW12, kBW12, kBW12, { 1, 2, 3, 4, 5 }, 5, kPlanar, { 95 } },
    { "RGB36PLY12",  kC24,  kBW12, kBW12, kBW12, kBW12, { 1, 2, 3, 4, 5 }, 5, kPlanar, { 99 } },
    { "RGB36PLY16",  kC24,  kBW16, kBW12, kBW12, kBW12, { 1, 2, 3, 4, 5 }, 5, kPlanar, { 103 } },
    { "RGB48PLY8",   kC24,  kBW8,  kBW16, kBW16, kBW16, { 1, 2, 3, 4, 5 }, 5, kPlanar, { 92 } },
    { "RGB48PLY10",  kC24,  kBW10, kBW16, kBW16, kBW16, { 1, 2, 3, 4, 5 }, 5, kPlanar, { 96 } },
    { "RGB48PLY12",  kC24,  kBW12, kBW16, kBW16, kBW16, { 1, 2, 3, 4, 5 }, 5, kPlanar, { 100 } },
    { "RGB48PLY16",  kC24,  kBW16, kBW16, kBW16, kBW16, { 1, 2, 3, 4, 5 }, 5, kPlanar, { 104 } },
    { "RGB15Y8",     kC15,  kBW8,  kNone, kNone, kNone, { 1, 2, 3 }, 3, 0, { 81 } },
    { "RGB16Y8",     kC16,  kBW8,  kNone, kNone, kNone, { 1, 2, 3 }, 3, 0, { 82 } },
    { "BAYER8",      kC24,  kBW8,  kNone, kNone, kNone, { 1 }, 1, kBayerColour | kBayer, { 14 } },
    { "BAYER10",     kNone, kBW10, kNone, kNone, kNone, { 2 }, 2, kBayer, { 15 } },
    { "BAYER12",     kNone, kBW12, kNone, kNone, kNone, { 2 }, 2, kBayer, { 16 } },
    { "BAYER14",     kNone, kBW14, kNone, kNone, kNone, { 2 }, 2, kBayer, { 17 } },
    { "BAYER16",     kNone, kBW16, kNone, kNone, kNone, { 2 }, 2, kBayer, { 18 } },
    { "RGB10_10_10", kC24,  kNone, kBW10, kBW10, kBW10, { 1 }, 1, kPlanar, { 30 } },
    { "RGB10_12_10", kC24,  kNone, kBW10, kBW12, kBW10, { 1 }, 1, kPlanar, {} },
    { "RGB48",       kC24,  kNone, kBW16, kBW16, kBW16, { 1 }, 1, kPlanar, { 33 } },
    { "ARGB64",      kC24,  kNone, kBW16, kBW16, kBW16, { 1 }, 1, kPlanar, { 33 } },
    { "RGB64",       kC24,  kNone, kBW16, kBW16, kBW16, { 1 }, 1, kPlanar, { 33 } },
    { "YRGB64",      kC24,  kBW16, kBW16, kBW16, kBW16, { 1, 2, 3 }, 3, kPlanar, { 104 } },
};
// clang-format on

// clang-format off
const PackedSurface kPackedSurfaces[] = {
    //  code bytes red green blue luminance fields
    {   22,  6,    16,  16,   16,  false,    false },
    {   80,  8,    16,  16,   16,  false,    false },
    {  107,  8,    16,  16,   16,  false,    false },
    {   88,  8,    16,  16,   16,  true,     false },
    {  105,  4,    10,  10,   10,  false,    true },
    {  106,  4,    10,  12,   10,  false,    true },
};
// clang-format on

// The video rows of the driver library's format table, as the studio reads them.
const std::vector<VideoSurface>& VideoSurfaces()
{
    // Built on the first call and not changed afterwards, so pointers to its elements stay valid.
    // Rows whose selector is not the output format are left out.
    static const std::vector<VideoSurface> surfaces = [] {
        std::vector<VideoSurface> rows;
        for (const lumagrab::FormatRow& row : lumagrab::LuFormatTable)
            if (row.selector == lumagrab::FormatSelector::OutputFormat)
                rows.push_back(VideoSurface { row });
        return rows;
    }();
    return surfaces;
}

void AddPlane(ColorFormatInfo& info, int32_t code, Plane plane)
{
    // A plane that does not exist gets no entry at all. Both Fits methods depend on this, since
    // they take the presence of a key to mean that the plane exists.
    if (plane.type != 0)
        info.planes[code] = PlaneFormat { plane.type, plane.shift };
}

} // namespace

// Replaces whatever the table held. For "RGB36PL" the result has a 24-bit colour plane, red, green
// and blue planes with shift 4, layouts 1 and 4 with 4 as the default, the planar flag and surface
// code 31.
void FillColorFormatTable(ColorFormatTable& table)
{
    table.clear();
    ColorFormatInfo info;
    for (const Row& row : kRows) {
        info.Clear();
        AddPlane(info, DisplayPlane::Color, row.color);
        AddPlane(info, DisplayPlane::Luminance, row.luminance);
        AddPlane(info, DisplayPlane::Red, row.red);
        AddPlane(info, DisplayPlane::Green, row.green);
        AddPlane(info, DisplayPlane::Blue, row.blue);
        info.displayTypes.assign(row.types.begin(), row.types.end());
        info.defaultDisplayType = row.defaultType;
        info.packed = (row.flags & kPacked) != 0;
        info.planar = (row.flags & kPlanar) != 0;
        info.bayerColour = (row.flags & kBayerColour) != 0;
        info.bayer = (row.flags & kBayer) != 0;
        info.surfaceCodes.assign(row.codes.begin(), row.codes.end());
        // Stores a copy, which is what allows info to be cleared for the next row. If a name stood
        // in two rows, the later one would win.
        table[row.name] = info;
    }
}

const ColorFormatTable& GetColorFormatTable()
{
    // Filled once, on first use. The table is constant from then on, so references handed out by
    // GetColorFormatInfo remain good until the program shuts down.
    static const ColorFormatTable table = [] {
        ColorFormatTable filled;
        FillColorFormatTable(filled);
        return filled;
    }();
    return table;
}

const ColorFormatInfo& GetColorFormatInfo(const std::string& name)
{
    const ColorFormatTable& table = GetColorFormatTable();
    auto found = table.find(name);
    // An unknown name throws instead of returning an empty description, so callers can use the
    // reference without a check.
    if (found == table.end())
        throw Corvane::LumagrabStudio::Tools::Exception("This color format is not supported!", 0);
    return found->second;
}

bool PackedSurface::Fits(const ColorFormatInfo& info) const
{
    // Despite its name, the lambda compares with whatever width it is given, and it is false when
    // the plane is missing.
    auto is16 = [&](int32_t plane, int32_t bits) {
        auto found = info.planes.find(plane);
        return found != info.planes.end() && found->second.Bits() == bits;
    };
    // All three colour widths must match exactly. Code 106 asks for 10, 12 and 10 bits, so it fits
    // "RGB10_12_10" but not "RGB10_10_10". Luminance must match too: it has to be a 16-bit plane
    // when the surface carries one and absent when it does not. Code 22 therefore fits "RGB48" but
    // not "RGB48PLY16", which needs code 88.
    return is16(DisplayPlane::Red, redBits) && is16(DisplayPlane::Green, greenBits)
        && is16(DisplayPlane::Blue, blueBits)
        && (luminance ? is16(DisplayPlane::Luminance, 16) : info.planes.count(DisplayPlane::Luminance) == 0);
}

// Returns a pointer into the static table, which the caller must not free, or null when no packed
// surface has this code.
const PackedSurface* FindPackedSurface(int32_t code)
{
    for (const PackedSurface& packed : kPackedSurfaces)
        if (packed.code == code)
            return &packed;
    return nullptr;
}

bool VideoSurface::Fits(const ColorFormatInfo& info) const
{
    // The empty case has to be refused here, because the loop below would find nothing wrong with
    // it. The Bayer flag matters as well: the planes of "BAYER8" alone would pass the loop.
    if (info.planar || info.bayer || info.planes.empty())
        return false;
    for (const auto& [plane, format] : info.planes) {
        // One unsuitable plane rules out the whole format. "RGB24Y8" passes with 24-bit colour and
        // 8-bit luminance; "RGB24Y10" fails on its 16-bit luminance image and "RGB16" on its
        // colour type.
        const bool colour = plane == DisplayPlane::Color
            && (format.imageType == kImageC24 || format.imageType == kImageC24A);
        const bool luminance = plane == DisplayPlane::Luminance && format.imageType == kImageBW8;
        if (!colour && !luminance)
            return false;
    }
    return true;
}

// The first row with the code wins if several share it. The pointer leads into the list kept by
// VideoSurfaces, so it stays valid after the call and is not the caller's to free.
const VideoSurface* FindVideoSurface(int32_t code)
{
    for (const VideoSurface& video : VideoSurfaces())
        if (video.code == code)
            return &video;
    return nullptr;
}
