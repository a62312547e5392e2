// Save of the six display types: what each pixel type may be written as, the choice
// by extension, and the image's locked form.
#include <cctype>
#include <cstring>

#include "imagelib/ZErrors.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZImageFile.h"
#include "imagelib/ZLibraryLock.h"

namespace {

constexpr int32_t W = 0; // written
constexpr int32_t GRAY = Z_ERROR_GRAY_EXPECTED;
constexpr int32_t COLOR = Z_ERROR_COLOR_EXPECTED;
constexpr int32_t TIFF = Z_ERROR_TIFF_FORMAT;
constexpr int32_t BMP = Z_ERROR_BMP_FORMAT;
constexpr int32_t JPEG = Z_ERROR_JPEG_FORMAT;
// Codes that name no format (5, and 9 where a type lets it through) are refused
// rather than leaving an empty file behind a reported success.
constexpr int32_t NONE = Z_ERROR_FILE_EXTENSION;

// What one pixel type accepts: per format code 0 to 11 "written" or the refusal,
// and the format its "bmp", "tif" and "jpg" extensions choose (or the refusal).
struct SaveRules {
    const char* traceName;
    uint32_t planes;
    uint32_t bits[3];
    int32_t byCode[12];
    int32_t byExtension[3];
};

// clang-format off
constexpr SaveRules kBW8 = {"ZROIBW8::Save", 1, {8}, {W, W, GRAY, W, W, NONE, GRAY, W, GRAY, GRAY, W, GRAY}, {7, 1, 10}};
constexpr SaveRules kBW16 = {"ZROIBW16::Save", 1, {16}, {GRAY, W, GRAY, GRAY, GRAY, NONE, BMP, BMP, BMP, NONE, JPEG, JPEG}, {BMP, 1, JPEG}};
constexpr SaveRules kC24 = {"ZROIC24::Save", 3, {8, 8, 8}, {COLOR, COLOR, W, COLOR, COLOR, NONE, COLOR, COLOR, W, NONE, COLOR, W}, {8, 2, 11}};
constexpr SaveRules kC24A = {"ZROIC24A::Save", 1, {32}, {GRAY, W, TIFF, GRAY, GRAY, NONE, BMP, BMP, W, NONE, JPEG, JPEG}, {8, TIFF, JPEG}};
constexpr SaveRules kC15 = {"ZROIC15::Save", 3, {5, 5, 5}, {TIFF, TIFF, TIFF, TIFF, TIFF, NONE, COLOR, COLOR, W, NONE, JPEG, JPEG}, {8, TIFF, JPEG}};
constexpr SaveRules kC16 = {"ZROIC16::Save", 3, {5, 6, 5}, {TIFF, TIFF, TIFF, TIFF, TIFF, NONE, COLOR, COLOR, W, NONE, JPEG, JPEG}, {8, TIFF, JPEG}};
// clang-format on

template <typename Pixel> const SaveRules& RulesOf();
template <> const SaveRules& RulesOf<ZBW8>()
{
    return kBW8;
}
template <> const SaveRules& RulesOf<ZBW16>()
{
    return kBW16;
}
template <> const SaveRules& RulesOf<ZC24>()
{
    return kC24;
}
template <> const SaveRules& RulesOf<ZC24A>()
{
    return kC24A;
}
template <> const SaveRules& RulesOf<ZC15>()
{
    return kC15;
}
template <> const SaveRules& RulesOf<ZC16>()
{
    return kC16;
}

// The index of the path's extension among "bmp", "tif", "jpg": the text after the
// last point, exactly three characters, any case; -1 otherwise.
int32_t ExtensionIndex(const char* path)
{
    const char* point = path != nullptr ? std::strrchr(path, '.') : nullptr;
    if (point == nullptr || std::strlen(point + 1) != 3)
        return -1;
    char extension[4] = {};
    for (int i = 0; i < 3; ++i)
        extension[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(point[1 + i])));
    const char* const known[3] = { "bmp", "tif", "jpg" };
    for (int32_t i = 0; i < 3; ++i)
        if (std::strcmp(extension, known[i]) == 0)
            return i;
    return -1;
}

// The format to write, or the refusal (1000 and above).
int32_t Choose(const SaveRules& rules, int16_t format, const char* path)
{
    if (format == Z_FILE_BY_EXTENSION) {
        const int32_t index = ExtensionIndex(path);
        return index < 0 ? Z_ERROR_FILE_EXTENSION : rules.byExtension[index];
    }
    if (format < 0 || format >= Z_FILE_BY_EXTENSION)
        return Z_ERROR_FILE_EXTENSION;
    return rules.byCode[format] == W ? format : rules.byCode[format];
}

} // namespace

template <typename Pixel>
void ZROI<Pixel>::Save(const char* path, int16_t format) requires ZDisplayPixel<Pixel>
{
    ZLibraryLockGuard lock;
    ZClearError();
    const SaveRules& rules = RulesOf<Pixel>();
    const int32_t chosen = Choose(rules, format, path);
    if (chosen >= 1000) {
        ZReport(chosen, rules.traceName);
        return;
    }
    ImageFileContext context;
    context.pSource = this;
    context.un32Planes = rules.planes;
    for (int i = 0; i < 3; ++i)
        context.un32Bits[i] = rules.bits[i];
    SaveImageFile(context, static_cast<int16_t>(chosen), path);
    if (ZGetError() != 0)
        ZTrace(rules.traceName);
}

template <typename Pixel>
int32_t ZImage<Pixel>::Save(const char* fileName, int16_t format) requires ZDisplayPixel<Pixel>
{
    ZLibraryLockGuard lock;
    ZROI<Pixel>::Save(fileName, format);
    return ZGetError();
}

template void ZROI<ZBW8>::Save(const char*, int16_t);
template void ZROI<ZBW16>::Save(const char*, int16_t);
template void ZROI<ZC24>::Save(const char*, int16_t);
template void ZROI<ZC24A>::Save(const char*, int16_t);
template void ZROI<ZC15>::Save(const char*, int16_t);
template void ZROI<ZC16>::Save(const char*, int16_t);
template int32_t ZImage<ZBW8>::Save(const char*, int16_t);
template int32_t ZImage<ZBW16>::Save(const char*, int16_t);
template int32_t ZImage<ZC24>::Save(const char*, int16_t);
template int32_t ZImage<ZC24A>::Save(const char*, int16_t);
template int32_t ZImage<ZC15>::Save(const char*, int16_t);
template int32_t ZImage<ZC16>::Save(const char*, int16_t);
