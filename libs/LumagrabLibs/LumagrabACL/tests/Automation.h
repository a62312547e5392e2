// A late-bound caller's tools: VARIANTs that clear themselves, calls by name through
// IDispatch, and a client site that answers the ambient user mode.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <com/Automation.h>
#include <com/ErrorInfo.h>
#include <com/Ole.h>

namespace acltest {

// Adds no data member and no virtual function, so a Var keeps VARIANT's layout: its address can go
// to Invoke as the result, and slicing one to a VARIANT gives a shallow copy. The Var owns what
// its value holds, such as a BSTR, and frees it when it is destroyed.
struct Var : VARIANT {
    Var() { VariantInit(this); }
    ~Var() { VariantClear(this); }
    Var(const Var& other)
    {
        // VariantCopy clears its target before it copies, so the fresh memory has to be a valid
        // VT_EMPTY first; otherwise a random type tag could make it free a random pointer.
        VariantInit(this);
        VariantCopy(this, &other);
    }
    Var& operator=(const Var& other)
    {
        VariantCopy(this, &other);
        return *this;
    }

    static Var Long(LONG value)
    {
        Var v;
        v.vt = VT_I4;
        v.lVal = value;
        return v;
    }
    static Var Double(double value)
    {
        Var v;
        v.vt = VT_R8;
        v.dblVal = value;
        return v;
    }
    static Var Text(const char* text)
    {
        Var v;
        v.vt = VT_BSTR;
        // A null text gives a VT_BSTR whose pointer is null, a form that a BSTR reader has to
        // accept as well.
        v.bstrVal = text ? com::AllocBstr(text) : nullptr;
        return v;
    }
    static Var Bool(bool value)
    {
        Var v;
        v.vt = VT_BOOL;
        // VARIANT_TRUE is -1, so storing the bool itself would give 1, which fails a comparison
        // with VARIANT_TRUE.
        v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return v;
    }
    std::string Shown() const
    {
        // A BSTR is read in place; other types are converted into a temporary Var that frees the
        // new string. A value with no text form shows as <?>.
        if (vt == VT_BSTR)
            return com::BstrToUtf8(bstrVal);
        Var text;
        return SUCCEEDED(VariantChangeType(&text, this, 0, VT_BSTR)) ? com::BstrToUtf8(text.bstrVal) : "<?>";
    }
};

// The caller of IDispatch::Invoke owns the three strings the callee fills in. Starting from zeros
// makes the destructor harmless after a call that raised nothing, since SysFreeString accepts
// null.
struct Exception : EXCEPINFO {
    Exception() { *static_cast<EXCEPINFO*>(this) = EXCEPINFO {}; }
    ~Exception()
    {
        SysFreeString(bstrSource);
        SysFreeString(bstrDescription);
        SysFreeString(bstrHelpFile);
    }
    std::string Source() const { return com::BstrToUtf8(bstrSource); }
    std::string Description() const { return com::BstrToUtf8(bstrDescription); }
};

// What a call answered.
struct Answer {
    // Starts as a failure, so an Answer that no call has filled does not read as success.
    HRESULT hr = E_FAIL;
    Var result;
    std::string source;
    std::string description;
    SCODE scode = 0;
    // Stays ~0u unless the callee reports a bad argument. A reported index counts in the reversed
    // array: of two arguments, 0 is the caller's last.
    UINT argErr = ~0u;
};

// Gives DISPID_UNKNOWN when the name is not found. Call, Get and Put pass that on to Invoke, so a
// misspelt member shows up in the Answer's hr.
inline DISPID IdOf(IDispatch* object, const char16_t* name)
{
    LPOLESTR names[] = { const_cast<LPOLESTR>(name) };
    DISPID id = 0;
    return object->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id) == S_OK ? id : DISPID_UNKNOWN;
}

// Invoke with the arguments in the caller's order; a put names its value.
inline Answer Invoke(IDispatch* object, DISPID id, WORD flags, const std::vector<Var>& arguments)
{
    // DISPPARAMS wants the last argument first: { "Name", 2.6 } is sent as 2.6, "Name". The copies
    // are shallow and plain VARIANTs free nothing, so the strings still belong to the caller's
    // Vars.
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    // Automation requires the new value of a property put to be a named argument with this id.
    // Named arguments come first in the array, which after the reversal is the caller's last one.
    DISPID putId = DISPID_PROPERTYPUT;
    const bool put = flags & DISPATCH_PROPERTYPUT;
    DISPPARAMS params { reversed.data(), put ? &putId : nullptr, static_cast<UINT>(reversed.size()),
        put ? 1u : 0u };
    Answer answer;
    Exception exception;
    answer.hr
        = object->Invoke(id, IID_NULL, 0x409, flags, &params, &answer.result, &exception, &answer.argErr);
    // The texts are copied out here because exception frees its BSTRs on return.
    answer.source = exception.Source();
    answer.description = exception.Description();
    answer.scode = exception.scode;
    return answer;
}

inline Answer Call(IDispatch* object, const char16_t* name, const std::vector<Var>& arguments = {})
{
    return Invoke(object, IdOf(object, name), DISPATCH_METHOD, arguments);
}
inline Answer Get(IDispatch* object, const char16_t* name)
{
    return Invoke(object, IdOf(object, name), DISPATCH_PROPERTYGET, {});
}
inline Answer Put(IDispatch* object, const char16_t* name, const Var& value)
{
    return Invoke(object, IdOf(object, name), DISPATCH_PROPERTYPUT, { value });
}

// A container's site: its IDispatch answers the ambient user mode (true: run mode).
class TestSite final : public IOleClientSite, public IDispatch {
public:
    explicit TestSite(bool userMode)
        : userMode_(userMode)
    {
    }
    IOleClientSite* Site() { return this; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        // Both bases bring an IUnknown of their own. IUnknown is answered through IOleClientSite
        // each time, so that comparing identities works.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite))
            *object = static_cast<IOleClientSite*>(this);
        else if (IsEqualIID(riid, IID_IDispatch))
            *object = static_cast<IDispatch*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // Only counts: the site lives on the test's stack, so reaching zero deletes nothing. A test
    // reads references to see whether a control still holds the site.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(
        DISPID member, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        // Only a property get of the user mode is answered, and such a caller must pass a result,
        // as it is written without a check.
        if (member != DISPID_AMBIENT_USERMODE || !(flags & DISPATCH_PROPERTYGET))
            return DISP_E_MEMBERNOTFOUND;
        result->vt = VT_BOOL;
        result->boolVal = userMode_ ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    ULONG references = 1;

private:
    bool userMode_;
};

} // namespace acltest
