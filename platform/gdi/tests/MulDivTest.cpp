// MulDiv: rounding half away from zero, and its answers for overflow and divisor 0.
#include <cstdint>

#include <gtest/gtest.h>
#include <win32/MulDiv.h>

// Runs each row of operands through MulDiv and prints them on a mismatch.
TEST(MulDiv, RoundsHalfAwayFromZeroAndRefusesWhatDoesNotFit)
{
    struct Case {
        int a, b, c, expected;
    };
    // 10 * 96 / 72 is 13.33 and gives 13; 5 / 2 gives 3. 0x40000000 * 4 / 2 is 2^31, one above
    // INT32_MAX, so the answer is -1.
    const Case cases[] = {
        { 10, 96, 72, 13 },
        { 5, 1, 2, 3 },
        { -5, 1, 2, -3 },
        { 5, -1, 2, -3 },
        { -5, -1, 2, 3 },
        { 7, 1, 3, 2 },
        { 8, 1, 3, 3 },
        { 1, 1, 0, -1 },
        { 0, 5, 0, -1 },
        { 0x40000000, 4, 1, -1 },
        { 0x40000000, 4, 2, -1 },
        { -0x40000000, 2, 1, INT32_MIN },
        { INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX },
        { INT32_MIN, 1, -1, -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}
