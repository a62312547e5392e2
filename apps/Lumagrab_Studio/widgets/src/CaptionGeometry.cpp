// Gradient strips, caption shortening and the close cross's area.
#include "widgets/CaptionGeometry.h"

// Works out caption geometry from plain numbers, without a device context: colour ramps, shortened
// captions and the area around the cross.
std::vector<int> GradientChannel(int start, int target, int strips)
{
    std::vector<int> channel;
    if (strips < 1)
        return channel;
    // From 0 to 10 in 4 strips the step is 2.5, which gives 0, 2, 5, 7: the ramp stops one step
    // before the target.
    double step = static_cast<double>(target - start) / strips;
    double sum = 0.0;
    for (int k = 0; k < strips; ++k) {
        channel.push_back(static_cast<int>(start + sum));
        sum += step;
    }
    return channel;
}

std::string ShortenCaption(const std::string& caption, int textWidth, int available)
{
    if (available >= textWidth || caption.empty())
        return caption;
    // A caption of 20 bytes, 200 wide with 100 available, gives ratio 2 and keeps 20 / 2 - 3 = 7;
    // the 3 makes room for the dots.
    double ratio = static_cast<double>(textWidth) / available;
    double kept = static_cast<double>(caption.size()) / ratio - 3.0;
    size_t n = kept <= 1.0 ? 1 : static_cast<size_t>(kept);
    return caption.substr(0, n) + "...";
}

wxRect CrossArea(int clientWidth, int crossOffset, int crossY, const wxSize& bitmap)
{
    return wxRect(clientWidth - crossOffset - 3, crossY - 3, bitmap.GetWidth() + 5, bitmap.GetHeight() + 5);
}
