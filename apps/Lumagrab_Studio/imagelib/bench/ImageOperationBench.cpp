// The image operations on 2048 x 2048, each alternated call by call with a reference
// doing the same amount of work on the same bytes, out of place like the operation:
// ImgGainOffset (gain 16) and ImgConvert against a copy of their source bytes,
// ClrCompose against a copy of its destination bytes, ClrBayerToC24 against OpenCV's
// bilinear conversion of the same pattern (G R / B G), both at their own thread count
// and both on one thread. After the run every output byte is checked against the
// operation's rule, computed here pixel by pixel.
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <testsupport/BenchPair.h>

#include "imagelib/ZImage.h"
#include "imagelib/ZImageOperations.h"
#include "imagelib/ZParallel.h"
#include "imagelib/ZThreadContext.h"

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
struct Copy {
    explicit Copy(size_t size)
        : from(size, 1)
        , to(size, 2)
    {
    }
    void operator()() { std::memcpy(to.data(), from.data(), from.size()); }
    std::vector<uint8_t> from;
    std::vector<uint8_t> to;
};

// Sample (x, y) of an 8-bit or 16-bit gray image.
template <typename Pixel> int At(const ZImage<Pixel>& image, int32_t x, int32_t y)
{
    const uint8_t* p = const_cast<ZImage<Pixel>&>(image).GetImagePtr(x, y);
    if constexpr (sizeof(Pixel) == 2) {
        uint16_t sample = 0;
        std::memcpy(&sample, p, 2);
        return sample;
    } else {
        return *p;
    }
}

void GainOffsetVsCopy(benchmark::State& state)
{
    ZImage<ZBW16> source;
    Fill(source);
    ZImage<ZBW16> destination;
    destination.SetSize(kSide, kSide);
    Copy copy(size_t { kSide } * kSide * 2);
    testsupport::bench::AlternatePair(
        state, nullptr, [&] { ImgGainOffset(source, destination, 16.0f, 0.0f); }, copy);
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
            const int64_t v = int64_t { At(source, x, y) } * 16;
            if (At(destination, x, y) != (v > 65535 ? 65535 : v))
                return state.SkipWithError("ImgGainOffset gave a wrong sample");
        }
    state.SetBytesProcessed(state.iterations() * int64_t { kSide } * kSide * 2);
}

void ConvertVsCopy(benchmark::State& state)
{
    ZImage<ZBW16> source;
    Fill(source);
    ZImage<ZBW8> destination;
    destination.SetSize(kSide, kSide);
    Copy copy(size_t { kSide } * kSide * 2);
    testsupport::bench::AlternatePair(
        state, nullptr, [&] { ImgConvert(source, destination, 8); }, copy);
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x)
            if (At(destination, x, y) != (At(source, x, y) >> 8))
                return state.SkipWithError("ImgConvert gave a wrong byte");
    state.SetBytesProcessed(state.iterations() * int64_t { kSide } * kSide * 2);
}

void ComposeVsCopy(benchmark::State& state)
{
    ZImage<ZBW8> planes[3];
    for (ZImage<ZBW8>& plane : planes)
        Fill(plane);
    ZImage<ZC24> destination;
    destination.SetSize(kSide, kSide);
    Copy copy(size_t { kSide } * kSide * 3);
    testsupport::bench::AlternatePair(
        state, nullptr, [&] { ClrCompose(planes[0], planes[1], planes[2], destination); }, copy);
    for (int32_t y = 0; y < kSide; ++y) {
        const uint8_t* out = destination.GetImagePtr(0, y);
        for (int32_t x = 0; x < kSide; ++x)
            for (int c = 0; c < 3; ++c)
                if (out[3 * x + c] != At(planes[2 - c], x, y))
                    return state.SkipWithError("ClrCompose gave a wrong byte");
    }
    state.SetBytesProcessed(state.iterations() * int64_t { kSide } * kSide * 3);
}

// The bilinear rule for the pattern G R / B G from the top left, edges mirrored:
// blue, green, red of pixel (x, y).
void BayerPixel(const ZImage<ZBW8>& mosaic, int32_t x, int32_t y, int out[3])
{
    auto mirror = [](int32_t v) { return v < 0 ? 1 : (v >= kSide ? kSide - 2 : v); };
    auto s = [&](int32_t dx, int32_t dy) { return At(mosaic, mirror(x + dx), mirror(y + dy)); };
    const bool blueRow = (y % 2) == 1;
    const bool lead = (x % 2) == 1;
    const int c = s(0, 0);
    const int sides = (s(-1, 0) + s(1, 0)) / 2;
    const int ends = (s(0, -1) + s(0, 1)) / 2;
    const int cross = (s(-1, 0) + s(1, 0) + s(0, -1) + s(0, 1)) / 4;
    const int corners = (s(-1, -1) + s(1, -1) + s(-1, 1) + s(1, 1)) / 4;
    if (blueRow && lead) {
        out[2] = ends, out[1] = c, out[0] = sides;
    } else if (blueRow) {
        out[2] = corners, out[1] = cross, out[0] = c;
    } else if (lead) {
        out[2] = c, out[1] = cross, out[0] = corners;
    } else {
        out[2] = sides, out[1] = c, out[0] = ends;
    }
}

// OpenCV names a pattern by the second row's second and third pixels: G R / B G is
// its "GB". Checked on a flat field of red 200, green 100, blue 50.
bool OpenCvPhaseMatches(int code)
{
    cv::Mat mosaic(8, 8, CV_8UC1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            mosaic.at<uint8_t>(y, x)
                = static_cast<uint8_t>(y % 2 == 0 ? (x % 2 == 0 ? 100 : 200) : (x % 2 == 0 ? 50 : 100));
    cv::Mat colour;
    cv::cvtColor(mosaic, colour, code);
    const cv::Vec3b p = colour.at<cv::Vec3b>(4, 4);
    return p[0] == 50 && p[1] == 100 && p[2] == 200;
}

// Arguments: the threads of both sides (0: each its own count, as a caller who sets
// none gets).
void BayerVsOpenCv(benchmark::State& state)
{
    constexpr int kCode = cv::COLOR_BayerGB2BGR;
    const int threads = static_cast<int>(state.range(0));
    const int ownThreads = cv::getNumThreads();
    if (threads > 0)
        cv::setNumThreads(threads);
    ZSetOperationThreads(threads);
    ZImage<ZBW8> source;
    Fill(source);
    ZImage<ZC24> destination;
    destination.SetSize(kSide, kSide);
    const cv::Mat mosaic(
        kSide, kSide, CV_8UC1, source.GetImagePtr(0, 0), static_cast<size_t>(source.GetPitch()));
    cv::Mat colour(kSide, kSide, CV_8UC3);
    testsupport::bench::AlternatePair(
        state, nullptr, [&] { ClrBayerToC24(source, destination, false, false); },
        [&] { cv::cvtColor(mosaic, colour, kCode); });
    state.counters["opencv_threads"] = cv::getNumThreads();
    state.counters["our_threads"] = ZGetOperationThreads();
    cv::setNumThreads(ownThreads);
    ZSetOperationThreads(0);
    if (!OpenCvPhaseMatches(kCode))
        return state.SkipWithError("OpenCV's pattern is not the source's");
    for (int32_t y = 0; y < kSide; ++y) {
        const uint8_t* out = destination.GetImagePtr(0, y);
        for (int32_t x = 0; x < kSide; ++x) {
            int expected[3];
            BayerPixel(source, x, y, expected);
            for (int c = 0; c < 3; ++c)
                if (out[3 * x + c] != expected[c])
                    return state.SkipWithError("ClrBayerToC24 gave a wrong byte");
        }
    }
    state.SetBytesProcessed(state.iterations() * int64_t { kSide } * kSide * 3);
}

BENCHMARK(GainOffsetVsCopy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertVsCopy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ComposeVsCopy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BayerVsOpenCv)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
