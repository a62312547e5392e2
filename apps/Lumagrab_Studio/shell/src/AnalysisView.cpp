// The analysis view: zoom, pointer, cursor, status fields and drawing.
#include "shell/AnalysisView.h"

#include <cmath>

#include <wx/dcmemory.h>
#include <wx/thread.h>

#include "model/CriticalSectionGuard.h"
#include "model/IFGSource.h"
#include "model/RoiOverlay.h"
#include "model/SourceController.h"
#include "panels/ControlPanelDialog.h"
#include "shell/AnalysisDoc.h"
#include "shell/AnalysisWindow.h"
#include "shell/CommandIds.h"
#include "shell/CursorRegistry.h"
#include "shell/SourceDrawing.h"
#include "shell/ViewRules.h"
#include "shell/dkrDocManager.h"
#include "shell_services/BitmapRegistry.h"

// The CLASSINFO entry in the template lets wxWidgets create this view by itself, which is why the
// view has a constructor without arguments.
wxIMPLEMENT_DYNAMIC_CLASS(AnalysisView, wxView);

// The filter, directory and extension are empty and the template is invisible, so it is not
// offered as a file type to the user. It also carries the parent frame, which CreateWindow later
// gets back through the document's template.
AnalysisTemplate::AnalysisTemplate(wxDocManager* manager, wxMDIParentFrame* frame)
    : wxDocTemplate(manager, "Image View", "", "", "", "AnalysisDoc", "AnalysisView", CLASSINFO(AnalysisDoc),
        CLASSINFO(AnalysisView), wxTEMPLATE_INVISIBLE)
    , frame_(frame)
{
}

AnalysisView::AnalysisView()
    : logo_(BitmapRegistry::GetResource("ChildframeLogo"))
{
    Bind(wxEVT_MENU, &AnalysisView::OnEnableZoom, this, Cmd::Zoom);
    Bind(wxEVT_MENU, &AnalysisView::OnActualSize, this, Cmd::ActualSize);
    Bind(wxEVT_SPIN_UP, &AnalysisView::OnZoomSpinUp, this, Cmd::ZoomSpin);
    Bind(wxEVT_SPIN_DOWN, &AnalysisView::OnZoomSpinDown, this, Cmd::ZoomSpin);
}

AnalysisView::~AnalysisView()
{
    // The manager holds a plain pointer to the remembered view. It is cleared here only if it is
    // this one, so another view that has since taken the place stays remembered.
    if (auto* manager = wxDynamicCast(GetDocumentManager(), dkrDocManager);
        manager != nullptr && manager->GetRememberedView() == this)
        manager->SetRememberedView(nullptr);
}

// Creation fails when no window could be built, which happens if the document is not an
// AnalysisDoc or its template supplies no frame.
bool AnalysisView::OnCreate(wxDocument* document, long)
{
    document_ = wxDynamicCast(document, AnalysisDoc);
    CreateWindow();
    return window_ != nullptr;
}

void AnalysisView::CreateWindow()
{
    auto* tmpl
        = document_ != nullptr ? dynamic_cast<AnalysisTemplate*>(document_->GetDocumentTemplate()) : nullptr;
    wxMDIParentFrame* frame = tmpl != nullptr ? tmpl->GetFrame() : nullptr;
    if (frame == nullptr)
        return;
    const wxSize outer = frame->GetSize();
    // Three quarters of the parent frame, rounded up: a frame 1001 wide gives 750.75 and so a
    // window 751 wide.
    const wxSize size(
        static_cast<int>(std::ceil(outer.x * 0.75)), static_cast<int>(std::ceil(outer.y * 0.75)));
    window_
        = new AnalysisWindow(document_, this, frame, wxID_ANY, "Lumagrab Studio", wxDefaultPosition, size);
    Activate(false);
}

// Completes a view whose window CreateWindow has built but not shown. Size and sidebar are settled
// before Show and the activation that follows it.
void AnalysisView::Setup(
    const std::vector<Parameter>& parameters, const std::vector<Parameter>* whiteBalance, bool refresh)
{
    if (window_ == nullptr)
        return;
    window_->SetDisplayType(0);
    if (!parameters.empty() && document_ != nullptr)
        window_->CreateSidebar(document_->GetController(), parameters, whiteBalance);
    UpdateImageSize(false);
    window_->Show();
    Activate(true);
    if (refresh) {
        window_->RefreshCanvases(true);
        UpdateCursor();
    }
}

void AnalysisView::SetDisplayType(int type)
{
    // The last pointer record is dropped first, so UpdateCursor below does not work from a
    // position and canvas recorded before the change.
    pointer_ = PointerRecord();
    if (window_ == nullptr)
        return;
    window_->SetDisplayType(type);
    // The scrollable area is the zoomed image with fractions cut off: 1001 pixels at a zoom of 0.5
    // give 500.
    window_->SetCanvasVirtualSize(static_cast<int>(static_cast<float>(imageWidth_) * zoom_),
        static_cast<int>(static_cast<float>(imageHeight_) * zoom_));
    window_->RefreshCanvases(false);
    UpdateCursor();
}

// Takes the image size over from the document, which the coordinate conversions then rely on. With
// keepWindowSize only the scrollable area changes; otherwise the window is fitted to the zoomed
// image.
void AnalysisView::UpdateImageSize(bool keepWindowSize)
{
    if (document_ == nullptr)
        return;
    imageWidth_ = document_->GetImageWidth();
    imageHeight_ = document_->GetImageHeight();
    SetStatusText("Size: " + std::to_string(imageWidth_) + "," + std::to_string(imageHeight_), 3);
    if (window_ == nullptr)
        return;
    // For a maximized window another fit is left pending, and OnCanvasSize carries it out at the
    // next size change of the canvas.
    if (window_->IsMaximized())
        resizePending_ = true;
    const int w = static_cast<int>(static_cast<float>(imageWidth_) * zoom_);
    const int h = static_cast<int>(static_cast<float>(imageHeight_) * zoom_);
    if (keepWindowSize)
        window_->SetCanvasVirtualSize(w, h);
    else
        window_->FitToImage(w, h);
}

void AnalysisView::OnCanvasSize()
{
    if (!resizePending_)
        return;
    // Cleared before the call, because UpdateImageSize sets the flag again while the window is
    // still maximized. Clearing it afterwards would lose that request.
    resizePending_ = false;
    UpdateImageSize(false);
}

// Takes x and y in zoomed canvas pixels, as the pointer events deliver them. When the exponent has
// no further step in the wanted direction, nothing is changed or redrawn.
void AnalysisView::Zoom(int x, int y, bool in)
{
    const int next = ViewRules::NextZoomExponent(exponent_, in);
    if (next == exponent_)
        return;
    // The image point must be worked out before zoom_ changes, since ImageX and ImageY divide by
    // the current zoom. For example, x = 300 at zoom 2 is image column 150, and at zoom 4 the view
    // scrolls to 600.
    const int imageX = ImageX(x);
    const int imageY = ImageY(y);
    exponent_ = next;
    zoom_ = ViewRules::ZoomOf(exponent_);
    // The scrollable area has to grow or shrink to the new zoom before ScrollTo asks for a
    // position inside it.
    UpdateImageSize(true);
    ScrollTo(static_cast<int>(static_cast<float>(imageX) * zoom_),
        static_cast<int>(static_cast<float>(imageY) * zoom_));
    if (window_ != nullptr) {
        window_->RefreshCanvases(true);
        UpdateCursor();
    }
}

void AnalysisView::ActualSize()
{
    // exponent_ and zoom_ describe the same state and must change together; an exponent of 0
    // stands for a zoom of 1.
    exponent_ = 0;
    zoom_ = 1.0f;
    UpdateImageSize(true);
    if (window_ != nullptr) {
        window_->RefreshCanvases(true);
        UpdateCursor();
    }
}

void AnalysisView::ZoomSpin(bool up)
{
    if (window_ == nullptr)
        return;
    // The spin button has no pointer position of its own, so the centre of the canvas takes its
    // place and the usual Zoom path applies.
    const wxPoint centre = window_->GetCanvasCentre();
    Zoom(centre.x, centre.y, up);
}

void AnalysisView::SetZoomTool(bool on)
{
    zoomTool_ = on;
    if (on && document_ != nullptr && document_->GetController() != nullptr) {
        // Choosing the zoom tool deselects the overlay, as presses now zoom instead of dragging.
        // The repaint that shows this is requested here only while the source is idle.
        overlaySelected_ = false;
        if (SourceIdle() && window_ != nullptr) {
            window_->RefreshCanvases(false);
            UpdateCursor();
        }
    }
    UpdateCursor();
}

std::string AnalysisView::GetZoomText() const
{
    return ViewRules::ZoomText(exponent_);
}

// Both the target and the total size passed along are in zoomed pixels, not image pixels.
void AnalysisView::ScrollTo(int x, int y)
{
    if (window_ != nullptr)
        window_->ScrollCanvases(x, y, static_cast<int>(static_cast<float>(imageWidth_) * zoom_),
            static_cast<int>(static_cast<float>(imageHeight_) * zoom_));
}

// The cast cuts towards zero, so several canvas pixels share one image pixel when enlarged: at
// zoom 2, x = 4 and x = 5 both give 2. An x of -1 gives 0 there.
int AnalysisView::ImageX(int x) const
{
    return static_cast<int>(static_cast<float>(x) / zoom_);
}

int AnalysisView::ImageY(int y) const
{
    return static_cast<int>(static_cast<float>(y) / zoom_);
}

// Without a document the answer is false, so callers that need an idle source do nothing.
bool AnalysisView::SourceIdle() const
{
    return document_ != nullptr && !document_->IsActive();
}

// The zoom tool takes the whole press, whatever the source is doing. Otherwise a press can start
// an overlay drag, but only on an idle source with the overlay shown by the last primary paint.
void AnalysisView::OnLeftDown(const PointerRecord& pointer)
{
    if (zoomTool_) {
        Zoom(pointer.x, pointer.y, true);
        return;
    }
    SourceController* controller = document_ != nullptr ? document_->GetController() : nullptr;
    if (!SourceIdle() || controller == nullptr)
        return;
    // A hidden overlay is not pressed: its selection stays as it was.
    RoiOverlay* overlay = controller->GetOverlay();
    if (!overlayShown_ || overlay == nullptr || overlay->IsHidden())
        return;
    const int x = ViewRules::ClampToImage(ImageX(pointer.x), imageWidth_);
    const int y = ViewRules::ClampToImage(ImageY(pointer.y), imageHeight_);
    // A null result means that no drag began at this point, and the overlay loses its selection.
    // Otherwise drag_ lives until EndDrag or OnClose resets it.
    drag_ = controller->BeginOverlayDrag(x, y);
    overlaySelected_ = drag_ != nullptr;
    if (drag_ && window_ != nullptr) {
        window_->RefreshCanvases(false);
        UpdateCursor();
    }
}

void AnalysisView::OnRightDown(const PointerRecord& pointer)
{
    if (zoomTool_)
        Zoom(pointer.x, pointer.y, false);
}

// Shared by button release, leaving the image and loss of capture. It returns at once when no drag
// is running, so these events may follow one another and the drag still gets a single OnRelease.
void AnalysisView::EndDrag(const PointerRecord& pointer)
{
    if (!drag_)
        return;
    drag_->OnRelease(ViewRules::ClampToImage(ImageX(pointer.x), imageWidth_),
        ViewRules::ClampToImage(ImageY(pointer.y), imageHeight_));
    drag_.reset();
    if (window_ != nullptr)
        window_->RefreshCanvases(false);
    UpdateCursor();
}

void AnalysisView::OnLeftUp(const PointerRecord& pointer)
{
    EndDrag(pointer);
}

void AnalysisView::OnPointerMove(const PointerRecord& pointer)
{
    if (document_ == nullptr || document_->GetDocumentManager() == nullptr
        || document_->GetDocumentManager()->GetCurrentView() != this)
        return;
    // Compared before pointer_ is overwritten below, as it would otherwise hold for every event.
    const bool unchanged = pointer.x == pointer_.x && pointer.y == pointer_.y;
    pointer_ = pointer;
    const int imageX = ImageX(pointer.x);
    const int imageY = ImageY(pointer.y);
    if (!pointer.outside && ViewRules::IsOverImage(imageX, imageY, imageWidth_, imageHeight_)) {
        // Capturing the mouse keeps move events coming after the pointer has left the canvas, so
        // the branch below notices it. HasCapture is asked first because each capture needs its
        // own release.
        if (pointer.canvas != nullptr && !pointer.canvas->HasCapture())
            pointer.canvas->CaptureMouse();
        if (!drag_) {
            UpdatePixelText();
            UpdateCursor();
        } else if (!unchanged) {
            drag_->OnMotion(
                ViewRules::ClampToImage(imageX, imageWidth_), ViewRules::ClampToImage(imageY, imageHeight_));
            if (window_ != nullptr)
                window_->RefreshCanvases(false);
            UpdateCursor();
        }
        return;
    }
    // Set before the two updates, which read it from pointer_ to choose the cursor and to empty
    // the pixel field.
    pointer_.outside = true;
    UpdateCursor();
    // Off the image the read-out of the last pixel would be stale.
    UpdatePixelText();
    // Leaving the image ends a running drag as a release would, with the position first put
    // through ClampToImage.
    EndDrag(pointer);
    if (pointer.canvas != nullptr && pointer.canvas->HasCapture())
        pointer.canvas->ReleaseMouse();
}

void AnalysisView::OnPointerLeave(const PointerRecord& pointer)
{
    pointer_ = pointer;
    pointer_.outside = true;
    UpdateCursor();
    UpdatePixelText();
    EndDrag(pointer);
    if (pointer.canvas != nullptr && pointer.canvas->HasCapture())
        pointer.canvas->ReleaseMouse();
}

// The capture is already gone when this runs, so nothing is released here. No position comes with
// the call, and a running drag therefore ends at the last recorded one.
void AnalysisView::OnCaptureLost()
{
    pointer_.outside = true;
    UpdatePixelText();
    EndDrag(pointer_);
}

void AnalysisView::UpdateCursor()
{
    if (pointer_.canvas == nullptr)
        return;
    // Stays empty when the pointer is outside or there is no controller; ChooseCursor then decides
    // from the other states alone.
    std::string controllerName;
    if (!pointer_.outside && document_ != nullptr && document_->GetController() != nullptr)
        controllerName = document_->GetController()->GetCursorName(
            ViewRules::ClampToImage(ImageX(pointer_.x), imageWidth_),
            ViewRules::ClampToImage(ImageY(pointer_.y), imageHeight_));
    cursorName_ = ViewRules::ChooseCursor(
        pointer_.outside, controllerName, zoomTool_, overlayShown_ && overlaySelected_);
    pointer_.canvas->SetCursor(CursorRegistry::GetCursor(cursorName_));
}

void AnalysisView::UpdatePixelText()
{
    if (pointer_.canvas == nullptr || pointer_.outside || document_ == nullptr) {
        SetStatusText("", 4);
        return;
    }
    SetStatusText(document_->GetPixelText(ViewRules::ClampToImage(ImageX(pointer_.x), imageWidth_),
                      ViewRules::ClampToImage(ImageY(pointer_.y), imageHeight_)),
        4);
}

void AnalysisView::SetStatusText(const std::string& text, int field)
{
    if (window_ == nullptr || window_->GetStatusBar() == nullptr)
        return;
    wxStatusBar* bar = window_->GetStatusBar();
    const wxString value = wxString::FromUTF8(text);
    // DrawImage comes through here on its paints, so the field is written only when its text
    // really differs.
    if (bar->GetStatusText(field) != value)
        bar->SetStatusText(value, field);
}

// During acquisition only the cursor is brought up to date and no repaint is requested from here.
void AnalysisView::AfterStatus(bool erase, bool acquiring)
{
    if (!acquiring && window_ != nullptr)
        window_->RefreshCanvases(erase);
    UpdateCursor();
}

// Dropped while the source is active. During a drag only an erasing repaint passes, since the
// drag's own moves already refresh the canvases.
void AnalysisView::Repaint(bool erase)
{
    if (!SourceIdle() || window_ == nullptr || (!erase && drag_))
        return;
    window_->RefreshCanvases(erase);
    UpdateCursor();
}

// Draws the source or, failing that, the placeholder, then refreshes the status fields. Only the
// primary canvas decides whether the overlay counts as shown and selected.
void AnalysisView::DrawImage(DrawRequest& request, wxDC& dc)
{
    if (document_ == nullptr)
        return;
    // The flag keeps repeated paints from queueing the same layout again before the first one has
    // run.
    if ((document_->GetImageWidth() != imageWidth_ || document_->GetImageHeight() != imageHeight_)
        && !sizeCheckQueued_) {
        // A size change met in a paint: laid out after it.
        sizeCheckQueued_ = true;
        CallAfter([this] {
            sizeCheckQueued_ = false;
            UpdateImageSize(true);
            if (window_ != nullptr)
                window_->RefreshCanvases(true);
        });
    }
    SourceController* controller = document_->GetController();
    IFGSource* source = controller != nullptr ? controller->GetSource() : nullptr;
    request.zoom = zoom_;
    const bool showArea = source != nullptr && request.primary && window_ != nullptr
        && (ControlPanelDialog::IsShownWithOverlay() || window_->IsWhiteBalanceSectionShown())
        && source->IsWhiteBalanceRunning();
    request.overlay = request.primary && showArea;
    request.overlaySelected = overlaySelected_;

    bool drawn = false;
    std::string banner;
    ViewRules::StatusInput status;
    if (controller != nullptr) {
        // The lock covers both the drawing and the reading of the source's state, so the status
        // values belong together. It ends with this block; the placeholder and the status bar are
        // handled without it.
        CriticalSectionGuard guard(controller->GetLock());
        if (controller->GetImageMap()->HasSurface()) {
            // The margins beside the image are white already: the surface was cleared.
            request.margins = false;
            drawn = DrawSource(*controller, request);
        }
        if (request.primary) {
            overlayShown_ = showArea;
            // Selection goes into the request before drawing and is taken back here, so a change
            // made to it while drawing is kept. OnLeftDown and UpdateCursor work from
            // overlayShown_ as left by this paint.
            overlaySelected_ = request.overlaySelected;
        }
        if (source != nullptr) {
            status.kind = source->GetKind();
            status.state = source->GetState();
            status.active = source->IsActive();
            status.detailText = source->GetStatusText(true);
            banner = source->GetStatusText(false);
            // Rate and the further values are read only for a live frame grabber. A composite
            // video source supplies a surface time, the others a white balance state.
            if (status.state == kStateLive && (status.kind & kSourceFrameGrabber) != 0) {
                if (status.active)
                    status.frameRate = source->GetFrameRate();
                if ((status.kind & kSourceCompositeVideo) != 0)
                    status.surfaceTime = source->GetSurfaceTimeText(false);
                else
                    status.whiteBalanceOk = source->IsWhiteBalanceOk();
            }
        }
    }
    if (!drawn)
        DrawPlaceholder(request, dc, banner);
    if (source == nullptr)
        return;
    const ViewRules::StatusFields fields = ViewRules::ComputeStatusFields(status);
    // A field without a value is left as it stands in the status bar, which is different from
    // writing an empty text.
    if (fields.rate)
        SetStatusText(*fields.rate, 1);
    if (fields.detail)
        SetStatusText(*fields.detail, 2);
    UpdatePixelText();
}

void AnalysisView::DrawPlaceholder(DrawRequest& request, wxDC& dc, const std::string& banner)
{
    if (document_ == nullptr)
        return;
    if (!request.placeholder) {
        // The first miss after a start only asks for another paint.
        request.placeholder = true;
        CallAfter([this] {
            if (window_ != nullptr)
                window_->RefreshCanvases(false);
            UpdateCursor();
        });
        return;
    }
    auto* canvas = static_cast<ImageCanvas*>(request.canvas);
    int vx = 0;
    int vy = 0;
    wxSize visible = dc.GetSize();
    if (canvas != nullptr) {
        canvas->GetViewStart(&vx, &vy);
        visible = canvas->GetClientSize();
    }
    const int right = vx + visible.x;
    const int bottom = vy + visible.y;
    if (logo_.IsOk()) {
        request.margins = true;
        const int lw = logo_.GetWidth();
        const int lh = logo_.GetHeight();
        // Tiling starts at the last multiple of the logo size at or before the visible edge. With
        // vy = 250 and a logo 100 high the first row is at 200, so the pattern keeps its place
        // when scrolled.
        for (int y = (vy / lh) * lh; y < bottom; y += lh)
            for (int x = (vx / lw) * lw; x < right; x += lw)
                dc.DrawBitmap(logo_, x, y);
    } else {
        dc.SetBrush(*wxBLACK_BRUSH);
        dc.SetPen(*wxBLACK_PEN);
        dc.DrawRectangle(vx, vy, visible.x, visible.y);
    }
    if (banner.empty())
        return;
    dc.SetFont(wxFont(16, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    dc.SetTextForeground(*wxRED);
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.SetPen(*wxWHITE_PEN);
    const wxString text = wxString::FromUTF8(banner);
    const wxSize extent = dc.GetTextExtent(text);
    // The box exceeds the text by 30 and 20, which leaves 15 pixels at each side and 10 above and
    // below it, matching the text origin at 25, 20.
    dc.DrawRectangle(10, 10, extent.x + 30, extent.y + 20);
    dc.DrawText(text, 25, 20);
    dc.SetBrush(wxNullBrush);
    dc.SetPen(wxNullPen);
}

// A value of 0 rebuilds the display, 1 repaints and 2 repaints with erasing; others are ignored.
// Both branches must keep the same meaning, as the thread alone decides which one runs.
void AnalysisView::OnValue(Broadcaster*, int value)
{
    if (document_ == nullptr)
        return;
    if (!wxIsMainThread()) {
        // The signal thread, under the controller's lock: the window does it later.
        if (value == 0)
            document_->RequestRefresh(RefreshBits::Rebuild);
        else if (value == 1)
            document_->RequestRefresh(RefreshBits::Repaint);
        else if (value == 2)
            document_->RequestRefresh(RefreshBits::Repaint | RefreshBits::Erase);
        return;
    }
    if (value == 0)
        SetDisplayType(0);
    else if (value == 1)
        Repaint(false);
    else if (value == 2)
        Repaint(true);
}

// A change without a value is treated as the most thorough case, the rebuild.
void AnalysisView::OnChanged(Broadcaster* broadcaster)
{
    OnValue(broadcaster, 0);
}

void AnalysisView::OnActivateView(bool activate, wxView* activated, wxView* deactivated)
{
    auto* manager = wxDynamicCast(GetDocumentManager(), dkrDocManager);
    auto* view = dynamic_cast<AnalysisView*>(activated);
    if (!activate) {
        if (view != nullptr && view->document_ != nullptr)
            view->document_->OnActivated(false);
        return;
    }
    // The document is told of its activation only if this call reports true, so activating the
    // same view again need not repeat the notice.
    const bool changed = manager != nullptr && manager->SetRememberedView(view);
    if (view == nullptr || view->document_ == nullptr)
        return;
    if (changed)
        view->document_->OnActivated(true);
    auto* other = dynamic_cast<AnalysisView*>(deactivated);
    // The view just activated is left out, since this call would otherwise undo its activation.
    if (other != nullptr && other != view && other->document_ != nullptr)
        other->document_->OnActivated(false);
}

// Notifications are cut off first, then the window is detached, and only then is the document
// closed. A refusal by the document ends the closing before the view gives up its pointers.
bool AnalysisView::OnClose(bool deleteWindow)
{
    if (document_ != nullptr) {
        // No refresh reaches the window from here on.
        document_->SetRefreshTarget(nullptr);
        if (document_->GetController() != nullptr)
            document_->GetController()->GetListeners().RemoveListener(this);
    }
    if (window_ != nullptr)
        window_->DetachDocView();
    if (document_ != nullptr && !document_->Close())
        return false;
    // With the pointers cleared, late calls such as OnValue or DrawImage return at their null
    // checks.
    document_ = nullptr;
    drag_.reset();
    pointer_ = PointerRecord();
    Activate(false);
    if (deleteWindow && window_ != nullptr) {
        // Neither the frame nor this view's destructor deletes the other any more.
        window_->SetView(nullptr);
        SetDocChildFrame(nullptr);
        // Destroy is used instead of delete because wxWidgets may still have events pending for
        // the frame.
        window_->Destroy();
    }
    window_ = nullptr;
    return true;
}

void AnalysisView::OnEnableZoom(wxCommandEvent& event)
{
    SetZoomTool(event.IsChecked());
}

void AnalysisView::OnActualSize(wxCommandEvent&)
{
    ActualSize();
}

void AnalysisView::OnZoomSpinUp(wxSpinEvent&)
{
    ZoomSpin(true);
}

void AnalysisView::OnZoomSpinDown(wxSpinEvent&)
{
    ZoomSpin(false);
}
