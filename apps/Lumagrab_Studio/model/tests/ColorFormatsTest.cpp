// Display planes, layouts and the colour-format table.
#include "model/ColorFormats.h"
#include "tools/ToolsException.h"

#include "Lumagrab/Lumagrab.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using Codes = std::vector<int32_t>;

TEST(DisplayPlanes, NamesAndOrder)
{
    // The order is not by code: the names below make 4 red, 3 green and 5 blue, so the single
    // planes come as red, green, blue.
    EXPECT_EQ(DisplayPlane::GetAll(), (Codes { 1, 2, 4, 3, 5 }));
    // Indexed by code; the empty names at 0 and 6 check the codes just outside 1 to 5.
    const char* names[] = { "", "Color", "Luminance", "Green Plane", "Red Plane", "Blue Plane", "" };
    for (int32_t code = 0; code <= 6; ++code)
        EXPECT_EQ(DisplayPlane::GetName(code), names[code]) << code;
    EXPECT_EQ(DisplayPlane::GetName(-1), "");
}

TEST(DisplayTypes, NamesAndPlanes)
{
    struct Case {
        int32_t type;
        const char* name;
        Codes planes;
    };
    // Types 4 and 5 list the single planes in red, green, blue order, which is 4, 3, 5. Types 0
    // and 6 are out of range and have neither a name nor planes.
    const Case cases[] = {
        { 0, "", {} },
        { 1, "Color", { 1 } },
        { 2, "Luminance", { 2 } },
        { 3, "Color and Luminance", { 1, 2 } },
        { 4, "Color and individual planes", { 1, 4, 3, 5 } },
        { 5, "Luminance and individual planes", { 2, 4, 3, 5 } },
        { 6, "", {} },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DisplayType::GetName(c.type), c.name) << c.type;
        EXPECT_EQ(GetDisplayTypePlanes(c.type), c.planes) << c.type;
    }
    EXPECT_EQ(DisplayType::GetAll(), (Codes { 1, 2, 3, 4, 5 }));
}

TEST(ColorFormatTable, HoldsFortyNineFormats)
{
    ColorFormatTable table;
    // A row put in beforehand shows that filling replaces the table's contents; if it merely
    // added, stale would survive and the size would be 50.
    table["stale"] = {};
    FillColorFormatTable(table);
    EXPECT_EQ(table.size(), 49u);
    EXPECT_EQ(table.count("stale"), 0u);
    EXPECT_EQ(table.count("y8"), 0u); // names are case-sensitive
    EXPECT_EQ(table, GetColorFormatTable());
}

TEST(ColorFormatTable, VideoLayoutsAreTheTenOutputFormatsAndNoFormatsOwnCode)
{
    // Runs past both ends of the valid outputs 1 to 10, so 0 and 11 to 15 must find no row.
    for (int32_t output = 0; output <= 15; ++output) {
        const int32_t code = LU_FORMAT_OF_OUTPUT(output);
        const VideoSurface* video = FindVideoSurface(code);
        EXPECT_EQ(video != nullptr, output >= 1 && output <= 10) << output;
        // A code delivered plane by plane or packed would be read two ways.
        EXPECT_EQ(FindPackedSurface(code), nullptr) << output;
        for (const auto& [name, info] : GetColorFormatTable())
            EXPECT_EQ(std::count(info.surfaceCodes.begin(), info.surfaceCodes.end(), code), 0) << name;
    }
    // Which formats they fit: an 8-bit colour image and an 8-bit luminance, nothing else.
    const VideoSurface& yuy2 = *FindVideoSurface(LU_FORMAT_OF_OUTPUT(1));
    // The table is walked in name order, so the expected names are alphabetical.
    std::vector<std::string> fitting;
    for (const auto& [name, info] : GetColorFormatTable())
        if (yuy2.Fits(info))
            fitting.push_back(name);
    EXPECT_EQ(fitting, (std::vector<std::string> { "ARGB32", "RGB24", "RGB24Y8", "RGB32", "Y8", "YRGB32" }));
}

// The driver library's rows and the studio's formats describe the same surfaces: a
// camera code is delivered plane by plane (one colour or one luminance plane) in the
// bytes and bits the library writes, under the name of the item that chose it, by every
// studio format that lists it; a video code is read by its row and fits some format.
TEST(ColorFormatTable, AgreesWithTheDriverLibrarysFormatTable)
{
    using lumagrab::FormatPacking;
    using lumagrab::FormatRow;
    // Bytes one pixel takes in a plane. An image type not listed gives 0, which matches no row
    // that writes any bytes.
    const auto planeBytes = [](const PlaneFormat& plane) {
        switch (plane.imageType) {
        case kImageBW8:
            return 1u;
        case kImageBW16:
        case kImageC15:
        case kImageC16:
            return 2u;
        case kImageC24:
            return 3u;
        case kImageC24A:
            return 4u;
        default:
            return 0u;
        }
    };
    // How a format reads a camera code: its one plane, the code's bytes and bits.
    const auto readsAsWritten = [&](const ColorFormatInfo& info, const FormatRow& row) {
        // A camera code of the library fills one plane, so a format with more cannot be read from
        // it. Formats with bayerColour are let through: BAYER8 has a colour plane besides the
        // luminance plane that the code fills.
        if (info.planes.size() != 1 && !info.bayerColour)
            return false;
        const bool colour = row.packing == FormatPacking::Rgb24;
        const auto found = info.planes.find(colour ? DisplayPlane::Color : DisplayPlane::Luminance);
        if (found == info.planes.end() || planeBytes(found->second) != row.groupBytes)
            return false;
        // Bits() is asked only of 16-bit luminance, where a shift of 4 means 16 - 4 = 12 bits. An
        // 8-bit plane answers 0 there, so its depth is given here as 8.
        const uint32_t bits
            = found->second.imageType == kImageBW16 ? static_cast<uint32_t>(found->second.Bits()) : 8u;
        // The Bayer flag has to agree both ways: a Bayer format on a plain row is as wrong as a
        // plain format on a Bayer row.
        return bits == row.bits && info.bayer == (row.packing == FormatPacking::Bayer8);
    };
    // Counted so that the video branch cannot pass by never being entered; the total is checked
    // after the loop.
    int videoRows = 0;
    for (const FormatRow& row : lumagrab::LuFormatTable) {
        SCOPED_TRACE(row.name);
        if (row.selector == lumagrab::FormatSelector::OutputFormat) {
            ++videoRows;
            const VideoSurface* video = FindVideoSurface(row.code);
            ASSERT_NE(video, nullptr);
            EXPECT_EQ(video->code, row.code);
            // 9 is odd, so a packing that groups pixels in pairs has to round, and both sides have
            // to round alike.
            EXPECT_EQ(video->RowBytes(9), row.RowBytes(9));
            bool fits = false;
            for (const auto& [name, info] : GetColorFormatTable())
                fits |= video->Fits(info);
            EXPECT_TRUE(fits);
            continue;
        }
        EXPECT_EQ(FindVideoSurface(row.code), nullptr);
        // An unknown name throws, so a library row without a studio format of the same name fails
        // the test here.
        const ColorFormatInfo& named = GetColorFormatInfo(row.name);
        EXPECT_EQ(std::count(named.surfaceCodes.begin(), named.surfaceCodes.end(), row.code), 1);
        // Other formats may list the code as well, and each of them has to read it the way the
        // library writes it.
        for (const auto& [name, info] : GetColorFormatTable()) {
            if (std::count(info.surfaceCodes.begin(), info.surfaceCodes.end(), row.code) != 0) {
                EXPECT_TRUE(readsAsWritten(info, row)) << name << " lists code " << row.code;
            }
        }
    }
    EXPECT_EQ(videoRows, 10);
}

TEST(ColorFormatTable, SharedRecordsAreEqual)
{
    const ColorFormatTable& table = GetColorFormatTable();
    EXPECT_EQ(table.at("ARGB32"), table.at("RGB32"));
    EXPECT_EQ(table.at("RGB48"), table.at("ARGB64"));
    EXPECT_EQ(table.at("RGB48"), table.at("RGB64"));
}

TEST(ColorFormatTable, PackedFormatsAreTheWizardsSix)
{
    std::vector<std::string> packed;
    for (const auto& [name, info] : GetColorFormatTable())
        if (info.packed)
            packed.push_back(name);
    // YRGB32 is absent although its single plane equals that of RGB32: packed is a flag of its own
    // and cannot be worked out from the planes.
    EXPECT_EQ(packed, (std::vector<std::string> { "ARGB32", "RGB15", "RGB16", "RGB24", "RGB32", "Y8" }));
}

TEST(ColorFormatTable, EveryFormatHasColourOrLuminanceAndOffersItsDefault)
{
    for (const auto& [name, info] : GetColorFormatTable()) {
        EXPECT_TRUE(info.planes.count(1) || info.planes.count(2)) << name;
        EXPECT_FALSE(info.displayTypes.empty()) << name;
        bool offered = false;
        for (int32_t type : info.displayTypes)
            offered |= type == info.defaultDisplayType;
        EXPECT_TRUE(offered) << name;
        // Every plane of every offered layout exists.
        for (int32_t type : info.displayTypes)
            for (int32_t plane : GetDisplayTypePlanes(type))
                EXPECT_TRUE(info.planes.count(plane)) << name << " layout " << type << " plane " << plane;
    }
}

TEST(ColorFormatTable, SampleRecords)
{
    // Planes as (code, type, shift); then layouts, default and flags.
    struct Case {
        const char* name;
        std::map<int32_t, PlaneFormat> planes;
        Codes types;
        int32_t defaultType;
        bool planar, packed, bayerColour, bayer;
    };
    const PlaneFormat bw8 { 1, 0 }, c24 { 6, 0 }, c15 { 4, 0 }, c24a { 7, 0 };
    // The second number is the shift, and the depth is 16 minus it: 6 gives 10 bits, 4 gives 12, 2
    // gives 14 and 0 the full 16.
    const PlaneFormat bw10 { 2, 6 }, bw12 { 2, 4 }, bw14 { 2, 2 }, bw16 { 2, 0 };
    // The planes alone do not settle the layouts: RGB30PL has no luminance and offers just 1 and
    // 4, BAYER8 has luminance yet offers colour only, and RGB10_12_10 has three single planes that
    // no layout of its own shows.
    const Case cases[] = {
        { "Y8", { { 2, bw8 } }, { 2 }, 2, false, true, false, false },
        { "RGB32", { { 1, c24a } }, { 1 }, 1, false, true, false, false },
        { "Y14", { { 2, bw14 } }, { 2 }, 2, false, false, false, false },
        { "YRGB32", { { 1, c24a } }, { 1 }, 1, false, false, false, false },
        { "RGB30PL", { { 1, c24 }, { 3, bw10 }, { 4, bw10 }, { 5, bw10 } }, { 1, 4 }, 4, true, false, false,
            false },
        { "RGB24Y12", { { 1, c24 }, { 2, bw12 } }, { 1, 2, 3 }, 3, false, false, false, false },
        { "RGB36PLY10", { { 1, c24 }, { 2, bw10 }, { 3, bw12 }, { 4, bw12 }, { 5, bw12 } }, { 1, 2, 3, 4, 5 },
            5, true, false, false, false },
        { "RGB15Y8", { { 1, c15 }, { 2, bw8 } }, { 1, 2, 3 }, 3, false, false, false, false },
        { "BAYER8", { { 1, c24 }, { 2, bw8 } }, { 1 }, 1, false, false, true, true },
        { "BAYER12", { { 2, bw12 } }, { 2 }, 2, false, false, false, true },
        { "RGB10_12_10", { { 1, c24 }, { 3, bw12 }, { 4, bw10 }, { 5, bw10 } }, { 1 }, 1, true, false, false,
            false },
        { "YRGB64", { { 1, c24 }, { 2, bw16 }, { 3, bw16 }, { 4, bw16 }, { 5, bw16 } }, { 1, 2, 3 }, 3, true,
            false, false, false },
    };
    for (const Case& c : cases) {
        const ColorFormatInfo& info = GetColorFormatInfo(c.name);
        EXPECT_EQ(info.planes, c.planes) << c.name;
        EXPECT_EQ(info.displayTypes, c.types) << c.name;
        EXPECT_EQ(info.defaultDisplayType, c.defaultType) << c.name;
        EXPECT_EQ(info.planar, c.planar) << c.name;
        EXPECT_EQ(info.packed, c.packed) << c.name;
        EXPECT_EQ(info.bayerColour, c.bayerColour) << c.name;
        EXPECT_EQ(info.bayer, c.bayer) << c.name;
    }
}

// A surface code names one way of delivering planes: every format listing it has the
// same planes and the same kind, no code is both delivered plane by plane and packed, and
// every format can be delivered one way or the other.
TEST(ColorFormatTable, SurfaceCodesAreOneVocabulary)
{
    // Maps each code to the first format met that lists it. Later formats are compared with that
    // one, and as equality carries over, this compares all of them.
    std::map<int32_t, std::string> owner;
    for (const auto& [name, info] : GetColorFormatTable()) {
        // An empty list of codes is allowed as long as a packed surface fits: RGB10_12_10 has no
        // codes and is delivered by packed code 106.
        bool deliverable = !info.surfaceCodes.empty();
        for (int32_t code : info.surfaceCodes) {
            EXPECT_EQ(FindPackedSurface(code), nullptr) << name << " code " << code;
            // emplace leaves an existing entry alone, so for a code seen before, first points at
            // the earlier format and added is false.
            auto [first, added] = owner.emplace(code, name);
            if (added)
                continue;
            const ColorFormatInfo& other = GetColorFormatInfo(first->second);
            EXPECT_EQ(other.planes, info.planes) << name << " and " << first->second << " share " << code;
            EXPECT_EQ(other.planar, info.planar) << name << " and " << first->second << " share " << code;
            EXPECT_EQ(other.bayer, info.bayer) << name << " and " << first->second << " share " << code;
        }
        for (int32_t code : { 22, 80, 88, 105, 106, 107 })
            deliverable |= FindPackedSurface(code)->Fits(info);
        EXPECT_TRUE(deliverable) << name;
    }
}

TEST(ColorFormatTable, SurfaceCodesAndGainsOfSampleFormats)
{
    struct Case {
        const char* name;
        Codes codes;
        int32_t luminanceBits;
        float luminanceGain;
    };
    // The gain is 2 to the power of the shift: Y10 has shift 6 and so 64, Y14 has shift 2 and so
    // 4. Y8 reports 0 bits and gain 1, the same as a format with no luminance at all.
    const Case cases[] = {
        { "Y8", { 7 }, 0, 1 },
        { "Y10", { 10 }, 10, 64 },
        { "Y14", { 12 }, 14, 4 },
        { "BAYER16", { 18 }, 16, 1 },
        { "RGB32", { 3, 23, 87 }, 0, 1 },
        { "RGB24Y12", { 85 }, 12, 16 },
        { "RGB36PLY10", { 95 }, 10, 64 },
        { "RGB48PLY12", { 100 }, 12, 16 },
        { "YRGB64", { 104 }, 16, 1 },
        { "RGB10_12_10", {}, 0, 1 },
    };
    for (const Case& c : cases) {
        const ColorFormatInfo& info = GetColorFormatInfo(c.name);
        EXPECT_EQ(info.surfaceCodes, c.codes) << c.name;
        const PlaneFormat luminance = info.planes.count(2) ? info.planes.at(2) : PlaneFormat {};
        EXPECT_EQ(luminance.Bits(), c.luminanceBits) << c.name;
        // The gains are powers of two, which a float holds exactly, so plain equality is enough.
        EXPECT_EQ(luminance.Gain(), c.luminanceGain) << c.name;
    }
}

TEST(PackedSurfaces, FitOnlyFormatsOfTheirDepths)
{
    struct Case {
        int32_t code;
        const char* format;
        bool fits;
    };
    // Both the depths and the set of planes count. Codes 105 and 106 part over green: RGB10_12_10
    // has 12 bits there, which 106 accepts and 105 does not.
    const Case cases[] = {
        { 22, "RGB48", true },
        { 22, "RGB48PL", true },
        { 22, "RGB30PL", false }, // 10-bit planes
        { 22, "YRGB64", false }, // a luminance the packing lacks
        { 88, "YRGB64", true },
        { 88, "RGB48PLY16", true },
        { 88, "RGB48PLY10", false }, // its 10-bit luminance would be read as 16-bit
        { 88, "RGB48", false },
        { 105, "RGB10_10_10", true },
        { 105, "RGB10_12_10", false },
        { 106, "RGB10_12_10", true },
        { 106, "Y16", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindPackedSurface(c.code)->Fits(GetColorFormatInfo(c.format)), c.fits)
            << c.code << " " << c.format;
    // A code without a packed surface gives null, not an exception as an unknown format name does.
    EXPECT_EQ(FindPackedSurface(30), nullptr);
    EXPECT_EQ(FindPackedSurface(0), nullptr);
}

TEST(ColorFormatTable, UnknownNameIsRefused)
{
    // A try block lets the message and the code be checked as well as the throw itself. FAIL is
    // reached only when nothing was thrown.
    try {
        GetColorFormatInfo("RGB99");
        FAIL();
    } catch (const Corvane::LumagrabStudio::Tools::Exception& error) {
        EXPECT_STREQ(error.What(), "This color format is not supported!");
        EXPECT_EQ(error.GetCode(), 0);
    }
}

TEST(ColorFormatInfo, ClearAndCopy)
{
    // Taken by value, so that Clear below empties this record and not the one in the shared table.
    ColorFormatInfo info = GetColorFormatInfo("RGB24PLY8");
    ColorFormatInfo copy = info;
    EXPECT_EQ(copy, info);
    info.Clear();
    EXPECT_TRUE(info.planes.empty());
    EXPECT_TRUE(info.displayTypes.empty());
    EXPECT_EQ(info.defaultDisplayType, 0);
    EXPECT_FALSE(info.planar || info.packed || info.bayerColour || info.bayer);
    EXPECT_TRUE(info.surfaceCodes.empty());
    EXPECT_EQ(copy.planes.size(), 5u); // the copy kept its own containers
}

} // namespace
