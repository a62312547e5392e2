// Gradient strips, caption shortening and the cross area.
#include <gtest/gtest.h>

#include "widgets/CaptionGeometry.h"

namespace {

TEST(CaptionGeometry, GradientStopsOneStepShortOfTheTarget)
{
    // The step is the distance divided by the count, 100 / 4 = 25, and the target itself is never
    // reached. For 0 to 10 in three steps, fractions are dropped: 0, 3, 6.
    EXPECT_EQ(GradientChannel(0, 100, 4), (std::vector<int> { 0, 25, 50, 75 }));
    EXPECT_EQ(GradientChannel(100, 0, 4), (std::vector<int> { 100, 75, 50, 25 }));
    EXPECT_EQ(GradientChannel(0, 10, 3), (std::vector<int> { 0, 3, 6 }));
    EXPECT_TRUE(GradientChannel(0, 100, 0).empty());
}

TEST(CaptionGeometry, ShorteningKeepsLengthOverRatioMinusThree)
{
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    // Width 200 into 100 is a ratio of 2, so 20 / 2 - 3 = 7 letters stay before the dots. Into 30
    // the formula leaves none, but one letter is always kept.
    struct {
        int textWidth;
        int available;
        const char* shown;
    } cases[] = {
        { 200, 100, "ABCDEFG..." },
        { 200, 200, "ABCDEFGHIJKLMNOPQRST" },
        { 100, 300, "ABCDEFGHIJKLMNOPQRST" },
        { 200, 30, "A..." },
        { 200, 0, "A..." },
        { 200, -40, "A..." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortenCaption(twenty, c.textWidth, c.available), c.shown) << c.available;
    EXPECT_EQ(ShortenCaption("", 0, -10), "");
}

TEST(CaptionGeometry, CrossAreaSitsLeftOfTheRightEdge)
{
    // The left edge is 200 - 9 - 8 = 183 and the side is 9 + 5 = 14. Without a cross image it is
    // 200 - 8 = 192.
    EXPECT_EQ(CrossArea(200, 9 + 5, 5, wxSize(9, 9)), wxRect(200 - 9 - 8, 2, 14, 14));
    EXPECT_EQ(CrossArea(200, 5, 5, wxSize(0, 0)), wxRect(192, 2, 5, 5));
}

} // namespace
