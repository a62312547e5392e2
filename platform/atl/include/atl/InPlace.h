// The in-place side of a windowless control: IOleInPlaceObjectWindowless (with
// IOleInPlaceObject and IOleWindow), IOleInPlaceActiveObject and IOleControl.
//
// The control has no window: IOleWindow::GetWindow answers E_FAIL and no HWND. Window
// messages the container forwards are not handled (S_FALSE), so the container does
// its default.
#pragma once

#include <atl/Control.h>

template <typename T> class IOleInPlaceObjectWindowlessImpl : public IOleInPlaceObjectWindowless {
public:
    // IOleWindow
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override
    {
        if (!window)
            return E_POINTER;
        *window = nullptr;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override
    {
        return atl::ReportGap("IOleInPlaceObject::ContextSensitiveHelp");
    }

    // IOleInPlaceObject
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override
    {
        T* self = static_cast<T*>(this);
        self->m_bUIActive = FALSE;
        self->m_bInPlaceActive = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UIDeactivate() override
    {
        static_cast<T*>(this)->m_bUIActive = FALSE;
        return S_OK;
    }
    // Only the position is kept: a windowless control is clipped by the container's DC.
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT) override
    {
        if (!position)
            return E_INVALIDARG;
        static_cast<T*>(this)->m_rcPos = *position;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override
    {
        return atl::ReportGap("IOleInPlaceObject::ReactivateAndUndo");
    }

    // IOleInPlaceObjectWindowless
    HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT* result) override
    {
        if (!result)
            return E_POINTER;
        *result = 0;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget** target) override
    {
        if (!target)
            return E_POINTER;
        *target = nullptr;
        return atl::ReportGap("IOleInPlaceObjectWindowless::GetDropTarget");
    }
};

template <typename T> class IOleInPlaceActiveObjectImpl : public IOleInPlaceActiveObject {
public:
    // IOleWindow
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override
    {
        if (!window)
            return E_POINTER;
        *window = nullptr;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override
    {
        return atl::ReportGap("IOleInPlaceActiveObject::ContextSensitiveHelp");
    }

    // IOleInPlaceActiveObject: no accelerators, no frame tools, no dialogs of its own.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
};

template <typename T> class IOleControlImpl : public IOleControl {
public:
    HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO*) override
    {
        return atl::ReportGap("IOleControl::GetControlInfo");
    }
    HRESULT STDMETHODCALLTYPE OnMnemonic(MSG*) override { return atl::ReportGap("IOleControl::OnMnemonic"); }
    // Ambient properties are read when needed, never kept: nothing to refresh.
    HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) override
    {
        T* self = static_cast<T*>(this);
        if (freeze)
            ++self->m_nFreezeEvents;
        else if (self->m_nFreezeEvents > 0)
            --self->m_nFreezeEvents;
        return S_OK;
    }
};

// The interface map rows of a windowless control's view, in-place side and control
// interface, in the order a container meets them; the interfaces the class has more
// than once are reached through the most derived one.
#define COM_INTERFACE_ENTRIES_WINDOWLESS_CONTROL()                                                           \
    COM_INTERFACE_ENTRY(IViewObjectEx)                                                                       \
    COM_INTERFACE_ENTRY2(IViewObject2, IViewObjectEx)                                                        \
    COM_INTERFACE_ENTRY2(IViewObject, IViewObjectEx)                                                         \
    COM_INTERFACE_ENTRY(IOleInPlaceObjectWindowless)                                                         \
    COM_INTERFACE_ENTRY2(IOleInPlaceObject, IOleInPlaceObjectWindowless)                                     \
    COM_INTERFACE_ENTRY2(IOleWindow, IOleInPlaceObjectWindowless)                                            \
    COM_INTERFACE_ENTRY(IOleInPlaceActiveObject)                                                             \
    COM_INTERFACE_ENTRY(IOleControl)
