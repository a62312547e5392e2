// Regions of one image placed and attached from two threads at once.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LibraryFixture.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZROI.h"

namespace {

using RegionThreads = LibraryFixture;

// Two threads place, attach and detach regions of one image at once. The library
// lock is all that guards the image's child chain and the regions' placement.
TEST_F(RegionThreads, RegionsOfOneImagePlacedAndAttachedFromTwoThreads)
{
    ZImageBW8 image;
    image.SetSize(200, 100);
    constexpr int kRegions = 8;
    constexpr int kRounds = 300;
    std::vector<ZROIBW8> regions(2 * kRegions);
    int32_t codes[2] = { -1, -1 };

    auto work = [&](int first, int32_t& code) {
        for (int round = 0; round < kRounds; ++round) {
            for (int i = first; i < first + kRegions; ++i) {
                ZROIBW8& r = regions[static_cast<size_t>(i)];
                r.Attach(&image);
                r.SetPlacement(i * 10 + round % 7, round % 50, 30, 40);
                r.SetRectangleMask(0, 0, 0, 0);
                r.HitTest(i * 10, 5, 1.0f, 0.0f, 0.0f, 0.0f);
                if (round % 3 == 0)
                    r.Detach();
            }
        }
        code = ZGetError();
    };
    std::thread a(work, 0, std::ref(codes[0]));
    std::thread b(work, kRegions, std::ref(codes[1]));
    a.join();
    b.join();
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 0);

    // Every region that stayed attached is in the chain exactly once and inside the image.
    int attached = 0;
    for (ZGenericROI* c = image.GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        ++attached;
        EXPECT_LE(c->GetOrgX() + c->GetWidth(), 200);
        EXPECT_LE(c->GetOrgY() + c->GetHeight(), 100);
    }
    int expected = 0;
    for (const ZROIBW8& r : regions)
        expected += r.GetParent() == &image ? 1 : 0;
    EXPECT_EQ(attached, expected);
    EXPECT_EQ(attached, (kRounds - 1) % 3 == 0 ? 0 : 2 * kRegions);
}

} // namespace
