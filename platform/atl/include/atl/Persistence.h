// A control's persistence as a container reaches it: through a stream
// (IPersistStreamInit), a storage (IPersistStorage, whose "Contents" stream holds what
// the stream would) or a property bag (IPersistPropertyBag). Our controls persist no
// property: a stream holds the version word alone, a bag nothing.
//
// The state is the object's, kept by IPersistStreamInitImpl, which every class with the
// storage or the bag also derives:
//
//   call                      fresh / after InitNew          after Load
//   InitNew (stream, bag)     S_OK: new and dirty            E_UNEXPECTED
//   InitNew, Load (storage)   S_OK when fresh, else CO_E_ALREADYINITIALIZED
//   Load (stream, bag)        S_OK: loaded and clean         S_OK
//   Save                      S_OK; clean when asked to clear the dirty flag
//
// Null pointers are E_POINTER. Used on the object's thread.
#pragma once

#include <atl/AtlBase.h>
#include <com/Persistence.h>

namespace atl {

enum class PersistInit { None, New, Loaded };

// The version word that starts every stream a control saves; Load refuses a later one
// and a stream too short to hold it (E_FAIL).
constexpr DWORD kPersistStreamVersion = 0x0300;
HRESULT SaveStreamVersion(IStream* stream);
HRESULT LoadStreamVersion(IStream* stream);

} // namespace atl

template <typename T> class IPersistStreamInitImpl : public IPersistStreamInit {
public:
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = T::GetObjectCLSID();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return m_persistDirty ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream* stream) override
    {
        if (!stream)
            return E_POINTER;
        const HRESULT hr = atl::LoadStreamVersion(stream);
        if (SUCCEEDED(hr)) {
            m_persistInit = atl::PersistInit::Loaded;
            m_persistDirty = false;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override
    {
        if (!stream)
            return E_POINTER;
        const HRESULT hr = atl::SaveStreamVersion(stream);
        if (SUCCEEDED(hr) && clearDirty)
            m_persistDirty = false;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override
    {
        if (!size)
            return E_POINTER;
        size->QuadPart = sizeof atl::kPersistStreamVersion;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InitNew() override
    {
        if (m_persistInit == atl::PersistInit::Loaded)
            return E_UNEXPECTED;
        m_persistInit = atl::PersistInit::New;
        m_persistDirty = true; // never saved yet
        return S_OK;
    }

    atl::PersistInit m_persistInit = atl::PersistInit::None;
    bool m_persistDirty = false;
};

// What a storage holds is the stream's save, in its "Contents" stream.
template <typename T> class IPersistStorageImpl : public IPersistStorage {
public:
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override
    {
        return static_cast<IPersistStreamInit*>(Self())->GetClassID(clsid);
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override
    {
        return static_cast<IPersistStreamInit*>(Self())->IsDirty();
    }
    HRESULT STDMETHODCALLTYPE InitNew(IStorage* storage) override
    {
        if (!storage)
            return E_POINTER;
        if (Self()->m_persistInit != atl::PersistInit::None)
            return CO_E_ALREADYINITIALIZED;
        return static_cast<IPersistStreamInit*>(Self())->InitNew();
    }
    HRESULT STDMETHODCALLTYPE Load(IStorage* storage) override
    {
        if (!storage)
            return E_POINTER;
        if (Self()->m_persistInit != atl::PersistInit::None)
            return CO_E_ALREADYINITIALIZED;
        IStream* contents = nullptr;
        HRESULT hr
            = storage->OpenStream(kContents, nullptr, STGM_DIRECT | STGM_SHARE_EXCLUSIVE, 0, &contents);
        if (FAILED(hr))
            return hr;
        hr = static_cast<IPersistStreamInit*>(Self())->Load(contents);
        contents->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Save(IStorage* storage, BOOL sameAsLoad) override
    {
        if (!storage)
            return E_POINTER;
        IStream* contents = nullptr;
        HRESULT hr = storage->CreateStream(
            kContents, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &contents);
        if (FAILED(hr))
            return hr;
        hr = static_cast<IPersistStreamInit*>(Self())->Save(contents, sameAsLoad);
        contents->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE HandsOffStorage() override { return S_OK; }

private:
    static constexpr const OLECHAR* kContents = u"Contents";
    T* Self() { return static_cast<T*>(this); }
};

// A bag gets nothing and gives nothing: the control has no property to keep in one.
template <typename T> class IPersistPropertyBagImpl : public IPersistPropertyBag {
public:
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override
    {
        return static_cast<IPersistStreamInit*>(Self())->GetClassID(clsid);
    }
    HRESULT STDMETHODCALLTYPE InitNew() override
    {
        return static_cast<IPersistStreamInit*>(Self())->InitNew();
    }
    HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog*) override
    {
        if (!bag)
            return E_POINTER;
        Self()->m_persistInit = atl::PersistInit::Loaded;
        Self()->m_persistDirty = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clearDirty, BOOL) override
    {
        if (!bag)
            return E_POINTER;
        if (clearDirty)
            Self()->m_persistDirty = false;
        return S_OK;
    }

private:
    T* Self() { return static_cast<T*>(this); }
};
