// Region masks: their runs, offsets and the pixels they cover.
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "LibraryFixture.h"
#include "RecordingDrawAdapter.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZROI.h"

namespace {

// A run as the tests compare it: column, row and length in pixels, and the start
// relative to a base address (the image's pixel (0, 0) or, with offsets, 0).
struct MaskRun {
    int32_t x, y, pixels;
    intptr_t start;
    friend bool operator==(const MaskRun&, const MaskRun&) = default;
};

std::ostream& operator<<(std::ostream& os, const MaskRun& r)
{
    return os << "{x " << r.x << ", y " << r.y << ", " << r.pixels << " px, start " << r.start << "}";
}

std::vector<MaskRun> RunsOf(const ZROIBase& region, size_t recordSize, const void* base)
{
    std::vector<MaskRun> runs;
    const ZVectorTemplate<ZRun>& mask = region.GetMask();
    for (uint32_t i = 0; i < mask.GetNumElements(); ++i) {
        const ZRun& r = mask[i];
        EXPECT_EQ((r.end - r.start) % recordSize, 0u);
        runs.push_back({ r.x, r.y, static_cast<int32_t>((r.end - r.start) / recordSize),
            static_cast<intptr_t>(r.start - reinterpret_cast<uintptr_t>(base)) });
    }
    return runs;
}

class Mask : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        image.SetSize(24, 10); // rows of 24 bytes
        region.Attach(&image);
        region.SetPlacement(2, 3, 10, 5);
    }

    ZImageBW8 image;
    ZROIBW8 region;
};

TEST_F(Mask, RectangleRunsAsAddressesAndAsOffsets)
{
    region.SetRectangleMask(0, 0, 0, 0);
    const uint8_t* origin = image.GetImagePtr(0, 0);
    std::vector<MaskRun> expected;
    for (int32_t i = 0; i < 5; ++i)
        expected.push_back({ 0, i, 10, image.GetImagePtr(2, 3 + i) - origin });
    EXPECT_EQ(RunsOf(region, 1, origin), expected);

    region.SetMaskOffsets(true);
    region.SetRectangleMask(0, 0, 0, 0);
    expected.clear();
    for (int32_t i = 0; i < 5; ++i)
        expected.push_back({ 0, i, 10, i * 24 });
    EXPECT_EQ(RunsOf(region, 1, nullptr), expected);

    // Clipped on the left and below.
    region.SetRectangleMask(-3, 1, 8, 100);
    expected.clear();
    for (int32_t i = 1; i < 5; ++i)
        expected.push_back({ 0, i, 5, i * 24 });
    EXPECT_EQ(RunsOf(region, 1, nullptr), expected);

    // An inner rectangle starts at its own pixel.
    region.SetRectangleMask(3, 2, 4, 2);
    EXPECT_EQ(RunsOf(region, 1, nullptr),
        (std::vector<MaskRun> { { 3, 2, 4, 2 * 24 + 3 }, { 3, 3, 4, 3 * 24 + 3 } }));
    EXPECT_EQ(ZGetError(), 0);
}

TEST_F(Mask, RectangleOutsideTheRegionIsEmpty)
{
    region.SetMaskOffsets(true);
    for (auto [x, y, w, h] : { std::array { 12, 0, 5, 5 }, std::array { 10, 0, 3, 3 },
             std::array { 0, 7, 3, 3 }, std::array { 0, 5, 10, 1 }, std::array { -20, 0, 5, 5 } }) {
        SCOPED_TRACE(::testing::Message() << x << ", " << y << ", " << w << ", " << h);
        region.SetRectangleMask(0, 0, 0, 0);
        ASSERT_EQ(region.GetMask().GetNumElements(), 5u);
        region.SetRectangleMask(x, y, w, h);
        EXPECT_EQ(region.GetMask().GetNumElements(), 0u);
        EXPECT_EQ(ZGetError(), 0);
    }
}

template <typename Pixel> uintptr_t RunBytes()
{
    ZImage<Pixel> image;
    image.SetSize(16, 2);
    ZROI<Pixel> region;
    region.Attach(&image);
    region.SetPlacement(1, 0, 10, 1);
    region.SetRectangleMask(0, 0, 0, 0);
    const ZRun& run = region.GetMask()[0];
    return run.end - run.start;
}

TEST_F(Mask, RunLengthFollowsTheRecordSize)
{
    EXPECT_EQ(RunBytes<ZBW8>(), 10u);
    EXPECT_EQ(RunBytes<ZBW16>(), 20u);
    EXPECT_EQ(RunBytes<ZC15>(), 20u);
    EXPECT_EQ(RunBytes<ZC24>(), 30u);
    EXPECT_EQ(RunBytes<ZBW1>(), 40u);
    EXPECT_EQ(RunBytes<ZC24A>(), 40u);
    EXPECT_EQ(RunBytes<ZComplex64>(), 80u);
    EXPECT_EQ(RunBytes<ZRaw96>(), 120u);
    EXPECT_EQ(ZGetError(), 0);
}

TEST_F(Mask, EllipseRuns)
{
    struct Case {
        int32_t x, y, width, height;
        std::vector<MaskRun> runs; // start as offsets with rows of 24 bytes
    };
    auto row = [](int32_t x, int32_t y, int32_t pixels) { return MaskRun { x, y, pixels, y * 24 + x }; };
    const std::vector<Case> cases = {
        { 0, 0, 5, 3, { row(1, 0, 3), row(0, 1, 5), row(1, 2, 3) } },
        { 7, 9, 5, 3, { row(1, 0, 3), row(0, 1, 5), row(1, 2, 3) } }, // x and y do not move it
        { 0, 0, 4, 4, { row(1, 0, 2), row(0, 1, 4), row(0, 2, 4), row(1, 3, 2) } },
        { 0, 0, 7, 5, { row(3, 0, 1), row(1, 1, 5), row(0, 2, 7), row(1, 3, 5), row(3, 4, 1) } },
        { 0, 0, 1, 4, { row(0, 0, 1), row(0, 1, 1), row(0, 2, 1), row(0, 3, 1) } },
        // Non-positive sizes take the region's: 10 x 5.
        { 0, 0, 0, 3, { row(4, 0, 2), row(1, 1, 8), row(0, 2, 10), row(1, 3, 8), row(4, 4, 2) } },
    };
    region.SetMaskOffsets(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        region.SetEllipseMask(c.x, c.y, c.width, c.height);
        EXPECT_EQ(RunsOf(region, 1, nullptr), c.runs);
    }

    // With addresses, each run starts at its pixel of the image.
    region.SetMaskOffsets(false);
    region.SetEllipseMask(0, 0, 5, 3);
    const uint8_t* origin = image.GetImagePtr(0, 0);
    EXPECT_EQ(RunsOf(region, 1, origin),
        (std::vector<MaskRun> { { 1, 0, 3, image.GetImagePtr(3, 3) - origin },
            { 0, 1, 5, image.GetImagePtr(2, 4) - origin }, { 1, 2, 3, image.GetImagePtr(3, 5) - origin } }));
    EXPECT_EQ(ZGetError(), 0);
}

TEST_F(Mask, EllipseLargerThanTheRegionStaysInside)
{
    // The region is the whole image, so a run past the region is past the buffer.
    ZImageBW8 tight;
    tight.SetSize(24, 3);
    ZROIBW8 whole;
    whole.Attach(&tight);
    whole.SetPlacement(0, 0, 24, 3);
    for (auto [w, h] : { std::pair { 48, 6 }, std::pair { 30, 3 }, std::pair { 24, 40 },
             std::pair { 200, 200 }, std::pair { 2147483647, 2147483647 } }) {
        SCOPED_TRACE(::testing::Message() << w << " x " << h);
        whole.SetEllipseMask(0, 0, w, h);
        const ZVectorTemplate<ZRun>& mask = whole.GetMask();
        ASSERT_LE(mask.GetNumElements(), 3u);
        for (uint32_t i = 0; i < mask.GetNumElements(); ++i) {
            const ZRun& run = mask[i];
            ASSERT_GE(run.y, 0);
            ASSERT_LT(run.y, 3);
            ASSERT_GE(run.x, 0);
            EXPECT_EQ(run.start, reinterpret_cast<uintptr_t>(tight.GetImagePtr(run.x, run.y)));
            ASSERT_LE(run.end, reinterpret_cast<uintptr_t>(tight.GetImagePtr(24, run.y)));
            // Under AddressSanitizer any byte outside the block stops the test here.
            std::memset(reinterpret_cast<void*>(run.start), 0xA5, run.end - run.start);
        }
    }

    // The top half of a box twice the region's size: rows 0 to 2 of a 48 x 6 ellipse,
    // cut at column 23.
    whole.SetMaskOffsets(true);
    whole.SetEllipseMask(0, 0, 48, 6);
    std::vector<MaskRun> runs = RunsOf(whole, 1, nullptr);
    ASSERT_EQ(runs.size(), 3u);
    for (const MaskRun& r : runs)
        EXPECT_EQ(r.x + r.pixels, 24);
    EXPECT_GT(runs[0].x, runs[1].x);
    EXPECT_GT(runs[1].x, runs[2].x);

    // A narrower box: rows still start at the region's rows.
    region.SetMaskOffsets(true);
    region.SetEllipseMask(0, 0, 3, 5);
    EXPECT_EQ(RunsOf(region, 1, nullptr),
        (std::vector<MaskRun> {
            { 1, 0, 1, 1 }, { 0, 1, 3, 24 }, { 0, 2, 3, 48 }, { 0, 3, 3, 72 }, { 1, 4, 1, 97 } }));
}

TEST_F(Mask, EllipseOfARegionWithoutWidthIsEmpty)
{
    region.SetEllipseMask(0, 0, 5, 3);
    ASSERT_EQ(region.GetMask().GetNumElements(), 3u);
    region.SetWidth(0);
    region.SetEllipseMask(0, 0, 0, 0);
    EXPECT_EQ(region.GetMask().GetNumElements(), 0u);
    region.SetEllipseMask(0, 0, 5, 3);
    EXPECT_EQ(region.GetMask().GetNumElements(), 0u);
}

TEST_F(Mask, MasksOfARegionWithoutParentReportItsSteps)
{
    // The rectangle asks for the pitch, the ellipse for the row skip; both reports
    // are shown, then the builder clears the code and still makes its runs.
    ZROIBW8 loose;
    loose.SetSize(5, 3);
    Fresh();
    loose.SetRectangleMask(0, 0, 0, 0);
    EXPECT_EQ(Traced(), Names { "ZROI::GetTopParent" });
    EXPECT_EQ(loose.GetMask().GetNumElements(), 3u);
    Fresh();
    loose.SetEllipseMask(0, 0, 0, 0);
    EXPECT_EQ(Traced(), (Names { "ZROI::GetTopParent", "ZROI::GetSkip" }));
    EXPECT_EQ(ZGetError(), 0);
    EXPECT_EQ(loose.GetMask().GetNumElements(), 3u);
}

TEST_F(Mask, YUY2HasNoAddresses)
{
    ZImage<ZYUY2> packed;
    packed.SetSize(8, 4);
    ZROI<ZYUY2> part;
    part.Attach(&packed);
    part.SetPlacement(0, 0, 8, 4);
    Fresh();
    part.SetRectangleMask(0, 0, 2, 2);
    EXPECT_EQ(ZGetError(), Z_ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(Traced(), Names { "ZROI::GetImagePtr ( YUY2)" });
    EXPECT_EQ(
        RunsOf(part, 3, nullptr), (std::vector<MaskRun> { { 0, 0, 2, 0 }, { 0, 1, 2, packed.GetPitch() } }));
    Fresh();
    EXPECT_TRUE(part.IsVoid());
    part.CheckImageMemory();
    EXPECT_EQ(ZGetError(), Z_ERROR_NO_IMAGE_MEMORY);
    EXPECT_EQ(Traced(), (Names { "ZROI::GetImagePtr ( YUY2)", "ZROI::GetImagePtr ( YUY2)" }));
}

TEST_F(Mask, ResetMaskReleasesTheRuns)
{
    ZSetError(1234);
    ZROIBW8 loose;
    loose.ResetMask();
    EXPECT_EQ(ZGetError(), 0);
    EXPECT_TRUE(Traced().empty());

    region.SetRectangleMask(0, 0, 0, 0);
    ASSERT_EQ(region.GetMask().GetMaxElements(), 5u);
    region.ResetMask();
    EXPECT_EQ(region.GetMask().GetNumElements(), 0u);
    EXPECT_EQ(region.GetMask().GetMaxElements(), 0u);

    // Free empties the mask but keeps the storage.
    region.SetRectangleMask(0, 0, 0, 0);
    region.Free();
    EXPECT_EQ(region.GetMask().GetNumElements(), 0u);
    EXPECT_EQ(region.GetMask().GetMaxElements(), 5u);
}

TEST_F(Mask, DrawMaskCoversTheViewRowsOfEachRun)
{
    ZImageBW8 big;
    big.SetSize(40, 40);
    ZROIBW8 part;
    part.Attach(&big);
    part.SetPlacement(4, 6, 10, 10);
    part.SetRectangleMask(1, 0, 3, 1);

    RecordingDrawAdapter zoom2;
    part.DrawMask(zoom2, 2.0f, 0.0f, 0.0f, 0.0f);
    const auto current = Corvane::DrawColor::Current();
    EXPECT_EQ(zoom2.lines,
        (std::vector<RecordingDrawAdapter::Line> {
            { 10, 12, 16, 12, current }, { 10, 13, 16, 13, current } }));

    // At zoom 0.5 a scan line is half a view row: total row 3 draws view row 1,
    // total row 2 draws nothing.
    ZROIBW8 top;
    top.Attach(&big);
    top.SetPlacement(0, 0, 10, 10);
    top.SetRectangleMask(0, 2, 4, 2);
    RecordingDrawAdapter half;
    top.DrawMask(half, 0.5f, 0.5f, 0.0f, 0.0f);
    EXPECT_EQ(half.lines, (std::vector<RecordingDrawAdapter::Line> { { 0, 1, 2, 1, current } }));

    // Pan is added before zooming.
    RecordingDrawAdapter panned;
    part.DrawMask(panned, 1.0f, 1.0f, -4.0f, 2.0f);
    EXPECT_EQ(panned.lines, (std::vector<RecordingDrawAdapter::Line> { { 1, 8, 4, 8, current } }));
}

TEST_F(Mask, DrawMaskWithAnInfiniteZoomDrawsNothing)
{
    // Gives up after a few lines, so that a mask drawn over every view row of the
    // device range ends the test at once.
    struct BoundedAdapter : RecordingDrawAdapter {
        void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Corvane::DrawColor color) override
        {
            if (lines.size() >= 64)
                throw std::runtime_error("endless mask");
            RecordingDrawAdapter::DrawLine(x1, y1, x2, y2, color);
        }
    };
    region.SetRectangleMask(0, 0, 0, 0);
    const float inf = std::numeric_limits<float>::infinity();
    for (auto [zx, zy] : { std::pair { inf, 0.0f }, std::pair { 1.0f, inf }, std::pair { -inf, 1.0f } }) {
        SCOPED_TRACE(::testing::Message() << zx << ", " << zy);
        BoundedAdapter adapter;
        EXPECT_NO_THROW(region.DrawMask(adapter, zx, zy, 0.0f, 0.0f));
        EXPECT_TRUE(adapter.lines.empty());
    }
    BoundedAdapter finite;
    region.DrawMask(finite, 1.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(finite.lines.size(), 5u);
}

} // namespace
