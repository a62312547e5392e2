// Display planes, display layouts and the colour-format table that ties a channel's
// colour format to the planes and layouts the studio shows for it.
#pragma once

#include "Lumagrab/FormatTable.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One plane a view can show: 1 colour, 2 luminance, 3 green, 4 red, 5 blue.
namespace DisplayPlane {
enum : int32_t { Color = 1, Luminance = 2, Green = 3, Red = 4, Blue = 5 };
// "Color", "Luminance", "Green Plane", "Red Plane", "Blue Plane"; "" for other codes.
std::string GetName(int32_t plane);
// 1, 2, 4, 3, 5: colour, luminance, red, green, blue.
std::vector<int32_t> GetAll();
} // namespace DisplayPlane

// One layout of planes in a view.
namespace DisplayType {
enum : int32_t {
    Color = 1,
    Luminance = 2,
    ColorAndLuminance = 3,
    ColorAndPlanes = 4,
    LuminanceAndPlanes = 5,
};
// The layout's name; "" for other codes.
std::string GetName(int32_t type);
// 1 to 5.
std::vector<int32_t> GetAll();
} // namespace DisplayType

// The planes of a layout, in the order shown (red, green, blue for the single colour
// planes); empty for an unknown code.
std::vector<int32_t> GetDisplayTypePlanes(int32_t displayType);

// The image library's data-type codes the table uses.
enum PlaneImageType : int32_t {
    kImageBW8 = 1,
    kImageBW16 = 2,
    kImageC15 = 4,
    kImageC16 = 5,
    kImageC24 = 6,
    kImageC24A = 7,
};

struct PlaneFormat {
    int32_t imageType = 0;
    // For a 16-bit gray plane, 16 minus the camera's significant bits (6 for 10-bit
    // samples); 0 otherwise.
    int32_t shift = 0;

    // The significant bits of a 16-bit gray plane's samples; 0 for other planes.
    int32_t Bits() const { return imageType == kImageBW16 ? 16 - shift : 0; }
    // What brings the plane's samples to the full 16-bit range: 1 << shift.
    float Gain() const { return static_cast<float>(1 << shift); }

    bool operator==(const PlaneFormat&) const = default;
};

struct ColorFormatInfo {
    std::map<int32_t, PlaneFormat> planes; // by display plane, ascending
    std::vector<int32_t> displayTypes; // offered layouts, in offer order
    int32_t defaultDisplayType = 0;
    bool planar = false; // red, green, blue are planes; the colour image is composed
    bool packed = false; // the whole pixel sits in one image (the wizard's formats)
    bool bayerColour = false; // luminance holds Bayer data, colour is reconstructed
    bool bayer = false; // luminance holds Bayer data
    // The surface codes (LU_PARAM_SURFACE_FORMAT) that deliver the format plane by plane:
    // colour then luminance, or red, green, blue then luminance, each at its depth.
    std::vector<int32_t> surfaceCodes;

    void Clear();
    bool operator==(const ColorFormatInfo&) const = default;
};

// By name, compared byte by byte.
using ColorFormatTable = std::map<std::string, ColorFormatInfo>;

// Empties the table and fills it with the 49 colour formats the studio shows.
void FillColorFormatTable(ColorFormatTable& table);

// The table filled once for the process and never changed or freed afterwards, so
// a record's address stays valid for every image map.
const ColorFormatTable& GetColorFormatTable();

// The record of a name of that table; Tools::Exception "This color format is not
// supported!" (code 0) for a name it lacks.
const ColorFormatInfo& GetColorFormatInfo(const std::string& name);

// A surface code whose pixels hold the red, green and blue samples (and a luminance
// sample) side by side, unpacked into 16-bit planes at full range. Either 16-bit words
// blue, green, red, luminance, or one 32-bit word of fields, blue in the lowest bits.
struct PackedSurface {
    int32_t code = 0;
    int32_t bytesPerPixel = 0;
    int32_t redBits = 16;
    int32_t greenBits = 16;
    int32_t blueBits = 16;
    bool luminance = false;
    bool fields = false; // one 32-bit word of fields rather than 16-bit words

    // The format's red, green and blue planes (and luminance, exactly when the packing
    // has one) are 16-bit planes of the packing's depths.
    bool Fits(const ColorFormatInfo& info) const;
};

// The packing of a surface code; null for a code delivered plane by plane.
const PackedSurface* FindPackedSurface(int32_t code);

// How a video board lays out a frame (its surface codes are LU_FORMAT_OF_OUTPUT of its
// output format): packed YUV 4:2:2 or 4:1:1, planar YUV, or one of the RGB packings; an
// RGB8 frame comes without its palette, so it is shown gray.
using VideoPacking = lumagrab::FormatPacking;

// A video board's surface code, read by the driver library's row of the code (its
// packing, groups, planes and sub-sampling), converted into the colour image (8 bits a
// component) and the 8-bit luminance image of the formats it fits. YUV samples are taken
// as ITU-R BT.601 video levels (luma 16 to 235); an RGB pixel's luminance is weighted
// after the same recommendation.
struct VideoSurface : lumagrab::FormatRow {
    // The format shows only a colour image of 8-bit components and an 8-bit luminance
    // image, at least one of them.
    bool Fits(const ColorFormatInfo& info) const;
};

// The layout of a video surface code (a row of the driver library's format table chosen
// by an output format); null for any other code.
const VideoSurface* FindVideoSurface(int32_t code);
