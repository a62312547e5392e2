// Controls: the OLE interfaces a container reaches a control through, and the parts of
// them our controls use: the client site and its ambient properties, the extent in
// HIMETRIC, the registered misc status. What a control does not do answers E_NOTIMPL
// with one line naming the call.
//
// Controls here are windowless: they create no window.
#pragma once

#include <cstdio>

#include <atl/AtlBase.h>
#include <atl/AtlDispatch.h>
#include <com/Ole.h>

namespace atl {

HRESULT ReportGap(const char* function);
// HKEY_CLASSES_ROOT\CLSID\{clsid}\MiscStatus\<aspect>, else MiscStatus's default, as a
// number; REGDB_E_CLASSNOTREG for a class without a key, S_OK and 0 without MiscStatus.
HRESULT OleRegGetMiscStatus(REFCLSID clsid, DWORD aspect, DWORD* status);
// Pixels to HIMETRIC at the screen's 96 pixels an inch.
LONG PixelToHiMetric(LONG pixels);

} // namespace atl

// What a control keeps: its client site and its extent.
class CComControlBase {
public:
    CComControlBase()
    {
        m_sizeExtent.cx = m_sizeExtent.cy = atl::PixelToHiMetric(32);
        m_sizeNatural = m_sizeExtent;
    }
    ~CComControlBase()
    {
        if (m_spClientSite)
            m_spClientSite->Release();
    }

    // The container's ambient user mode, through the site's IDispatch: the call's
    // failure when there is no site or it cannot answer.
    HRESULT GetAmbientUserMode(BOOL& userMode)
    {
        if (!m_spClientSite)
            return E_FAIL;
        IDispatch* ambient = nullptr;
        HRESULT hr = m_spClientSite->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient));
        if (FAILED(hr))
            return hr;
        DISPPARAMS none { nullptr, nullptr, 0, 0 };
        VARIANT value;
        VariantInit(&value);
        hr = ambient->Invoke(
            DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
        ambient->Release();
        if (SUCCEEDED(hr)) {
            VARIANT asBool;
            VariantInit(&asBool);
            hr = VariantChangeType(&asBool, &value, 0, VT_BOOL);
            userMode = SUCCEEDED(hr) && asBool.boolVal != VARIANT_FALSE;
        }
        VariantClear(&value);
        return hr;
    }

    IOleClientSite* m_spClientSite = nullptr;
    SIZEL m_sizeExtent;
    SIZEL m_sizeNatural;
};

// The container's road into the control: site, extent, misc status; the rest are gaps.
template <typename T> class IOleObjectImpl : public IOleObject {
public:
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override
    {
        T* self = static_cast<T*>(this);
        if (site)
            site->AddRef();
        if (self->m_spClientSite)
            self->m_spClientSite->Release();
        self->m_spClientSite = site;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override
    {
        if (!site)
            return E_POINTER;
        *site = static_cast<T*>(this)->m_spClientSite;
        if (*site)
            (*site)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override
    {
        return atl::ReportGap("IOleObject::SetMoniker");
    }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override
    {
        return atl::ReportGap("IOleObject::GetMoniker");
    }
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override
    {
        return atl::ReportGap("IOleObject::InitFromData");
    }
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject**) override
    {
        return atl::ReportGap("IOleObject::GetClipboardData");
    }
    HRESULT STDMETHODCALLTYPE DoVerb(LONG, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) override
    {
        return atl::ReportGap("IOleObject::DoVerb");
    }
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB**) override
    {
        return atl::ReportGap("IOleObject::EnumVerbs");
    }
    HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = T::GetObjectCLSID();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR*) override
    {
        return atl::ReportGap("IOleObject::GetUserType");
    }
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override
    {
        if (aspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (!size)
            return E_POINTER;
        static_cast<T*>(this)->m_sizeExtent = *size;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override
    {
        if (aspect != DVASPECT_CONTENT)
            return E_FAIL;
        if (!size)
            return E_POINTER;
        *size = static_cast<T*>(this)->m_sizeExtent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD*) override
    {
        return atl::ReportGap("IOleObject::Advise");
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return atl::ReportGap("IOleObject::Unadvise"); }
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA**) override
    {
        return atl::ReportGap("IOleObject::EnumAdvise");
    }
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) override
    {
        if (!status)
            return E_POINTER;
        return atl::OleRegGetMiscStatus(T::GetObjectCLSID(), aspect, status);
    }
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override
    {
        return atl::ReportGap("IOleObject::SetColorScheme");
    }
};
