// The image operations on 2048 x 2048 against memcpy of the same bytes in the same
// run: ImgGainOffset (gain 16, in place) and ImgConvert against a copy of their
// source bytes, ClrCompose against a copy of its destination bytes. ClrBayerToC24
// is measured against OpenCV's bilinear conversion of the same pattern on one
// thread when OpenCV is found at configuration, else on its own.
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "imagelib/ZImage.h"
#include "imagelib/ZImageOperations.h"
#include "imagelib/ZThreadContext.h"

#ifdef LUMAGRAB_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int32_t kSide = 2048;

template <typename Pixel> void Fill(ZImage<Pixel>& image)
{
    static const bool attached = [] {
        ZProcessEntry(Z_PROCESS_ATTACH);
        ZSetTraceMode(1);
        return true;
    }();
    (void)attached;
    image.SetSize(kSide, kSide);
    std::mt19937 random(3);
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t i = 0; i < kSide * static_cast<int32_t>(sizeof(Pixel)); ++i)
            image.GetImagePtr(0, y)[i]
                = static_cast<uint8_t>(random() & (sizeof(Pixel) == 2 && (i & 1) ? 0x0F : 0xFF));
}

// memcpy of `bytes` between two buffers of that size: the bandwidth reference.
void CopyReference(benchmark::State& state, size_t bytes)
{
    std::vector<uint8_t> from(bytes, 1);
    std::vector<uint8_t> to(bytes, 2);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void ReferenceCopySource16(benchmark::State& state)
{
    CopyReference(state, size_t { kSide } * kSide * 2);
}

void ReferenceCopyDestination24(benchmark::State& state)
{
    CopyReference(state, size_t { kSide } * kSide * 3);
}

void OursGainOffset(benchmark::State& state)
{
    ZImage<ZBW16> image;
    Fill(image);
    for (auto _ : state) {
        ImgGainOffset(image, image, 16.0f, 0.0f);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t { kSide } * kSide * 2);
}

void OursConvert(benchmark::State& state)
{
    ZImage<ZBW16> source;
    Fill(source);
    ZImage<ZBW8> destination;
    destination.SetSize(kSide, kSide);
    for (auto _ : state) {
        ImgConvert(source, destination, 8);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t { kSide } * kSide * 2);
}

void OursCompose(benchmark::State& state)
{
    ZImage<ZBW8> planes[3];
    for (ZImage<ZBW8>& plane : planes)
        Fill(plane);
    ZImage<ZC24> destination;
    destination.SetSize(kSide, kSide);
    for (auto _ : state) {
        ClrCompose(planes[0], planes[1], planes[2], destination);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t { kSide } * kSide * 3);
}

void OursBayer(benchmark::State& state)
{
    ZImage<ZBW8> source;
    Fill(source);
    ZImage<ZC24> destination;
    destination.SetSize(kSide, kSide);
    for (auto _ : state) {
        ClrBayerToC24(source, destination, false, false);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t { kSide } * kSide * 3);
}

#ifdef LUMAGRAB_HAVE_OPENCV
void ReferenceBayerOpenCV(benchmark::State& state)
{
    cv::setNumThreads(static_cast<int>(state.range(0)));
    ZImage<ZBW8> source;
    Fill(source);
    const cv::Mat mosaic(
        kSide, kSide, CV_8UC1, source.GetImagePtr(0, 0), static_cast<size_t>(source.GetPitch()));
    cv::Mat colour(kSide, kSide, CV_8UC3);
    for (auto _ : state) {
        // Row 0 G R G R ..., row 1 B G B G ...
        cv::cvtColor(mosaic, colour, cv::COLOR_BayerGR2BGR);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t { kSide } * kSide * 3);
}
// 1: one thread; 0: OpenCV's own threads.
BENCHMARK(ReferenceBayerOpenCV)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(ReferenceCopySource16)->Unit(benchmark::kMillisecond);
BENCHMARK(OursGainOffset)->Unit(benchmark::kMillisecond);
BENCHMARK(OursConvert)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceCopyDestination24)->Unit(benchmark::kMillisecond);
BENCHMARK(OursCompose)->Unit(benchmark::kMillisecond);
BENCHMARK(OursBayer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
