// Reading, clamping, formatting and stepping the text of the floating-point spin control.
#include "widgets/FloatText.h"

#include <cctype>
#include <charconv>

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

std::string FormatFloatText(double value, int decimals)
{
    // printf would follow the locale the toolkit sets; to_chars never does. The largest
    // double in fixed notation needs 309 digits before the point.
    char text[400];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(text, end) : std::string();
}

std::optional<std::string> StepFloatText(
    const std::string& text, bool up, double minimum, double maximum, double increment)
{
    std::optional<double> value = ParseFloatText(text, true);
    if (!value)
        return std::nullopt;
    return FormatFloatText(ClampFloatValue(up ? *value + increment : *value - increment, minimum, maximum));
}
