// CComControl: what a windowless control keeps beyond its site and extent (its place in
// the container's window, its view's advise sink, the events frozen), and the road from
// IViewObject::Draw to the class's OnDraw.
//
// The control draws into the container's DC: OnDraw gets the bounds in device pixels,
// with the DC's origin at the device's, as the platform hands them; the origin is put
// back afterwards. It creates no window: an HWND would be a wxWindow*, cast, and a
// windowless control has none.
#pragma once

#include <atl/AtlCtl.h>
#include <com/OleView.h>
#include <gdi/Gdi.h>
#include <win32/MulDiv.h>

// What OnDraw is given: the DC, the bounds in device pixels, the zoom between the
// bounds and the control's extent.
struct ATL_DRAWINFO {
    UINT cbSize;
    DWORD dwDrawAspect;
    LONG lindex;
    DVTARGETDEVICE* ptd;
    HDC hicTargetDev;
    HDC hdcDraw;
    LPCRECTL prcBounds;
    LPCRECTL prcWBounds; // for metafiles only; null here
    BOOL bOptimize;
    BOOL bZoomed;
    BOOL bRectInHimetric;
    SIZEL ZoomNum; // the bounds' size
    SIZEL ZoomDen; // the extent's size in pixels
};

// The view status a class declares (VIEWSTATUS_*); a control that does not cover its
// bounds, as one that draws an icon in a corner, declares none.
#define DECLARE_VIEW_STATUS(status)                                                                          \
    static DWORD _GetViewStatus()                                                                            \
    {                                                                                                        \
        return status;                                                                                       \
    }

namespace atl {

// HIMETRIC to pixels at the screen's 96 pixels an inch.
inline LONG HiMetricToPixel(LONG himetric)
{
    return MulDiv(himetric, 96, HIMETRIC_PER_INCH);
}

} // namespace atl

template <typename T> class CComControl : public CComControlBase {
public:
    CComControl() = default;
    CComControl(const CComControl&) = delete;
    CComControl& operator=(const CComControl&) = delete;
    ~CComControl()
    {
        if (m_spAdviseSink)
            m_spAdviseSink->Release();
    }

    DECLARE_VIEW_STATUS(0)

    // What a class without a picture draws: nothing.
    HRESULT OnDraw(ATL_DRAWINFO&) { return S_OK; }

    // Draws through T::OnDraw. E_INVALIDARG for a DC that cannot be drawn on.
    HRESULT IViewObject_Draw(DWORD aspect, LONG index, DVTARGETDEVICE* device, HDC targetDevice, HDC draw,
        LPCRECTL bounds, LPCRECTL windowBounds)
    {
        POINT origin {};
        if (!draw || !bounds || !GetViewportOrgEx(draw, &origin))
            return E_INVALIDARG;
        const RECTL deviceBounds { bounds->left + origin.x, bounds->top + origin.y, bounds->right + origin.x,
            bounds->bottom + origin.y };
        ATL_DRAWINFO di {};
        di.cbSize = sizeof di;
        di.dwDrawAspect = aspect;
        di.lindex = index;
        di.ptd = device;
        di.hicTargetDev = targetDevice;
        di.hdcDraw = draw;
        di.prcBounds = &deviceBounds;
        di.prcWBounds = windowBounds;
        di.bOptimize = TRUE;
        di.ZoomNum = { deviceBounds.right - deviceBounds.left, deviceBounds.bottom - deviceBounds.top };
        di.ZoomDen = { atl::HiMetricToPixel(m_sizeExtent.cx), atl::HiMetricToPixel(m_sizeExtent.cy) };
        di.bZoomed = di.ZoomNum.cx != di.ZoomDen.cx || di.ZoomNum.cy != di.ZoomDen.cy;
        SetViewportOrgEx(draw, 0, 0, nullptr);
        const HRESULT hr = static_cast<T*>(this)->OnDraw(di);
        SetViewportOrgEx(draw, origin.x, origin.y, nullptr);
        return hr;
    }

    // Where the container placed the control in its window (IOleInPlaceObject::
    // SetObjectRects), in its window's pixels; what Draw uses without bounds.
    RECT m_rcPos {};
    BOOL m_bInPlaceActive = FALSE;
    BOOL m_bUIActive = FALSE;
    // The view's advise sink (IViewObject::SetAdvise), kept as its IUnknown: the
    // control's picture never changes, so it is only held and handed back.
    IUnknown* m_spAdviseSink = nullptr;
    DWORD m_dwViewAspects = 0;
    DWORD m_dwViewAdviseFlags = 0;
    // IOleControl::FreezeEvents nests.
    LONG m_nFreezeEvents = 0;
};
