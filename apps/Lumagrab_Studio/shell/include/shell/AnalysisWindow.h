// The window of one source: the canvases of the display type in splitters, the sidebar
// column on the right, the menu bar and a five-field status bar; and the image canvas.
#pragma once

#include <map>
#include <string>

#include <wx/bitmap.h>
#include <wx/docmdi.h>
#include <wx/laywin.h>
#include <wx/scrolwin.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>

#include "panels/PropertiesSidebar.h"
#include "shell/AnalysisView.h"

// Declares the two window classes that put a source's image on screen. The frame holds one canvas
// per map entry and keeps pointers to the document and the view, while each canvas points back to
// the view and the frame. Pointer input goes from a canvas to the view as a PointerRecord, and the
// view draws a plane through the canvas's off-screen surface. The document gathers refresh
// requests from other threads as bits, so the canvases themselves are touched on the GUI thread
// only.
class AnalysisDoc;
class AnalysisWindow;
class SourceController;

// One scrolled surface showing one display plane.
class ImageCanvas : public wxScrolledCanvas {
public:
    ImageCanvas(wxWindow* parent, AnalysisView* view, AnalysisWindow* window,
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    ~ImageCanvas() override;

    // Hides the toolkit's two-argument Refresh instead of overriding it, because the signature
    // differs: a call through a wxWindow pointer reaches the toolkit's version, not this one.
    void Refresh(bool erase);
    void OnDraw(wxDC& dc) override;
    // Draws what a paint would into dc, whose (0, 0) is the canvas's view start: the
    // picture a test grabs.
    void Render(wxDC& dc);
    PointerRecord MakePointerRecord(const wxMouseEvent& event, bool leaving);

    // From here on view_ is null, so code in the canvas that can still run after it has to test
    // view_ first.
    void ForgetView() { view_ = nullptr; }
    int GetPlane() const { return plane_; }
    void SetPlane(int plane) { plane_ = plane; }
    bool IsPrimary() const { return primary_; }
    void SetPrimary(bool primary) { primary_ = primary; }
    void SetMargins(bool margins) { margins_ = margins; }
    void SetPlaceholderAllowed(bool allowed) { placeholder_ = allowed; }
    bool GetMargins() const { return margins_; }
    bool GetPlaceholderAllowed() const { return placeholder_; }
    // Paints of this canvas that drew a new picture.
    long GetPaintCount() const { return paints_; }

private:
    void OnEnter(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnRightDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    // The toolkit requires a window that captures the mouse to handle this event, since the
    // capture can be taken away with no button release; a drag would otherwise have no end.
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnScroll(wxScrollWinEvent& event);

    AnalysisView* view_;
    AnalysisWindow* window_;
    int plane_ = 0;
    bool primary_ = false;
    bool inside_ = false;
    bool margins_ = true;
    bool placeholder_ = true;
    wxBitmap offscreen_;
    // Only grows in meaning by comparison: the benchmark reads it before and after a dispatch and
    // takes a changed value as a paint, so it must not be reset in between.
    long paints_ = 0;
};

class AnalysisWindow : public wxDocMDIChildFrame, public SidebarOwner {
public:
    AnalysisWindow(AnalysisDoc* document, AnalysisView* view, wxMDIParentFrame* parent, wxWindowID id,
        const wxString& title, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = wxDEFAULT_FRAME_STYLE);
    ~AnalysisWindow() override;

    void SetDisplayType(int type);
    // The raw stored value, with no default put in its place; GetCurrentDisplayType does that.
    int GetDisplayType() const { return displayType_; }
    // The stored type, or the image map's default while none is stored.
    int GetCurrentDisplayType() const;
    void RefreshCanvases(bool erase);
    void PrepareCanvasesForStart();
    void SetCanvasVirtualSize(int width, int height);
    void FitToImage(int width, int height);
    void ScrollCanvases(int x, int y, int width, int height);
    wxPoint GetCanvasCentre() const;
    void ShowSidebar(bool show) override;
    bool IsSidebarShown() const;
    bool IsWhiteBalanceSectionShown() const;
    void SetSplitOrientation(bool vertical);
    bool IsSplitVertical() const { return splitVertical_; }
    void CreateSidebar(SourceController* controller, const std::vector<Parameter>& parameters,
        const std::vector<Parameter>* whiteBalance);
    void UnsubscribeAndDestroy(Broadcaster* broadcaster);
    void DetachDocView();
    void SyncScroll(int x, int y, ImageCanvas* canvas);
    bool Destroy() override;
    bool Layout() override;

    const std::map<int, ImageCanvas*>& GetCanvases() const { return canvases_; }
    // The map is ordered, so this is the canvas with the lowest key: with keys 2 and 5 it is the
    // one at 2. Null while the map is empty, and not to be kept across a rebuild of the canvases.
    ImageCanvas* GetFirstCanvas() const { return canvases_.empty() ? nullptr : canvases_.begin()->second; }
    wxSplitterWindow* GetMainSplitter() const { return mainSplitter_; }
    wxSashLayoutWindow* GetSashWindow() const { return sash_; }
    PropertiesSidebar* GetSidebar() const { return sidebar_; }
    wxStatusBar* GetStatusBar() const override { return status_; }
    AnalysisView* GetAnalysisView() const { return view_; }
    AnalysisDoc* GetAnalysisDoc() const { return document_; }

private:
    void RebuildCanvases();
    void ClearCanvases();
    ImageCanvas* AddCanvas(wxWindow* parent, int plane, bool primary);
    void OnSize(wxSizeEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    // The event says only that something is waiting; what to do is in the document's bits. Until
    // TakeRefreshBits is called the document queues no further event.
    void OnViewRefresh(wxCommandEvent& event);

    AnalysisDoc* document_;
    AnalysisView* view_;
    wxSashLayoutWindow* sash_ = nullptr;
    PropertiesSidebar* sidebar_ = nullptr;
    wxStatusBar* status_ = nullptr;
    wxMenu* contextMenu_ = nullptr;
    wxSplitterWindow* mainSplitter_ = nullptr;
    wxSplitterWindow* firstSub_ = nullptr;
    wxSplitterWindow* secondSub_ = nullptr;
    // Plain pointers that own nothing: the toolkit's parent windows delete the canvases, so an
    // entry has to go when its canvas does.
    std::map<int, ImageCanvas*> canvases_;
    bool splitVertical_ = true;
    int displayType_ = 0;
    // Has no initialiser here, unlike the fields above it, so the constructor must set it.
    int sidebarWidth_;
};
