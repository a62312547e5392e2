// The image-file writers against the libraries they stand beside, in one run, on
// the same 2048 x 2048 pixels, into files in a temporary folder (tmpfs when there
// is one): the TIFF writer against libtiff (ZBW8 and ZC24; uncompressed and
// PackBits; flat and noisy pixels), the JPEG writer against libjpeg at quality 50.
// Compare each Ours/ benchmark's time with its Reference/ twin.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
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

template <typename Pixel> void OursTiff(benchmark::State& state)
{
    const bool noise = state.range(0) != 0;
    const int16_t format = sizeof(Pixel) == 3
        ? Z_FILE_TIFF_COLOR
        : (state.range(1) != 0 ? Z_FILE_TIFF_GRAY_PACKBITS : Z_FILE_TIFF_GRAY);
    ZImage<Pixel>& image = Pixels<Pixel>(noise);
    const std::string path = Folder() + "/ours.tif";
    for (auto _ : state)
        if (image.Save(path.c_str(), format) != 0)
            state.SkipWithError("save failed");
    state.SetBytesProcessed(
        state.iterations() * int64_t { kSide } * kSide * static_cast<int64_t>(sizeof(Pixel)));
}

template <typename Pixel> void ReferenceTiff(benchmark::State& state)
{
    const bool noise = state.range(0) != 0;
    const bool packBits = state.range(1) != 0;
    ZImage<Pixel>& image = Pixels<Pixel>(noise);
    const std::string path = Folder() + "/reference.tif";
    const bool colour = sizeof(Pixel) == 3;
    std::vector<uint8_t> rgb(static_cast<size_t>(kSide) * 3);
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, packBits ? COMPRESSION_PACKBITS : COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
            8192 / (kSide * (colour ? 3 : 1)) > 0 ? 8192 / (kSide * (colour ? 3 : 1)) : 1);
        for (int32_t y = 0; y < kSide; ++y) {
            uint8_t* row = image.GetImagePtr(0, y);
            if (colour) {
                // The same reordering the writer does: memory holds blue, green, red.
                for (int32_t x = 0; x < kSide; ++x) {
                    rgb[3 * x] = row[3 * x + 2];
                    rgb[3 * x + 1] = row[3 * x + 1];
                    rgb[3 * x + 2] = row[3 * x];
                }
                row = rgb.data();
            }
            TIFFWriteScanline(tif, row, static_cast<uint32_t>(y), 0);
        }
        TIFFClose(tif);
    }
    state.SetBytesProcessed(
        state.iterations() * int64_t { kSide } * kSide * static_cast<int64_t>(sizeof(Pixel)));
}

template <typename Pixel> void OursJpeg(benchmark::State& state)
{
    ZImage<Pixel>& image = Pixels<Pixel>(state.range(0) != 0);
    const std::string path = Folder() + "/ours.jpg";
    ZGetThreadContext()->m_n32JpegQuality = 50;
    for (auto _ : state)
        if (image.Save(path.c_str(), sizeof(Pixel) == 3 ? Z_FILE_JPEG_COLOR : Z_FILE_JPEG_GRAY) != 0)
            state.SkipWithError("save failed");
}

template <typename Pixel> void ReferenceJpeg(benchmark::State& state)
{
    ZImage<Pixel>& image = Pixels<Pixel>(state.range(0) != 0);
    const std::string path = Folder() + "/reference.jpg";
    for (auto _ : state) {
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
}

// Arguments: {noise, PackBits}.
BENCHMARK(OursTiff<ZBW8>)->ArgsProduct({ { 0, 1 }, { 0, 1 } })->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceTiff<ZBW8>)->ArgsProduct({ { 0, 1 }, { 0, 1 } })->Unit(benchmark::kMillisecond);
BENCHMARK(OursTiff<ZC24>)->ArgsProduct({ { 0, 1 }, { 0 } })->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceTiff<ZC24>)->ArgsProduct({ { 0, 1 }, { 0 } })->Unit(benchmark::kMillisecond);
BENCHMARK(OursJpeg<ZBW8>)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceJpeg<ZBW8>)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OursJpeg<ZC24>)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceJpeg<ZC24>)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
