// How a view draws its source: a plane of the image map, tinted for a single colour
// plane, and the white-balance overlay with its label over it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <wx/gdicmn.h>

#include <win32/Types.h>

class DCAdapter;
class ImageMap;
class RoiOverlay;
class SourceController;
class wxWindow;

// One drawing of a view: the device, the zoom, the plane, and whether the overlay is
// drawn over it and selected (its handles drawn; cleared by the drawing while the
// source acquires, and written back to the view). adapter: the toolkit context being painted, over which the
// overlay draws its frame and label; without one the overlay's frame goes straight to hdc, unlabelled. The
// rest is the canvas's: the canvas painted, whether it is the window's primary one (the only one with the
// overlay), and its two one-shot flags, written back to the canvas after the drawing: paint the margins
// beside the image, and draw the placeholder (a first miss only asks for another paint).
struct DrawRequest {
    virtual ~DrawRequest() = default;
    HDC hdc = nullptr;
    float zoom = 1.0f;
    int32_t plane = 0;
    bool overlay = false;
    bool overlaySelected = false;
    DCAdapter* adapter = nullptr;
    wxWindow* canvas = nullptr;
    bool primary = false;
    bool margins = true;
    bool placeholder = true;
};

// The plane at (0, 0) of the device, under the map's lock; false when the map cannot
// give it (no surface, a refused one, a plane the format lacks) or without a device.
bool DrawPlane(ImageMap& map, HDC hdc, float zoom, int32_t plane);

// The request's plane of the controller's image map and, when the request asks for it,
// the overlay over it (the request's selection cleared while the source acquires), all
// under the controller's lock; false when the plane cannot be drawn.
bool DrawSource(SourceController& controller, DrawRequest& request);

// The overlay's frame in its colour and its label through the adapter's toolkit
// context; the frame alone when the adapter has no HDC. Reads the overlay's parameters
// first; nothing while it is hidden. A selected overlay shows its handles.
void DrawOverlay(RoiOverlay& overlay, DCAdapter& adapter, double zoom, bool selected);
// The frame alone, in the overlay's colour, on a device without a toolkit context (no
// label: there is no toolkit font to measure it with).
void DrawOverlayFrame(RoiOverlay& overlay, HDC hdc, double zoom, bool selected);

namespace OverlayLabel {
// Measures a text as the device context would: (width, height).
using TextMeasurer = std::function<void(const std::string& text, int32_t& width, int32_t& height)>;
// The long label when it fits the region with a margin, else the short one when it
// fits, else "".
std::string Choose(const std::string& label, const std::string& shortLabel, int32_t regionWidth,
    int32_t regionHeight, double zoom, const TextMeasurer& measure);
// Where the label's top left corner goes: 5 image pixels inside the region's origin.
wxPoint Position(int32_t originX, int32_t originY, double zoom);
} // namespace OverlayLabel
