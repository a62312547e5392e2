// Image-file writers: the acceptance matrix, choice by extension, BMP layout,
// TIFF strip layout and golden bytes, resolutions, temporary files and full disks.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "../src/ZPackBits.h"
#include "../src/ZSimd.h"
#include "LibraryFixture.h"
#include "TempFolder.h"
#include "TempStream.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZImageFile.h"

namespace {

// Gives each test its own folder object, which the tests use to check exact listings: a stray
// temporary file or the remains of a refused save would appear among the names.
class ImageFile : public LibraryFixture {
protected:
    TempFolder folder;
};

// Fills every byte of the image's pixel rows with a pattern of (x, y, byte).
template <typename Pixel> void Pattern(ZImage<Pixel>& image, int32_t width, int32_t height)
{
    // The first row starts 1, 8, 15 and the second starts at 14. Bytes past the pixels, up to the
    // row pitch, are not written here.
    image.SetSize(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t i = 0; i < width * static_cast<int32_t>(sizeof(Pixel)); ++i)
            image.GetImagePtr(0, y)[i] = static_cast<uint8_t>(i * 7 + y * 13 + 1);
}

// Saves a small patterned image of one pixel type and returns the code together with whether the
// file appeared. The file is removed again, so a following call under the same name cannot mistake
// it for its own.
template <typename Pixel>
std::pair<int32_t, bool> SaveAs(const TempFolder& folder, int16_t format, const std::string& name)
{
    ZImage<Pixel> image;
    Pattern(image, 6, 4);
    const int32_t code = image.Save(folder.Path(name).c_str(), format);
    const bool present = folder.Exists(name);
    unlink(folder.Path(name).c_str());
    return { code, present };
}

// The types in the matrix's column order, and the names they trace.
constexpr int kTypes = 6;
// Turns a column number into a pixel type at compile time. The order has to agree with the
// `expected` columns and with traceNames in the matrix test; numbers from 5 up end at ZC16.
template <int Column>
std::pair<int32_t, bool> SaveColumn(const TempFolder& folder, int16_t format, const std::string& name)
{
    if constexpr (Column == 0)
        return SaveAs<ZBW8>(folder, format, name);
    else if constexpr (Column == 1)
        return SaveAs<ZBW16>(folder, format, name);
    else if constexpr (Column == 2)
        return SaveAs<ZC24>(folder, format, name);
    else if constexpr (Column == 3)
        return SaveAs<ZC24A>(folder, format, name);
    else if constexpr (Column == 4)
        return SaveAs<ZC15>(folder, format, name);
    else
        return SaveAs<ZC16>(folder, format, name);
}

TEST_F(ImageFile, AcceptanceMatrix)
{
    // W: written; the others are the codes a refusal sets, short for the table.
    constexpr int32_t W = 0;
    constexpr int32_t Gray = Z_ERROR_GRAY_EXPECTED, Color = Z_ERROR_COLOR_EXPECTED;
    constexpr int32_t Tif = Z_ERROR_TIFF_FORMAT, Bmp = Z_ERROR_BMP_FORMAT, Jpg = Z_ERROR_JPEG_FORMAT;
    constexpr int32_t Ext = Z_ERROR_FILE_EXTENSION;
    const char* const traceNames[kTypes] = { "ZROIBW8::Save", "ZROIBW16::Save", "ZROIC24::Save",
        "ZROIC24A::Save", "ZROIC15::Save", "ZROIC16::Save" };
    // Format 12 takes its choice from the name, without regard to case, and accepts neither "tiff"
    // nor "jpeg". The other rows use an extension that stands for no format, which shows that an
    // explicit format ignores the name. 13 and -1 lie outside the known formats.
    const struct {
        int16_t format;
        const char* name;
        int32_t expected[kTypes]; // ZBW8, ZBW16, ZC24, ZC24A, ZC15, ZC16
    } rows[] = {
        { 0, "f.out", { W, Gray, Color, Gray, Tif, Tif } },
        { 1, "f.out", { W, W, Color, W, Tif, Tif } },
        { 2, "f.out", { Gray, Gray, W, Tif, Tif, Tif } },
        { 3, "f.out", { W, Gray, Color, Gray, Tif, Tif } },
        { 4, "f.out", { W, Gray, Color, Gray, Tif, Tif } },
        { 5, "f.out", { Ext, Ext, Ext, Ext, Ext, Ext } },
        { 6, "f.out", { Gray, Bmp, Color, Bmp, Color, Color } },
        { 7, "f.out", { W, Bmp, Color, Bmp, Color, Color } },
        { 8, "f.out", { Gray, Bmp, W, W, W, W } },
        { 9, "f.out", { Gray, Ext, Ext, Ext, Ext, Ext } },
        { 10, "f.out", { W, Jpg, Color, Jpg, Jpg, Jpg } },
        { 11, "f.out", { Gray, Jpg, W, Jpg, Jpg, Jpg } },
        { 13, "f.out", { Ext, Ext, Ext, Ext, Ext, Ext } },
        { -1, "f.out", { Ext, Ext, Ext, Ext, Ext, Ext } },
        { 12, "f.bmp", { W, Bmp, W, W, W, W } },
        { 12, "f.tif", { W, W, W, Tif, Tif, Tif } },
        { 12, "f.jpg", { W, Jpg, W, Jpg, Jpg, Jpg } },
        { 12, "f.TIF", { W, W, W, Tif, Tif, Tif } },
        { 12, "f.Jpg", { W, Jpg, W, Jpg, Jpg, Jpg } },
        { 12, "f.tiff", { Ext, Ext, Ext, Ext, Ext, Ext } },
        { 12, "f.jpeg", { Ext, Ext, Ext, Ext, Ext, Ext } },
        { 12, "noPoint", { Ext, Ext, Ext, Ext, Ext, Ext } },
    };
    for (const auto& row : rows) {
        // The column is a template argument and must be a constant, so the six calls are written
        // out instead of looped.
        const std::pair<int32_t, bool> results[kTypes]
            = { SaveColumn<0>(folder, row.format, row.name), SaveColumn<1>(folder, row.format, row.name),
                  SaveColumn<2>(folder, row.format, row.name), SaveColumn<3>(folder, row.format, row.name),
                  SaveColumn<4>(folder, row.format, row.name), SaveColumn<5>(folder, row.format, row.name) };
        for (int t = 0; t < kTypes; ++t) {
            EXPECT_EQ(results[t].first, row.expected[t])
                << row.format << " " << row.name << " " << traceNames[t];
            // A file exists exactly when the code is W, so a refusal must not leave even an empty
            // one behind.
            EXPECT_EQ(results[t].second, row.expected[t] == W) << row.format << " " << row.name << " " << t;
        }
    }
    EXPECT_TRUE(folder.Names().empty());
    Fresh();
    SaveAs<ZC15>(folder, 0, "x");
    // ZC15 with format 0 is a refusal, and even then the trace holds exactly one name, that of the
    // outer Save.
    EXPECT_EQ(Traced(), (Names { "ZROIC15::Save" }));
}

TEST_F(ImageFile, ExtensionChoosesTheFormat)
{
    ZImageBW8 image;
    Pattern(image, 5, 3);
    image.Save(folder.Path("a.TIF").c_str(), Z_FILE_BY_EXTENSION);
    std::vector<uint8_t> bytes = folder.Read("a.TIF");
    // The size checks are fatal because the indexing below would otherwise read past a missing or
    // cut-off file. Eight bytes is the length of a TIFF header.
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes[0], 'I');
    image.Save(folder.Path("a.Bmp").c_str(), Z_FILE_BY_EXTENSION);
    bytes = folder.Read("a.Bmp");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 'B');
    image.Save(folder.Path("a.jpg").c_str(), Z_FILE_BY_EXTENSION);
    bytes = folder.Read("a.jpg");
    ASSERT_GE(bytes.size(), 2u);
    // FF D8 is the start-of-image marker that opens a JPEG stream.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
}

// The BMP layout read from its published field offsets.
struct Bmp {
    explicit Bmp(const std::vector<uint8_t>& b)
        : bytes(b)
    {
    }
    uint32_t FileSize() const { return GetU32(bytes, 2); }
    uint32_t DataOffset() const { return GetU32(bytes, 10); }
    int32_t Width() const { return static_cast<int32_t>(GetU32(bytes, 18)); }
    // Signed in the format, where a positive height means that the bottom row comes first; At
    // relies on this.
    int32_t Height() const { return static_cast<int32_t>(GetU32(bytes, 22)); }
    uint16_t BitCount() const { return GetU16(bytes, 28); }
    uint32_t Compression() const { return GetU32(bytes, 30); }
    uint32_t ImageSize() const { return GetU32(bytes, 34); }
    int32_t PixelsPerMetreX() const { return static_cast<int32_t>(GetU32(bytes, 38)); }
    int32_t PixelsPerMetreY() const { return static_cast<int32_t>(GetU32(bytes, 42)); }
    // Byte i of image row y (rows are stored bottom-up, padded to 4 bytes).
    uint8_t At(int32_t y, int32_t i, int32_t rowBytes) const
    {
        // Rounds up to a multiple of four. A 24-bit image 3 wide and 2 high has 9-byte rows padded
        // to 12, so its row 0 starts at 54 + 12 = 66. An index from rowBytes up to padded - 1
        // reads the padding.
        const int32_t padded = (rowBytes + 3) / 4 * 4;
        return bytes[DataOffset() + static_cast<size_t>((Height() - 1 - y) * padded + i)];
    }
    // A reference, not a copy: the vector has to outlive this view.
    const std::vector<uint8_t>& bytes;
};

TEST_F(ImageFile, BmpLayoutOfEveryType)
{
    struct Expect {
        // The pixel data starts after 14 + 40 bytes of headers, giving 54. A 256-entry palette of
        // four bytes each makes that 1078, and three colour masks make it 66.
        uint32_t offset;
        uint16_t bits;
        uint32_t compression;
        uint32_t masks[3];
    };
    // Generic over the image type, so one body checks the five layouts. A fatal assertion in it
    // leaves the lambda only, and the next type is still checked.
    auto check = [&](auto& image, int32_t bytesPerPixel, const Expect& e, const char* what) {
        // Three pixels give rows of 3, 9, 12 and 6 bytes over the types, which covers padding of
        // 1, 3, 0 and 2 bytes.
        const int32_t width = 3;
        const int32_t height = 2;
        Pattern(image, width, height);
        ASSERT_EQ(image.Save(folder.Path("f.bmp").c_str(), 12), 0) << what;
        const std::vector<uint8_t> bytes = folder.Read("f.bmp");
        const Bmp bmp(bytes);
        const int32_t rowBytes = bytesPerPixel * width;
        const uint32_t padded = static_cast<uint32_t>((rowBytes + 3) / 4 * 4);
        EXPECT_EQ(bytes[0], 'B');
        EXPECT_EQ(bmp.DataOffset(), e.offset) << what;
        // For 24 bits this is 54 + 2 * 12 = 78. The size field, the image size and the real length
        // of the file all have to agree.
        EXPECT_EQ(bmp.FileSize(), e.offset + padded * height) << what;
        EXPECT_EQ(bytes.size(), bmp.FileSize()) << what;
        EXPECT_EQ(bmp.ImageSize(), padded * height) << what;
        EXPECT_EQ(GetU32(bytes, 14), 40u);
        EXPECT_EQ(bmp.Width(), width);
        EXPECT_EQ(bmp.Height(), height);
        EXPECT_EQ(GetU16(bytes, 26), 1u);
        EXPECT_EQ(bmp.BitCount(), e.bits) << what;
        EXPECT_EQ(bmp.Compression(), e.compression) << what;
        // No resolution was set, so one pixel per metre is the default written.
        EXPECT_EQ(bmp.PixelsPerMetreX(), 1) << what;
        EXPECT_EQ(bmp.PixelsPerMetreY(), 1) << what;
        // Compression 3 announces the colour masks that follow the headers; for other values the
        // loop condition fails at once and nothing is read there.
        for (int i = 0; e.compression == 3 && i < 3; ++i) {
            EXPECT_EQ(GetU32(bytes, 54 + 4 * i), e.masks[i]) << what;
        }
        for (uint32_t i = 0; e.bits == 8 && i < 256; ++i) {
            // A gray palette has blue, green and red equal and the fourth byte zero: entry 200 is
            // 0x00C8C8C8.
            ASSERT_EQ(GetU32(bytes, 54 + 4 * i), i | i << 8 | i << 16);
        }
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t i = 0; i < rowBytes; ++i)
                EXPECT_EQ(bmp.At(y, i, rowBytes), image.GetImagePtr(0, y)[i]) << what;
            // The padding must be zero rather than whatever the source row holds beyond its
            // pixels.
            for (int32_t i = rowBytes; i < static_cast<int32_t>(padded); ++i)
                EXPECT_EQ(bmp.At(y, i, rowBytes), 0) << what << " padding";
        }
    };
    ZImageBW8 bw8;
    check(bw8, 1, { 1078, 8, 0, {} }, "BW8");
    ZImage<ZC24> c24;
    check(c24, 3, { 54, 24, 0, {} }, "C24");
    ZImage<ZC24A> c24a;
    check(c24a, 4, { 54, 32, 0, {} }, "C24A");
    ZImage<ZC15> c15;
    check(c15, 2, { 66, 16, 3, { 0x7C00, 0x03E0, 0x001F } }, "C15");
    ZImage<ZC16> c16;
    check(c16, 2, { 66, 16, 3, { 0xF800, 0x07E0, 0x001F } }, "C16");
}

TEST_F(ImageFile, ARegionSavesExactlyItsPixels)
{
    ZImageBW8 image;
    Pattern(image, 100, 80);
    ZROIBW8 region;
    region.Attach(&image);
    // Pixel (0, 0) of the region is pixel (10, 10) of the image. The region's 50-byte rows lie in
    // rows of a wider image, so the writer has to step by the image's pitch and not by the
    // region's width.
    region.SetPlacement(10, 10, 50, 40);
    region.Save(folder.Path("r.bmp").c_str(), Z_FILE_BMP_GRAY);
    ASSERT_EQ(ZGetError(), 0);
    const std::vector<uint8_t> bytes = folder.Read("r.bmp");
    const Bmp bmp(bytes);
    ASSERT_EQ(bmp.Width(), 50);
    ASSERT_EQ(bmp.Height(), 40);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 50; ++x)
            ASSERT_EQ(bmp.At(y, x, 50), *image.GetImagePtr(10 + x, 10 + y)) << x << "," << y;
}

TEST_F(ImageFile, PackBitsGoldenRuns)
{
    // A header byte of 0 to 127 precedes that many plus one literal bytes, while 0x81 to 0xFF,
    // read as a negative number, repeats the next byte 1 - n times. So 130 sevens become 0x81 (128
    // times) and 0xFF (twice), and 129 leave one literal byte. A pair of equal bytes is coded as a
    // literal, except when it is the rest of a longer run.
    const struct {
        std::vector<uint8_t> row;
        std::vector<uint8_t> encoded;
    } cases[] = {
        { std::vector<uint8_t>(130, 7), { 0x81, 7, 0xFF, 7 } },
        { std::vector<uint8_t>(129, 7), { 0x81, 7, 0x00, 7 } },
        { { 'A', 'A', 'B', 'B', 'B' }, { 0x01, 'A', 'A', 0xFE, 'B' } },
        { { 1, 2, 3 }, { 0x02, 1, 2, 3 } },
        { { 5, 5 }, { 0x01, 5, 5 } },
        { {}, {} },
    };
    for (const auto& c : cases) {
        // The extra byte keeps the buffer non-empty for the empty row too. The resize then cuts it
        // to the length the encoder returns.
        std::vector<uint8_t> out(ZPackBitsWorstCase(c.row.size()) + 1);
        out.resize(ZPackBitsEncode(c.row.data(), c.row.size(), out.data()));
        EXPECT_EQ(out, c.encoded) << c.row.size();
    }
    // A long literal splits at 128 bytes.
    std::vector<uint8_t> ramp(300);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> out(ZPackBitsWorstCase(ramp.size()));
    // Neighbouring bytes always differ, even where the ramp wraps from 255 to 0, so no run forms.
    // The 300 bytes split into 128, 128 and 44, each with one header: 303 bytes, with headers at
    // 0, 129 and 258 that hold the length minus one.
    ASSERT_EQ(ZPackBitsEncode(ramp.data(), ramp.size(), out.data()), 303u);
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(out[129], 127);
    EXPECT_EQ(out[258], 43);
}

// The directory of a little-endian TIFF: tag -> (type, count, value field).
struct TiffEntry {
    uint16_t type;
    uint32_t count;
    // The raw four bytes of the entry. Data of up to four bytes sits here directly, a 16-bit value
    // in the lower half, which is why callers mask with 0xFFFF; anything longer is replaced by its
    // file offset.
    uint32_t value;
};
std::map<uint16_t, TiffEntry> Directory(const std::vector<uint8_t>& bytes)
{
    std::map<uint16_t, TiffEntry> entries;
    // Bytes 4 to 7 of the header give the offset of the directory, which starts with a 16-bit
    // entry count.
    const uint32_t at = GetU32(bytes, 4);
    const uint16_t count = GetU16(bytes, at);
    uint16_t previous = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t e = at + 2 + 12u * i;
        const uint16_t tag = GetU16(bytes, e);
        // TIFF requires entries sorted by tag. The strict comparison rejects duplicates as well.
        EXPECT_GT(tag, previous) << "ascending tags";
        previous = tag;
        entries[tag] = { GetU16(bytes, e + 2), GetU32(bytes, e + 4), GetU32(bytes, e + 8) };
    }
    // The offset of a next directory follows the last entry; zero says that the file holds a
    // single image.
    EXPECT_EQ(GetU32(bytes, at + 2 + 12u * count), 0u);
    return entries;
}

TEST_F(ImageFile, TiffStripLayoutAndDefaultResolution)
{
    ZImageBW8 image;
    Pattern(image, 640, 480);
    ASSERT_EQ(image.Save(folder.Path("big.tif").c_str(), Z_FILE_TIFF_GRAY), 0);
    std::vector<uint8_t> bytes = folder.Read("big.tif");
    auto dir = Directory(bytes);
    EXPECT_EQ(dir.size(), 12u);
    // Strips aim at 8192 bytes: 8192 / 640 gives 12 whole rows, and 480 rows make exactly 40
    // strips, so even the last one is full.
    EXPECT_EQ(dir[278].value & 0xFFFF, 12u);
    EXPECT_EQ(dir[273].count, 40u);
    EXPECT_EQ(dir[279].count, 40u);
    // Both arrays lie in the data area, right after the directory.
    EXPECT_EQ(dir[273].value, 8u + 2 + 12 * 12 + 4);
    // Forty 32-bit offsets take 160 bytes, and the byte counts follow without a gap.
    EXPECT_EQ(dir[279].value, dir[273].value + 160);
    for (uint32_t s = 0; s < 40; ++s) {
        const uint32_t offset = GetU32(bytes, dir[273].value + 4 * s);
        EXPECT_EQ(GetU32(bytes, dir[279].value + 4 * s), 640u * 12);
        // One byte from the first row of each strip suffices to tell whether its offset points at
        // the right row.
        EXPECT_EQ(bytes[offset + 5], image.GetImagePtr(0, static_cast<int32_t>(12 * s))[5]);
    }
    const uint32_t x = dir[282].value;
    // A resolution is a pair of 32-bit numbers, too long for the entry, so the entry points to it.
    // Equal halves of 2^31 make the default of 1.0, and unit 1 below means that no unit is given.
    EXPECT_EQ(GetU32(bytes, x), 2147483648u);
    EXPECT_EQ(GetU32(bytes, x + 4), 2147483648u);
    EXPECT_EQ(dir[296].value & 0xFFFF, 1u);

    ZImageBW8 small;
    Pattern(small, 100, 10);
    ASSERT_EQ(small.Save(folder.Path("small.tif").c_str(), Z_FILE_TIFF_GRAY), 0);
    bytes = folder.Read("small.tif");
    dir = Directory(bytes);
    // A single strip needs no arrays: the offset and the byte count, 100 * 10 = 1000, stand
    // directly in their entries.
    EXPECT_EQ(dir[273].count, 1u);
    EXPECT_EQ(dir[279].value, 1000u);
    EXPECT_EQ(bytes[dir[273].value], small.GetImagePtr(0, 0)[0]);
}

TEST_F(ImageFile, BilevelRowsPackFromTheHighBit)
{
    ZImageBW8 image;
    image.SetSize(10, 1);
    // 128 and 127 sit on either side of the threshold. The first eight pixels give 10101000, or
    // 0xA8; the last two give 10, filled up with zero bits to 0x80.
    const uint8_t row[10] = { 128, 127, 255, 0, 200, 0, 0, 0, 129, 1 };
    std::memcpy(image.GetImagePtr(0, 0), row, 10);
    ASSERT_EQ(image.Save(folder.Path("b.tif").c_str(), Z_FILE_TIFF_BILEVEL), 0);
    const std::vector<uint8_t> bytes = folder.Read("b.tif");
    auto dir = Directory(bytes);
    EXPECT_EQ(dir[279].value, 2u);
    EXPECT_EQ(bytes[dir[273].value], 0xA8);
    EXPECT_EQ(bytes[dir[273].value + 1], 0x80);
}

TEST_F(ImageFile, ResolutionsAreClampedIntoTheirFields)
{
    const float inf = std::numeric_limits<float>::infinity();
    // The denominator is the largest power of two that keeps the numerator within 32 bits: 100 *
    // 2^25 = 3355443200 fits, while 100 * 2^26 does not. Values too large for the field become its
    // maximum over 1, and negative numbers and NaN become zero.
    const struct {
        float value;
        uint32_t numerator;
        uint32_t denominator;
    } rationals[] = {
        { 1.0f, 2147483648u, 2147483648u },
        { 100.0f, 3355443200u, 33554432u },
        { inf, 4294967295u, 1u },
        { 1e10f, 4294967295u, 1u },
        { -5.0f, 0u, 2147483648u },
        { std::nanf(""), 0u, 2147483648u },
    };
    for (const auto& r : rationals) {
        uint32_t n = 1;
        uint32_t d = 1;
        TiffMakeRational(r.value, &n, &d);
        EXPECT_EQ(n, r.numerator) << r.value;
        EXPECT_EQ(d, r.denominator) << r.value;
    }
    ZImageBW8 image;
    Pattern(image, 4, 4);
    image.SetResolution(1e12f, -1e12f, &ZPredefinedUnit(ZUnitId::Millimetre));
    ASSERT_EQ(image.Save(folder.Path("r.bmp").c_str(), Z_FILE_BMP_GRAY), 0);
    const std::vector<uint8_t> bytes = folder.Read("r.bmp");
    const Bmp bmp(bytes);
    // The BMP fields are signed, so a huge negative resolution ends at the lowest int32 value and
    // not at zero as in a TIFF rational.
    EXPECT_EQ(bmp.PixelsPerMetreX(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(bmp.PixelsPerMetreY(), std::numeric_limits<int32_t>::min());
}

TEST_F(ImageFile, SavedFilesReplaceTheOldOneWithPlainPermissions)
{
    // The mask can be read only by setting a new one, so it is put back at once.
    const mode_t mask = umask(022);
    umask(mask);
    ZImageBW8 image;
    Pattern(image, 8, 8);
    const std::string path = folder.Path("p.bmp");
    if (FILE* old = std::fopen(path.c_str(), "wb")) {
        std::fputs("old", old);
        std::fclose(old);
    }
    // Gives the old file tighter permissions than a new one would get. The result must not inherit
    // 0600 but follow the umask: 0644 for a mask of 022.
    chmod(path.c_str(), 0600);
    ASSERT_EQ(image.Save(path.c_str(), Z_FILE_BMP_GRAY), 0);
    struct stat info = {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
    EXPECT_EQ(folder.Names(), (std::vector<std::string> { "p.bmp" }));
    // Headers and palette take 1078 bytes, and 8 rows of 8 bytes need no padding.
    EXPECT_EQ(info.st_size, 1078 + 64);

    Fresh();
    // The folder "missing" is never created, so the file cannot be opened.
    image.Save(folder.Path("missing/p.bmp").c_str(), Z_FILE_BMP_GRAY);
    EXPECT_EQ(ZGetError(), Z_ERROR_FILE_OPEN);
    EXPECT_EQ(Traced(), (Names { "ZROIBW8::Save" }));
    ZImageBW8 empty;
    // An image that never got a size is refused before a file appears under the name.
    EXPECT_EQ(empty.Save(folder.Path("e.bmp").c_str(), Z_FILE_BMP_GRAY), Z_ERROR_NO_IMAGE_MEMORY);
    EXPECT_FALSE(folder.Exists("e.bmp"));
}

// A save that runs out of room half way, in a child process whose file size is
// limited: the code, the previous file intact, no temporary file, the source as it
// was (a colour TIFF reorders its rows in a scratch row, never in place).
TEST_F(ImageFile, AWriteFailingHalfWayLeavesThePreviousFile)
{
    // JPEG reports a failed write with a code of its own, while TIFF and BMP share the general
    // one.
    const struct {
        int16_t format;
        const char* name;
        int32_t code;
    } cases[] = {
        { Z_FILE_TIFF_COLOR, "c.tif", Z_ERROR_FILE_WRITE },
        { Z_FILE_BMP_COLOR, "c.bmp", Z_ERROR_FILE_WRITE },
        { Z_FILE_JPEG_COLOR, "c.jpg", Z_ERROR_JPEG_WRITE },
    };
    for (const auto& c : cases) {
        const std::string path = folder.Path(c.name);
        if (FILE* old = std::fopen(path.c_str(), "wb")) {
            std::fputs("previous", old);
            std::fclose(old);
        }
        // The file size limit applies to a whole process and, once its hard value is lowered, an
        // ordinary process cannot raise it again. A child takes it to the grave and leaves the
        // test runner unlimited.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // By default this signal kills a process that writes beyond the limit. Ignored, it
            // lets the write fail with an error that Save can report.
            signal(SIGXFSZ, SIG_IGN);
            // The raw pixels come to 300 * 900 = 270000 bytes, so the uncompressed formats hit the
            // 8000-byte limit early in the pixel rows.
            const rlimit limit = { 8000, 8000 };
            setrlimit(RLIMIT_FSIZE, &limit);
            ZImage<ZC24> image;
            image.SetSize(300, 300);
            for (int32_t y = 0; y < 300; ++y)
                for (int32_t i = 0; i < 900; ++i)
                    image.GetImagePtr(0, y)[i] = static_cast<uint8_t>((i * 31) ^ (y * 17));
            // Copies all rows at full pitch, so a change in the bytes between rows would be
            // noticed too.
            std::vector<uint8_t> before(
                image.GetImagePtr(0, 0), image.GetImagePtr(0, 0) + 300 * image.GetPitch());
            const int32_t code = image.Save(path.c_str(), c.format);
            const bool same = std::equal(before.begin(), before.end(), image.GetImagePtr(0, 0));
            // The exit status is the child's only report to the parent. _exit skips destructors,
            // exit handlers and the flushing of inherited stdio buffers, so the child neither runs
            // the rest of the tests nor cleans up what the parent still uses.
            _exit(code == c.code && same ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit status, so both conditions are needed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        const std::vector<uint8_t> kept = folder.Read(c.name);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous") << c.name;
        EXPECT_EQ(folder.Names(), (std::vector<std::string> { c.name })) << "no temporary file left";
        // Cleared away so that the next case finds just its own file in the listing.
        unlink(path.c_str());
    }
}

// Sizes a format's 32-bit fields cannot hold are refused before a row is read: an
// adopted image far larger than its (tiny) buffer shows that no pixel was touched.
TEST_F(ImageFile, SizesBeyondTheFormatsFieldsAreRefusedBeforeWriting)
{
    std::vector<uint8_t> tiny(64);
    ZImage<ZC24> huge;
    // At three bytes a pixel this image would take 4.8e9 bytes, more than the 4294967295 a 32-bit
    // field can state.
    huge.SetImagePtr(40000, 40000, tiny.data(), 0);
    EXPECT_EQ(huge.Save(folder.Path("h.tif").c_str(), Z_FILE_TIFF_COLOR), Z_ERROR_TIFF_FORMAT);
    EXPECT_EQ(huge.Save(folder.Path("h.bmp").c_str(), Z_FILE_BMP_COLOR), Z_ERROR_BMP_FORMAT);
    ZImageBW8 packed;
    // 65536 * 65536 is 2^32, one more than the largest 32-bit value. The size before compression
    // decides, although these rows might pack far smaller.
    packed.SetImagePtr(65536, 65536, tiny.data(), 0);
    EXPECT_EQ(packed.Save(folder.Path("p.tif").c_str(), Z_FILE_TIFF_GRAY_PACKBITS), Z_ERROR_TIFF_FORMAT);
    EXPECT_TRUE(folder.Names().empty());
}

TEST_F(ImageFile, ColourTiffLeavesTheSourceUnchanged)
{
    ZImage<ZC24> image;
    Pattern(image, 7, 5);
    // The snapshot spans the full pitch of the five rows. Red and blue change places on the way
    // into the file, and a swap done in the image itself would show up here.
    std::vector<uint8_t> before(image.GetImagePtr(0, 0), image.GetImagePtr(0, 0) + 5 * image.GetPitch());
    ASSERT_EQ(image.Save(folder.Path("c.tif").c_str(), Z_FILE_TIFF_COLOR), 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), image.GetImagePtr(0, 0)));
}

// Fills an image with stretches of every kind the TIFF writer meets: noise, runs
// of one, two, three, 128, 129 and 300 equal bytes, and gradients.
template <typename Pixel> void Mixed(ZImage<Pixel>& image, int32_t width, int32_t height)
{
    image.SetSize(width, height);
    // A fixed start makes the same image on every run. The hashes in TiffFilesKeepTheirBytes
    // depend on it, as they do on the run table and on the order of the steps below.
    uint32_t seed = 12345;
    const int32_t bytes = width * static_cast<int32_t>(sizeof(Pixel));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image.GetImagePtr(0, y);
        int32_t i = 0;
        while (i < bytes) {
            seed = seed * 1103515245u + 12345u;
            static constexpr int32_t kRuns[] = { 1, 2, 3, 4, 17, 128, 129, 300 };
            // Takes the upper half of the seed, since the low bits of such a generator repeat
            // after short periods. Kinds 0 to 7 pick a run length, 8 gives 40 bytes of noise and 9
            // a gradient of 40.
            const int32_t kind = static_cast<int32_t>(seed >> 16) % 10;
            // Stretches are cut at the end of the row, while the seed runs on into the next row,
            // so rows differ.
            const int32_t length = std::min(bytes - i, kind < 8 ? kRuns[kind] : 40);
            for (int32_t k = 0; k < length; ++k, ++i)
                row[i] = kind < 8 ? static_cast<uint8_t>(seed >> 24)
                                  : static_cast<uint8_t>(kind == 8 ? (seed >> (k % 24)) : (i + y));
        }
    }
}

// The 64-bit FNV-1a hash: each byte is mixed in before the multiplication, which wraps modulo
// 2^64. Exchanging the two steps would give a different hash.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint8_t byte : bytes)
        hash = (hash ^ byte) * 0x100000001B3ull;
    return hash;
}

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        // An int, because EOF has to stay distinct from the byte 0xFF.
        int c = 0;
        while ((c = std::fgetc(file)) != EOF)
            bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(file);
    }
    // A file that cannot be opened yields no bytes; its hash is then the bare starting value,
    // which matches no case.
    return bytes;
}

// The TIFF files of fixed images keep the bytes they have always had: a faster
// writer must not change what readers and stored files see.
TEST_F(ImageFile, TiffFilesKeepTheirBytes)
{
    ZImage<ZBW8> gray;
    // Sizes that leave remainders: 1501 pixels make 187 full bilevel bytes and five bits, and at
    // 8192 / 1501 = 5 rows to a strip, 307 rows end in a strip of two.
    Mixed(gray, 1501, 307);
    ZImage<ZC24> colour;
    Mixed(colour, 1499, 101);
    ZImage<ZBW8> narrow;
    // Rows of five bytes are shorter than a 16-byte vector, so a wide loop has nothing to work on
    // but the remainder.
    Mixed(narrow, 5, 3);
    const struct {
        // The images have different types, so each case wraps its Save call. The lambdas capture
        // by reference, and the images must outlive the table.
        std::function<int32_t(const char*, int16_t)> save;
        int16_t format;
        uint64_t hash;
    } cases[] = {
        { [&](const char* p, int16_t f) { return gray.Save(p, f); }, Z_FILE_TIFF_GRAY,
            0xA6DB3528EF87FEAAull },
        { [&](const char* p, int16_t f) { return gray.Save(p, f); }, Z_FILE_TIFF_GRAY_PACKBITS,
            0xDF453B2FA0ED83EDull },
        { [&](const char* p, int16_t f) { return gray.Save(p, f); }, Z_FILE_TIFF_BILEVEL,
            0xB1289FCFA92E6B08ull },
        { [&](const char* p, int16_t f) { return gray.Save(p, f); }, Z_FILE_TIFF_BILEVEL_PACKBITS,
            0x984B4B4021515DF3ull },
        { [&](const char* p, int16_t f) { return colour.Save(p, f); }, Z_FILE_TIFF_COLOR,
            0xB15A749418C065CEull },
        { [&](const char* p, int16_t f) { return narrow.Save(p, f); }, Z_FILE_TIFF_GRAY,
            0xDADD98632F154AA4ull },
        { [&](const char* p, int16_t f) { return narrow.Save(p, f); }, Z_FILE_TIFF_GRAY_PACKBITS,
            0x8C4CDEF8FE94FED7ull },
    };
    // On every processor: with the wide loops and without.
    for (ZSimdLevel level : { ZSimdLevel::Avx2, ZSimdLevel::Baseline }) {
        ZCapSimdLevel(level);
        for (const auto& c : cases) {
            const std::string path = folder.Path("kept.tif");
            ASSERT_EQ(c.save(path.c_str(), c.format), 0) << c.format;
            const std::vector<uint8_t> bytes = FileBytes(path);
            EXPECT_EQ(Fnv1a(bytes), c.hash) << "format " << c.format << ", " << bytes.size()
                                            << " bytes, level " << static_cast<int>(level);
            unlink(path.c_str());
        }
    }
    // Lifts the baseline cap set in the last round, which would otherwise stay in force for later
    // tests in this process.
    ZCapSimdLevel(ZSimdLevel::Avx2);
}

} // namespace
