// What every region shares: placement, clipping, links, hit tests, dragging and masks.
#include <algorithm>
#include <cmath>

#include "ZRegionMath.h"
#include "imagelib/DrawAdapter.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZLibraryLock.h"
#include "imagelib/ZROI.h"

using ZRegionMath::Saturate;

namespace {

// Takes `child` out of its parent's chain whatever its class: a parent that is freed
// or copied onto must lose every child, also one that could not detach itself.
void Unchain(ZGenericROI& child)
{
    ZGenericROI* parent = child.GetParent();
    if (parent != nullptr) {
        if (parent->GetFirstChild() == &child) {
            parent->SetFirstChild(child.GetNextSibling());
        } else {
            // The chain is linked one way, so the sibling before the child has to be searched for.
            for (ZGenericROI* p = parent->GetFirstChild(); p != nullptr; p = p->GetNextSibling()) {
                if (p->GetNextSibling() == &child) {
                    p->SetNextSibling(child.GetNextSibling());
                    break;
                }
            }
        }
    }
    // Cleared last, since the steps above still read the child's next sibling to close the gap.
    child.SetParent(nullptr);
    child.SetNextSibling(nullptr);
}

// The float steps of the view transform, in the precision of its arguments.
int32_t ViewToPixel(int32_t view, float zoom, float pan)
{
    // Inverse of (pixel + pan) * zoom, the transform used for drawing: view 100 at zoom 2 and pan
    // 10 gives 100 / 2 - 10 = 40. Callers test the zoom first, as it is a divisor.
    return ZRegionMath::Truncate(static_cast<float>(view) / zoom - pan);
}

} // namespace

// Nothing is unlinked here; the destructor of ZROI has already called Free.
ZROIBase::~ZROIBase() = default;

const ZGenericROI* ZROIBase::GetTopParent() const
{
    // A region does not count as its own top parent. A chain of regions that ends without a parent
    // therefore gives null, and callers have to test for it.
    if (m_pParent == nullptr) {
        ZReport(Z_ERROR_ROI_NO_PARENT, "ZROI::GetTopParent");
        return nullptr;
    }
    return static_cast<const ZGenericROI*>(m_pParent)->GetTopParent();
}

ZGenericROI* ZROIBase::GetTopParent()
{
    if (m_pParent == nullptr) {
        ZReport(Z_ERROR_ROI_NO_PARENT, "ZROI::GetTopParent");
        return nullptr;
    }
    return m_pParent->GetTopParent();
}

void ZROIBase::IgnoreArgument(int32_t /*value*/) { }

void ZROIBase::GetPixelDimensions(float* width, float* height, const ZUnit** unit) const
{
    ZLibraryLockGuard lock;
    const ZGenericROI* top = GetTopParent();
    if (top == nullptr) {
        // The output arguments keep whatever the caller had in them when there is no top parent.
        ZReport(Z_ERROR_ROI_NO_PARENT, "ZROI::GetPixelDimensions");
        return;
    }
    top->GetPixelDimensions(width, height, unit);
}

void ZROIBase::GetResolution(float* x, float* y, const ZUnit** unit) const
{
    ZLibraryLockGuard lock;
    const ZGenericROI* top = GetTopParent();
    if (top == nullptr) {
        ZReport(Z_ERROR_ROI_NO_PARENT, "ZROI::GetResolution");
        return;
    }
    top->GetResolution(x, y, unit);
}

void ZROIBase::SetPixelDimensions(float width, float height, const ZUnit* unit)
{
    ZLibraryLockGuard lock;
    ZGenericROI* top = GetTopParent();
    if (top == nullptr) {
        ZReport(Z_ERROR_ROI_NO_PARENT, "ZROI::SetPixelDimensions");
        return;
    }
    top->SetPixelDimensions(width, height, unit);
}

void ZROIBase::SetResolution(float x, float y, const ZUnit* unit)
{
    ZLibraryLockGuard lock;
    ZGenericROI* top = GetTopParent();
    if (top == nullptr) {
        ZReport(Z_ERROR_ROI_NO_PARENT, "ZROI::SetResolution");
        return;
    }
    top->SetResolution(x, y, unit);
}

int32_t ZROIBase::IsROI() const
{
    ZLibraryLockGuard lock;
    // The 0 that Attach, Detach and the placement setters test for can come from an override only.
    return 1;
}

void ZROIBase::SetSize(const ZGenericROI& other)
{
    SetSize(other.GetWidth(), other.GetHeight());
}

void ZROIBase::SetSize(const ZGenericROI* other)
{
    if (other == nullptr) {
        ZReport(Z_ERROR_PARAMETER_OUT_OF_RANGE, "ZROI::SetSize");
        return;
    }
    SetSize(other->GetWidth(), other->GetHeight());
}

void ZROIBase::SetSize(int32_t width, int32_t height)
{
    // The two setters take the library lock again, so it has to be re-entrant.
    ZLibraryLockGuard lock;
    SetWidth(width);
    SetHeight(height);
}

uint8_t* ZROIBase::GetImagePtr(int32_t x, int32_t y)
{
    // The cast selects the const overload; without it this method would call itself without end.
    return static_cast<const ZROIBase*>(this)->GetImagePtr(x, y);
}

uint8_t* ZROIBase::GetImagePtr(int32_t x, int32_t y) const
{
    const ZGenericROI* parent = m_pParent;
    // Pixel (0, 0) is probed first, so a missing buffer anywhere up the chain gives null. The
    // coordinates are then shifted by this region's origin at each level: pixel (3, 4) of a region
    // at (10, 20) becomes (13, 24) in its parent. They are not checked against the region's size.
    if (parent == nullptr || parent->GetImagePtr(0, 0) == nullptr)
        return nullptr;
    return parent->GetImagePtr(Saturate(int64_t { x } + m_n32OrgX), Saturate(int64_t { y } + m_n32OrgY));
}

int32_t ZROIBase::GetBytesPerPixel() const
{
    ZLibraryLockGuard lock;
    // Whole bytes only: a depth below 8 bits gives 0.
    return GetBitsPerPixel() / 8;
}

int32_t ZROIBase::GetPitch() const
{
    ZLibraryLockGuard lock;
    // GetTopParent has already reported the error when this is null, so the pitch of 0 needs no
    // second report.
    const ZGenericROI* top = GetTopParent();
    if (top == nullptr)
        return 0;
    return top->GetPitch();
}

int64_t ZROIBase::GetBufferSize() const
{
    ZLibraryLockGuard lock;
    // Counts full rows of the top image over this region's height, whatever its width: pitch 400
    // and height 10 give 4000. The product is formed in 64 bits so that it cannot overflow.
    return int64_t { GetPitch() } * m_n32Height;
}

int32_t ZROIBase::GetBitOffset(int32_t x, int32_t y) const
{
    if (m_pParent == nullptr) {
        ZReport(Z_ERROR_ROI_NO_PARENT, "ZROI::GetTopParent");
        return 0;
    }
    // Climbs the chain with the same origin shifts as GetImagePtr, so both describe the same
    // pixel.
    return static_cast<const ZGenericROI*>(m_pParent)->GetBitOffset(
        Saturate(int64_t { x } + m_n32OrgX), Saturate(int64_t { y } + m_n32OrgY));
}

void ZROIBase::CheckImageMemory() const
{
    // Sets the error code for a void region but does not clear an older error otherwise.
    if (IsVoid())
        ZSetError(Z_ERROR_NO_IMAGE_MEMORY);
}

int32_t ZROIBase::GetSkip() const
{
    ZLibraryLockGuard lock;
    const ZGenericROI* top = GetTopParent();
    if (top == nullptr) {
        ZReport(Z_ERROR_ROI_NO_PARENT, "ZROI::GetSkip");
        return 0;
    }
    // The bytes from the end of a region row to the start of its next one. A region 40 pixels wide
    // in an image of 2400 bits per row at 24 bits per pixel gives (2400 - 960) >> 3 = 180.
    return Saturate((BitsPerRowOf(*top) - int64_t { GetBitsPerPixel() } * m_n32Width) >> 3);
}

// With 13 bits per row the pitch is 1 and the bit offset 5, and 1 * 8 + 5 gives 13 again.
int64_t ZROIBase::BitsPerRowOf(const ZGenericROI& image)
{
    // An image answers its bits per row shifted right by 3 as its pitch and their
    // low three bits as the bit offset of pixel (0, 1); together they give the bits
    // per row back, also for a pitch that is not a whole number of bytes.
    return int64_t { image.GetPitch() } * 8 + image.GetBitOffset(0, 1);
}

void ZROIBase::Attach(ZGenericROI* parent)
{
    ZLibraryLockGuard lock;
    // A region is not moved between parents implicitly; the caller has to detach it first.
    if (m_pParent != nullptr) {
        ZReport(Z_ERROR_ROI_HAS_PARENT, "ZROI::Attach");
        return;
    }
    if (IsROI() == 0) {
        ZReport(Z_ERROR_NOT_FOR_IMAGE, "ZROI::Attach");
        return;
    }
    // A region inside its own subtree would make every walk up the chain endless.
    for (const ZGenericROI* p = parent; p != nullptr; p = p->GetParent()) {
        if (p == this) {
            ZReport(Z_ERROR_PARAMETER_OUT_OF_RANGE, "ZROI::Attach");
            return;
        }
    }
    m_pParent = parent;
    // The region goes to the end of the chain, so siblings stay in the order they were attached
    // and the new one has no successor.
    m_pSibling = nullptr;
    if (parent != nullptr) {
        m_eColorSystem = parent->GetColorSystem();
        ZGenericROI* last = parent->GetFirstChild();
        if (last == nullptr) {
            parent->SetFirstChild(this);
        } else {
            while (last->GetNextSibling() != nullptr)
                last = last->GetNextSibling();
            last->SetNextSibling(this);
        }
    }
    // Setting the sizes to their own values clips them, and those of the children, against the new
    // parent.
    SetWidth(m_n32Width);
    SetHeight(m_n32Height);
}

void ZROIBase::Detach()
{
    ZLibraryLockGuard lock;
    if (IsROI() == 0) {
        ZReport(Z_ERROR_NOT_FOR_IMAGE, "ZROI::Detach");
        return;
    }
    if (m_pParent == nullptr)
        return;
    // Placement and children stay as they are; just the link to the parent and siblings goes.
    Unchain(*this);
}

// One direction of the placement, so that SetExtent and SetOrigin serve both x and y. The members
// are pointers into ZGenericROI because the same extent is also read from the parent. The names go
// into error reports.
struct ZROIBase::Axis {
    int32_t ZGenericROI::*origin;
    int32_t ZGenericROI::*extent;
    const char* extentName;
    const char* originName;
};

const ZROIBase::Axis ZROIBase::kAxisX { &ZROIBase::m_n32OrgX, &ZROIBase::m_n32Width, "ZROI::SetWidth",
    "ZROI::SetOrgX" };
const ZROIBase::Axis ZROIBase::kAxisY { &ZROIBase::m_n32OrgY, &ZROIBase::m_n32Height, "ZROI::SetHeight",
    "ZROI::SetOrgY" };

void ZROIBase::SetWidth(int32_t width)
{
    SetExtent(kAxisX, width);
}

void ZROIBase::SetHeight(int32_t height)
{
    SetExtent(kAxisY, height);
}

void ZROIBase::SetOrgX(int32_t x)
{
    SetOrigin(kAxisX, x);
}

void ZROIBase::SetOrgY(int32_t y)
{
    SetOrigin(kAxisY, y);
}

void ZROIBase::SetExtent(const Axis& axis, int32_t extent)
{
    ZLibraryLockGuard lock;
    if (IsROI() == 0) {
        ZReport(Z_ERROR_NOT_FOR_IMAGE, axis.extentName);
        return;
    }
    if (extent < 0) {
        ZReport(Z_ERROR_PARAMETER_OUT_OF_RANGE, axis.extentName);
        return;
    }
    if (m_pParent != nullptr) {
        // A parent of negative extent counts as empty, so that the reset below ends.
        const int64_t limit = int64_t { std::max(0, m_pParent->*axis.extent) } - this->*axis.origin;
        // The limit is what the parent leaves from this origin on. In a parent 100 wide, a region
        // at 30 has limit 70: width 50 stays and 90 becomes 70. At origin 100 the limit is 0 and
        // the region becomes empty without an error.
        if (extent >= limit) {
            // The origin lies beyond the parent's end. The reset calls back into SetExtent, but
            // with origin 0 the limit cannot be negative, so the recursion ends there.
            if (limit < 0) {
                ResetToWholeParent();
                ZReport(Z_ERROR_ROI_OUT_OF_PARENT, axis.extentName);
                return;
            }
            extent = static_cast<int32_t>(limit);
        }
    }
    this->*axis.extent = extent;
    // Each child region sets its own extent again, which clips it and its children against the new
    // size. A child cut from 80 to 50 stays at 50 when the parent grows back. Children of other
    // classes are passed over.
    for (ZGenericROI* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
        if (auto* region = dynamic_cast<ZROIBase*>(child))
            region->SetExtent(axis, region->*axis.extent);
    }
}

void ZROIBase::SetOrigin(const Axis& axis, int32_t origin)
{
    ZLibraryLockGuard lock;
    if (IsROI() == 0) {
        ZReport(Z_ERROR_NOT_FOR_IMAGE, axis.originName);
        return;
    }
    // Computed in 64 bits, as origin plus extent may exceed the int32 range.
    const int64_t end = int64_t { origin } + this->*axis.extent;
    if (end >= 0) {
        // The part before the parent's start is cut off; otherwise the extent is
        // re-clipped against the parent.
        this->*axis.origin = std::max(origin, 0);
        // The origin must be stored before this call, since SetExtent derives its limit from it.
        // Moving a region of width 50 to -10 gives end 40, hence origin 0 and width 40.
        SetExtent(axis, origin < 0 ? static_cast<int32_t>(end) : this->*axis.extent);
        return;
    }
    // The whole region would lie before the parent's start, as with origin -60 and width 50.
    // Without a parent the old placement is kept.
    if (m_pParent != nullptr)
        ResetToWholeParent();
    ZReport(Z_ERROR_ROI_OUT_OF_PARENT, axis.originName);
}

void ZROIBase::ResetToWholeParent()
{
    // Both axes are reset, even when just one was out of the parent. The origins go to 0 before
    // the extents are set, which keeps the limit in SetExtent from being negative.
    m_n32OrgX = 0;
    m_n32OrgY = 0;
    if (m_pParent == nullptr)
        return;
    SetWidth(std::max(0, m_pParent->GetWidth()));
    SetHeight(std::max(0, m_pParent->GetHeight()));
}

void ZROIBase::SetPlacement(int32_t x, int32_t y, int32_t width, int32_t height)
{
    ZLibraryLockGuard lock;
    if (IsROI() == 0) {
        ZReport(Z_ERROR_NOT_FOR_IMAGE, "ZROI::SetPlacement");
        return;
    }
    // Origins are written directly, because going through SetOrgX and SetOrgY would clip the old
    // extents first. A negative start is cut off the size: x -10 with width 50 gives origin 0 and
    // width 40. SetWidth and SetHeight then clip against the parent.
    int64_t w = width;
    int64_t h = height;
    if (x < 0) {
        m_n32OrgX = 0;
        w += x;
    } else {
        m_n32OrgX = x;
    }
    if (y < 0) {
        m_n32OrgY = 0;
        h += y;
    } else {
        m_n32OrgY = y;
    }
    SetWidth(Saturate(w));
    SetHeight(Saturate(h));
}

void ZROIBase::DetachChildren()
{
    while (ZGenericROI* child = m_pFirstChild) {
        // Unchained before the delete, so that the child's own Free finds no parent and does not
        // reach back into this chain. Taking the head each round also avoids reading a sibling
        // link from a deleted child.
        Unchain(*child);
        if (child->IsOwnedByParent())
            delete child;
    }
}

void ZROIBase::Free()
{
    ZLibraryLockGuard lock;
    EmptyMask();
    // Objects whose IsROI answers 0 skip this, as Detach would report an error for them.
    if (IsROI() != 0)
        Detach();
    DetachChildren();
    // Comes last: clearing the links any earlier would lose the children and leave this region in
    // its parent's chain.
    Unlink();
}

void ZROIBase::Unlink()
{
    ZLibraryLockGuard lock;
    // Clears this region's own pointers without telling its neighbours, so it suits a new region
    // or one already taken out of its chain.
    m_pParent = nullptr;
    m_pFirstChild = nullptr;
    m_pSibling = nullptr;
    ResetColorSystem();
    m_bMaskOffsets = 0;
}

void ZROIBase::EmptyMask()
{
    m_Mask.Clear();
}

bool ZROIBase::SizeMask(uint32_t count, const char* traceName)
{
    ZClearError();
    m_Mask.SetNumElements(count);
    // The element count tells whether the resize worked. After false the callers must not write
    // runs, as there may be fewer slots than they asked for.
    if (m_Mask.GetNumElements() != count) {
        ZTrace(traceName);
        return false;
    }
    return true;
}

int32_t ZROIBase::HitTest(int32_t x, int32_t y, float zoomX, float zoomY, float panX, float panY)
{
    ZLibraryLockGuard lock;
    // A zoomY of 0 means the same zoom in both directions.
    if (zoomY == 0.0f)
        zoomY = zoomX;
    // An unusable zoom leaves the stored grab point unchanged.
    if (!ZRegionMath::UsableZoom(zoomX, zoomY))
        return Z_HANDLE_OUTSIDE;

    // The grab point is relative to the region's own origin, whatever the result.
    m_n32CursorX = Saturate(int64_t { ViewToPixel(x, zoomX, panX) } - m_n32OrgX);
    m_n32CursorY = Saturate(int64_t { ViewToPixel(y, zoomY, panY) } - m_n32OrgY);

    const int64_t gx = GetTotalOrgX();
    const int64_t gy = GetTotalOrgY();
    using ZRegionMath::Nearest;
    // The frame is carried to view coordinates with (pixel + pan) * zoom. A region at 10 of width
    // 20, at zoom 2 and pan 0, has left 20, right 60 and midX 40.
    const int64_t left = Nearest((static_cast<float>(gx) + panX) * zoomX);
    const int64_t right = Nearest((static_cast<float>(gx + m_n32Width) + panX) * zoomX);
    const int64_t top = Nearest((static_cast<float>(gy) + panY) * zoomY);
    const int64_t bottom = Nearest((static_cast<float>(gy + m_n32Height) + panY) * zoomY);
    const int64_t midX = (left + right) / 2;
    const int64_t midY = (top + bottom) / 2;

    // Measured in view units, so the handles are equally easy to hit at every zoom. A point up to
    // 4 units outside the frame still takes a handle.
    constexpr int64_t kTolerance = 4;
    auto near = [](int64_t a, int64_t b) { return (a > b ? a - b : b - a) <= kTolerance; };
    const int64_t px = x;
    const int64_t py = y;
    // Edge midpoints before corners: on a short frame the midpoint handle wins.
    if (near(px, midX) && near(py, top))
        return Z_HANDLE_TOP;
    if (near(px, midX) && near(py, bottom))
        return Z_HANDLE_BOTTOM;
    if (near(px, left) && near(py, midY))
        return Z_HANDLE_LEFT;
    if (near(px, right) && near(py, midY))
        return Z_HANDLE_RIGHT;
    if (near(px, left) && near(py, top))
        return Z_HANDLE_TOP_LEFT;
    if (near(px, right) && near(py, top))
        return Z_HANDLE_TOP_RIGHT;
    if (near(px, left) && near(py, bottom))
        return Z_HANDLE_BOTTOM_LEFT;
    if (near(px, right) && near(py, bottom))
        return Z_HANDLE_BOTTOM_RIGHT;
    // Tested after the handles, since a point near one is often inside the frame as well. Points
    // on an edge but away from its handles also count as inside.
    if (left <= px && px <= right && top <= py && py <= bottom)
        return Z_HANDLE_INSIDE;
    return Z_HANDLE_OUTSIDE;
}

void ZROIBase::DragRegion(
    int32_t code, int32_t x, int32_t y, float zoomX, float zoomY, float panX, float panY)
{
    ZLibraryLockGuard lock;
    if (zoomY == 0.0f)
        zoomY = zoomX;
    if (!ZRegionMath::UsableZoom(zoomX, zoomY))
        return;

    // The code is a result of HitTest. A corner sets one horizontal and one vertical flag, so the
    // two resize steps below handle it without cases of their own; Z_HANDLE_OUTSIDE sets none and
    // changes nothing.
    const bool moves = code == Z_HANDLE_INSIDE;
    const bool leftEdge = code == Z_HANDLE_LEFT || code == Z_HANDLE_TOP_LEFT || code == Z_HANDLE_BOTTOM_LEFT;
    const bool rightEdge
        = code == Z_HANDLE_RIGHT || code == Z_HANDLE_TOP_RIGHT || code == Z_HANDLE_BOTTOM_RIGHT;
    const bool topEdge = code == Z_HANDLE_TOP || code == Z_HANDLE_TOP_LEFT || code == Z_HANDLE_TOP_RIGHT;
    const bool bottomEdge
        = code == Z_HANDLE_BOTTOM || code == Z_HANDLE_BOTTOM_LEFT || code == Z_HANDLE_BOTTOM_RIGHT;
    if ((moves || leftEdge || topEdge) && m_pParent == nullptr) {
        // These steps clamp against the parent; without one the region stays put.
        ZReport(Z_ERROR_ROI_NO_PARENT, "ZROI::GetTopParent");
        return;
    }

    int64_t cx = ViewToPixel(x, zoomX, panX);
    int64_t cy = ViewToPixel(y, zoomY, panY);
    const int64_t gx = GetTotalOrgX();
    const int64_t gy = GetTotalOrgY();
    // Taken before any setter runs, so that the edge opposite the dragged one stays fixed.
    const int64_t right = gx + m_n32Width;
    const int64_t bottom = gy + m_n32Height;

    if (moves) {
        const int64_t px = m_pParent->GetTotalOrgX();
        const int64_t py = m_pParent->GetTotalOrgY();
        const int64_t pw = m_pParent->GetWidth();
        const int64_t ph = m_pParent->GetHeight();
        // The pointer is held within the parent's pixels, whose last column is px + pw - 1.
        cx = std::max(cx, px);
        cy = std::max(cy, py);
        if (cx >= px + pw)
            cx = px + pw - 1;
        if (cy >= py + ph)
            cy = py + ph - 1;
        // The grab point from HitTest keeps the same spot of the region under the pointer: grabbed
        // 15 pixels from its origin, a region directly in an image lands at 45 when the pointer is
        // at 60.
        SetOrgX(Saturate(cx - m_n32CursorX));
        SetOrgY(Saturate(cy - m_n32CursorY));
        // Measured again because SetOrgX may have clipped. With grab point 10 and the pointer at
        // 3, the origin asked for is -7 but becomes 0, so the next step has to start from 3.
        m_n32CursorX = Saturate(cx - m_n32OrgX);
        m_n32CursorY = Saturate(cy - m_n32OrgY);
        return;
    }
    if (leftEdge) {
        cx = std::max(cx, int64_t { m_pParent->GetOrgX() });
        // Leaves at least one column, however far the edge is dragged past the other side.
        cx = std::min(cx, right - 1);
        // The origin moves before the width is set. When the edge goes left, the wider extent
        // would otherwise be clipped against the old origin: in a parent 30 wide, a region at 10
        // could not grow past 20, while at 4 it can take the 26 it needs.
        SetOrgX(Saturate(m_n32OrgX + cx - gx));
        SetWidth(Saturate(right - cx));
    } else if (rightEdge) {
        // The origin stays put here, so SetWidth alone does the clipping and a region without a
        // parent can be resized too. The width is kept at 1 or more.
        cx = std::max(cx, gx + 1);
        SetWidth(Saturate(cx - gx));
    }
    if (topEdge) {
        cy = std::max(cy, int64_t { m_pParent->GetOrgY() });
        cy = std::min(cy, bottom - 1);
        SetOrgY(Saturate(m_n32OrgY + cy - gy));
        SetHeight(Saturate(bottom - cy));
    } else if (bottomEdge) {
        cy = std::max(cy, gy + 1);
        SetHeight(Saturate(cy - gy));
    }
}

void ZROIBase::CopyRegionTo(ZROIBase& destination, bool withChildren) const
{
    ZLibraryLockGuard lock;
    // A destination already under the same parent keeps its place in the chain; one under another
    // parent leaves it.
    if (destination.m_pParent != nullptr && destination.m_pParent != m_pParent)
        destination.Detach();
    // The destination's children leave it and none is destroyed: whoever holds one
    // (a caller that walked the chain) keeps a valid region and deletes it itself.
    while (ZGenericROI* child = destination.m_pFirstChild) {
        Unchain(*child);
        child->SetOwnedByParent(false);
    }
    // Attach comes before the fields are copied, because it clips the size and takes over the
    // parent's colour system, which the assignments below then replace.
    if (destination.m_pParent == nullptr && m_pParent != nullptr)
        destination.Attach(m_pParent);

    destination.SetAuthor(m_pszAuthorASCII);
    destination.SetAuthor(m_pszAuthorUnicode);
    destination.SetComment(m_pszCommentASCII);
    destination.SetComment(m_pszCommentUnicode);
    destination.SetDate(m_pszDateASCII);
    destination.SetDate(m_pszDateUnicode);
    destination.SetTitle(m_pszTitleASCII);
    destination.SetTitle(m_pszTitleUnicode);

    // Assigned directly instead of through the setters, which would clip against a half-updated
    // placement.
    destination.m_n32OrgX = m_n32OrgX;
    destination.m_n32OrgY = m_n32OrgY;
    destination.m_n32Width = m_n32Width;
    destination.m_n32Height = m_n32Height;
    destination.m_eColorSystem = m_eColorSystem;
    // The flag must travel with the mask: it tells whether the runs hold addresses or offsets.
    destination.m_bMaskOffsets = m_bMaskOffsets;
    destination.m_Mask = m_Mask;
    destination.m_n32CursorX = m_n32CursorX;
    destination.m_n32CursorY = m_n32CursorY;

    if (!withChildren)
        return;
    for (ZGenericROI* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
        auto* region = dynamic_cast<ZROIBase*>(child);
        // Children that are not of this class family are left out of the copy, and a child whose
        // clone fails is skipped without ending it.
        if (region == nullptr)
            continue;
        // The clone joins this region's chain for a moment; it leaves it before
        // the walk reads the next sibling.
        ZROIBase* clone = region->Clone(true);
        if (clone == nullptr)
            continue;
        clone->Detach();
        // Clips the clone against the destination, so the destination's own placement has to be
        // complete by now.
        clone->Attach(&destination);
    }
}

void ZROIBase::BuildRectangleMask(
    int32_t x, int32_t y, int32_t width, int32_t height, uint32_t recordSize, bool noAddresses)
{
    ZLibraryLockGuard lock;
    const int64_t pitch = GetPitch();
    int64_t rx = x;
    int64_t ry = y;
    int64_t w = width;
    int64_t h = height;
    // A width or height of 0 or less selects the region's full size, but x and y still apply: x 10
    // with width 0 in a region 100 wide covers columns 10 to 99.
    if (w <= 0 || h <= 0) {
        w = m_n32Width;
        h = m_n32Height;
    }
    // The part left of or above the region is cut off: x -5 with width 20 keeps 15 columns from 0.
    if (rx < 0) {
        w += rx;
        rx = 0;
    }
    if (ry < 0) {
        h += ry;
        ry = 0;
    }
    if (rx + w > m_n32Width)
        w = m_n32Width - rx;
    if (ry + h > m_n32Height)
        h = m_n32Height - ry;
    // A rectangle right of or below the region keeps nothing of it.
    if (w <= 0 || h <= 0)
        h = 0;

    // One run per row. A height of 0 still passes through here, so that an old mask does not
    // survive.
    if (!SizeMask(static_cast<uint32_t>(h), "ZROI::SetRectangleMask"))
        return;
    if (h == 0)
        return;

    uintptr_t base = 0;
    if (noAddresses) {
        ZReport(Z_ERROR_UNSUPPORTED_TYPE, "ZROI::GetImagePtr ( YUY2)");
        if (m_bMaskOffsets != 0)
            ZReport(Z_ERROR_UNSUPPORTED_TYPE, "ZROI::GetImagePtr ( YUY2)");
    } else {
        base = reinterpret_cast<uintptr_t>(GetImagePtr(static_cast<int32_t>(rx), static_cast<int32_t>(ry)));
        // In offset mode the runs count from the region's pixel (0, 0): at pitch 300 and 3 bytes
        // per pixel, a rectangle at (10, 2) starts at 630.
        if (m_bMaskOffsets != 0)
            base -= reinterpret_cast<uintptr_t>(GetImagePtr(0, 0));
    }
    ZRun* runs = m_Mask.GetElements();
    for (int64_t i = 0; i < h; ++i) {
        ZRun& run = runs[i];
        run.start = base + static_cast<uintptr_t>(i * pitch);
        // The end is one past the last byte, so end minus start is the row's length in bytes.
        run.end = run.start + static_cast<uintptr_t>(w) * recordSize;
        // Positions are relative to the region; DrawMaskRuns adds the total origin back.
        run.x = static_cast<int16_t>(rx);
        run.y = static_cast<int16_t>(ry + i);
    }
}

void ZROIBase::BuildEllipseMask(int32_t width, int32_t height, uint32_t recordSize, bool noAddresses)
{
    ZLibraryLockGuard lock;
    // Rows are addressed from the top parent's pitch; a region without top parent
    // reports that as the row skip always has.
    const ZGenericROI* top = GetTopParent();
    if (top == nullptr)
        ZReport(Z_ERROR_ROI_NO_PARENT, "ZROI::GetSkip");
    const int64_t pitch = top != nullptr ? top->GetPitch() : 0;
    int64_t w = width;
    int64_t h = height;
    if (w <= 0 || h <= 0) {
        w = m_n32Width;
        h = m_n32Height;
    }
    // Only the part of the box inside the region gives runs; a row whose inside
    // pixels all lie right of the region gives none.
    const int64_t rows = std::min(h, int64_t { std::max(0, m_n32Height) });
    const int64_t columns = std::min(w, int64_t { std::max(0, m_n32Width) });
    // The last column and row of the box, as the row spans are inclusive at both ends. They come
    // from the full box, so clipping to the region cuts the ellipse without changing its shape.
    const int64_t a = w - 1;
    const int64_t b = h - 1;
    auto span = [&](int64_t j, int64_t& first, int64_t& last) {
        ZRegionMath::EllipseRowSpan(a, b, j, first, last);
        last = std::min(last, columns - 1);
        return first <= last;
    };

    // Rows may be empty, so a first pass counts the runs and the mask gets its exact size before
    // the second pass fills it. Both passes use the same test and so agree on the number.
    int64_t count = 0;
    for (int64_t j = 0; j < rows; ++j) {
        int64_t first = 0;
        int64_t last = 0;
        if (span(j, first, last))
            ++count;
    }

    if (!SizeMask(static_cast<uint32_t>(count), "ZROI::SetEllipseMask"))
        return;

    uintptr_t base = 0;
    // In offset mode the base stays 0 and the runs count from the region's first pixel.
    if (m_bMaskOffsets == 0) {
        if (noAddresses)
            ZReport(Z_ERROR_UNSUPPORTED_TYPE, "ZROI::GetImagePtr ( YUY2)");
        else
            base = reinterpret_cast<uintptr_t>(GetImagePtr(0, 0));
    }
    ZRun* runs = m_Mask.GetElements();
    int64_t n = 0;
    for (int64_t j = 0; j < rows && n < count; ++j) {
        int64_t first = 0;
        int64_t last = 0;
        if (!span(j, first, last))
            continue;
        // Each row is addressed from its own start, whatever the box's width.
        const uintptr_t rowStart = base + static_cast<uintptr_t>(j * pitch);
        ZRun& run = runs[n++];
        // Columns 5 to 9 of row 2, at pitch 300 and 3 bytes per pixel, give start 615 and end 630,
        // one past the last byte.
        run.start = rowStart + static_cast<uintptr_t>(first) * recordSize;
        run.end = rowStart + static_cast<uintptr_t>(last + 1) * recordSize;
        run.x = static_cast<int16_t>(first);
        run.y = static_cast<int16_t>(j);
    }
}

void ZROIBase::DrawMaskRuns(
    Corvane::DrawAdapter& adapter, float zoomX, float zoomY, float panX, float panY, uint32_t recordSize)
{
    ZLibraryLockGuard lock;
    if (zoomY == 0.0f)
        zoomY = zoomX;
    // An infinite zoom would cover every view row of the device range with lines.
    if (!std::isfinite(zoomX) || !std::isfinite(zoomY))
        return;
    const int64_t gx = GetTotalOrgX();
    const int64_t gy = GetTotalOrgY();
    using ZRegionMath::Floor;
    const uint32_t count = m_Mask.GetNumElements();
    const ZRun* runs = m_Mask.GetElements();
    for (uint32_t k = 0; k < count; ++k) {
        const ZRun& run = runs[k];
        const int64_t x0 = gx + run.x;
        // The width in pixels comes from the run's byte length, so it is the same for addresses
        // and offsets: 15 bytes at 3 per pixel are 5 columns.
        const int64_t x1 = x0 + static_cast<int64_t>(run.end - run.start) / recordSize;
        const int64_t y0 = gy + run.y;
        const int32_t left = Floor((static_cast<float>(x0) + panX) * zoomX);
        const int32_t right = Floor((static_cast<float>(x1) + panX) * zoomX);
        // Both edges are rounded down, so one mask row ends where the next begins, without gaps or
        // overlap. At zoomY 2.5 and pan 0, rows 0 and 1 cover view rows 0 to 1 and 2 to 4. At 0.5,
        // row 0 gives no line and row 1 gives one.
        const int32_t top = Floor((static_cast<float>(y0) + panY) * zoomY);
        const int32_t bottom = Floor((static_cast<float>(y0 + 1) + panY) * zoomY);
        for (int64_t row = top; row < bottom; ++row)
            adapter.DrawLine(left, static_cast<int32_t>(row), right, static_cast<int32_t>(row),
                Corvane::DrawColor::Current());
    }
}
