// The arithmetic and choices of the source windows, apart from any window: zoom steps,
// scrolling, fitting, canvas arrangements, cursors, status fields and save names.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace ViewRules {

constexpr int kMinZoomExponent = -4;
constexpr int kMaxZoomExponent = 4;
// Width of the sidebar column when shown.
constexpr int kSidebarWidth = 125;

// The exponent after one zoom step; unchanged at the limit (1:16 .. 16:1).
int NextZoomExponent(int exponent, bool in);
float ZoomOf(int exponent);
// "1:1", "2:1", "1:4", ...
std::string ZoomText(int exponent);

// One axis of scrolling a canvas of `size` pixels over a virtual extent so that x lands
// in its middle, as far as the extent allows: the first visible coordinate.
int ScrollStart(int x, int size, int extent);

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// A child window fitted to a zoomed image of width x height (0 counts as 500) beside a
// sidebar of sidebarWidth, in a parent whose client area is frameWidth x frameHeight with
// its origin at (originX, originY); the window stands at (x, y). Stays there when the
// fitted size fits, else moves to (0, 0) clipped to the parent.
Rect FitWindow(int width, int height, int sidebarWidth, int frameWidth, int frameHeight, int originX,
    int originY, int x, int y);

// How a display type's planes are laid out: none, one canvas, two in a splitter, or four
// in two columns (planes[0] over planes[2] left, planes[1] over planes[3] right).
enum class Arrangement { None, Single, Pair, Quad };
struct CanvasArrangement {
    Arrangement kind = Arrangement::None;
    std::vector<int32_t> planes; // the first is the primary canvas's
};
CanvasArrangement ArrangementOf(int32_t displayType);

// The cursor name at the pointer: outside "Standard"; else the controller's "Busy" wins,
// then the zoom tool's "Magnify", then the controller's own name (the overlay's handle
// under the pointer, which counts only while the view shows the overlay selected), else
// "Standard".
std::string ChooseCursor(
    bool outside, const std::string& controllerName, bool zoomTool, bool overlaySelected);

// The pointer over an image: both bounds inclusive (the right and bottom edges count,
// so the pointer is captured there) ...
bool IsOverImage(int32_t x, int32_t y, int32_t width, int32_t height);
// ... but the point handed on is clamped to the last pixel, never past the image.
int32_t ClampToImage(int32_t value, int32_t size);

// What a source shows in status fields 1 (rate) and 2 (detail); a field left empty here
// (nullopt) keeps its text.
struct StatusInput {
    int32_t kind = 0;
    int32_t state = 1;
    bool active = false;
    double frameRate = 0.0;
    std::string detailText; // the state's status-bar text
    std::string surfaceTime; // composite sources: the held surface's time
    bool whiteBalanceOk = true;
};
struct StatusFields {
    std::optional<std::string> rate;
    std::optional<std::string> detail;
};
StatusFields ComputeStatusFields(const StatusInput& input);

// "<board> - YYYYMMDD-hhmmss", no extension.
std::string DefaultSaveName(const std::string& board, const std::tm& localTime);
// The save dialog's filters, and the name with the chosen filter's extension: appended
// when the name has none of the known ones, put in place of a known one of another type.
extern const char* const kSaveWildcard;
std::string WithFilterExtension(const std::string& path, int filterIndex);

} // namespace ViewRules
