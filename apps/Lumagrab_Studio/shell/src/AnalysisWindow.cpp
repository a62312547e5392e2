// The analysis window: canvases in splitters, the sidebar column, status bar, context
// menu and the queued refreshes; and the image canvas.
#include "shell/AnalysisWindow.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/menu.h>
#include <wx/settings.h>

#include "model/ColorFormats.h"
#include "model/SourceController.h"
#include "panels/PropertiesSidebar.h"
#include "shell/AnalysisDoc.h"
#include "shell/CommandIds.h"
#include "shell/MenuBar.h"
#include "shell/SourceDrawing.h"
#include "shell/ViewRules.h"
#include "shell_services/BitmapRegistry.h"
#include "shell_services/ViewRefreshEvent.h"
#include "widgets/DCAdapter.h"

// ---- ImageCanvas ----

ImageCanvas::ImageCanvas(
    wxWindow* parent, AnalysisView* view, AnalysisWindow* window, const wxPoint& position, const wxSize& size)
    : wxScrolledCanvas(parent, wxID_ANY, position, size, wxVSCROLL | wxHSCROLL | wxBORDER_SUNKEN, "panel")
    , view_(view)
    , window_(window)
{
    SetBackgroundColour(*wxWHITE);
    ClearBackground();
    Bind(wxEVT_ENTER_WINDOW, &ImageCanvas::OnEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &ImageCanvas::OnLeave, this);
    Bind(wxEVT_LEFT_DOWN, &ImageCanvas::OnLeftDown, this);
    Bind(wxEVT_RIGHT_DOWN, &ImageCanvas::OnRightDown, this);
    Bind(wxEVT_LEFT_UP, &ImageCanvas::OnLeftUp, this);
    Bind(wxEVT_MOTION, &ImageCanvas::OnMotion, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &ImageCanvas::OnCaptureLost, this);
    Bind(wxEVT_SIZE, &ImageCanvas::OnSize, this);
    // Characters typed over the image have no meaning, but keys with a modifier are the
    // menus' accelerators (Ctrl+N): the toolkit looks for those only after the focused
    // window left the key unhandled.
    Bind(wxEVT_CHAR, [](wxKeyEvent& event) {
        if (event.HasAnyModifiers())
            event.Skip();
    });
    Bind(wxEVT_SCROLLWIN_TOP, &ImageCanvas::OnScroll, this);
    Bind(wxEVT_SCROLLWIN_BOTTOM, &ImageCanvas::OnScroll, this);
    Bind(wxEVT_SCROLLWIN_LINEUP, &ImageCanvas::OnScroll, this);
    Bind(wxEVT_SCROLLWIN_LINEDOWN, &ImageCanvas::OnScroll, this);
    Bind(wxEVT_SCROLLWIN_PAGEUP, &ImageCanvas::OnScroll, this);
    Bind(wxEVT_SCROLLWIN_PAGEDOWN, &ImageCanvas::OnScroll, this);
    Bind(wxEVT_SCROLLWIN_THUMBTRACK, &ImageCanvas::OnScroll, this);
    Bind(wxEVT_SCROLLWIN_THUMBRELEASE, &ImageCanvas::OnScroll, this);
}

// The view pointer goes first, so an event handler reached during teardown finds no view to call.
// The capture is then given back, because the toolkit must not be left with a destroyed window as
// the holder of the mouse.
ImageCanvas::~ImageCanvas()
{
    view_ = nullptr;
    if (HasCapture())
        ReleaseMouse();
}

// Hides the toolkit's Refresh so that placeholder_ is true again before the paint it asks for. The
// next Render hands that flag to the view in its DrawRequest.
void ImageCanvas::Refresh(bool erase)
{
    placeholder_ = true;
    wxScrolledCanvas::Refresh(erase);
}

// Draws the visible part into offscreen_ through the view's DrawImage, then copies the finished
// picture to target in one step. The target must have its device origin at (0, 0), which OnDraw
// sees to, because the scroll offset is already applied inside the bitmap.
void ImageCanvas::Render(wxDC& target)
{
    // A canvas with no width or height has nothing to show, and a bitmap of that size could not be
    // created.
    const wxSize client = GetClientSize();
    if (client.x <= 0 || client.y <= 0)
        return;
    // The bitmap is kept from paint to paint and made anew only when the client size has changed.
    if (!offscreen_.IsOk() || offscreen_.GetSize() != client)
        offscreen_ = wxBitmap(client, 24);
    int vx = 0;
    int vy = 0;
    GetViewStart(&vx, &vy);
    {
        // Only the visible part is drawn, off-screen, so the lock is held briefly.
        wxMemoryDC memory(offscreen_);
        memory.SetBackground(*wxWHITE_BRUSH);
        memory.Clear();
        // The view start counts scroll units, and SetCanvasVirtualSize makes one unit one pixel,
        // so it serves directly as a pixel offset. With the view start at (120, 40) the origin
        // becomes (-120, -40), and image pixel (120, 40) lands in the bitmap's top left corner.
        memory.SetDeviceOrigin(-vx, -vy);
        DCAdapter adapter(memory, this);
        DrawRequest request;
        request.hdc = adapter.GetHDC();
        request.adapter = &adapter;
        request.canvas = this;
        request.plane = plane_;
        request.primary = primary_;
        request.margins = margins_;
        request.placeholder = placeholder_;
        view_->DrawImage(request, memory);
        // Both flags travel in the request by value and are read back here, so whatever DrawImage
        // changes in them holds for the next paint too.
        margins_ = request.margins;
        placeholder_ = request.placeholder;
    }
    // The copy has to wait until the block above has ended: the memory DC and its adapter are gone
    // by then, and the bitmap is no longer selected into a DC when it serves as a source.
    target.DrawBitmap(offscreen_, 0, 0);
}

void ImageCanvas::OnDraw(wxDC& dc)
{
    // After ForgetView there is nothing to draw from, and the paint is not counted either.
    if (view_ == nullptr)
        return;
    // The toolkit prepared dc for scrolling: the view start is at logical (vx, vy).
    int vx = 0;
    int vy = 0;
    GetViewStart(&vx, &vy);
    // The toolkit's scroll offset is taken off again, since Render shifts the image itself. With
    // both offsets in force the picture would be moved twice.
    dc.SetDeviceOrigin(0, 0);
    Render(dc);
    ++paints_;
}

// Turns a mouse event into the form the view's pointer methods take: the position in scrolled
// image coordinates, and whether it lies outside the visible part. With the view start at (100,
// 50), an event at (10, 20) gives x 110 and y 70.
PointerRecord ImageCanvas::MakePointerRecord(const wxMouseEvent& event, bool leaving)
{
    PointerRecord record;
    record.canvas = this;
    const wxPoint position = CalcUnscrolledPosition(event.GetPosition());
    record.x = position.x;
    record.y = position.y;
    int vx = 0;
    int vy = 0;
    GetViewStart(&vx, &vy);
    const wxSize client = GetClientSize();
    // Passing leaving as true marks the record as outside whatever its position, as the last point
    // of a leave event may still lie within the canvas.
    record.outside = leaving || position.x < vx || position.y < vy || position.x > vx + client.x
        || position.y > vy + client.y;
    return record;
}

void ImageCanvas::OnEnter(wxMouseEvent& event)
{
    inside_ = true;
    event.Skip();
}

void ImageCanvas::OnLeave(wxMouseEvent& event)
{
    inside_ = false;
    // The view gets a record forced to outside, so it need not judge from the coordinates that the
    // pointer has gone.
    if (view_ != nullptr)
        view_->OnPointerLeave(MakePointerRecord(event, true));
    event.Skip();
}

void ImageCanvas::OnLeftDown(wxMouseEvent& event)
{
    // A press counts only once an enter or a move has set inside_. The right button and the
    // release of the left one pass the same test.
    if (view_ != nullptr && inside_)
        view_->OnLeftDown(MakePointerRecord(event, false));
    // Skipping lets the toolkit's own handling of the click go on, such as giving the canvas the
    // keyboard focus.
    event.Skip();
}

void ImageCanvas::OnRightDown(wxMouseEvent& event)
{
    if (view_ != nullptr && inside_)
        view_->OnRightDown(MakePointerRecord(event, false));
    event.Skip();
}

void ImageCanvas::OnLeftUp(wxMouseEvent& event)
{
    if (view_ != nullptr && inside_)
        view_->OnLeftUp(MakePointerRecord(event, false));
    event.Skip();
}

void ImageCanvas::OnMotion(wxMouseEvent& event)
{
    // Synthesised moves come without an enter: a move inside the canvas is inside.
    inside_ = true;
    if (view_ != nullptr)
        view_->OnPointerMove(MakePointerRecord(event, false));
    event.Skip();
}

void ImageCanvas::OnCaptureLost(wxMouseCaptureLostEvent&)
{
    // A menu, a dialog or another program took the pointer: no more moves will come, so
    // the pointer counts as gone, as when it leaves the canvas.
    if (view_ != nullptr)
        view_->OnCaptureLost();
}

void ImageCanvas::OnSize(wxSizeEvent& event)
{
    if (view_ != nullptr)
        view_->OnCanvasSize();
    // The scrolled canvas must see the event as well, because it adjusts its scrollbars to the new
    // size there.
    event.Skip();
}

// One handler serves all the scroll events bound in the constructor. It must skip the event, or
// this canvas would not scroll at all.
void ImageCanvas::OnScroll(wxScrollWinEvent& event)
{
    event.Skip();
    // After the toolkit has scrolled this canvas, the others follow.
    CallAfter([this] {
        // The view start is read here and not in the handler itself, where it would still be the
        // position before the scroll.
        int x = 0;
        int y = 0;
        GetViewStart(&x, &y);
        if (window_ != nullptr)
            window_->SyncScroll(x, y, this);
    });
}

// ---- AnalysisWindow ----

AnalysisWindow::AnalysisWindow(AnalysisDoc* document, AnalysisView* view, wxMDIParentFrame* parent,
    wxWindowID id, const wxString& title, const wxPoint& position, const wxSize& size, long style)
    : wxDocMDIChildFrame(document, view, parent, id, title, position, size, style, "frame")
    , document_(document)
    , view_(view)
    , sidebarWidth_(ViewRules::kSidebarWidth)
{
    const wxIcon& icon = BitmapRegistry::GetIcon("ApplicationIcon");
    if (icon.IsOk())
        SetIcon(icon);
    sash_ = new wxSashLayoutWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
        wxSW_3DSASH | wxSW_3DBORDER | wxNO_BORDER | wxCLIP_CHILDREN, "layoutWindow");
    // The height of 800 is only a starting value, since Layout sets the real size of the sash
    // window whenever it runs.
    sash_->SetDefaultSize(wxSize(ViewRules::kSidebarWidth, 800));
    sash_->SetOrientation(wxLAYOUT_VERTICAL);
    sash_->SetAlignment(wxLAYOUT_RIGHT);
    // Without a visible sash the user cannot drag the sidebar's edge, so its width is decided by
    // sidebarWidth_ alone.
    sash_->SetSashVisible(wxSASH_LEFT, false);
    sash_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    sidebar_ = new PropertiesSidebar(sash_, this);
    SetBackgroundColour(*wxWHITE);
    ClearBackground();
    SetMenuBar(MenuBar::Build(false));
    // A tabbed child has no status bar of its own: this one is laid out here.
    status_ = new wxStatusBar(this, wxID_ANY, wxSTB_DEFAULT_STYLE, "statusBar");
    // The widths were made for a smaller font: each field is at least as wide as the
    // longest text it shows.
    const auto fit = [this](int width, const char* widest) {
        // Two average characters are added as room around the text. If the text takes 90 pixels
        // and a character 8, a field meant to be 75 wide becomes 106.
        return std::max(width, status_->GetTextExtent(widest).x + 2 * status_->GetCharWidth());
    };
    // The first field keeps its fixed width, the next three grow with the font, and -1 gives the
    // last one all the space that is left. The number of widths must match the count passed to
    // SetFieldsCount.
    const int widths[] = { 50, fit(75, "9999.9 acq/s"), fit(200, "White balance correction failed!"),
        fit(100, "Size: 99999,99999"), -1 };
    status_->SetFieldsCount(5, widths);
    Bind(wxEVT_SIZE, &AnalysisWindow::OnSize, this);
    Bind(wxEVT_CONTEXT_MENU, &AnalysisWindow::OnContextMenu, this);
    Bind(ViewRefreshEventType, &AnalysisWindow::OnViewRefresh, this);
}

AnalysisWindow::~AnalysisWindow()
{
    ClearCanvases();
    delete contextMenu_;
}

// A displayType_ of 0 means that none has been set, so the image map's default is answered
// instead. Without a document or controller the answer is 0.
int AnalysisWindow::GetCurrentDisplayType() const
{
    if (displayType_ != 0)
        return displayType_;
    SourceController* controller = document_ != nullptr ? document_->GetController() : nullptr;
    return controller != nullptr ? controller->GetImageMap()->GetDefaultDisplayType() : 0;
}

// Type 0 asks for the image map's default, which is looked up and stored as the real type. It
// stays 0 when there is no controller. The canvases are rebuilt even if the type is the one
// already shown.
void AnalysisWindow::SetDisplayType(int type)
{
    if (type == 0) {
        SourceController* controller = document_ != nullptr ? document_->GetController() : nullptr;
        type = controller != nullptr ? controller->GetImageMap()->GetDefaultDisplayType() : 0;
    }
    displayType_ = type;
    RebuildCanvases();
}

// Destroying the main splitter takes the inner splitters and canvases with it, as they are its
// children, so the canvases are destroyed one by one only when there is no splitter. The map and
// the splitter pointers are reset afterwards, because Layout and the loops over canvases_ would
// otherwise follow dead windows.
void AnalysisWindow::ClearCanvases()
{
    if (mainSplitter_ != nullptr) {
        mainSplitter_->Destroy();
    } else {
        for (auto& [plane, canvas] : canvases_)
            canvas->Destroy();
    }
    canvases_.clear();
    mainSplitter_ = firstSub_ = secondSub_ = nullptr;
}

// Creates a canvas and enters it in canvases_ under its plane. The map has one entry for a plane,
// so the planes of an arrangement have to differ, or an earlier canvas would drop out of the loops
// that refresh and scroll. The parent window owns the canvas.
ImageCanvas* AnalysisWindow::AddCanvas(wxWindow* parent, int plane, bool primary)
{
    auto* canvas = new ImageCanvas(parent, view_, this);
    canvas->SetPlane(plane);
    canvas->SetPrimary(primary);
    canvases_[plane] = canvas;
    return canvas;
}

// Throws away the present canvases and builds those that displayType_ calls for, with the window
// frozen so that the steps between are not painted. The canvas for planes[0] is the primary one in
// each arrangement. Pointers to canvases held elsewhere are no longer good after this call.
void AnalysisWindow::RebuildCanvases()
{
    Freeze();
    ClearCanvases();
    const ViewRules::CanvasArrangement arrangement = ViewRules::ArrangementOf(displayType_);
    const std::vector<int32_t>& planes = arrangement.planes;
    switch (arrangement.kind) {
    case ViewRules::Arrangement::Single:
        AddCanvas(this, planes[0], true);
        break;
    case ViewRules::Arrangement::Pair: {
        mainSplitter_ = new wxSplitterWindow(this, wxID_ANY, wxPoint(0, 0), GetClientSize(), wxSP_3D);
        ImageCanvas* first = AddCanvas(mainSplitter_, planes[0], true);
        ImageCanvas* second = AddCanvas(mainSplitter_, planes[1], false);
        if (splitVertical_)
            mainSplitter_->SplitVertically(first, second);
        else
            mainSplitter_->SplitHorizontally(first, second);
        break;
    }
    // The two inner splitters are the left and right columns, each cut into an upper and a lower
    // half. So planes[0] is top left, planes[1] top right, planes[2] bottom left and planes[3]
    // bottom right.
    case ViewRules::Arrangement::Quad:
        mainSplitter_ = new wxSplitterWindow(this, wxID_ANY, wxPoint(0, 0), GetClientSize(), wxSP_3D);
        firstSub_ = new wxSplitterWindow(mainSplitter_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D);
        secondSub_ = new wxSplitterWindow(mainSplitter_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D);
        firstSub_->SplitHorizontally(
            AddCanvas(firstSub_, planes[0], true), AddCanvas(firstSub_, planes[2], false));
        secondSub_->SplitHorizontally(
            AddCanvas(secondSub_, planes[1], false), AddCanvas(secondSub_, planes[3], false));
        mainSplitter_->SplitVertically(firstSub_, secondSub_);
        break;
    case ViewRules::Arrangement::None:
        break;
    }
    Layout();
    Thaw();
}

// Places the status bar along the bottom, the sidebar at the right and the canvases in what
// remains. A client area of 1000 by 700 with a sidebar of 250 and a status bar of 24 leaves the
// canvases 750 by 676. Each run also puts the splitter sashes back in the middle, so a sash
// position the user chose lasts only until the next layout.
bool AnalysisWindow::Layout()
{
    const wxSize client = GetClientSize();
    const int statusHeight = status_ != nullptr ? status_->GetBestSize().y : 0;
    const int sidebarWidth = sidebarWidth_;
    // The clamp keeps the sizes from going negative while the window is narrower than the sidebar
    // or lower than the status bar.
    const int bodyWidth = std::max(0, client.x - sidebarWidth);
    const int bodyHeight = std::max(0, client.y - statusHeight);
    if (status_ != nullptr)
        status_->SetSize(0, bodyHeight, client.x, statusHeight);
    if (sash_ != nullptr) {
        sash_->Show(sidebarWidth != 0);
        sash_->SetSize(bodyWidth, 0, sidebarWidth, bodyHeight);
    }
    // With a splitter only the outermost one is sized here, and it passes the space on. A single
    // canvas is sized directly.
    wxWindow* main = mainSplitter_ != nullptr ? static_cast<wxWindow*>(mainSplitter_) : GetFirstCanvas();
    if (main == nullptr)
        return true;
    main->SetSize(0, 0, bodyWidth, bodyHeight);
    if (mainSplitter_ == nullptr)
        return true;
    if (firstSub_ != nullptr) {
        // The outer sash moves first, because it decides the size of the inner splitters whose
        // heights are halved next.
        mainSplitter_->SetSashPosition(bodyWidth / 2, true);
        firstSub_->SetSashPosition(firstSub_->GetClientSize().y / 2, true);
        secondSub_->SetSashPosition(secondSub_->GetClientSize().y / 2, true);
    } else {
        // A vertical split puts the panes side by side, so its sash position is measured along the
        // width, otherwise along the height.
        mainSplitter_->SetSashPosition(
            mainSplitter_->GetSplitMode() == wxSPLIT_VERTICAL ? bodyWidth / 2 : bodyHeight / 2, true);
    }
    return true;
}

void AnalysisWindow::OnSize(wxSizeEvent&)
{
    Layout();
}

void AnalysisWindow::RefreshCanvases(bool erase)
{
    for (auto& [plane, canvas] : canvases_)
        canvas->Refresh(erase);
}

void AnalysisWindow::PrepareCanvasesForStart()
{
    for (auto& [plane, canvas] : canvases_) {
        canvas->SetMargins(true);
        canvas->SetPlaceholderAllowed(false);
    }
}

// The scroll rate of one pixel per unit is what lets the rest of the code use view starts and
// scroll positions as image pixels.
void AnalysisWindow::SetCanvasVirtualSize(int width, int height)
{
    for (auto& [plane, canvas] : canvases_) {
        canvas->SetVirtualSize(width, height);
        canvas->SetScrollRate(1, 1);
    }
}

// Sizes the window around an image of the given size and sets the scrolling range of the canvases.
// A dimension of 0 is taken as 500. A maximised window, or one without a parent, keeps its size
// and only gets the new range.
void AnalysisWindow::FitToImage(int width, int height)
{
    ImageCanvas* first = GetFirstCanvas();
    if (first == nullptr)
        return;
    const int w = width == 0 ? 500 : width;
    const int h = height == 0 ? 500 : height;
    wxWindow* frame = GetParent();
    if (IsMaximized() || frame == nullptr) {
        SetCanvasVirtualSize(w, h);
        return;
    }
    const wxSize client = frame->GetClientSize();
    const wxPoint origin = frame->GetClientAreaOrigin();
    const wxPoint position = GetPosition();
    const ViewRules::Rect fit = ViewRules::FitWindow(
        w, h, sidebarWidth_, client.x, client.y, origin.x, origin.y, position.x, position.y);
    const bool stays = fit.x == position.x && fit.y == position.y;
    const wxSize current = first->GetVirtualSize();
    // The range is set before the window is resized only if the window stays where it is and the
    // old range is larger in both directions. Going from 1200 by 900 to 640 by 480 qualifies,
    // going from 1200 by 400 does not, and then the range follows the resize.
    const bool before = stays && current.x > w && current.y > h;
    if (before)
        SetCanvasVirtualSize(w, h);
    // The flag makes -1 count as a real coordinate. Without it the toolkit reads -1 as a request
    // to leave that value unchanged.
    SetSize(fit.x, fit.y, fit.width, fit.height, wxSIZE_ALLOW_MINUS_ONE);
    if (!before)
        SetCanvasVirtualSize(w, h);
}

// The start is worked out once, from the size of the first canvas, and given to all of them, so
// that the planes keep showing the same part of the image.
void AnalysisWindow::ScrollCanvases(int x, int y, int width, int height)
{
    ImageCanvas* first = GetFirstCanvas();
    if (first == nullptr)
        return;
    const wxSize size = first->GetSize();
    const int sx = ViewRules::ScrollStart(x, size.x, width);
    const int sy = ViewRules::ScrollStart(y, size.y, height);
    for (auto& [plane, canvas] : canvases_)
        canvas->Scroll(sx, sy);
}

// Gives the image point in the middle of the first canvas, or (0, 0) when there is none. A canvas
// of 400 by 300 scrolled to (100, 50) gives (300, 200).
wxPoint AnalysisWindow::GetCanvasCentre() const
{
    ImageCanvas* first = GetFirstCanvas();
    if (first == nullptr)
        return wxPoint(0, 0);
    const wxSize size = first->GetSize();
    return first->CalcUnscrolledPosition(wxPoint(size.x / 2, size.y / 2));
}

void AnalysisWindow::SyncScroll(int x, int y, ImageCanvas* canvas)
{
    for (auto& [plane, other] : canvases_)
        if (other != canvas)
            other->Scroll(x, y);
}

// The width doubles as the shown flag: 0 means hidden, and Layout then hides the sash window and
// gives its space to the canvases.
void AnalysisWindow::ShowSidebar(bool show)
{
    sidebarWidth_ = show ? ViewRules::kSidebarWidth : 0;
    sash_->SetDefaultSize(wxSize(sidebarWidth_, 800));
    Layout();
}

bool AnalysisWindow::IsSidebarShown() const
{
    return sidebarWidth_ != 0;
}

bool AnalysisWindow::IsWhiteBalanceSectionShown() const
{
    return IsSidebarShown() && sidebar_ != nullptr && sidebar_->IsWhiteBalanceExpanded();
}

// Turns the split of a two-canvas arrangement without rebuilding the canvases, so they keep their
// state. With any other number of canvases nothing happens, and the stored orientation stays as it
// was. RebuildCanvases uses the stored value for later pairs.
void AnalysisWindow::SetSplitOrientation(bool vertical)
{
    if (vertical == splitVertical_ || canvases_.size() != 2 || mainSplitter_ == nullptr)
        return;
    splitVertical_ = vertical;
    Freeze();
    // Both panes must be fetched before Unsplit, which removes the second one from the splitter
    // and hides it. That is also why they are shown again before the new split.
    wxWindow* first = mainSplitter_->GetWindow1();
    wxWindow* second = mainSplitter_->GetWindow2();
    mainSplitter_->Unsplit();
    first->Show();
    second->Show();
    if (vertical)
        mainSplitter_->SplitVertically(first, second);
    else
        mainSplitter_->SplitHorizontally(first, second);
    Layout();
    RefreshCanvases(true);
    Thaw();
}

// Fills the sidebar for the controller's project. Without a controller or project it still builds
// the controls, with null for both the listeners and the project. The sidebar is subscribed to the
// view here, and UnsubscribeAndDestroy takes a subscription back before the window goes.
void AnalysisWindow::CreateSidebar(SourceController* controller, const std::vector<Parameter>& parameters,
    const std::vector<Parameter>* whiteBalance)
{
    ProjectSource* project = controller != nullptr ? controller->GetProjectSource() : nullptr;
    sidebar_->CreateControls(
        project != nullptr ? &project->listeners : nullptr, project, parameters, whiteBalance);
    sidebar_->SetSize(sash_->GetClientSize());
    if (view_ != nullptr)
        sidebar_->Subscribe(view_);
}

void AnalysisWindow::UnsubscribeAndDestroy(Broadcaster* broadcaster)
{
    sidebar_->Unsubscribe(broadcaster);
    Destroy();
}

// Cuts the links to the document and the view, in this window and in each canvas, for the case
// that the window outlives them. The handlers test these pointers, so later paints, pointer moves
// and queued refreshes do nothing.
void AnalysisWindow::DetachDocView()
{
    document_ = nullptr;
    view_ = nullptr;
    for (auto& [plane, canvas] : canvases_)
        canvas->ForgetView();
}

// The sidebar is unbound and the view pointer cleared before the toolkit takes the window down, so
// that events arriving during the destruction do not reach the view through this window.
bool AnalysisWindow::Destroy()
{
    if (sidebar_ != nullptr)
        sidebar_->UnbindAll();
    view_ = nullptr;
    return wxDocMDIChildFrame::Destroy();
}

void AnalysisWindow::OnContextMenu(wxContextMenuEvent& event)
{
    if (view_ != nullptr && view_->IsZoomToolOn())
        return;
    // The last menu is kept as a member after it closes and freed when the next one opens, or in
    // the destructor. Its submenus belong to it and go with it.
    delete contextMenu_;
    contextMenu_ = new wxMenu;
    const std::vector<int32_t> planes = GetDisplayTypePlanes(GetCurrentDisplayType());
    // An image with one plane gets a plain save command. Otherwise the item opens a submenu built
    // from the planes.
    if (planes.size() == 1)
        contextMenu_->Append(Cmd::SaveImageAs, "Save Image As...", "Save current image to file");
    else
        contextMenu_->Append(Cmd::SaveImageAs, "Save Image As",
            MenuBar::BuildSaveImageMenu(std::vector<int>(planes.begin(), planes.end())),
            "Save current image to file");
    contextMenu_->AppendSeparator();
    const std::vector<int32_t> types = document_ != nullptr && document_->GetController() != nullptr
        ? document_->GetController()->GetImageMap()->GetDisplayTypes()
        : std::vector<int32_t>();
    contextMenu_->Append(Cmd::DisplayTypeMenu, "Display Type",
        MenuBar::BuildDisplayTypeMenu(std::vector<int>(types.begin(), types.end())), "Choose display type");
    contextMenu_->AppendSeparator();
    contextMenu_->AppendCheckItem(Cmd::PropertiesDialog, "Properties Dialog", "Show properties dialog");
    contextMenu_->AppendCheckItem(Cmd::PropertiesSidebar, "Properties Sidebar", "Show properties sidebar");
    wxPoint position = event.GetPosition();
    // A menu asked for from the keyboard carries no position. That value must pass through
    // unconverted, since ScreenToClient would turn it into an ordinary point.
    position = position == wxDefaultPosition ? wxDefaultPosition : ScreenToClient(position);
    // The canvas under the pointer holds the mouse while it is over the image; the menu
    // needs it, so it is given up first rather than taken away.
    if (wxWindow* holder = wxWindow::GetCapture())
        holder->ReleaseMouse();
    PopupMenu(contextMenu_, position);
}

// Carries out the refreshes collected in the document's bits, in a fixed order: rebuild, then
// poll, then repaint, so the repaint shows the result of the first two. The view pointer is tested
// anew before each use. The Erase bit only qualifies Repaint and does nothing when it comes alone.
void AnalysisWindow::OnViewRefresh(wxCommandEvent&)
{
    if (document_ == nullptr)
        return;
    AnalysisDoc* document = document_;
    const uint32_t bits = document->TakeRefreshBits();
    if ((bits & RefreshBits::Rebuild) != 0 && view_ != nullptr)
        view_->SetDisplayType(0);
    if ((bits & RefreshBits::Poll) != 0)
        document->PollStatus();
    if ((bits & RefreshBits::Repaint) != 0 && view_ != nullptr)
        view_->Repaint((bits & RefreshBits::Erase) != 0);
}
