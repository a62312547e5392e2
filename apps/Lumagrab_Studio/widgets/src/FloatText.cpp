// Reading, clamping, formatting and stepping the text of the floating-point spin control.
#include "widgets/FloatText.h"

#include <cctype>
#include <charconv>
#include <cstdio>

std::optional<double> ParseFloatText(const std::string& text, bool whole)
{
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    std::string number = text.substr(start);
    for (char& c : number)
        if (c == ',')
            c = '.';
    double value = 0.0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc())
        return std::nullopt;
    if (whole && end != number.data() + number.size())
        return std::nullopt;
    return value;
}

double ClampFloatValue(double value, double minimum, double maximum)
{
    if (value < minimum - 1e-6)
        return minimum;
    if (value > maximum + 1e-6)
        return maximum;
    return value;
}

std::string FormatFloatText(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::optional<std::string> StepFloatText(
    const std::string& text, bool up, double minimum, double maximum, double increment)
{
    std::optional<double> value = ParseFloatText(text, true);
    if (!value)
        return std::nullopt;
    return FormatFloatText(ClampFloatValue(up ? *value + increment : *value - increment, minimum, maximum));
}
