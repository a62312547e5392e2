// Dispatch over the module's type library tables: IDispatchImpl, the member calls the
// tables hold, and IProvideClassInfo2Impl.
#pragma once

#include <type_traits>
#include <utility>

#include <atl/AtlBase.h>
#include <com/TypeLib.h>

// Lets clients call a dual interface by name or DISPID, and tells them which class and event
// interface an object has. IDispatchImpl looks up the type information of its iid for each call,
// hands the request to it and releases it afterwards, so no reference is kept between calls. For a
// member call the table entry made by DispCall casts the object back to its interface, and DispArg
// picks one C++ parameter at a time out of the VARIANTs. Conversion and ordering of the arguments
// must be done before DispCall runs, as nothing here checks a VARIANT's type.
constexpr IID IID_IProvideClassInfo { 0xB196B283, 0xBAB4, 0x101A,
    { 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07 } };
constexpr IID IID_IProvideClassInfo2 { 0xA6BC3AC0, 0xDBAA, 0x11CE,
    { 0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51 } };

#define GUIDKIND_DEFAULT_SOURCE_DISP_IID 1

struct IProvideClassInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) = 0;

protected:
    // Protected and not virtual, so an object cannot be deleted through this interface; its
    // lifetime ends through Release.
    ~IProvideClassInfo() = default;
};

struct IProvideClassInfo2 : IProvideClassInfo {
    virtual HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) = 0;

protected:
    ~IProvideClassInfo2() = default;
};

namespace atl {

// One argument of a table call, already converted to the declared type: in parameters
// read the argument, out parameters point into the result.
template <typename A> struct DispArg {
    // A parameter type with neither a specialization below nor an enum type stops the build here,
    // instead of reading the wrong VARIANT field at run time.
    static_assert(std::is_enum_v<A>, "a parameter type dispatch does not carry");
    static A Get(VARIANT& v, VARIANT*) { return static_cast<A>(v.lVal); }
};
template <> struct DispArg<BSTR> {
    static BSTR Get(VARIANT& v, VARIANT*) { return v.bstrVal; }
};
template <> struct DispArg<VARIANT> {
    // A plain copy of the structure: a string or object inside is still the caller's, so the
    // method borrows it.
    static VARIANT Get(VARIANT& v, VARIANT*) { return v; }
};
template <> struct DispArg<LONG> {
    static LONG Get(VARIANT& v, VARIANT*) { return v.lVal; }
};
template <> struct DispArg<VARIANT_BOOL> {
    static VARIANT_BOOL Get(VARIANT& v, VARIANT*) { return v.boolVal; }
};
template <> struct DispArg<IDispatch*> {
    static IDispatch* Get(VARIANT& v, VARIANT*) { return v.pdispVal; }
};
template <> struct DispArg<VARIANT*> {
    // Unlike the typed out parameters below, the method gets the whole result and must set vt
    // itself.
    static VARIANT* Get(VARIANT&, VARIANT* result) { return result; }
};
template <> struct DispArg<BSTR*> {
    static BSTR* Get(VARIANT&, VARIANT* result)
    {
        // Type and value are set before the method runs, so a method that fails without writing
        // leaves a valid null string. The result must not be null.
        result->vt = VT_BSTR;
        result->bstrVal = nullptr;
        return &result->bstrVal;
    }
};
template <> struct DispArg<LONG*> {
    static LONG* Get(VARIANT&, VARIANT* result)
    {
        result->vt = VT_I4;
        result->lVal = 0;
        return &result->lVal;
    }
};

// The com::MemberCall of an interface method: DispCall<&IFace::Method>::Call.
template <auto Method> struct DispCall;
template <typename I, typename... A, HRESULT (STDMETHODCALLTYPE I::*Method)(A...)> struct DispCall<Method> {
    static HRESULT Call(void* object, VARIANT* args, VARIANT* result)
    {
        return Apply(static_cast<I*>(object), args, result, std::index_sequence_for<A...> {});
    }

private:
    template <size_t... N>
    static HRESULT Apply(I* object, VARIANT* args, VARIANT* result, std::index_sequence<N...>)
    {
        // args is indexed in declaration order, the reverse of DISPPARAMS. An out parameter takes
        // up an index too, though its VARIANT is ignored.
        return (object->*Method)(DispArg<A>::Get(args[N], result)...);
    }
};

// The type information of guid in the module's type library.
HRESULT ModuleTypeInfo(REFGUID guid, ITypeInfo** info);

} // namespace atl

// IDispatch of a dual interface, answered from the type library's table of iid.
template <typename T, typename Iface, IID iid> class IDispatchImpl : public Iface {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override
    {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        // Only index 0 exists, matching the count of 1 above.
        if (index != 0)
            return DISP_E_BADINDEX;
        return atl::ModuleTypeInfo(iid, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(
        REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* dispids) override
    {
        if (!IsEqualIID(riid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* info = nullptr;
        HRESULT hr = atl::ModuleTypeInfo(iid, &info);
        if (SUCCEEDED(hr)) {
            hr = info->GetIDsOfNames(names, count, dispids);
            info->Release();
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override
    {
        if (!IsEqualIID(riid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* info = nullptr;
        HRESULT hr = atl::ModuleTypeInfo(iid, &info);
        if (SUCCEEDED(hr)) {
            // The cast comes before the pointer turns into void*: with several bases the Iface
            // part may lie at another address than this, and DispCall casts back without
            // adjusting.
            hr = info->Invoke(static_cast<Iface*>(this), member, flags, params, result, excepInfo, argErr);
            info->Release();
        }
        return hr;
    }
};

// The class's type information and its default source interface (GUID_NULL for none).
template <CLSID classId, IID sourceIid> class IProvideClassInfo2Impl : public IProvideClassInfo2 {
public:
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override
    {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        return atl::ModuleTypeInfo(classId, info);
    }
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override
    {
        if (!guid)
            return E_POINTER;
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
            *guid = GUID_NULL;
            return E_INVALIDARG;
        }
        *guid = sourceIid;
        // A class without a source interface also gets S_OK, so callers must test the identifier
        // for GUID_NULL.
        return S_OK;
    }
};
