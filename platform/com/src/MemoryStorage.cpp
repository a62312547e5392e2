// A container's storage and property bag held in memory.
#include <com/Persistence.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <new>
#include <string>

#include <com/Com.h>

namespace {

// Reports the call on stderr and fails it. The callers pass only the function's name, so their
// output parameters stay as they were.
HRESULT Gap(const char* function)
{
    std::fprintf(stderr, "com: %s is not offered\n", function);
    return E_NOTIMPL;
}

// Names as keys, without ASCII case.
std::u16string Key(const OLECHAR* name)
{
    // Only a to z are folded: "Contents" and "CONTENTS" share one key, while accented letters
    // still differ by case. The original spelling is not kept.
    std::u16string key;
    for (; *name; ++name)
        key.push_back(*name >= u'a' && *name <= u'z' ? static_cast<char16_t>(*name - u'a' + u'A') : *name);
    return key;
}

// Reference counting and QueryInterface for an object with a single interface. It answers IUnknown
// and the one IID given to the constructor; a base interface in between would not be answered.
template <typename I> class Counted : public I {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *object = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    explicit Counted(const IID& iid)
        : iid_(iid)
    {
    }
    // Virtual so that the delete in Release runs the derived destructor. It is declared after the
    // interface's own functions, which therefore keep their slots.
    virtual ~Counted() = default;

private:
    IID iid_;
    std::atomic<ULONG> references_ { 1 };
};

class MemoryStorage final : public Counted<IStorage> {
public:
    MemoryStorage()
        : Counted(IID_IStorage)
    {
    }

    HRESULT STDMETHODCALLTYPE CreateStream(
        const OLECHAR* name, DWORD mode, DWORD, DWORD, IStream** stream) override
    {
        if (!stream)
            return STG_E_INVALIDPOINTER;
        *stream = nullptr;
        if (!name)
            return STG_E_INVALIDPOINTER;
        // Both CreateStream and OpenStream insist on the exclusive sharing flag in the mode, and
        // check it before they look the name up.
        if (!(mode & STGM_SHARE_EXCLUSIVE))
            return STG_E_INVALIDFLAG;
        const std::u16string key = Key(name);
        auto found = streams_.find(key);
        // An existing name is refused unless STGM_CREATE asks for it to be replaced.
        if (found != streams_.end() && !(mode & STGM_CREATE))
            return STG_E_FILEALREADYEXISTS;
        IStream* created = nullptr;
        // The stream allocates its own memory and, because of TRUE, frees it with its last
        // reference. It is created before the map is touched, so a failure leaves an existing
        // element in place.
        const HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &created);
        if (FAILED(hr))
            return hr;
        if (found != streams_.end()) {
            // Drops only the storage's reference. A caller still holding the replaced stream can
            // go on using it, but its bytes are no longer reachable by name.
            found->second->Release();
            found->second = created;
        } else
            streams_.emplace(key, created);
        // The first reference belongs to the map and this one to the caller. Both are the same
        // object, so whatever the caller writes also moves the seek position of the stored stream.
        created->AddRef();
        *stream = created;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenStream(
        const OLECHAR* name, void*, DWORD mode, DWORD, IStream** stream) override
    {
        if (!stream)
            return STG_E_INVALIDPOINTER;
        *stream = nullptr;
        if (!name)
            return STG_E_INVALIDPOINTER;
        if (!(mode & STGM_SHARE_EXCLUSIVE))
            return STG_E_INVALIDFLAG;
        auto found = streams_.find(Key(name));
        if (found == streams_.end())
            return STG_E_FILENOTFOUND;
        // The element's bytes, with a position of the opener's own at the start.
        IStream* opened = nullptr;
        // A clone starts at the stored stream's position. If the creator wrote 10 bytes, that is
        // 10, and a read would find nothing; hence the seek to the start below. Bytes are shared,
        // so writes through one stream are seen through the others.
        HRESULT hr = found->second->Clone(&opened);
        if (FAILED(hr))
            return hr;
        LARGE_INTEGER start {};
        hr = opened->Seek(start, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr)) {
            // The clone has not been handed out yet, so it must be released here.
            opened->Release();
            return hr;
        }
        *stream = opened;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD, IStorage**) override
    {
        return Gap("IStorage::CreateStorage");
    }
    HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage**) override
    {
        return Gap("IStorage::OpenStorage");
    }
    HRESULT STDMETHODCALLTYPE CopyTo(DWORD, const IID*, SNB, IStorage*) override
    {
        return Gap("IStorage::CopyTo");
    }
    HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override
    {
        return Gap("IStorage::MoveElementTo");
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; } // direct: nothing pending
    // Succeeds without undoing anything, since writes reach the streams directly.
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnumElements(DWORD, void*, DWORD, IEnumSTATSTG**) override
    {
        return Gap("IStorage::EnumElements");
    }
    HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR*) override
    {
        return Gap("IStorage::DestroyElement");
    }
    HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR*, const OLECHAR*) override
    {
        return Gap("IStorage::RenameElement");
    }
    HRESULT STDMETHODCALLTYPE SetElementTimes(
        const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) override
    {
        return Gap("IStorage::SetElementTimes");
    }
    HRESULT STDMETHODCALLTYPE SetClass(REFCLSID) override { return Gap("IStorage::SetClass"); }
    HRESULT STDMETHODCALLTYPE SetStateBits(DWORD, DWORD) override { return Gap("IStorage::SetStateBits"); }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return Gap("IStorage::Stat"); }

private:
    // Gives up the map's references; streams that callers still hold outlive the storage.
    ~MemoryStorage() override
    {
        for (auto& [name, stream] : streams_)
            stream->Release();
    }
    // Keyed by the folded name. Each entry is non-null and owns one reference.
    std::map<std::u16string, IStream*> streams_;
};

class MemoryPropertyBag final : public Counted<IPropertyBag> {
public:
    MemoryPropertyBag()
        : Counted(IID_IPropertyBag)
    {
    }

    // The type in value on entry is a request: VT_EMPTY takes the stored type, anything else asks
    // for a conversion. An unknown name gives E_INVALIDARG. The value must be initialised, because
    // its old content is cleared.
    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override
    {
        if (!name || !value)
            return E_POINTER;
        auto found = values_.find(Key(name));
        if (found == values_.end())
            return E_INVALIDARG;
        if (value->vt == VT_EMPTY)
            return VariantCopy(value, &found->second);
        // Converted into a local first, so a failed conversion leaves the caller's value as it
        // was.
        VARIANT converted;
        VariantInit(&converted);
        const HRESULT hr = VariantChangeType(&converted, &found->second, 0, value->vt);
        if (FAILED(hr))
            return hr;
        // The old content is freed, then the converted one is moved in by plain assignment. The
        // local must not be cleared afterwards, since the caller now owns any string or interface
        // in it.
        VariantClear(value);
        *value = converted;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override
    {
        if (!name || !value)
            return E_POINTER;
        // A full copy is made before the map is touched, so a failure neither adds an entry nor
        // disturbs the stored value, and the caller keeps ownership of its own.
        VARIANT copy;
        VariantInit(&copy);
        const HRESULT hr = VariantCopy(&copy, value);
        if (FAILED(hr))
            return hr;
        // For a new name the map inserts a zeroed VARIANT, which is VT_EMPTY, so clearing it does
        // nothing. For a known name the clear frees the previous value before it is overwritten.
        VARIANT& slot = values_[Key(name)];
        VariantClear(&slot);
        slot = copy;
        return S_OK;
    }

private:
    ~MemoryPropertyBag() override
    {
        for (auto& [name, value] : values_)
            VariantClear(&value);
    }
    // The map owns the content of each VARIANT, but erasing an entry would not free it:
    // VariantClear has to be called first, as the destructor does.
    std::map<std::u16string, VARIANT> values_;
};

} // namespace

namespace com {

// The object starts with one reference, which is the caller's to release. When memory runs out,
// the output is null.
HRESULT CreateMemoryStorage(IStorage** storage)
{
    if (!storage)
        return E_POINTER;
    *storage = new (std::nothrow) MemoryStorage;
    return *storage ? S_OK : E_OUTOFMEMORY;
}

// The bag starts empty and, like the storage, comes with one reference owned by the caller.
HRESULT CreateMemoryPropertyBag(IPropertyBag** bag)
{
    if (!bag)
        return E_POINTER;
    *bag = new (std::nothrow) MemoryPropertyBag;
    return *bag ? S_OK : E_OUTOFMEMORY;
}

} // namespace com
