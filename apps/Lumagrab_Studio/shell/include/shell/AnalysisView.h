// The view of one source document: zoom, pointer handling, cursors, status fields and the
// drawing of one plane into one canvas.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/docview.h>
#include <wx/mdi.h>
#include <wx/spinbutt.h>

#include "model/Broadcaster.h"
#include "model/Parameter.h"

class AnalysisDoc;
class AnalysisWindow;
class ImageCanvas;
class MouseDragTracker;
struct DrawRequest;

// The last pointer event: canvas, zoomed virtual position, outside the visible area.
struct PointerRecord {
    ImageCanvas* canvas = nullptr;
    int x = -1;
    int y = -1;
    bool outside = false;
};

// The image-view template: remembers the frame whose children the views' windows are.
class AnalysisTemplate : public wxDocTemplate {
public:
    AnalysisTemplate(wxDocManager* manager, wxMDIParentFrame* frame);
    wxMDIParentFrame* GetFrame() const { return frame_; }
    void SetFrame(wxMDIParentFrame* frame) { frame_ = frame; }

private:
    wxMDIParentFrame* frame_;
};

class AnalysisView : public wxView, public Listener {
public:
    AnalysisView();
    ~AnalysisView() override;

    bool OnCreate(wxDocument* document, long flags) override;
    bool OnClose(bool deleteWindow) override;
    void OnActivateView(bool activate, wxView* activated, wxView* deactivated) override;
    void OnDraw(wxDC*) override { }

    void Setup(
        const std::vector<Parameter>& parameters, const std::vector<Parameter>* whiteBalance, bool refresh);
    void SetDisplayType(int type);
    void AfterStatus(bool erase, bool acquiring);
    // Repaints every canvas and sets the cursor, as the view's listener asks (value 1
    // without erase, 2 with), when the source is idle and no drag runs.
    void Repaint(bool erase);
    // GUI thread, inside a canvas's paint: the request's surface is off-screen; the lock is
    // held only while the visible part is drawn and the status values read.
    // dc: the off-screen surface of the request, in the canvas's virtual coordinates.
    void DrawImage(DrawRequest& request, wxDC& dc);

    void OnLeftDown(const PointerRecord& pointer);
    void OnRightDown(const PointerRecord& pointer);
    void OnLeftUp(const PointerRecord& pointer);
    void OnPointerMove(const PointerRecord& pointer);
    void OnPointerLeave(const PointerRecord& pointer);
    // The canvas lost the pointer it held: a drag ends where it last was.
    void OnCaptureLost();
    void OnCanvasSize();

    void Zoom(int x, int y, bool in);
    void ActualSize();
    void ZoomSpin(bool up);
    void SetZoomTool(bool on);
    bool IsZoomToolOn() const { return zoomTool_; }
    int GetZoomExponent() const { return exponent_; }
    float GetZoom() const { return zoom_; }
    std::string GetZoomText() const;
    void UpdateCursor();
    // The cursor name last set on a canvas.
    const std::string& GetCursorName() const { return cursorName_; }
    void UpdateImageSize(bool keepWindowSize);

    AnalysisWindow* GetWindow() const { return window_; }
    AnalysisDoc* GetAnalysisDoc() const { return document_; }
    void ForgetWindow() { window_ = nullptr; }

    void OnValue(Broadcaster* broadcaster, int value) override;
    void OnChanged(Broadcaster* broadcaster) override;

private:
    void CreateWindow();
    void ScrollTo(int x, int y);
    void UpdatePixelText();
    void SetStatusText(const std::string& text, int field);
    void EndDrag(const PointerRecord& pointer);
    int ImageX(int x) const;
    int ImageY(int y) const;
    bool SourceIdle() const;
    void DrawPlaceholder(DrawRequest& request, wxDC& dc, const std::string& banner);

    void OnEnableZoom(wxCommandEvent& event);
    void OnActualSize(wxCommandEvent& event);
    void OnZoomSpinUp(wxSpinEvent& event);
    void OnZoomSpinDown(wxSpinEvent& event);

    AnalysisWindow* window_ = nullptr;
    AnalysisDoc* document_ = nullptr;
    bool resizePending_ = false;
    bool zoomTool_ = false;
    float zoom_ = 1.0f;
    int exponent_ = 0;
    wxBitmap logo_;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    std::unique_ptr<MouseDragTracker> drag_;
    // The white-balance overlay as the primary canvas last showed it, and whether the
    // user selected it (a press on it; a press beside it, the zoom tool or an acquisition
    // deselects it).
    bool overlayShown_ = false;
    bool overlaySelected_ = false;
    PointerRecord pointer_;
    std::string cursorName_;
    bool sizeCheckQueued_ = false;

    wxDECLARE_DYNAMIC_CLASS(AnalysisView);
};
