// How a form draws the controls and places them: IViewObject::Draw into a memory DC,
// pixels read back, and the windowless in-place side.
#include <vector>

#include <com/OleView.h>
#include <gdi/Gdi.h>
#include <gdi/TestMemoryDC.h>
#include <win32/Library.h>

#include "AclHost.h"

using acltest::AclHost;
using gdi::testing::MemoryDC;

namespace {

// Checks what the controls paint by comparing two bitmaps: one that a control filled through
// IViewObject::Draw, and one into which the platform drew the same icon from the module's
// resources. A test creates an object by its ProgID, queries it for further interfaces, draws into
// a memory DC and counts the pixels that differ. The last test also places a control through its
// in-place interface and then draws it without bounds. Each successful query holds a COM reference
// of its own, so the tests release the queried pointers as well as the created object.
template <typename T> T* Query(IUnknown* object, REFIID riid)
{
    void* result = nullptr;
    return object->QueryInterface(riid, &result) == S_OK ? static_cast<T*>(result) : nullptr;
}

constexpr COLORREF kBackground = RGB(255, 0, 255);

// The icon numbers are resource ids in LUMAGRABACL_MODULE. The camera's 102 is repeated by hand in
// the placement test, so the two must change together.
const struct {
    const char16_t* progId;
    UINT icon;
} kClasses[] = {
    { u"Lumagrab.ZCamera", 102 },
    { u"Lumagrab.ZConfiguration", 106 },
    { u"Lumagrab.ZBoard", 206 },
};

// The picture a host would show for the class: the module's icon, drawn by the
// platform at (x, y) on the background.
class Reference {
public:
    Reference(UINT icon, int width, int height, int x, int y)
        : dc(width, height, kBackground)
    {
        module_ = LoadLibraryA(LUMAGRABACL_MODULE);
        // EXPECT rather than ASSERT, because the fatal assertions return from the function and
        // cannot be used in a constructor.
        EXPECT_NE(nullptr, module_);
        // A shared icon belongs to the system, so it is not destroyed here.
        const HANDLE image = LoadImageA(module_, MAKEINTRESOURCEA(icon), IMAGE_ICON, 32, 32, LR_SHARED);
        EXPECT_NE(nullptr, image) << icon;
        EXPECT_TRUE(DrawIcon(dc.hdc, x, y, static_cast<HICON>(image)));
    }
    ~Reference()
    {
        if (module_)
            FreeLibrary(module_);
    }
    MemoryDC dc;

private:
    HMODULE module_ = nullptr;
};

// The pixels where a and b differ.
int Differences(const MemoryDC& a, const MemoryDC& b)
{
    // Both bitmaps must have the same size, as a's width and height bound the reads of b too.
    int count = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            count += a.At(x, y) != b.At(x, y) ? 1 : 0;
    return count;
}

HRESULT Draw(IViewObject* view, HDC hdc, const RECTL* bounds)
{
    return view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, hdc, bounds, nullptr, nullptr, 0);
}

} // namespace

TEST_F(AclHost, DrawShowsTheClassIconAtTheBoundsCorner)
{
    for (const auto& c : kClasses) {
        IUnknown* object = nullptr;
        ASSERT_EQ(S_OK, acltest::Create(c.progId, &object));
        IViewObject* view = Query<IViewObject>(object, IID_IViewObject);
        ASSERT_NE(nullptr, view);

        Reference reference(c.icon, 80, 64, 10, 12);
        // These two checks guard the reference itself. Of 80 * 64 = 5120 pixels some must keep the
        // background and more than 300 must not, so a blank picture cannot match a blank drawing.
        ASSERT_GT(reference.dc.Count(kBackground), 0) << "the icon lets the background show";
        ASSERT_LT(reference.dc.Count(kBackground), 80 * 64 - 300) << "and is no empty picture";
        MemoryDC dc(80, 64, kBackground);
        ASSERT_NE(nullptr, dc.hdc);
        const RECTL bounds { 10, 12, 42, 44 };
        EXPECT_EQ(S_OK, Draw(view, dc.hdc, &bounds));
        EXPECT_EQ(0, Differences(reference.dc, dc)) << "the icon at the corner, nothing else";

        // Larger bounds do not stretch it; the container's origin moves it.
        dc.Fill(kBackground);
        // The origin (4, 6) plus the bounds' corner (6, 6) gives (10, 12), the corner used for the
        // reference, so the same picture is expected although the bounds are now 70 by 52.
        ASSERT_TRUE(SetViewportOrgEx(dc.hdc, 4, 6, nullptr));
        const RECTL large { 6, 6, 76, 58 };
        EXPECT_EQ(S_OK, Draw(view, dc.hdc, &large));
        EXPECT_EQ(0, Differences(reference.dc, dc));
        POINT origin {};
        EXPECT_TRUE(GetViewportOrgEx(dc.hdc, &origin));
        EXPECT_EQ(4, origin.x) << "the container's origin is put back";

        view->Release();
        object->Release();
    }
}

TEST_F(AclHost, EachClassDrawsItsOwnIcon)
{
    // Keeps all three bitmaps alive past the loop, in the order of kClasses, so that each pair can
    // be compared.
    std::vector<std::unique_ptr<MemoryDC>> drawn;
    for (const auto& c : kClasses) {
        IUnknown* object = nullptr;
        ASSERT_EQ(S_OK, acltest::Create(c.progId, &object));
        IViewObject* view = Query<IViewObject>(object, IID_IViewObject);
        ASSERT_NE(nullptr, view);
        drawn.push_back(std::make_unique<MemoryDC>(32, 32, kBackground));
        const RECTL bounds { 0, 0, 32, 32 };
        EXPECT_EQ(S_OK, Draw(view, drawn.back()->hdc, &bounds));
        view->Release();
        object->Release();
    }
    // More than 100 of the 32 * 32 = 1024 pixels must differ, so a few stray pixels do not count
    // as another icon.
    EXPECT_GT(Differences(*drawn[0], *drawn[1]), 100);
    EXPECT_GT(Differences(*drawn[0], *drawn[2]), 100);
    EXPECT_GT(Differences(*drawn[1], *drawn[2]), 100);
}

TEST_F(AclHost, AFormPlacesTheWindowlessControlAndDrawsItThere)
{
    IUnknown* camera = nullptr;
    ASSERT_EQ(S_OK, acltest::Create(u"Lumagrab.ZCamera", &camera));
    IViewObjectEx* viewEx = Query<IViewObjectEx>(camera, IID_IViewObjectEx);
    IViewObject* view = Query<IViewObject>(camera, IID_IViewObject);
    IOleInPlaceObject* inPlace = Query<IOleInPlaceObject>(camera, IID_IOleInPlaceObject);
    IOleInPlaceObjectWindowless* windowless
        = Query<IOleInPlaceObjectWindowless>(camera, IID_IOleInPlaceObjectWindowless);
    IOleInPlaceActiveObject* active = Query<IOleInPlaceActiveObject>(camera, IID_IOleInPlaceActiveObject);
    IOleWindow* window = Query<IOleWindow>(camera, IID_IOleWindow);
    ASSERT_TRUE(viewEx && view && inPlace && windowless && active && window);
    // Compared as untyped addresses, since the interface types differ. Equal addresses mean that
    // both queries answered with the same interface pointer.
    EXPECT_EQ(static_cast<void*>(viewEx), static_cast<void*>(view)) << "one view object";
    EXPECT_EQ(static_cast<void*>(windowless), static_cast<void*>(inPlace)) << "one in-place object";
    EXPECT_EQ(static_cast<void*>(windowless), static_cast<void*>(window))
        << "IOleWindow is the in-place object's";

    // No window on any road.
    for (IOleWindow* road : { window, static_cast<IOleWindow*>(active) }) {
        // Starts as a non-null value, so the null check below proves that GetWindow cleared it
        // even though it failed.
        HWND hwnd = reinterpret_cast<HWND>(&hwnd);
        EXPECT_EQ(E_FAIL, road->GetWindow(&hwnd));
        EXPECT_EQ(nullptr, hwnd);
    }

    const RECT position { 20, 8, 52, 40 };
    EXPECT_EQ(S_OK, inPlace->SetObjectRects(&position, &position));
    Reference reference(102, 64, 48, 20, 8);
    MemoryDC dc(64, 48, kBackground);
    ASSERT_NE(nullptr, dc.hdc);
    EXPECT_EQ(S_OK, Draw(view, dc.hdc, nullptr)) << "without bounds, where it was placed";
    EXPECT_EQ(0, Differences(reference.dc, dc));

    SIZEL extent {};
    EXPECT_EQ(S_OK, viewEx->GetExtent(DVASPECT_CONTENT, -1, nullptr, &extent));
    // HIMETRIC counts 2540 units to the inch: at 96 pixels per inch, 32 * 2540 / 96 = 846.67,
    // rounded to 847.
    EXPECT_EQ(847, extent.cx) << "32 pixels in HIMETRIC";
    DWORD status = 99;
    EXPECT_EQ(S_OK, viewEx->GetViewStatus(&status));
    EXPECT_EQ(0u, status) << "the icon does not cover the bounds";
    LRESULT result = 1;
    // S_FALSE tells the container that the control did not handle the message.
    EXPECT_EQ(S_FALSE, windowless->OnWindowMessage(0x0201, 0, 0, &result));

    for (IUnknown* held :
        std::initializer_list<IUnknown*> { viewEx, view, inPlace, windowless, active, window })
        held->Release();
    camera->Release();
}
