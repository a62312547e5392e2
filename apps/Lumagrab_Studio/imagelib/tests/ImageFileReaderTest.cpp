// Saved files read back by independent readers: libtiff for every TIFF the writers
// accept, libjpeg for JPEG.
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "LibraryFixture.h"
#include "TempFolder.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZImageFile.h"

namespace {

// Holds what libtiff reports while a test runs. It is a global because libtiff's handlers are
// plain function pointers without a user argument. Both TIFF tests end by expecting it empty, so a
// file that libtiff can read but complains about still fails.
std::vector<std::string> g_TiffMessages;

void RecordTiffMessage(const char* module, const char* format, va_list args)
{
    // vsnprintf cuts a longer message to 511 characters and still terminates it.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    g_TiffMessages.push_back(std::string(module != nullptr ? module : "") + ": " + text);
}

class ImageFileReader : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // One function takes both kinds, so a mere warning fails a test just as an error does.
        TIFFSetWarningHandler(RecordTiffMessage);
        TIFFSetErrorHandler(RecordTiffMessage);
        // The vector outlives the fixture object, so messages of an earlier test have to go before
        // this one starts.
        g_TiffMessages.clear();
    }
    TempFolder folder;
};

template <typename Pixel> void Pattern(ZImage<Pixel>& image, int32_t width, int32_t height)
{
    image.SetSize(width, height);
    // Writes whole rows as bytes, whatever the pixel type. The i / 9 term keeps the pattern from
    // simply repeating after 256 bytes, and y * 13 shifts each row, so swapped rows or columns
    // show up. At y = 0, i = 9 the byte is 64 ^ 1 = 65.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t i = 0; i < width * static_cast<int32_t>(sizeof(Pixel)); ++i)
            image.GetImagePtr(0, y)[i] = static_cast<uint8_t>((i * 7 + y * 13 + 1) ^ (i / 9));
}

// Pairs the format handed to Save with the tag values libtiff should then report; the name serves
// the failure messages.
struct TiffCase {
    const char* name;
    int16_t format;
    uint16_t bits;
    uint16_t samples;
    uint16_t compression;
    uint16_t photometric;
};

// Reads every row with libtiff and hands (row, bytes) to `check`.
template <typename Check>
void ReadTiff(const std::string& path, const TiffCase& c, int32_t width, int32_t height, Check check)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    // A fatal assertion returns from this helper alone, and one inside `check` returns from that
    // lambda alone. The calling test carries on with its next row or file.
    ASSERT_NE(tif, nullptr) << c.name;
    // TIFFGetField writes through untyped pointers, so these widths must match the tags: 32 bits
    // for the two sizes, 16 for the rest. A tag that cannot be read leaves its zero, which no case
    // expects.
    uint32_t w = 0;
    uint32_t h = 0;
    uint16_t bits = 0;
    uint16_t samples = 0;
    uint16_t compression = 0;
    uint16_t photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(w, static_cast<uint32_t>(width)) << c.name;
    EXPECT_EQ(h, static_cast<uint32_t>(height)) << c.name;
    EXPECT_EQ(bits, c.bits) << c.name;
    EXPECT_EQ(samples, c.samples) << c.name;
    EXPECT_EQ(compression, c.compression) << c.name;
    EXPECT_EQ(photometric, c.photometric) << c.name;
    // The size of one decoded row in bytes: for 37 pixels that is 5 when bilevel, 37 in 8-bit gray
    // and 111 in RGB.
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
    // Rows are read in ascending order, which lets libtiff decode a compressed strip straight
    // through. The final 0 is the sample plane, which matters only for files with separate planes.
    for (uint32_t y = 0; y < h; ++y) {
        ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1) << c.name << " row " << y;
        check(static_cast<int32_t>(y), row);
    }
    TIFFClose(tif);
}

TEST_F(ImageFileReader, EveryAcceptedTiffReadsBackExactly)
{
    // No multiple of 8, so a bilevel row ends in a byte of which five bits are used. At 8192 / 37
    // = 221 rows to a strip, the 8-bit image needs two strips.
    const int32_t width = 37;
    const int32_t height = 300; // several strips
    ZImageBW8 bw8;
    Pattern(bw8, width, height);
    ZImage<ZBW16> bw16;
    Pattern(bw16, width, height);
    ZImage<ZC24A> c24a;
    Pattern(c24a, width, height);
    ZImage<ZC24> c24;
    Pattern(c24, width, height);

    const TiffCase gray { "bw8 gray", Z_FILE_TIFF_GRAY, 8, 1, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK };
    const TiffCase packed { "bw8 packbits", Z_FILE_TIFF_GRAY_PACKBITS, 8, 1, COMPRESSION_PACKBITS, 1 };
    // libtiff undoes the PackBits coding, so one comparison against the source serves both files.
    // The second save replaces the first under the same name.
    for (const TiffCase& c : { gray, packed }) {
        ASSERT_EQ(bw8.Save(folder.Path("g.tif").c_str(), c.format), 0);
        ReadTiff(folder.Path("g.tif"), c, width, height, [&](int32_t y, const std::vector<uint8_t>& row) {
            for (int32_t x = 0; x < width; ++x)
                ASSERT_EQ(row[x], *bw8.GetImagePtr(x, y)) << c.name << " " << x << "," << y;
        });
    }
    const TiffCase bilevel { "bilevel", Z_FILE_TIFF_BILEVEL, 1, 1, COMPRESSION_NONE, 1 };
    const TiffCase bilevelPacked { "bilevel packbits", Z_FILE_TIFF_BILEVEL_PACKBITS, 1, 1,
        COMPRESSION_PACKBITS, 1 };
    for (const TiffCase& c : { bilevel, bilevelPacked }) {
        ASSERT_EQ(bw8.Save(folder.Path("b.tif").c_str(), c.format), 0);
        ReadTiff(folder.Path("b.tif"), c, width, height, [&](int32_t y, const std::vector<uint8_t>& row) {
            for (int32_t x = 0; x < width; ++x) {
                // The leftmost pixel sits in the highest bit: x = 10 is found in byte 1, shifted
                // down by 7 - 2 = 5.
                const int bit = (row[x / 8] >> (7 - x % 8)) & 1;
                // Values from 128 up become 1, which is white under the min-is-black photometric
                // value 1.
                ASSERT_EQ(bit, *bw8.GetImagePtr(x, y) >= 128 ? 1 : 0) << c.name << " " << x << "," << y;
            }
        });
    }
    const TiffCase gray16 { "bw16", Z_FILE_TIFF_GRAY, 16, 1, COMPRESSION_NONE, 1 };
    ASSERT_EQ(bw16.Save(folder.Path("w.tif").c_str(), Z_FILE_TIFF_GRAY), 0);
    ReadTiff(folder.Path("w.tif"), gray16, width, height, [&](int32_t y, const std::vector<uint8_t>& row) {
        // libtiff hands out 16-bit samples in the machine's own byte order, so they compare
        // directly as numbers.
        const uint16_t* samples = reinterpret_cast<const uint16_t*>(row.data());
        for (int32_t x = 0; x < width; ++x)
            ASSERT_EQ(samples[x], bw16.GetPixel(x, y).un16Gray) << x << "," << y;
    });
    const TiffCase gray32 { "c24a as 32-bit gray", Z_FILE_TIFF_GRAY, 32, 1, COMPRESSION_NONE, 1 };
    ASSERT_EQ(c24a.Save(folder.Path("a.tif").c_str(), Z_FILE_TIFF_GRAY), 0);
    ReadTiff(folder.Path("a.tif"), gray32, width, height, [&](int32_t y, const std::vector<uint8_t>& row) {
        for (int32_t x = 0; x < width; ++x) {
            const ZC24A p = c24a.GetPixel(x, y);
            // Blue forms the lowest byte and the fourth channel the highest. That channel is
            // widened to unsigned first, because shifting a promoted int of 128 or more by 24
            // would run into the sign bit.
            const uint32_t expected
                = p.un8Blue | p.un8Green << 8 | p.un8Red << 16 | uint32_t { p.un8Fourth } << 24;
            ASSERT_EQ(reinterpret_cast<const uint32_t*>(row.data())[x], expected) << x << "," << y;
        }
    });
    const TiffCase rgb { "c24 rgb", Z_FILE_TIFF_COLOR, 8, 3, COMPRESSION_NONE, PHOTOMETRIC_RGB };
    ASSERT_EQ(c24.Save(folder.Path("c.tif").c_str(), Z_FILE_TIFF_COLOR), 0);
    ReadTiff(folder.Path("c.tif"), rgb, width, height, [&](int32_t y, const std::vector<uint8_t>& row) {
        for (int32_t x = 0; x < width; ++x) {
            const ZC24 p = c24.GetPixel(x, y);
            // The file holds red first while the image keeps blue first in memory. Pixel 5
            // occupies bytes 15 to 17 of the row.
            ASSERT_EQ(row[3 * x], p.un8Red) << x << "," << y;
            ASSERT_EQ(row[3 * x + 1], p.un8Green);
            ASSERT_EQ(row[3 * x + 2], p.un8Blue);
        }
    });
    // front() is evaluated only when the expectation fails, that is, when there is a message to
    // show.
    EXPECT_TRUE(g_TiffMessages.empty()) << g_TiffMessages.front();
}

TEST_F(ImageFileReader, TiffTagsTextsAndResolution)
{
    ZImageBW8 image;
    Pattern(image, 9, 4);
    image.SetTitle("A title");
    // With its terminator this text takes four bytes and fits inside the directory entry itself;
    // the other texts are longer and must be stored elsewhere in the file.
    image.SetComment("abc");
    image.SetDate("2026:12:17 05:00:00");
    image.SetAuthor("Someone");
    image.SetResolution(100.0f, 50.0f, &ZPredefinedUnit(ZUnitId::Inch));
    ASSERT_EQ(image.Save(folder.Path("t.tif").c_str(), Z_FILE_TIFF_GRAY), 0);
    TIFF* tif = TIFFOpen(folder.Path("t.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    const struct {
        ttag_t tag;
        const char* text;
    } texts[] = { { TIFFTAG_DOCUMENTNAME, "A title" }, { TIFFTAG_IMAGEDESCRIPTION, "abc" },
        { TIFFTAG_DATETIME, "2026:12:17 05:00:00" }, { TIFFTAG_ARTIST, "Someone" } };
    for (const auto& t : texts) {
        // The returned text belongs to the open TIFF handle, so it is compared before TIFFClose
        // and not freed.
        char* value = nullptr;
        ASSERT_EQ(TIFFGetField(tif, t.tag, &value), 1) << t.text;
        EXPECT_STREQ(value, t.text);
    }
    float x = 0;
    float y = 0;
    uint16_t unit = 0;
    uint32_t rowsPerStrip = 0;
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    EXPECT_FLOAT_EQ(x, 100.0f);
    EXPECT_FLOAT_EQ(y, 50.0f);
    EXPECT_EQ(unit, RESUNIT_INCH);
    // Strips aim at 8192 bytes: 8192 / 9 gives 910 rows, a figure that is not cut down to the four
    // rows the image has.
    EXPECT_EQ(rowsPerStrip, 8192u / 9);
    TIFFClose(tif);

    image.SetResolution(40.0f, 40.0f, &ZPredefinedUnit(ZUnitId::Millimetre));
    ASSERT_EQ(image.Save(folder.Path("t.tif").c_str(), Z_FILE_TIFF_GRAY), 0);
    tif = TIFFOpen(folder.Path("t.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // TIFF knows inches and centimetres but no millimetres, so 40 per millimetre has to arrive as
    // 400 per centimetre. The tolerance allows for the float conversion.
    EXPECT_NEAR(x, 400.0f, 0.01f);
    EXPECT_EQ(unit, RESUNIT_CENTIMETER);
    TIFFClose(tif);
    EXPECT_TRUE(g_TiffMessages.empty()) << g_TiffMessages.front();
}

struct JpegError {
    // Has to stay the first member: libjpeg knows only this part, and JumpBack casts its address
    // back to the whole struct.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Replaces libjpeg's default error exit, which would end the whole test process. libjpeg does not
// expect this function to return, so it jumps to the setjmp in DecodeJpeg.
void JumpBack(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

struct Decoded {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    // -1 is no JFIF density unit (those are 0, 1 and 2), so a value never filled in cannot pass
    // for a real one.
    int densityUnit = -1;
    uint16_t xDensity = 0;
    uint16_t yDensity = 0;
    std::vector<uint8_t> pixels;
};

// libjpeg's decompressor; the samples come out as gray or red, green, blue.
Decoded DecodeJpeg(const std::string& path)
{
    Decoded decoded;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return decoded;
    jpeg_decompress_struct cinfo;
    JpegError error;
    // jpeg_std_error fills in all the handlers, so error_exit is replaced after it. Both steps
    // precede jpeg_create_decompress, which may already report an error.
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = JumpBack;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
        return Decoded {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    Decoded result;
    // The output sizes are valid only once jpeg_start_decompress has run.
    result.width = cinfo.output_width;
    result.height = cinfo.output_height;
    result.components = cinfo.output_components;
    // This is the colour space stored in the file, not that of the decoded samples, so a test can
    // see YCbCr here and still compare red, green and blue.
    result.space = cinfo.jpeg_color_space;
    result.densityUnit = cinfo.density_unit;
    result.xDensity = cinfo.X_density;
    result.yDensity = cinfo.Y_density;
    result.pixels.resize(size_t { result.width } * result.height * static_cast<size_t>(result.components));
    // jpeg_read_scanlines advances output_scanline itself, so the loop has no counter. At 64
    // pixels of three components, scanline 2 goes to byte 384.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = result.pixels.data()
            + size_t { cinfo.output_scanline } * result.width * static_cast<size_t>(result.components);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    result.ok = true;
    return result;
}

TEST_F(ImageFileReader, JpegDecodesCloseToTheSource)
{
    // Smooth gradients, which JPEG keeps close at the default quality.
    const int32_t width = 64;
    const int32_t height = 48;
    ZImage<ZC24> colour;
    colour.SetSize(width, height);
    ZImageBW8 gray;
    gray.SetSize(width, height);
    // No gradient wraps around within a byte: blue ends at 166, green at 201, red at 137 and gray
    // at 236. A wrap would make a hard edge that JPEG blurs far beyond the limits below.
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = colour.GetImagePtr(x, y);
            p[0] = static_cast<uint8_t>(40 + 2 * x); // blue
            p[1] = static_cast<uint8_t>(60 + 3 * y); // green
            p[2] = static_cast<uint8_t>(200 - x); // red
            *gray.GetImagePtr(x, y) = static_cast<uint8_t>(x * 3 + y);
        }
    }
    ASSERT_EQ(colour.Save(folder.Path("c.jpg").c_str(), Z_FILE_JPEG_COLOR), 0);
    const Decoded c = DecodeJpeg(folder.Path("c.jpg"));
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.width, 64u);
    EXPECT_EQ(c.height, 48u);
    EXPECT_EQ(c.components, 3);
    EXPECT_EQ(c.space, JCS_YCbCr);
    // Without a resolution set, the file states unit 0 and 1 by 1, which in JFIF is just an aspect
    // ratio.
    EXPECT_EQ(c.densityUnit, 0);
    EXPECT_EQ(c.xDensity, 1);
    EXPECT_EQ(c.yDensity, 1);
    int worst = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = colour.GetImagePtr(x, y);
            const uint8_t* d = &c.pixels[static_cast<size_t>((y * width + x) * 3)];
            worst = std::max({ worst, std::abs(d[0] - p[2]), std::abs(d[1] - p[1]), std::abs(d[2] - p[0]) });
        }
    }
    // Exchanged channels could not slip under this limit: at x = 0 red is 200 and blue 40, a
    // difference of 160.
    EXPECT_LE(worst, 12) << "red, green, blue in that order";

    gray.SetResolution(300.0f, 150.0f, &ZPredefinedUnit(ZUnitId::Inch));
    ASSERT_EQ(gray.Save(folder.Path("g.jpg").c_str(), Z_FILE_JPEG_GRAY), 0);
    const Decoded g = DecodeJpeg(folder.Path("g.jpg"));
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.components, 1);
    EXPECT_EQ(g.space, JCS_GRAYSCALE);
    EXPECT_EQ(g.densityUnit, 1);
    EXPECT_EQ(g.xDensity, 300);
    EXPECT_EQ(g.yDensity, 150);
    worst = 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            worst = std::max(
                worst, std::abs(g.pixels[static_cast<size_t>(y * width + x)] - *gray.GetImagePtr(x, y)));
    EXPECT_LE(worst, 8);

    // A density the 16-bit field cannot hold is clamped into it.
    gray.SetResolution(1e7f, 0.5f, &ZPredefinedUnit(ZUnitId::Millimetre));
    ASSERT_EQ(gray.Save(folder.Path("d.jpg").c_str(), Z_FILE_JPEG_GRAY), 0);
    const Decoded d = DecodeJpeg(folder.Path("d.jpg"));
    ASSERT_TRUE(d.ok);
    // JFIF has no millimetres either, so unit 2 means per centimetre: 0.5 becomes 5, and 1e7
    // becomes 1e8, far above 65535.
    EXPECT_EQ(d.densityUnit, 2);
    EXPECT_EQ(d.xDensity, 65535);
    EXPECT_EQ(d.yDensity, 5);
}

} // namespace
