// Reading, clamping and stepping the float spin control's text; column filling.
#include <gtest/gtest.h>

#include "widgets/AutoSizeListView.h"
#include "widgets/FloatText.h"

namespace {

// The first two tests run the spin control's text path: ParseFloatText reads a number,
// ClampFloatValue holds it within the limits and FormatFloatText writes it back. StepFloatText
// takes text in and gives text out, or nothing when the text is not one whole number. The last
// test covers the list view's column width arithmetic, which is independent of the others.
TEST(FloatText, ParsesTheLeadingNumberWithEitherDecimalSeparator)
{
    struct {
        const char* text;
        std::optional<double> any;
        std::optional<double> whole;
    } cases[] = {
        { "0.5", 0.5, 0.5 },
        { "0,5", 0.5, 0.5 },
        { "  -3", -3.0, -3.0 },
        { "1.5x", 1.5, std::nullopt },
        { "abc", std::nullopt, std::nullopt },
        { "", std::nullopt, std::nullopt },
        { "-", std::nullopt, std::nullopt },
        { "1.5 ", 1.5, std::nullopt },
    };
    // Leading blanks pass in both modes, but with the second argument true a trailing blank fails
    // like any other leftover, so "1.5 " gives 1.5 and then nothing.
    for (const auto& c : cases) {
        EXPECT_EQ(ParseFloatText(c.text), c.any) << c.text;
        EXPECT_EQ(ParseFloatText(c.text, true), c.whole) << c.text;
    }
}

TEST(FloatText, ClampsOutsideTheToleranceAndFormatsTwoDecimals)
{
    struct {
        double value;
        const char* shown;
    } cases[] = { { -3, "-1.00" }, { 0.5, "0.50" }, { 1.0000005, "1.00" }, { 1.5, "1.00" },
        { -1.0000005, "-1.00" } };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFloatText(ClampFloatValue(c.value, -1.0, 1.0)), c.shown) << c.value;
    // 5e-7 past the limit is within the tolerance and comes back unchanged, while 1e-5 past it is
    // cut to 1.0.
    EXPECT_EQ(ClampFloatValue(1.0000005, -1.0, 1.0), 1.0000005);
    EXPECT_EQ(ClampFloatValue(1.00001, -1.0, 1.0), 1.0);
}

TEST(FloatText, StepsOnlyAWholeNumber)
{
    // The float 0.1 widened to double is slightly above 0.1; two-decimal formatting hides the
    // difference.
    double increment = static_cast<double>(0.1f);
    // 0.95 + 0.1 would be 1.05, so the step ends on the limit.
    EXPECT_EQ(StepFloatText("0.95", true, -1, 1, increment), "1.00");
    EXPECT_EQ(StepFloatText("0.50", false, -1, 1, increment), "0.40");
    EXPECT_EQ(StepFloatText("0,5", true, -1, 1, increment), "0.60");
    EXPECT_EQ(StepFloatText("-0.95", false, -1, 1, increment), "-1.00");
    EXPECT_EQ(StepFloatText("1.5x", true, -1, 1, increment), std::nullopt);
    EXPECT_EQ(StepFloatText("abc", true, -1, 1, increment), std::nullopt);
}

TEST(AutoSizeListViewColumns, LastColumnFillsAllButTwentyTwoPixels)
{
    // The columns take 300 px in all and the last one 100, so the others take 200 and 400 - 200 -
    // 22 leaves 178. In the next two cases the result would be below 100, and the last column
    // keeps its width.
    EXPECT_EQ(FillingLastColumnWidth(300, 400, 100), 178); // ends 22 px before the edge
    EXPECT_EQ(FillingLastColumnWidth(400, 400, 100), 100);
    EXPECT_EQ(FillingLastColumnWidth(500, 400, 100), 100);
}

} // namespace
