// The image-file writers against the libraries they stand beside, in one run, on
// the same 2048 x 2048 pixels, into files in a temporary folder (tmpfs when there
// is one): the TIFF writer against libtiff (ZBW8 and ZC24; uncompressed and
// PackBits; flat and noisy pixels), the JPEG writer against libjpeg at quality 50.
// Each pair runs alternately call by call; its counters give the ratio. The TIFF
// files of both are read back by libtiff and compared byte for byte after the run.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <testsupport/BenchPair.h>
#include <tiffio.h>

#include "imagelib/ZImage.h"
#include "imagelib/ZImageFile.h"
#include "imagelib/ZThreadContext.h"

namespace {

constexpr int32_t kSide = 2048;

// The folder and its four files go when the program ends.
struct BenchFolder {
    BenchFolder()
    {
        std::string pattern
            = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/imagebench.XXXXXX");
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        path = mkdtemp(name.data()) != nullptr ? name.data() : "/tmp";
    }
    ~BenchFolder()
    {
        for (const char* file : { "/ours.tif", "/reference.tif", "/ours.jpg", "/reference.jpg" })
            unlink((path + file).c_str());
        rmdir(path.c_str());
    }
    std::string path;
};

std::string Folder()
{
    static const BenchFolder folder;
    return folder.path;
}

// Flat: large areas of one value (PackBits' best case); noise: its worst.
template <typename Pixel> ZImage<Pixel>& Pixels(bool noise)
{
    static ZImage<Pixel> images[2];
    ZImage<Pixel>& image = images[noise ? 1 : 0];
    if (image.GetWidth() == 0) {
        ZProcessEntry(Z_PROCESS_ATTACH);
        ZSetTraceMode(1);
        image.SetSize(kSide, kSide);
        std::mt19937 random(7);
        for (int32_t y = 0; y < kSide; ++y) {
            uint8_t* row = image.GetImagePtr(0, y);
            for (int32_t i = 0; i < kSide * static_cast<int32_t>(sizeof(Pixel)); ++i)
                row[i]
                    = noise ? static_cast<uint8_t>(random()) : static_cast<uint8_t>((y / 64) * 8 + (i / 512));
        }
    }
    return image;
}

template <typename Pixel> void LibjpegWrite(const std::string& path, ZImage<Pixel>& image)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = kSide;
    cinfo.image_height = kSide;
    cinfo.input_components = sizeof(Pixel) == 3 ? 3 : 1;
    cinfo.in_color_space = sizeof(Pixel) == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 50, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = image.GetImagePtr(0, static_cast<int32_t>(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

// Reads a TIFF file back with libtiff and compares every byte with the image (the
// file holds red, green, blue where memory holds blue, green, red).
template <typename Pixel> bool ReadsBackAs(const std::string& path, ZImage<Pixel>& image)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return false;
    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    bool same
        = width == kSide && height == kSide && TIFFScanlineSize(tif) == kSide * tmsize_t { sizeof(Pixel) };
    std::vector<uint8_t> line(static_cast<size_t>(kSide) * sizeof(Pixel));
    for (uint32_t y = 0; same && y < height; ++y) {
        same = TIFFReadScanline(tif, line.data(), y, 0) == 1;
        const uint8_t* row = image.GetImagePtr(0, static_cast<int32_t>(y));
        for (size_t i = 0; same && i < line.size(); ++i)
            same = line[i] == (sizeof(Pixel) == 3 ? row[i - i % 3 + 2 - i % 3] : row[i]);
    }
    TIFFClose(tif);
    return same;
}

// What a caller with the same pixels does with libtiff: rows of the bytes it has, red
// first for colour (prepared before the timed part), in strips of the writer's size.
template <typename Pixel>
void LibtiffWrite(
    const std::string& path, ZImage<Pixel>& image, const std::vector<uint8_t>& rgb, bool packBits)
{
    const bool colour = sizeof(Pixel) == 3;
    const int rowBytes = kSide * (colour ? 3 : 1);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, packBits ? COMPRESSION_PACKBITS : COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::max(8192 / rowBytes, 1));
    for (int32_t y = 0; y < kSide; ++y) {
        const uint8_t* row = colour ? rgb.data() + static_cast<size_t>(rowBytes) * static_cast<size_t>(y)
                                    : image.GetImagePtr(0, y);
        TIFFWriteScanline(tif, const_cast<uint8_t*>(row), static_cast<uint32_t>(y), 0);
    }
    TIFFClose(tif);
}

// Arguments: {noise, PackBits}.
template <typename Pixel> void TiffVsLibtiff(benchmark::State& state)
{
    const bool noise = state.range(0) != 0;
    const bool packBits = state.range(1) != 0;
    const int16_t format
        = sizeof(Pixel) == 3 ? Z_FILE_TIFF_COLOR : (packBits ? Z_FILE_TIFF_GRAY_PACKBITS : Z_FILE_TIFF_GRAY);
    ZImage<Pixel>& image = Pixels<Pixel>(noise);
    std::vector<uint8_t> rgb;
    if (sizeof(Pixel) == 3) {
        rgb.resize(size_t { kSide } * kSide * 3);
        for (int32_t y = 0; y < kSide; ++y) {
            const uint8_t* row = image.GetImagePtr(0, y);
            uint8_t* out = rgb.data() + size_t { kSide } * 3 * static_cast<size_t>(y);
            for (int32_t i = 0; i < kSide * 3; ++i)
                out[i] = row[i - i % 3 + 2 - i % 3];
        }
    }
    const std::string ours = Folder() + "/ours.tif";
    const std::string reference = Folder() + "/reference.tif";
    bool saved = true;
    testsupport::bench::AlternatePair(
        state, nullptr, [&] { saved = image.Save(ours.c_str(), format) == 0 && saved; },
        [&] { LibtiffWrite(reference, image, rgb, packBits); });
    if (!saved)
        state.SkipWithError("save failed");
    else if (!ReadsBackAs(ours, image) || !ReadsBackAs(reference, image))
        state.SkipWithError("a file does not read back as the image");
    state.SetBytesProcessed(
        state.iterations() * int64_t { kSide } * kSide * static_cast<int64_t>(sizeof(Pixel)));
}

template <typename Pixel> void JpegVsLibjpeg(benchmark::State& state)
{
    ZImage<Pixel>& image = Pixels<Pixel>(state.range(0) != 0);
    const std::string ours = Folder() + "/ours.jpg";
    const std::string reference = Folder() + "/reference.jpg";
    ZGetThreadContext()->m_n32JpegQuality = 50;
    bool saved = true;
    testsupport::bench::AlternatePair(
        state, nullptr,
        [&] {
            saved = image.Save(ours.c_str(), sizeof(Pixel) == 3 ? Z_FILE_JPEG_COLOR : Z_FILE_JPEG_GRAY) == 0
                && saved;
        },
        [&] { LibjpegWrite(reference, image); });
    if (!saved)
        state.SkipWithError("save failed");
}

BENCHMARK(TiffVsLibtiff<ZBW8>)
    ->ArgsProduct({ { 0, 1 }, { 0, 1 } })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(TiffVsLibtiff<ZC24>)
    ->ArgsProduct({ { 0, 1 }, { 0 } })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(JpegVsLibjpeg<ZBW8>)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(JpegVsLibjpeg<ZC24>)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
