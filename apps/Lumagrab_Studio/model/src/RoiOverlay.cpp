// The region overlay: coordinates, parameters, hit test, drag and drawing.
#include "model/RoiOverlay.h"

#include "model/ProjectSource.h"

#include "imagelib/ZROI.h"

#include <utility>
#include <vector>

namespace {

// Keys of the bindings. The constructor and the lookups must use the same four names.
const char* const OrgX = "OrgX";
const char* const OrgY = "OrgY";
const char* const Width = "Width";
const char* const Height = "Height";

// Calls f with the region as its own pixel type (the six shown); false for another.
template <typename F> bool VisitRegion(ZROIBase& region, F f)
{
    // The casts rely on the data type matching the object's real class, as MakeRegion ensures. A
    // new pixel type needs a case in both functions.
    switch (region.GetDataType()) {
    case ZBW8::DataType:
        f(static_cast<ZROIBW8&>(region));
        return true;
    case ZBW16::DataType:
        f(static_cast<ZROIBW16&>(region));
        return true;
    case ZC15::DataType:
        f(static_cast<ZROIC15&>(region));
        return true;
    case ZC16::DataType:
        f(static_cast<ZROIC16&>(region));
        return true;
    case ZC24::DataType:
        f(static_cast<ZROIC24&>(region));
        return true;
    case ZC24A::DataType:
        f(static_cast<ZROIC24A&>(region));
        return true;
    default:
        return false;
    }
}

// Creates the region class that fits the image's pixel type. Null for another type leaves the
// overlay without a region, and so hidden.
std::unique_ptr<ZROIBase> MakeRegion(int32_t dataType)
{
    switch (dataType) {
    case ZBW8::DataType:
        return std::make_unique<ZROIBW8>();
    case ZBW16::DataType:
        return std::make_unique<ZROIBW16>();
    case ZC15::DataType:
        return std::make_unique<ZROIC15>();
    case ZC16::DataType:
        return std::make_unique<ZROIC16>();
    case ZC24::DataType:
        return std::make_unique<ZROIC24>();
    case ZC24A::DataType:
        return std::make_unique<ZROIC24A>();
    default:
        return nullptr;
    }
}

// Mirrors the rectangle inside the image; its size stays the same. In a width of 640, x 100 with
// width 200 becomes 640 - 200 - 100 = 340, and a second call gives 100 again. Being its own
// inverse, it serves both directions of conversion.
RoiRect Flip(RoiRect rect, const ImageFormat& format)
{
    if (format.flipHorizontal)
        rect.x = format.width - rect.width - rect.x;
    if (format.flipVertical)
        rect.y = format.height - rect.height - rect.y;
    return rect;
}

} // namespace

RoiOverlay::RoiOverlay(const RoiParameters& binding, ProjectSource* owner_)
    : owner(owner_)
{
    const std::pair<const char*, uint32_t> ids[] = {
        { OrgX, binding.orgX },
        { OrgY, binding.orgY },
        { Width, binding.width },
        { Height, binding.height },
    };
    for (const auto& [name, id] : ids) {
        ParamBinding bound { name, Parameter(binding.ref, id, true, "") };
        // The result is not checked: a binding is kept even if its parameter can't be refreshed,
        // so the lookups by name still find all four.
        bound.record.Refresh();
        bindings.emplace(name, bound);
    }
}

RoiOverlay::~RoiOverlay() = default;

void RoiOverlay::SetColour(uint8_t red, uint8_t green, uint8_t blue)
{
    colour = { red, green, blue };
}

void RoiOverlay::SetLabels(const std::string& label_, const std::string& shortLabel_)
{
    label = label_;
    shortLabel = shortLabel_;
}

// The old region is dropped first, so a null image or an unsupported pixel type leaves none, and
// IsHidden then reports true.
void RoiOverlay::SetImage(ZGenericROI* image)
{
    region.reset();
    if (image == nullptr)
        return;
    region = MakeRegion(image->GetDataType());
    if (region)
        region->Attach(image);
}

void RoiOverlay::SetFormat(const ImageFormat& format_)
{
    // The comparison must come before the assignment, which overwrites the old format. Once set,
    // stale hides the overlay until Show clears it; setting the earlier format again does not.
    if (format.Differs(format_))
        stale = true;
    format = format_;
}

void RoiOverlay::Show()
{
    // For an image list the stale mark stays, so after a format change the overlay remains hidden
    // despite this call.
    if (!format.imageList)
        stale = false;
}

bool RoiOverlay::IsHidden() const
{
    return stale || !region;
}

// Converts from parameter to image units: first divide by the scale, then mirror, because the
// format's width is in image units. With scale 2, width 640 and a horizontal flip, x 200 and width
// 400 become 100 and 200, then x becomes 340. Only the horizontal values are scaled.
RoiRect RoiOverlay::ToImageCoordinates(RoiRect rect, const ImageFormat& format)
{
    if (format.scale == 1 && !format.flipHorizontal && !format.flipVertical)
        return rect;
    if (format.scale > 1) {
        rect.x = static_cast<int32_t>(static_cast<uint32_t>(rect.x) / static_cast<uint32_t>(format.scale));
        rect.width
            = static_cast<int32_t>(static_cast<uint32_t>(rect.width) / static_cast<uint32_t>(format.scale));
    }
    return Flip(rect, format);
}

// Undoes ToImageCoordinates in reverse order: mirror first, then multiply. The example's x 340 and
// width 200 give 100, then 200 and 400. The division there drops remainders, so x 201 at scale 2
// comes back as 200.
RoiRect RoiOverlay::ToParameterCoordinates(RoiRect rect, const ImageFormat& format)
{
    rect = Flip(rect, format);
    if (format.scale > 1) {
        rect.x *= format.scale;
        rect.width *= format.scale;
    }
    return rect;
}

// A parameter the driver can't read counts as 0, so the other three values can still place the
// region.
int32_t RoiOverlay::ReadBinding(const char* name)
{
    try {
        return bindings.at(name).record.ReadInt();
    } catch (const Corvane::Exception&) {
        return 0;
    }
}

// Moves the region to where the parameters say. It does nothing while the overlay is hidden, since
// a stale format would convert the numbers wrongly.
void RoiOverlay::ReadParameters()
{
    if (IsHidden())
        return;
    RoiRect rect { ReadBinding(OrgX), ReadBinding(OrgY), ReadBinding(Width), ReadBinding(Height) };
    rect = ToImageCoordinates(rect, format);
    region->SetPlacement(rect.x, rect.y, rect.width, rect.height);
}

RoiRect RoiOverlay::GetRegionRect() const
{
    if (!region)
        return {};
    return { region->GetOrgX(), region->GetOrgY(), region->GetWidth(), region->GetHeight() };
}

// Sends the region's placement to the driver first and to the project entry second. If the driver
// throws, the entry is not updated.
void RoiOverlay::WriteParameters()
{
    if (!region)
        return;
    try {
        const RoiRect rect = ToParameterCoordinates(GetRegionRect(), format);
        bindings.at(OrgX).record.WriteInt(rect.x);
        bindings.at(OrgY).record.WriteInt(rect.y);
        bindings.at(Width).record.WriteInt(rect.width);
        bindings.at(Height).record.WriteInt(rect.height);
        std::vector<ParameterValue> values;
        // The values are read back from the records after the write, so the entry stores what the
        // parameters report rather than what was requested.
        for (auto& [name, bound] : bindings) {
            Parameter& record = bound.record;
            ParameterValue value;
            value.name = record.GetName();
            value.id = record.id;
            value.type = record.GetType();
            value.intValue = record.ReadInt();
            value.allIndices = record.allIndices;
            value.count = record.allIndices ? static_cast<uint32_t>(record.CountElements()) : 0;
            values.push_back(value);
        }
        if (owner != nullptr)
            owner->WriteValues(values);
    } catch (const Corvane::Exception&) {
        // The driver refused the placement: show what it holds.
        ReadParameters();
    }
}

// Moves the region by the handle in code and writes the result through at once, so each step of a
// drag reaches the driver.
void RoiOverlay::DragTo(int32_t x, int32_t y, int32_t code)
{
    if (!region)
        return;
    VisitRegion(*region, [&](auto& typed) { typed.Drag(code, x, y, 1.0f, 0.0f, 0.0f, 0.0f); });
    WriteParameters();
}

int32_t RoiOverlay::HitTest(int32_t x, int32_t y)
{
    if (IsHidden())
        return Z_HANDLE_OUTSIDE;
    // The trailing factors must stay the same as in DragTo; otherwise the handle found here would
    // not match the point dragged there.
    return region->HitTest(x, y, 1.0f, 0.0f, 0.0f, 0.0f);
}

// The handle is chosen once, at the press, and stays fixed for the whole drag. The tracker owns
// the command, but the command holds a plain pointer to this overlay, which must outlive it.
std::unique_ptr<MouseDragTracker> RoiOverlay::BeginDrag(int32_t x, int32_t y)
{
    if (IsHidden())
        return nullptr;
    const int32_t code = HitTest(x, y);
    if (code == Z_HANDLE_OUTSIDE)
        return nullptr;
    return std::make_unique<MouseDragTracker>(std::make_unique<RoiMoveCommand>(this, x, y, code));
}

// Opposite handles share a cursor, as they resize along the same line. An outside hit or an
// unknown code gives an empty name.
const char* RoiOverlay::CursorNameForCode(int32_t code)
{
    switch (code) {
    case Z_HANDLE_INSIDE:
        return "Inside";
    case Z_HANDLE_TOP:
    case Z_HANDLE_BOTTOM:
        return "SizeNS";
    case Z_HANDLE_RIGHT:
    case Z_HANDLE_LEFT:
        return "SizeWE";
    case Z_HANDLE_TOP_LEFT:
    case Z_HANDLE_BOTTOM_RIGHT:
        return "SizeNW-SE";
    case Z_HANDLE_BOTTOM_LEFT:
    case Z_HANDLE_TOP_RIGHT:
        return "SizeNE-SW";
    default:
        return "";
    }
}

std::string RoiOverlay::GetCursorName(int32_t x, int32_t y)
{
    return CursorNameForCode(HitTest(x, y));
}

void RoiOverlay::GetOrigin(int32_t& x, int32_t& y) const
{
    const RoiRect rect = GetRegionRect();
    x = rect.x;
    y = rect.y;
}

RoiMoveCommand::RoiMoveCommand(RoiOverlay* overlay_, int32_t x_, int32_t y_, int32_t code_)
    : x(x_)
    , y(y_)
    , overlay(overlay_)
    , code(code_)
{
    // The origin has to be taken here, before the first move changes it, because Undo drags to
    // this point.
    overlay->GetOrigin(originX, originY);
}

void RoiMoveCommand::Do()
{
    overlay->DragTo(x, y, code);
}

void RoiMoveCommand::Undo()
{
    overlay->DragTo(originX, originY, code);
}

void RoiMoveCommand::Redo()
{
    Do();
}

void RoiMoveCommand::MoveTo(int32_t x_, int32_t y_)
{
    // The last point is kept so that Redo, through Do, repeats the end of the drag and not its
    // start.
    x = x_;
    y = y_;
    overlay->DragTo(x, y, code);
}

void RoiMoveCommand::Cancel()
{
    Undo();
}

MouseDragTracker::MouseDragTracker(std::unique_ptr<RoiMoveCommand> command_)
    : command(std::move(command_))
{
}

// The region moves before the broadcast, so listeners that react to it read the new placement.
// Press, motion and release all take this path.
void MouseDragTracker::Step(int32_t x, int32_t y)
{
    command->MoveTo(x, y);
    listeners.Broadcast(1);
}

void MouseDragTracker::OnPress(int32_t x, int32_t y)
{
    Step(x, y);
}

void MouseDragTracker::OnMotion(int32_t x, int32_t y)
{
    Step(x, y);
}

void MouseDragTracker::OnRelease(int32_t x, int32_t y)
{
    Step(x, y);
}

void MouseDragTracker::Cancel()
{
    // Goes through the command's Undo; unlike Step, it sends no broadcast of its own.
    command->Cancel();
}
