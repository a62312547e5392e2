// The arithmetic of the floating-point spin control: reading, clamping, formatting and
// stepping its text, without a window.
#pragma once

#include <optional>
#include <string>

// The number at the start of text (leading white space skipped), reading ',' as the
// decimal point as well as '.', since the field admits both. Empty when text does not
// begin with a number. With whole, also empty when anything follows the number.
std::optional<double> ParseFloatText(const std::string& text, bool whole = false);
// The value shown for value in minimum..maximum: outside by more than 1e-6 the nearer end.
double ClampFloatValue(double value, double minimum, double maximum);
// "%.2f", or "%.<decimals>f", always with '.' whatever the locale.
std::string FormatFloatText(double value, int decimals = 2);
// The text after one step up or down from text; empty when text is not wholly a number.
std::optional<std::string> StepFloatText(
    const std::string& text, bool up, double minimum, double maximum, double increment);
