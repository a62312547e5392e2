// The library's thirteen pixel records.
#pragma once

#include <concepts>
#include <cstdint>

// The thirteen pixel types of the library. Each is the record of one pixel in
// memory; sizeof is the record size, the step by which mask runs advance and the
// number of bytes GetPixel copies. It is not derived from the bits per pixel: a
// ZBW1 record is 4 bytes and a ZYUY2 record 3 bytes.
//
// The constants are what regions and images answer through their virtual
// operations (GetDataType, GetBitsPerPixel, GetPlanesPerPixel, GetObjectType,
// GetDepthMask, ResetColorSystem). The colour systems are values of ZColorSystem.
//
// Colour records name their byte samples, gray and packed records hold one word,
// and records whose inside the library never reads are plain bytes. Pixels are
// read with memcpy, so an adopted buffer with an odd pitch is fine.

#define Z_PIXEL_TYPE_CONSTANTS(dataType, bits, planes, colorSystem, imageCode, roiCode, depthMask)           \
    static constexpr int32_t DataType = (dataType);                                                          \
    static constexpr int32_t BitsPerPixel = (bits);                                                          \
    static constexpr int32_t PlanesPerPixel = (planes);                                                      \
    static constexpr int32_t DefaultColorSystem = (colorSystem);                                             \
    static constexpr int32_t ImageObjectType = (imageCode);                                                  \
    static constexpr int32_t RoiObjectType = (roiCode);                                                      \
    static constexpr uint16_t DepthMask = (depthMask)

// One bit of a bilevel row; the record only sets the step of mask runs.
struct ZBW1 {
    uint32_t un32Bits;
    Z_PIXEL_TYPE_CONSTANTS(0, 1, 1, 1, 33, 46, 0x01);
};

struct ZBW8 {
    uint8_t un8Gray;
    Z_PIXEL_TYPE_CONSTANTS(1, 8, 1, 2, 34, 47, 0x02);
};

struct ZBW16 {
    uint16_t un16Gray;
    Z_PIXEL_TYPE_CONSTANTS(2, 16, 1, 2, 35, 48, 0x04);
};

struct ZBW32 {
    uint32_t un32Gray;
    Z_PIXEL_TYPE_CONSTANTS(3, 32, 1, 2, 36, 49, 0x08);
};

// Red in bits 10-14, green in bits 5-9, blue in bits 0-4.
struct ZC15 {
    uint16_t un16Rgb;
    Z_PIXEL_TYPE_CONSTANTS(4, 16, 3, 4, 37, 50, 0x04);
};

// Red in bits 11-15, green in bits 5-10, blue in bits 0-4.
struct ZC16 {
    uint16_t un16Rgb;
    Z_PIXEL_TYPE_CONSTANTS(5, 16, 3, 4, 38, 51, 0x04);
};

struct ZC24 {
    uint8_t un8Blue;
    uint8_t un8Green;
    uint8_t un8Red;
    Z_PIXEL_TYPE_CONSTANTS(6, 24, 3, 4, 39, 52, 0x20);
};

struct ZC24A {
    uint8_t un8Blue;
    uint8_t un8Green;
    uint8_t un8Red;
    uint8_t un8Fourth;
    Z_PIXEL_TYPE_CONSTANTS(7, 32, 4, 4, 41, 54, 0x08);
};

struct ZSubPixel64 {
    uint8_t un8Data[8];
    Z_PIXEL_TYPE_CONSTANTS(9, 64, 1, 0, 42, 55, 0x10);
};

struct ZComplex64 {
    uint8_t un8Data[8];
    Z_PIXEL_TYPE_CONSTANTS(10, 64, 1, 2, 43, 56, 0x10);
};

struct ZRaw32 {
    uint32_t un32Raw;
    Z_PIXEL_TYPE_CONSTANTS(11, 32, 1, 0, 44, 57, 0x08);
};

struct ZRaw96 {
    uint8_t un8Data[12];
    Z_PIXEL_TYPE_CONSTANTS(12, 96, 1, 0, 45, 58, 0x40);
};

// Packed 4:2:2; regions and images of this type offer no pixel addresses.
struct ZYUY2 {
    uint8_t un8Data[3];
    Z_PIXEL_TYPE_CONSTANTS(13, 16, 3, 7, 40, 53, 0x04);
};

#undef Z_PIXEL_TYPE_CONSTANTS

static_assert(sizeof(ZBW1) == 4 && sizeof(ZBW8) == 1 && sizeof(ZBW16) == 2 && sizeof(ZBW32) == 4);
static_assert(sizeof(ZC15) == 2 && sizeof(ZC16) == 2 && sizeof(ZC24) == 3 && sizeof(ZC24A) == 4);
static_assert(sizeof(ZSubPixel64) == 8 && sizeof(ZComplex64) == 8 && sizeof(ZRaw32) == 4);
static_assert(sizeof(ZRaw96) == 12 && sizeof(ZYUY2) == 3);

// The types whose single pixels the studio reads and whose regions it drags.
template <typename Pixel>
concept ZDisplayPixel = std::same_as<Pixel, ZBW8> || std::same_as<Pixel, ZBW16> || std::same_as<Pixel,
    ZC15> || std::same_as<Pixel, ZC16> || std::same_as<Pixel, ZC24> || std::same_as<Pixel, ZC24A>;
