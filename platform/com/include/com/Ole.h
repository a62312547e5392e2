// The OLE interfaces through which a container reaches a control and a control its
// container, with the structures they pass.
#pragma once

#include <com/Automation.h>

// Fixes the binary contract between a container and its control: abstract interfaces without
// state, whose declaration order sets the vtable slots, so a method moved or inserted breaks
// callers built against the old layout. The container gives the control its IOleClientSite through
// SetClientSite, then drives it with DoVerb, SetExtent and Close, while the control calls back
// through that site. The protected destructors keep callers from deleting through an interface;
// lifetime ends through Release.
typedef struct tagSIZEL {
    LONG cx;
    LONG cy;
} SIZEL;
typedef struct tagRECTL {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECTL;
typedef struct tagMSG MSG;
typedef MSG* LPMSG;
typedef const struct tagRECT* LPCRECT;
typedef struct tagLOGPALETTE LOGPALETTE;
struct IMoniker;
struct IDataObject;
struct IEnumOLEVERB;
struct IAdviseSink;
struct IEnumSTATDATA;
struct IOleContainer;

// Each aspect is a separate bit, so a mask can name several: content and icon together are 5.
#define DVASPECT_CONTENT 1
#define DVASPECT_THUMBNAIL 2
#define DVASPECT_ICON 4
#define DVASPECT_DOCPRINT 8
#define DV_E_DVASPECT ((HRESULT)0x8004006BL)

#define DISPID_AMBIENT_USERMODE (-709)

// Extents are in units of 0.01 mm. At 96 pixels per inch, 48 pixels give 48 * 2540 / 96 = 1270;
// dividing first in integers gives 26 * 48 = 1248, so multiply first.
#define HIMETRIC_PER_INCH 2540

constexpr IID IID_IOleObject { 0x00000112, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
constexpr IID IID_IOleClientSite { 0x00000118, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
constexpr IID IID_ICategorizeProperties { 0x4D07FC10, 0xF931, 0x11CE,
    { 0xB0, 0x01, 0x00, 0xAA, 0x00, 0x68, 0x84, 0xE5 } };

struct IOleClientSite : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SaveObject() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowObject() = 0;
    virtual HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL show) = 0;
    virtual HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() = 0;

protected:
    ~IOleClientSite() = default;
};

struct IOleObject : IUnknown {
    // An implementation that keeps site must AddRef it and release the one it replaces; null
    // detaches the control.
    virtual HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR app, LPCOLESTR object) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMoniker(DWORD which, IMoniker* moniker) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
    virtual HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* data, BOOL creation, DWORD reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD reserved, IDataObject** data) = 0;
    // position is in pixels relative to parent, unlike the HIMETRIC sizes of SetExtent and
    // GetExtent.
    virtual HRESULT STDMETHODCALLTYPE DoVerb(
        LONG verb, LPMSG msg, IOleClientSite* site, LONG index, HWND parent, LPCRECT position)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) = 0;
    virtual HRESULT STDMETHODCALLTYPE Update() = 0;
    virtual HRESULT STDMETHODCALLTYPE IsUpToDate() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) = 0;
    // The text is task memory, which the caller frees with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advise) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* palette) = 0;

protected:
    ~IOleObject() = default;
};

struct ICategorizeProperties : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE MapPropertyToCategory(DISPID dispid, LONG* category) = 0;
    // The caller owns the returned name and frees it with SysFreeString.
    virtual HRESULT STDMETHODCALLTYPE GetCategoryName(LONG category, LCID lcid, BSTR* name) = 0;

protected:
    ~ICategorizeProperties() = default;
};
