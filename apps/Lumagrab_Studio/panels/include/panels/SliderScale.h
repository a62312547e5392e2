// The arithmetic of a slider beside an integer spin control, without a window.
#pragma once

#include <cstdint>

// How a slider position stands for a value of minimum..maximum. Linear: a position is
// value / scale. Logarithmic (large ranges): a position is log10(value + offset) × 100,
// the offset lifting the minimum to at least 1.
struct SliderScale {
    // Logarithmic when largeRange (the parameter's IsLargeRange), with offset 2 for a
    // minimum of −1, 1 for 0, 0 otherwise; else linear in steps of step (at least 1).
    static SliderScale For(int32_t minimum, int32_t maximum, int32_t step, bool largeRange);

    // The value is clamped to the range first: a value below the minimum (a failed read
    // gives 0) would take the logarithm of zero or less.
    int32_t Position(int32_t value) const;
    // Clamped to the range: the slider's ends may stand for values just beyond it.
    int32_t Value(int32_t position) const;
    int32_t FirstPosition() const;
    int32_t LastPosition() const;

    int32_t minimum = 0;
    int32_t maximum = 0;
    bool logarithmic = false;
    int32_t offset = 0;
    int32_t scale = 1;
};
