// IViewObjectExImpl: how a container draws a control, asks its extent and tests hits
// on it. Drawing goes through CComControl::IViewObject_Draw to the class's OnDraw.
#pragma once

#include <algorithm>

#include <atl/Control.h>

// Answers a container's drawing, advise, extent and hit-test calls with state kept in the class T,
// which the template reaches by casting itself. It has no fields of its own: the position, both
// extents, the sink and the advise settings are members of T, and so are the IViewObject_Draw and
// _GetViewStatus it calls. Hit tests work from the passed rectangles alone, and calls with nothing
// behind them end in atl::ReportGap.
template <typename T> class IViewObjectExImpl : public IViewObjectEx {
public:
    // IViewObject
    HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void*, DVTARGETDEVICE* device, HDC targetDevice,
        HDC draw, LPCRECTL bounds, LPCRECTL windowBounds, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR),
        ULONG_PTR) override
    {
        // Printing takes the same route as screen drawing; the aspect is handed on so that the
        // drawing code can tell the two apart.
        if (aspect != DVASPECT_CONTENT && aspect != DVASPECT_DOCPRINT)
            return DV_E_DVASPECT;
        // For these aspects -1 stands for the whole object, and a control has no smaller piece to
        // draw.
        if (index != -1)
            return DV_E_LINDEX;
        if (!draw)
            return E_INVALIDARG;
        T* self = static_cast<T*>(this);
        // A windowless control is drawn where the container placed it.
        RECTL placed { self->m_rcPos.left, self->m_rcPos.top, self->m_rcPos.right, self->m_rcPos.bottom };
        // Bounds from the caller win over the stored position. placed is a local, so its address
        // holds just for this call.
        return self->IViewObject_Draw(
            aspect, index, device, targetDevice, draw, bounds ? bounds : &placed, windowBounds);
    }
    HRESULT STDMETHODCALLTYPE GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE**) override
    {
        return atl::ReportGap("IViewObject::GetColorSet");
    }
    HRESULT STDMETHODCALLTYPE Freeze(DWORD, LONG, void*, DWORD*) override
    {
        return atl::ReportGap("IViewObject::Freeze");
    }
    HRESULT STDMETHODCALLTYPE Unfreeze(DWORD) override { return atl::ReportGap("IViewObject::Unfreeze"); }
    // IAdviseSink derives from IUnknown alone, so the sink is its own IUnknown.
    HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override
    {
        T* self = static_cast<T*>(this);
        IUnknown* held = reinterpret_cast<IUnknown*>(sink);
        // The new sink is referenced before the old one is released, so setting the same sink
        // again cannot drop its last reference in between. A null sink is accepted and clears the
        // connection.
        if (held)
            held->AddRef();
        if (self->m_spAdviseSink)
            self->m_spAdviseSink->Release();
        self->m_spAdviseSink = held;
        self->m_dwViewAspects = aspects;
        self->m_dwViewAdviseFlags = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override
    {
        T* self = static_cast<T*>(this);
        if (aspects)
            *aspects = self->m_dwViewAspects;
        if (flags)
            *flags = self->m_dwViewAdviseFlags;
        // A sink handed out carries its own reference, which the caller releases. With none set
        // the caller gets null and still S_OK.
        if (sink) {
            if (self->m_spAdviseSink)
                self->m_spAdviseSink->AddRef();
            *sink = reinterpret_cast<IAdviseSink*>(self->m_spAdviseSink);
        }
        return S_OK;
    }

    // IViewObject2: the extent the container set or the control's own, in HIMETRIC.
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) override
    {
        if (!size)
            return E_POINTER;
        if (aspect != DVASPECT_CONTENT)
            return OLE_E_BLANK;
        *size = static_cast<T*>(this)->m_sizeExtent;
        return S_OK;
    }

    // IViewObjectEx
    HRESULT STDMETHODCALLTYPE GetRect(DWORD, LPRECTL) override
    {
        return atl::ReportGap("IViewObjectEx::GetRect");
    }
    HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD* status) override
    {
        if (!status)
            return E_POINTER;
        *status = T::_GetViewStatus();
        return S_OK;
    }
    // Anywhere inside the bounds is the control.
    HRESULT STDMETHODCALLTYPE QueryHitPoint(
        DWORD aspect, LPCRECT bounds, POINT location, LONG, DWORD* hitResult) override
    {
        if (!bounds || !hitResult)
            return E_POINTER;
        if (aspect != DVASPECT_CONTENT)
            return E_FAIL;
        // Right and bottom edges lie outside: with bounds 0,0,100,50 the point 99,49 hits and
        // 100,49 does not, so controls placed side by side do not both claim a shared edge.
        const bool inside = location.x >= bounds->left && location.x < bounds->right
            && location.y >= bounds->top && location.y < bounds->bottom;
        *hitResult = inside ? HITRESULT_HIT : HITRESULT_OUTSIDE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryHitRect(
        DWORD aspect, LPCRECT bounds, LPCRECT location, LONG, DWORD* hitResult) override
    {
        if (!bounds || !location || !hitResult)
            return E_POINTER;
        if (aspect != DVASPECT_CONTENT)
            return E_FAIL;
        // The overlap runs from the larger left to the smaller right, and likewise vertically.
        // Bounds from 0 to 10 and a location from 10 to 20 give 10 < 10, so rectangles that merely
        // touch are outside, as is an empty one.
        const bool meets = std::max(bounds->left, location->left) < std::min(bounds->right, location->right)
            && std::max(bounds->top, location->top) < std::min(bounds->bottom, location->bottom);
        *hitResult = meets ? HITRESULT_HIT : HITRESULT_OUTSIDE;
        return S_OK;
    }
    // The natural extent is the control's own size; only the content's is known.
    HRESULT STDMETHODCALLTYPE GetNaturalExtent(
        DWORD aspect, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO* extentInfo, LPSIZEL size) override
    {
        if (!extentInfo || !size)
            return E_POINTER;
        // Other extent modes ask the control to adapt to a proposed size, which a fixed natural
        // size cannot answer.
        if (aspect != DVASPECT_CONTENT || extentInfo->dwExtentMode != DVEXTENT_CONTENT)
            return E_FAIL;
        *size = static_cast<T*>(this)->m_sizeNatural;
        return S_OK;
    }
};
