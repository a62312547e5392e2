// The source windows' arithmetic and choices.
#include "shell/ViewRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "model/ColorFormats.h"
#include "model/ImageSource.h"

namespace ViewRules {

// Holds the arithmetic and the choices behind the source windows: zoom steps, scrolling, window
// size, plane layout, cursor, status texts and save names. The functions keep no state between
// calls, so a result follows from the arguments and fixed tables. Zoom is carried as a
// power-of-two exponent, which NextZoomExponent steps and ZoomOf and ZoomText turn into a factor
// and a label.
int NextZoomExponent(int exponent, bool in)
{
    if (in)
        return exponent >= kMaxZoomExponent ? exponent : exponent + 1;
    return exponent <= kMinZoomExponent ? exponent : exponent - 1;
}

float ZoomOf(int exponent)
{
    return std::ldexp(1.0f, exponent);
}

// Exponent -2 gives zoom 0.25 and the text "1:4", 0 gives "1:1" and 3 gives "8:1".
std::string ZoomText(int exponent)
{
    char text[32];
    const float zoom = ZoomOf(exponent);
    if (exponent < 1)
        std::snprintf(text, sizeof text, "1:%.0f", 1.0 / zoom);
    else
        std::snprintf(text, sizeof text, "%.0f:1", static_cast<double>(zoom));
    return text;
}

// Centres a view of the given size on x, held within the extent. With size 200 and extent 1000, x
// = 500 starts at 400, x = 60 at 0 and x = 950 at 800. A view larger than the extent starts at 0.
int ScrollStart(int x, int size, int extent)
{
    const int half = size / 2;
    if (x - half <= 0)
        return 0;
    return half + x < extent ? x - half : std::max(0, extent - size);
}

// A 640 by 480 image with a 200 wide sidebar wants 854 by 541. In a 1000 by 800 frame it stays at
// (100, 100), as 854 < 900 and 541 < 700. At x = 200 only 800 remain, so it moves to (0, 0) and is
// cut to the frame less the origin.
Rect FitWindow(int width, int height, int sidebarWidth, int frameWidth, int frameHeight, int originX,
    int originY, int x, int y)
{
    const int w = width == 0 ? 500 : width;
    const int h = height == 0 ? 500 : height;
    const int desiredWidth = sidebarWidth + w + 14;
    const int desiredHeight = h + 61;
    if (desiredWidth < frameWidth - x && desiredHeight < frameHeight - y)
        return { x, y, desiredWidth, desiredHeight };
    return { 0, 0, std::min(desiredWidth, frameWidth - originX),
        std::min(desiredHeight, frameHeight - originY) };
}

CanvasArrangement ArrangementOf(int32_t displayType)
{
    CanvasArrangement result;
    result.planes = GetDisplayTypePlanes(displayType);
    switch (result.planes.size()) {
    case 1:
        result.kind = Arrangement::Single;
        break;
    case 2:
        result.kind = Arrangement::Pair;
        break;
    case 4:
        result.kind = Arrangement::Quad;
        break;
    default:
        // Any other count, three included, ends with no planes and the kind the result was created
        // with.
        result.planes.clear();
        break;
    }
    return result;
}

std::string ChooseCursor(bool outside, const std::string& controllerName, bool zoomTool, bool overlaySelected)
{
    if (outside)
        return "Standard";
    // Busy wins over the zoom tool and needs no selected overlay, unlike the controller's other
    // cursors.
    if (controllerName == "Busy")
        return controllerName;
    if (zoomTool)
        return "Magnify";
    return controllerName.empty() || !overlaySelected ? "Standard" : controllerName;
}

bool IsOverImage(int32_t x, int32_t y, int32_t width, int32_t height)
{
    return x >= 0 && y >= 0 && x <= width && y <= height;
}

int32_t ClampToImage(int32_t value, int32_t size)
{
    // The inner max keeps the upper bound from falling below the lower one when size is 0, which
    // std::clamp does not allow.
    return std::clamp(value, 0, std::max(0, size - 1));
}

StatusFields ComputeStatusFields(const StatusInput& input)
{
    StatusFields fields;
    if ((input.kind & kSourceFrameGrabber) == 0) {
        fields.rate = "";
        // A source that is neither a frame grabber nor live leaves detail unassigned, at its
        // initial value.
        if (input.state == kStateLive)
            fields.detail = "";
        return fields;
    }
    if (input.state != kStateLive) {
        fields.rate = "";
        fields.detail = input.detailText;
        return fields;
    }
    if (input.active) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f acq/s", input.frameRate);
        fields.rate = text;
    } else {
        fields.rate = "";
    }
    if ((input.kind & kSourceCompositeVideo) != 0)
        fields.detail = input.surfaceTime;
    else
        fields.detail = input.whiteBalanceOk ? "" : "White balance correction failed!";
    return fields;
}

std::string DefaultSaveName(const std::string& board, const std::tm& localTime)
{
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &localTime);
    return board + " - " + stamp;
}

const char* const kSaveWildcard = "BMP files (*.bmp)|*.bmp|JPEG files (*.jpg)|*.jpg|TIFF files (*.tif)|*.tif";

// With filter 2, "shot.jpg" becomes "shot.tif"; with filter 1, "shot.JPEG" stays as it is; with
// filter 0, "shot.v2" becomes "shot.v2.bmp". The order of kTypes must match kSaveWildcard, and an
// index out of range counts as 0.
std::string WithFilterExtension(const std::string& path, int filterIndex)
{
    // The extensions each filter stands for, its own first.
    static const std::vector<std::vector<std::string>> kTypes
        = { { ".bmp" }, { ".jpg", ".jpeg" }, { ".tif", ".tiff" } };
    const size_t index = filterIndex >= 0 && filterIndex < 3 ? static_cast<size_t>(filterIndex) : 0;
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder name, so the file itself has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + kTypes[index][0];
    std::string extension = path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (size_t type = 0; type < kTypes.size(); ++type) {
        for (const std::string& known : kTypes[type]) {
            if (extension != known)
                continue;
            // The file chooser fills in the first filter's extension and keeps it when
            // the user picks another filter: the filter chosen decides the type.
            return type == index ? path : path.substr(0, dot) + kTypes[index][0];
        }
    }
    return path + kTypes[index][0];
}

} // namespace ViewRules
