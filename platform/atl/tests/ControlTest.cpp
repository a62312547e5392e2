// A windowless control as a container reaches it: drawing through IViewObject into a
// memory DC, extent and hit tests, the in-place interfaces, and the gaps.
#include <gtest/gtest.h>

#include <vector>

#include <atl/InPlace.h>
#include <atl/ViewObject.h>
#include <gdi/TestMemoryDC.h>

using gdi::testing::MemoryDC;

namespace {

constexpr CLSID CLSID_Painter { 0xA5, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 5 } };
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// What OnDraw saw, one row a call.
struct Drawn {
    // The ATL_DRAWINFO is copied as it is, and its prcBounds points to a rectangle that need not
    // outlive OnDraw. bounds keeps the values, so read those after the call.
    ATL_DRAWINFO info;
    RECTL bounds;
    POINT origin;
};

// Marks the bounds' top-left pixel red and bottom-right pixel blue.
class CPainter : public CComObjectRootEx<CComSingleThreadModel>,
                 public CComControl<CPainter>,
                 public IOleControlImpl<CPainter>,
                 public IOleObjectImpl<CPainter>,
                 public IOleInPlaceActiveObjectImpl<CPainter>,
                 public IViewObjectExImpl<CPainter>,
                 public IOleInPlaceObjectWindowlessImpl<CPainter>,
                 public CComCoClass<CPainter, CLSID_Painter> {
public:
    BEGIN_COM_MAP(CPainter)
    COM_INTERFACE_ENTRIES_WINDOWLESS_CONTROL()
    COM_INTERFACE_ENTRY(IOleObject)
    END_COM_MAP()

    HRESULT OnDraw(ATL_DRAWINFO& di)
    {
        // Taken during the call, because Draw restores the container's origin before it returns.
        POINT origin {};
        GetViewportOrgEx(di.hdcDraw, &origin);
        drawn.push_back({ di, *di.prcBounds, origin });
        // Right and bottom are exclusive, so the last pixel lies one inside: bounds of 3, 4, 35,
        // 36 mark (3, 4) and (34, 35).
        SetPixel(di.hdcDraw, di.prcBounds->left, di.prcBounds->top, kRed);
        SetPixel(di.hdcDraw, di.prcBounds->right - 1, di.prcBounds->bottom - 1, kBlue);
        return S_OK;
    }

    std::vector<Drawn> drawn;
};

// An object counting its references, standing for a container's sink.
class CountedSink final : public IUnknown {
public:
    // Every interface is refused, IUnknown included, so SetAdvise can hold this sink only by
    // AddRef on the pointer it was given.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    ULONG references = 1;
};

// view_ owns the object; painter_ is the same object without a reference, used to read what OnDraw
// recorded and the freeze count. Once view_ is released for good, painter_ dangles too. A test
// that releases view_ early sets it to null for TearDown.
class Control : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK,
            atl::Creator<CPainter>::CreateInstance(
                nullptr, IID_IViewObjectEx, reinterpret_cast<void**>(&view_)));
        painter_ = static_cast<CPainter*>(view_);
    }
    void TearDown() override
    {
        if (view_)
            view_->Release();
    }
    template <typename I> I* Query(REFIID riid)
    {
        void* result = nullptr;
        EXPECT_EQ(S_OK, view_->QueryInterface(riid, &result));
        return static_cast<I*>(result);
    }
    // Leaves out the target device, the metafile bounds and the continue callback. The defaults,
    // content aspect and index -1, ask for the whole control, so a test names only the argument it
    // varies.
    HRESULT Draw(HDC hdc, const RECTL* bounds, DWORD aspect = DVASPECT_CONTENT, LONG index = -1)
    {
        return view_->Draw(aspect, index, nullptr, nullptr, nullptr, hdc, bounds, nullptr, nullptr, 0);
    }

    IViewObjectEx* view_ = nullptr;
    CPainter* painter_ = nullptr;
};

bool operator==(const RECTL& a, const RECTL& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

TEST_F(Control, DrawGivesOnDrawDeviceBoundsAndPutsTheOriginBack)
{
    MemoryDC dc(64, 64);
    ASSERT_NE(nullptr, dc.hdc);
    // The offsets differ for x and y, so that swapped axes would show. The device bounds expected
    // below are the logical ones plus this origin: 10 + 5 = 15, 10 + 6 = 16, 42 + 5 = 47, 42 + 6 =
    // 48.
    ASSERT_TRUE(SetViewportOrgEx(dc.hdc, 5, 6, nullptr));
    const RECTL bounds { 10, 10, 42, 42 };
    EXPECT_EQ(S_OK, Draw(dc.hdc, &bounds));
    ASSERT_EQ(1u, painter_->drawn.size());
    // This reference points into the vector, and the second Draw may make the vector grow and move
    // its elements. From there on the records are read through painter_ again.
    const Drawn& drawn = painter_->drawn[0];
    EXPECT_TRUE((drawn.bounds == RECTL { 15, 16, 47, 48 })) << "logical bounds moved by the origin";
    EXPECT_EQ(0, drawn.origin.x) << "OnDraw draws in device pixels";
    EXPECT_EQ(0, drawn.origin.y);
    EXPECT_EQ(sizeof(ATL_DRAWINFO), drawn.info.cbSize);
    EXPECT_EQ(static_cast<DWORD>(DVASPECT_CONTENT), drawn.info.dwDrawAspect);
    EXPECT_EQ(-1, drawn.info.lindex);
    EXPECT_EQ(dc.hdc, drawn.info.hdcDraw);
    EXPECT_FALSE(drawn.info.bZoomed) << "32 x 32, the control's extent";
    EXPECT_EQ(kRed, dc.At(15, 16));
    EXPECT_EQ(kBlue, dc.At(46, 47));
    EXPECT_EQ(64 * 64 - 2, dc.Count(RGB(255, 255, 255)));
    POINT origin {};
    ASSERT_TRUE(GetViewportOrgEx(dc.hdc, &origin));
    EXPECT_EQ(5, origin.x) << "the container's origin is put back";
    EXPECT_EQ(6, origin.y);

    // Twice the control's 32 pixels in width, so the scale is 64 over 32 and bZoomed is set; at
    // equal size, as above, it is not. The document print aspect is drawn just as content is.
    const RECTL wide { 0, 0, 64, 32 };
    EXPECT_EQ(S_OK, Draw(dc.hdc, &wide, DVASPECT_DOCPRINT));
    ASSERT_EQ(2u, painter_->drawn.size());
    EXPECT_TRUE(painter_->drawn[1].info.bZoomed);
    EXPECT_EQ(64, painter_->drawn[1].info.ZoomNum.cx);
    EXPECT_EQ(32, painter_->drawn[1].info.ZoomDen.cx);
}

TEST_F(Control, DrawRefusesWhatItCannotDrawWithoutCallingOnDraw)
{
    MemoryDC dc(8, 8);
    ASSERT_NE(nullptr, dc.hdc);
    const HDC gone = CreateCompatibleDC(nullptr);
    DeleteDC(gone);
    const RECTL bounds { 0, 0, 8, 8 };
    // Each case spoils one argument of a call that would otherwise draw, so the result belongs to
    // that argument.
    const struct {
        const char* what;
        HDC hdc;
        DWORD aspect;
        LONG index;
        HRESULT result;
    } cases[] = {
        { "an icon aspect", dc.hdc, DVASPECT_ICON, -1, DV_E_DVASPECT },
        { "a thumbnail aspect", dc.hdc, DVASPECT_THUMBNAIL, -1, DV_E_DVASPECT },
        { "a part index", dc.hdc, DVASPECT_CONTENT, 0, DV_E_LINDEX },
        { "no DC", nullptr, DVASPECT_CONTENT, -1, E_INVALIDARG },
        { "a deleted DC", gone, DVASPECT_CONTENT, -1, E_INVALIDARG },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, Draw(c.hdc, &bounds, c.aspect, c.index)) << c.what;
    EXPECT_TRUE(painter_->drawn.empty());
    EXPECT_EQ(64, dc.Count(RGB(255, 255, 255)));
}

TEST_F(Control, WithoutBoundsTheControlIsDrawnWhereTheContainerPlacedIt)
{
    IOleInPlaceObject* inPlace = Query<IOleInPlaceObject>(IID_IOleInPlaceObject);
    ASSERT_NE(nullptr, inPlace);
    const RECT position { 3, 4, 35, 36 };
    // The clip ends at 20, short of the position's 35 and 36. The blue pixel at (34, 35) still
    // appears, so Draw places the control by the position and does not cut it to the clip.
    const RECT clip { 0, 0, 20, 20 };
    EXPECT_EQ(E_INVALIDARG, inPlace->SetObjectRects(nullptr, &clip));
    EXPECT_EQ(S_OK, inPlace->SetObjectRects(&position, &clip));
    inPlace->Release();
    MemoryDC dc(40, 40);
    ASSERT_NE(nullptr, dc.hdc);
    EXPECT_EQ(S_OK, Draw(dc.hdc, nullptr));
    ASSERT_EQ(1u, painter_->drawn.size());
    EXPECT_TRUE((painter_->drawn[0].bounds == RECTL { 3, 4, 35, 36 }));
    EXPECT_EQ(kRed, dc.At(3, 4));
    EXPECT_EQ(kBlue, dc.At(34, 35));
}

TEST_F(Control, ExtentViewStatusAndHitTests)
{
    SIZEL size {};
    // HIMETRIC counts 2540 to an inch: 32 pixels at 96 to the inch give 32 * 2540 / 96 = 846.7,
    // rounded to 847.
    EXPECT_EQ(S_OK, view_->GetExtent(DVASPECT_CONTENT, -1, nullptr, &size));
    EXPECT_EQ(847, size.cx) << "32 pixels in HIMETRIC";
    EXPECT_EQ(OLE_E_BLANK, view_->GetExtent(DVASPECT_ICON, -1, nullptr, &size));
    EXPECT_EQ(E_POINTER, view_->GetExtent(DVASPECT_CONTENT, -1, nullptr, nullptr));
    IOleObject* ole = Query<IOleObject>(IID_IOleObject);
    SIZEL wider { 2000, 1000 };
    EXPECT_EQ(S_OK, ole->SetExtent(DVASPECT_CONTENT, &wider));
    ole->Release();
    EXPECT_EQ(S_OK, view_->GetExtent(DVASPECT_CONTENT, -1, nullptr, &size));
    EXPECT_EQ(2000, size.cx) << "the container's extent";
    EXPECT_EQ(1000, size.cy);

    DVEXTENTINFO content { sizeof(DVEXTENTINFO), DVEXTENT_CONTENT, { 0, 0 } };
    DVEXTENTINFO integral { sizeof(DVEXTENTINFO), DVEXTENT_INTEGRAL, { 0, 0 } };
    // size still holds 2000 x 1000 from the call above, so 847 shows a fresh answer that SetExtent
    // did not touch. Content mode is answered; integral mode gets E_FAIL.
    EXPECT_EQ(S_OK, view_->GetNaturalExtent(DVASPECT_CONTENT, -1, nullptr, nullptr, &content, &size));
    EXPECT_EQ(847, size.cx) << "the natural extent stays the control's own";
    EXPECT_EQ(E_FAIL, view_->GetNaturalExtent(DVASPECT_CONTENT, -1, nullptr, nullptr, &integral, &size));
    EXPECT_EQ(E_FAIL, view_->GetNaturalExtent(DVASPECT_ICON, -1, nullptr, nullptr, &content, &size));
    EXPECT_EQ(E_POINTER, view_->GetNaturalExtent(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, &size));

    DWORD status = 99;
    EXPECT_EQ(S_OK, view_->GetViewStatus(&status));
    EXPECT_EQ(0u, status) << "an icon in a corner does not cover the bounds";

    // The bounds include their left and top edges but not their right and bottom ones: 10 and 41
    // are inside, 42 is outside on either axis.
    const RECT bounds { 10, 10, 42, 42 };
    const struct {
        POINT point;
        DWORD hit;
    } points[] = {
        { { 10, 10 }, HITRESULT_HIT },
        { { 41, 41 }, HITRESULT_HIT },
        { { 42, 20 }, HITRESULT_OUTSIDE },
        { { 20, 42 }, HITRESULT_OUTSIDE },
        { { 9, 20 }, HITRESULT_OUTSIDE },
    };
    // A miss is no error: the call returns S_OK and reports the miss through hit, whose start
    // value of 99 shows that it was written.
    for (const auto& p : points) {
        DWORD hit = 99;
        EXPECT_EQ(S_OK, view_->QueryHitPoint(DVASPECT_CONTENT, &bounds, p.point, 0, &hit));
        EXPECT_EQ(p.hit, hit) << p.point.x << "," << p.point.y;
    }
    // A rectangle hits when it shares at least one pixel with the bounds. The one ending at 11
    // covers pixel (10, 10); the one ending at 10 stops just before it, since its right edge is
    // exclusive too.
    const struct {
        RECT rect;
        DWORD hit;
    } rects[] = {
        { { 0, 0, 11, 11 }, HITRESULT_HIT },
        { { 0, 0, 10, 50 }, HITRESULT_OUTSIDE },
        { { 41, 41, 60, 60 }, HITRESULT_HIT },
        { { 42, 0, 60, 60 }, HITRESULT_OUTSIDE },
    };
    for (const auto& r : rects) {
        DWORD hit = 99;
        EXPECT_EQ(S_OK, view_->QueryHitRect(DVASPECT_CONTENT, &bounds, &r.rect, 0, &hit));
        EXPECT_EQ(r.hit, hit) << r.rect.left << "," << r.rect.top;
    }
    DWORD hit = 0;
    EXPECT_EQ(E_FAIL, view_->QueryHitPoint(DVASPECT_ICON, &bounds, POINT { 20, 20 }, 0, &hit));
    EXPECT_EQ(E_POINTER, view_->QueryHitRect(DVASPECT_CONTENT, &bounds, nullptr, 0, &hit));
}

TEST_F(Control, TheControlHasNoWindowOnAnyRoad)
{
    IOleWindow* window = Query<IOleWindow>(IID_IOleWindow);
    IOleInPlaceObjectWindowless* windowless
        = Query<IOleInPlaceObjectWindowless>(IID_IOleInPlaceObjectWindowless);
    IOleInPlaceActiveObject* active = Query<IOleInPlaceActiveObject>(IID_IOleInPlaceActiveObject);
    ASSERT_TRUE(window && windowless && active);
    for (IOleWindow* road :
        { window, static_cast<IOleWindow*>(windowless), static_cast<IOleWindow*>(active) }) {
        // Filled with its own address, which is not null, to show that the failing GetWindow
        // clears it.
        HWND hwnd = reinterpret_cast<HWND>(&hwnd);
        EXPECT_EQ(E_FAIL, road->GetWindow(&hwnd));
        EXPECT_EQ(nullptr, hwnd);
        EXPECT_EQ(E_POINTER, road->GetWindow(nullptr));
    }
    LRESULT result = 7;
    EXPECT_EQ(S_FALSE, windowless->OnWindowMessage(0x0201, 0, 0, &result)) << "no message is handled";
    EXPECT_EQ(0, result);
    EXPECT_EQ(S_OK, windowless->UIDeactivate());
    EXPECT_EQ(S_OK, windowless->InPlaceDeactivate());
    EXPECT_EQ(S_FALSE, active->TranslateAccelerator(nullptr)) << "no accelerators";
    EXPECT_EQ(S_OK, active->OnFrameWindowActivate(TRUE));
    EXPECT_EQ(S_OK, active->EnableModeless(FALSE));

    IOleControl* control = Query<IOleControl>(IID_IOleControl);
    EXPECT_EQ(S_OK, control->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE));
    // Freezes nest: the count goes to 1 and 2, then back to 1 and 0, and the extra thaw leaves it
    // at 0 instead of -1. Below zero, a later freeze would only bring it back to 0.
    EXPECT_EQ(S_OK, control->FreezeEvents(TRUE));
    EXPECT_EQ(S_OK, control->FreezeEvents(TRUE));
    EXPECT_EQ(2, painter_->m_nFreezeEvents);
    EXPECT_EQ(S_OK, control->FreezeEvents(FALSE));
    EXPECT_EQ(S_OK, control->FreezeEvents(FALSE));
    EXPECT_EQ(S_OK, control->FreezeEvents(FALSE)) << "an unbalanced thaw";
    EXPECT_EQ(0, painter_->m_nFreezeEvents);
    // The list names its element type because the four pointers differ in type and no common one
    // could be deduced. Each came from Query with a reference; left held, it would keep the object
    // alive past TearDown.
    for (IUnknown* held : std::initializer_list<IUnknown*> { window, windowless, active, control })
        held->Release();
}

TEST_F(Control, TheViewsAdviseSinkIsHeldAndHandedBack)
{
    CountedSink sink;
    auto* asSink = reinterpret_cast<IAdviseSink*>(static_cast<IUnknown*>(&sink));
    EXPECT_EQ(S_OK, view_->SetAdvise(DVASPECT_CONTENT, 1, asSink));
    EXPECT_EQ(2u, sink.references);
    DWORD aspects = 0;
    DWORD flags = 0;
    IAdviseSink* back = nullptr;
    EXPECT_EQ(S_OK, view_->GetAdvise(&aspects, &flags, &back));
    EXPECT_EQ(asSink, back);
    EXPECT_EQ(static_cast<DWORD>(DVASPECT_CONTENT), aspects);
    EXPECT_EQ(1u, flags);
    EXPECT_EQ(3u, sink.references) << "handed back with a reference";
    sink.Release();
    // All three outputs are optional, and no reference is taken when no pointer is asked for: the
    // count is 1 right after the sink is replaced.
    EXPECT_EQ(S_OK, view_->GetAdvise(nullptr, nullptr, nullptr));
    EXPECT_EQ(S_OK, view_->SetAdvise(DVASPECT_CONTENT, 0, nullptr));
    EXPECT_EQ(1u, sink.references) << "released when replaced";

    EXPECT_EQ(S_OK, view_->SetAdvise(DVASPECT_CONTENT, 0, asSink));
    view_->Release();
    view_ = nullptr;
    EXPECT_EQ(1u, sink.references) << "released with the control";
}

TEST_F(Control, WhatTheControlDoesNotDoIsAGap)
{
    IOleInPlaceObjectWindowless* windowless
        = Query<IOleInPlaceObjectWindowless>(IID_IOleInPlaceObjectWindowless);
    IOleInPlaceActiveObject* active = Query<IOleInPlaceActiveObject>(IID_IOleInPlaceActiveObject);
    IOleControl* control = Query<IOleControl>(IID_IOleControl);
    ASSERT_TRUE(windowless && active && control);
    LOGPALETTE* colors = nullptr;
    DWORD freeze = 0;
    RECTL rect {};
    // Starts as the address of rect, so the null found at the end shows that GetDropTarget cleared
    // it.
    IDropTarget* target = reinterpret_cast<IDropTarget*>(&rect);
    CONTROLINFO info {};
    // The calls run while the table is filled, in the order written, so Freeze comes before the
    // Unfreeze that takes its value, and the loop only looks at stored results.
    const struct {
        const char* what;
        HRESULT result;
    } gaps[] = {
        { "GetColorSet", view_->GetColorSet(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, &colors) },
        { "Freeze", view_->Freeze(DVASPECT_CONTENT, -1, nullptr, &freeze) },
        { "Unfreeze", view_->Unfreeze(freeze) },
        { "GetRect", view_->GetRect(DVASPECT_CONTENT, &rect) },
        { "IOleInPlaceObject::ContextSensitiveHelp", windowless->ContextSensitiveHelp(TRUE) },
        { "ReactivateAndUndo", windowless->ReactivateAndUndo() },
        { "GetDropTarget", windowless->GetDropTarget(&target) },
        { "IOleInPlaceActiveObject::ContextSensitiveHelp", active->ContextSensitiveHelp(TRUE) },
        { "GetControlInfo", control->GetControlInfo(&info) },
        { "OnMnemonic", control->OnMnemonic(nullptr) },
    };
    for (const auto& gap : gaps)
        EXPECT_EQ(E_NOTIMPL, gap.result) << gap.what;
    EXPECT_EQ(nullptr, target) << "no drop target handed out";
    windowless->Release();
    active->Release();
    control->Release();
}
