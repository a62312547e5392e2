// The class template of the three automation objects: a control over one driver
// object, whose dual interface reads and writes driver parameters by name, switches a
// trace file on and off and hands out the driver handle.
//
// Objects are used on the thread that made them; the trace file and the per-class tick
// rate need no lock.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <Lumagrab/Lumagrab.h>
#include <LumagrabACL/LumagrabACL.h>
#include <atl/AtlCtl.h>
#include <atl/Control.h>
#include <atl/DataObject.h>
#include <atl/InPlace.h>
#include <atl/Persistence.h>
#include <atl/PropertyPages.h>
#include <atl/QuickActivate.h>
#include <atl/ViewObject.h>
#include <gdi/Gdi.h>
#include <win32/Clock.h>
#include <win32/FileSystem.h>

// The size of the driver's name and text buffers: 259 characters and the terminator.
constexpr size_t kLuTextSize = 260;

template <typename T, typename Iface, IID iid, CLSID clsid, IID sourceIid, UINT resourceId>
class CZLumagrabObjectBase : public CComObjectRootEx<CComSingleThreadModel>,
                             public IDispatchImpl<T, Iface, iid>,
                             public CComControl<T>,
                             public IPersistStreamInitImpl<T>,
                             public IOleControlImpl<T>,
                             public IOleObjectImpl<T>,
                             public IOleInPlaceActiveObjectImpl<T>,
                             public IViewObjectExImpl<T>,
                             public IOleInPlaceObjectWindowlessImpl<T>,
                             public ISupportErrorInfo,
                             public IPersistStorageImpl<T>,
                             public IPersistPropertyBagImpl<T>,
                             public ISpecifyPropertyPagesImpl<T>,
                             public IQuickActivateImpl<T>,
                             public IDataObjectImpl<T>,
                             public IProvideClassInfo2Impl<clsid, sourceIid>,
                             public ICategorizeProperties,
                             public CComCoClass<T, clsid> {
public:
    DECLARE_REGISTRY_RESOURCEID(resourceId)

    // The class icon is the module's, shared by every object of the class.
    CZLumagrabObjectBase()
        : m_hIcon(static_cast<HICON>(LoadImageA(
            _Module.GetResourceInstance(), MAKEINTRESOURCEA(resourceId), IMAGE_ICON, 32, 32, LR_SHARED)))
    {
    }

    // No property is persisted and no page named.
    BEGIN_PROP_MAP(CZLumagrabObjectBase)
    END_PROP_MAP()

    ~CZLumagrabObjectBase()
    {
        if (m_TraceFile)
            std::fclose(m_TraceFile);
    }

    HRESULT STDMETHODCALLTYPE SetParamNm(BSTR ParamName, VARIANT Value) override
    {
        if (Value.vt & VT_ARRAY)
            return E_INVALIDARG;
        const std::string name = com::BstrToUtf8(ParamName);
        LUSTATUS status = -1;
        VARIANT converted;
        VariantInit(&converted);
        // The first conversion that succeeds decides the call: so a numeric text or a
        // double that fits is written as an integer.
        if (VariantChangeType(&converted, &Value, 0, VT_I4) == S_OK) {
            status = LuSetParamNmInt(m_Handle, name.c_str(), converted.lVal);
            Trace("SetParameter Int: %s; %d; %d\n", name.c_str(), static_cast<int>(converted.lVal), status);
        } else if (VariantChangeType(&converted, &Value, 0, VT_R8) == S_OK) {
            status = LuSetParamNmFloat(m_Handle, name.c_str(), converted.dblVal);
            Trace("SetParameter Float: %s; %g; %d\n", name.c_str(), converted.dblVal, status);
        } else if (VariantChangeType(&converted, &Value, 0, VT_BSTR) == S_OK) {
            const std::string text = com::BstrToUtf8(converted.bstrVal);
            status = LuSetParamNmStr(m_Handle, name.c_str(), text.c_str());
            Trace("SetParameter Str: %s; %s; %d\n", name.c_str(), text.c_str(), status);
        }
        VariantClear(&converted);
        if (status != 0)
            return T::Error("SetParamNm: Invalid argument");
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetParamNm(BSTR ParamName, VARIANT* Value) override
    {
        const std::string name = com::BstrToUtf8(ParamName);
        if (!Value)
            return T::Error("GetParamNm: Invalid argument");
        VariantClear(Value);
        char text[kLuTextSize] = {};
        if (LuGetParamNmStr(m_Handle, name.c_str(), text, sizeof text) != 0)
            return T::Error("GetParamNm: Invalid argument");
        text[sizeof text - 1] = '\0';
        Value->vt = VT_BSTR;
        Value->bstrVal = com::AllocBstr(text);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE put_DebugMode(enumLuDebugMode newVal) override
    {
        switch (newVal) {
        case eLuDebugNone:
            if (m_TraceFile) {
                std::fclose(m_TraceFile);
                m_TraceFile = nullptr;
            }
            return S_OK;
        case eLuDebugFile: {
            if (m_TraceFile)
                return S_OK;
            char folder[kLuTextSize] = {};
            char path[kLuTextSize] = {};
            const DWORD length = GetTempPathA(sizeof folder, folder);
            if (length == 0 || length >= sizeof folder || GetTempFileNameA(folder, "ZC", 0, path) == 0)
                return T::Error("DebugMode failure");
            m_TraceFile = std::fopen(path, "w+");
            if (!m_TraceFile)
                return T::Error("DebugMode failure");
            Trace("Event logging started\n");
            return S_OK;
        }
        default:
            return T::Error("DebugMode failure");
        }
    }

    HRESULT STDMETHODCALLTYPE get_LumagrabHandle(LONG* pVal) override
    {
        if (!pVal)
            return E_POINTER;
        *pVal = static_cast<LONG>(m_Handle);
        return S_OK;
    }

    // ISupportErrorInfo: the class's dual interface reports through error information.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return IsEqualIID(riid, iid) ? S_OK : S_FALSE;
    }

    // The class icon at the bounds' top-left corner, as large as it is.
    HRESULT OnDraw(ATL_DRAWINFO& di)
    {
        DrawIcon(di.hdcDraw, di.prcBounds->left, di.prcBounds->top, m_hIcon);
        return S_OK;
    }

    // ICategorizeProperties: no categories.
    HRESULT STDMETHODCALLTYPE MapPropertyToCategory(DISPID, LONG*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetCategoryName(LONG, LCID, BSTR*) override { return E_FAIL; }

    // Writes a trace line while tracing is on: a format holding a line feed starts with
    // the milliseconds since the previous line ("           0" before the first).
    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!m_TraceFile)
            return;
        if (s_TicksPerMs == 0) {
            LARGE_INTEGER frequency {};
            QueryPerformanceFrequency(&frequency);
            s_TicksPerMs = static_cast<double>(frequency.QuadPart) / 1000.0;
        }
        LARGE_INTEGER counter {};
        QueryPerformanceCounter(&counter);
        const double now = static_cast<double>(counter.QuadPart) / s_TicksPerMs;
        if (std::strchr(format, '\n')) {
            if (m_LastTraceTime == 0)
                std::fputs("           0\t", m_TraceFile);
            else
                std::fprintf(m_TraceFile, "%12.8g\t", now - m_LastTraceTime);
        }
        m_LastTraceTime = now;
        va_list arguments;
        va_start(arguments, format);
        std::vfprintf(m_TraceFile, format, arguments);
        va_end(arguments);
        std::fflush(m_TraceFile);
    }

protected:
    LUHANDLE m_Handle = 0;
    HICON m_hIcon = nullptr;
    FILE* m_TraceFile = nullptr;
    double m_LastTraceTime = 0;
    static inline double s_TicksPerMs = 0;
};

// Every concrete class goes through this layer.
template <typename T, typename Iface, IID iid, CLSID clsid, IID sourceIid, UINT resourceId>
class CZLumagrabObject : public CZLumagrabObjectBase<T, Iface, iid, clsid, sourceIid, resourceId> {
};
