// The per-thread error object.
#include <com/ErrorInfo.h>

#include <atomic>
#include <new>

namespace {

// A null text stays null and does not become an empty BSTR, so "not set" remains distinct from
// "set to nothing".
BSTR CopyText(LPOLESTR text)
{
    return text ? SysAllocString(text) : nullptr;
}

// Gives the caller a copy of its own to free with SysFreeString. Copying by stored length keeps
// any zero characters inside the text. A field that was never set comes out as null with S_OK.
HRESULT HandOut(BSTR text, BSTR* out)
{
    if (!out)
        return E_INVALIDARG;
    *out = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
    return (text && !*out) ? E_OUTOFMEMORY : S_OK;
}

// One object with two faces: a server fills it through ICreateErrorInfo, queries it for IErrorInfo
// and passes that to SetErrorInfo, and the client reads the same fields back.
class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // Both bases carry an IUnknown, so the answer must settle on one of them. COM identity
        // needs the same IUnknown pointer on each query, whichever face was asked.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IErrorInfo))
            *object = static_cast<IErrorInfo*>(this);
        else if (IsEqualIID(riid, IID_ICreateErrorInfo))
            *object = static_cast<ICreateErrorInfo*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because the members are gone after the delete.
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override
    {
        if (!guid)
            return E_INVALIDARG;
        *guid = guid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override { return HandOut(source_, source); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override
    {
        return HandOut(description_, description);
    }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) override { return HandOut(helpFile_, helpFile); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) override
    {
        if (!helpContext)
            return E_INVALIDARG;
        *helpContext = helpContext_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override
    {
        guid_ = guid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) override { return Replace(source_, source); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) override
    {
        return Replace(description_, description);
    }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR helpFile) override { return Replace(helpFile_, helpFile); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD helpContext) override
    {
        helpContext_ = helpContext;
        return S_OK;
    }

private:
    // Private, so the object can't live on the stack or be deleted from outside; Release is the
    // way it ends.
    ~ErrorObject()
    {
        SysFreeString(source_);
        SysFreeString(description_);
        SysFreeString(helpFile_);
    }
    static HRESULT Replace(BSTR& field, LPOLESTR text)
    {
        // The copy is made before the old text is freed. If memory runs out, the field keeps its
        // old value, and a text that points into the field itself is still readable while it is
        // copied.
        BSTR copy = CopyText(text);
        if (text && !copy)
            return E_OUTOFMEMORY;
        SysFreeString(field);
        field = copy;
        return S_OK;
    }

    // Starts at 1, the reference that CreateErrorInfo hands to its caller.
    std::atomic<ULONG> references_ { 1 };
    GUID guid_ {};
    BSTR source_ = nullptr;
    BSTR description_ = nullptr;
    BSTR helpFile_ = nullptr;
    DWORD helpContext_ = 0;
};

// The thread's error object, released when the thread ends.
struct ThreadError {
    // Holds one counted reference, or null when the thread has no pending error.
    IErrorInfo* info = nullptr;
    ~ThreadError()
    {
        if (info)
            info->Release();
    }
};
thread_local ThreadError t_error;

} // namespace

// The new object is not yet the thread's error; that takes a call to SetErrorInfo.
HRESULT CreateErrorInfo(ICreateErrorInfo** info)
{
    if (!info)
        return E_INVALIDARG;
    *info = new (std::nothrow) ErrorObject;
    return *info ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info)
{
    if (reserved != 0)
        return E_INVALIDARG;
    // The new reference is taken before the old one is dropped, so setting the object already in
    // place can't destroy it: a count of 1 goes to 2 and back to 1. A null info just clears the
    // slot.
    if (info)
        info->AddRef();
    IErrorInfo* previous = t_error.info;
    t_error.info = info;
    if (previous)
        previous->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info)
{
    if (reserved != 0 || !info)
        return E_INVALIDARG;
    *info = t_error.info;
    // The slot's reference moves to the caller, hence no AddRef here and a Release owed by the
    // caller. Reading empties the slot, so a second call answers S_FALSE with a null pointer.
    t_error.info = nullptr;
    return *info ? S_OK : S_FALSE;
}
