// The region overlay bound to four driver parameters, and the drag that moves it.
#pragma once

#include "model/Broadcaster.h"
#include "model/ImageFormat.h"
#include "model/Parameter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class MouseDragTracker;
class ProjectSource;
class ZGenericROI;
class ZROIBase;

// One bound parameter of an overlay. Copies are deep.
struct ParamBinding {
    std::string label;
    Parameter record;
};

// What an overlay is bound to: the reference and the four identifiers.
struct RoiParameters {
    LumagrabObjectRef* ref = nullptr;
    uint32_t orgX = 0;
    uint32_t orgY = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct RoiRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const RoiRect&) const = default;
};

// The colour the overlay is drawn in.
struct RoiColour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

// A rectangle over a view's image, bound to four integer parameters (origin and size,
// possibly scaled and mirrored against the image). A press on its frame or inside it
// starts a drag whose every step writes the parameters and stores them in the source's
// entry. Hidden while stale (the format changed since the last Show) and while it has
// no region. Whether it is shown and selected is the view's: the view draws it, with
// its colour and a label. GUI thread only.
class RoiOverlay {
public:
    RoiOverlay(const RoiParameters& binding, ProjectSource* owner);
    virtual ~RoiOverlay();
    RoiOverlay(const RoiOverlay&) = delete;
    RoiOverlay& operator=(const RoiOverlay&) = delete;

    void SetColour(uint8_t red, uint8_t green, uint8_t blue);
    void SetLabels(const std::string& label, const std::string& shortLabel);
    // A new region on the image; none for a pixel type other than the six shown.
    void SetImage(ZGenericROI* image);
    // Becomes stale when the format differs from the stored one.
    void SetFormat(const ImageFormat& format);
    // Shown again, unless the format delivers an image list.
    void Show();
    void ReadParameters();
    // Writes the region to the four parameters and stores them; a refusal snaps the
    // region back to what the driver holds and stores nothing.
    void WriteParameters();
    void DragTo(int32_t x, int32_t y, int32_t code);
    // The handle code at an image point; outside while hidden.
    int32_t HitTest(int32_t x, int32_t y);
    // A tracker the caller owns, or null when the press misses or the overlay is hidden.
    std::unique_ptr<MouseDragTracker> BeginDrag(int32_t x, int32_t y);
    // The cursor of the handle at the point; "" outside it and while hidden.
    std::string GetCursorName(int32_t x, int32_t y);
    void GetOrigin(int32_t& x, int32_t& y) const;

    bool IsHidden() const;
    // The region's rectangle in its image; all zero without a region.
    RoiRect GetRegionRect() const;
    const std::map<std::string, ParamBinding>& GetBindings() const { return bindings; }
    // What the view draws: the region (null without one), its colour and labels.
    ZROIBase* GetRegion() const { return region.get(); }
    const RoiColour& GetColour() const { return colour; }
    const std::string& GetLabel() const { return label; }
    const std::string& GetShortLabel() const { return shortLabel; }

    // The arithmetic, as plain functions.
    static RoiRect ToImageCoordinates(RoiRect rect, const ImageFormat& format);
    static RoiRect ToParameterCoordinates(RoiRect rect, const ImageFormat& format);
    static const char* CursorNameForCode(int32_t code);

private:
    int32_t ReadBinding(const char* label);

    std::map<std::string, ParamBinding> bindings;
    std::unique_ptr<ZROIBase> region;
    RoiColour colour;
    std::string label;
    std::string shortLabel;
    ProjectSource* owner;
    ImageFormat format;
    bool stale = true;
};

// One drag: the region's origin when it began, the last pointer position and the handle
// code.
class RoiMoveCommand {
public:
    RoiMoveCommand(RoiOverlay* overlay, int32_t x, int32_t y, int32_t code);
    virtual ~RoiMoveCommand() = default;

    virtual void Do();
    virtual void Undo();
    virtual void Redo();
    virtual void MoveTo(int32_t x, int32_t y);
    virtual void Cancel();
    virtual int32_t GetOriginX() const { return originX; }

private:
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t x;
    int32_t y;
    RoiOverlay* overlay;
    int32_t code;
};

// What the view holds while a drag lasts.
class MouseDragTracker {
public:
    explicit MouseDragTracker(std::unique_ptr<RoiMoveCommand> command);
    virtual ~MouseDragTracker() = default;
    MouseDragTracker(const MouseDragTracker&) = delete;
    MouseDragTracker& operator=(const MouseDragTracker&) = delete;

    // The three pointer operations (press, motion, release) move the region alike.
    virtual void OnPress(int32_t x, int32_t y);
    virtual void OnMotion(int32_t x, int32_t y);
    virtual void OnRelease(int32_t x, int32_t y);
    virtual void Cancel();

    Broadcaster listeners;

private:
    void Step(int32_t x, int32_t y);

    std::unique_ptr<RoiMoveCommand> command;
};
