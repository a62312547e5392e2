// The OLE interfaces through which a container draws a control, places it in its own
// window and talks to it while it is active: view objects, the in-place object (with
// and without a window), the active object and the control's own interface.
//
// An HWND here is the toolkit window's wxWindow*, cast; null is no window.
#pragma once

#include <com/Ole.h>
#include <win32/Types.h>

// Extends the container's side of the contract to drawing and in-place activity. The container
// draws through the view interfaces, gets the control's window or passes it messages through the
// in-place ones, and offers it keystrokes through the active object and IOleControl. Derived
// interfaces append their methods to the base's vtable, so the order of both bases and methods
// must stay. RECTL and RECT are distinct types here: Draw takes the first, hit tests and
// SetObjectRects the second, and their pointers do not convert implicitly.
typedef const RECTL* LPCRECTL;
typedef RECTL* LPRECTL;
typedef SIZEL* LPSIZEL;
struct IDropTarget;
struct IOleInPlaceUIWindow;
// Declared but not defined, which gives accelerator handles a pointer type of their own that other
// handles do not convert to.
struct HACCEL__;
typedef HACCEL__* HACCEL;

// Describes a target device; our containers pass none.
typedef struct tagDVTARGETDEVICE {
    DWORD tdSize;
    // The offsets count bytes from the start of the structure, not from tdData.
    WORD tdDriverNameOffset;
    WORD tdDeviceNameOffset;
    WORD tdPortNameOffset;
    WORD tdExtDevmodeOffset;
    // Stands for data of variable length, so tdSize, not sizeof, tells how much to copy.
    BYTE tdData[1];
} DVTARGETDEVICE;

typedef struct tagExtentInfo {
    // The caller sets cb to the structure's size before passing it to GetNaturalExtent.
    ULONG cb;
    DWORD dwExtentMode; // DVEXTENT_CONTENT or DVEXTENT_INTEGRAL
    SIZEL sizelProposed;
} DVEXTENTINFO;

typedef struct tagCONTROLINFO {
    ULONG cb;
    HACCEL hAccel;
    USHORT cAccel;
    DWORD dwFlags;
} CONTROLINFO, *LPCONTROLINFO;

#define DVEXTENT_CONTENT 0
#define DVEXTENT_INTEGRAL 1

// What IViewObjectEx::GetViewStatus tells of a view.
#define VIEWSTATUS_OPAQUE 1
// The view status values are bits to be combined: opaque with a solid background is 1 | 2 = 3.
#define VIEWSTATUS_SOLIDBKGND 2
#define VIEWSTATUS_DVASPECTOPAQUE 4
#define VIEWSTATUS_DVASPECTTRANSPARENT 8

// What a hit test answers.
#define HITRESULT_OUTSIDE 0
// Hit results are plain values, unlike the status bits above: 3 is a hit, not transparent and
// close together, so compare them with == and not with a mask.
#define HITRESULT_TRANSPARENT 1
#define HITRESULT_CLOSE 2
#define HITRESULT_HIT 3

#define OLE_E_BLANK ((HRESULT)0x80040007L)
#define DV_E_LINDEX ((HRESULT)0x80040068L)

constexpr IID IID_IViewObject { 0x0000010D, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
constexpr IID IID_IViewObject2 { 0x00000127, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
constexpr IID IID_IViewObjectEx { 0x3AF24292, 0x0C96, 0x11CE,
    { 0xA0, 0xCF, 0x00, 0xAA, 0x00, 0x60, 0x0A, 0xB8 } };
constexpr IID IID_IOleWindow { 0x00000114, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
constexpr IID IID_IOleInPlaceObject { 0x00000113, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
constexpr IID IID_IOleInPlaceObjectWindowless { 0x1C2056CC, 0x5EF4, 0x101B,
    { 0x8B, 0xC8, 0x00, 0xAA, 0x00, 0x3E, 0x3B, 0x29 } };
constexpr IID IID_IOleInPlaceActiveObject { 0x00000117, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
constexpr IID IID_IOleControl { 0xB196B288, 0xBAB4, 0x101A,
    { 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07 } };

struct IViewObject : IUnknown {
    // During a long drawing the object calls keepDrawing, when it is not null, with
    // keepDrawingArgument; a FALSE answer asks it to stop. bounds is in the logical units of the
    // draw context.
    virtual HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device,
        HDC targetDevice, HDC draw, LPCRECTL bounds, LPCRECTL windowBounds,
        BOOL(STDMETHODCALLTYPE* keepDrawing)(ULONG_PTR), ULONG_PTR keepDrawingArgument)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE GetColorSet(DWORD aspect, LONG index, void* aspectInfo,
        DVTARGETDEVICE* device, HDC targetDevice, LOGPALETTE** colors)
        = 0;
    // The value stored in *freeze identifies this freeze and must be kept for the matching
    // Unfreeze.
    virtual HRESULT STDMETHODCALLTYPE Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* freeze) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unfreeze(DWORD freeze) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) = 0;

protected:
    ~IViewObject() = default;
};

struct IViewObject2 : IViewObject {
    // Differs in its parameters from IOleObject::GetExtent, so a class that implements both
    // interfaces must override both overloads and keep their answers in step.
    virtual HRESULT STDMETHODCALLTYPE GetExtent(
        DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size)
        = 0;

protected:
    ~IViewObject2() = default;
};

// An object with this interface should also answer IID_IViewObject and IID_IViewObject2 in
// QueryInterface, since a container may ask for a base by its own identifier.
struct IViewObjectEx : IViewObject2 {
    virtual HRESULT STDMETHODCALLTYPE GetRect(DWORD aspect, LPRECTL rect) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHitPoint(
        DWORD aspect, LPCRECT bounds, POINT location, LONG closeHint, DWORD* hitResult)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHitRect(
        DWORD aspect, LPCRECT bounds, LPCRECT location, LONG closeHint, DWORD* hitResult)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNaturalExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device,
        HDC targetDevice, DVEXTENTINFO* extentInfo, LPSIZEL size)
        = 0;

protected:
    ~IViewObjectEx() = default;
};

struct IOleWindow : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) = 0;
    virtual HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enterMode) = 0;

protected:
    ~IOleWindow() = default;
};

struct IOleInPlaceObject : IOleWindow {
    virtual HRESULT STDMETHODCALLTYPE InPlaceDeactivate() = 0;
    virtual HRESULT STDMETHODCALLTYPE UIDeactivate() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT clip) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReactivateAndUndo() = 0;

protected:
    ~IOleInPlaceObject() = default;
};

struct IOleInPlaceObjectWindowless : IOleInPlaceObject {
    // S_FALSE tells the container that the message was not handled and needs default processing;
    // *result counts only when the control did handle it.
    virtual HRESULT STDMETHODCALLTYPE OnWindowMessage(
        UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget** target) = 0;

protected:
    ~IOleInPlaceObjectWindowless() = default;
};

// A class deriving from this and from IOleInPlaceObject holds two IOleWindow bases. One GetWindow
// override serves both, but a cast to IOleWindow* is ambiguous, so QueryInterface must go through
// one chosen branch.
struct IOleInPlaceActiveObject : IOleWindow {
    // S_OK means the keystroke was used up; on S_FALSE the container goes on handling it.
    virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResizeBorder(
        LPCRECT border, IOleInPlaceUIWindow* window, BOOL frameWindow)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;

protected:
    ~IOleInPlaceActiveObject() = default;
};

struct IOleControl : IUnknown {
    // The caller sets info->cb first. cAccel is the number of entries in hAccel, which
    // OnMnemonic's keys are matched against.
    virtual HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* message) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID dispid) = 0;
    // Calls nest: after two with TRUE, events resume only at the second FALSE, so an
    // implementation needs a counter rather than a flag.
    virtual HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) = 0;

protected:
    ~IOleControl() = default;
};
