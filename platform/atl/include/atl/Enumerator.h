// The enumerators our objects hand out: over a snapshot taken when the enumerator was
// made, each item counted while the snapshot lives; clones share the snapshot and start
// where their original stands. An enumerator holds the module while a client holds it,
// since it may outlive the object that made it.
#pragma once

#include <atomic>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <atl/AtlBase.h>
#include <com/ConnectionPoints.h>

namespace atl {

// The reference an item carries.
inline IUnknown* ItemReference(const CONNECTDATA& item)
{
    return item.pUnk;
}
inline IUnknown* ItemReference(IUnknown* item)
{
    return item;
}

template <typename IEnum, typename Item, IID enumIid> class Enumerator final : public IEnum {
public:
    // An enumerator over items, each already counted; on failure they are released.
    static HRESULT Create(std::vector<Item> items, IEnum** result)
    {
        *result = nullptr;
        auto snapshot = std::make_shared<Snapshot>();
        snapshot->items = std::move(items);
        auto* enumerator = new (std::nothrow) Enumerator(std::move(snapshot), 0);
        if (!enumerator)
            return E_OUTOFMEMORY;
        *result = enumerator;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, enumIid)) {
            *object = static_cast<IEnum*>(this);
            AddRef();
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

    // fetched may be null only when one item is asked for; a count of 0 asks for nothing
    // and is refused.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* fetched) override
    {
        if (fetched)
            *fetched = 0;
        if (count == 0)
            return E_INVALIDARG;
        if (!items || (count != 1 && !fetched))
            return E_POINTER;
        const std::vector<Item>& all = snapshot_->items;
        ULONG given = 0;
        while (given < count && position_ < all.size()) {
            items[given] = all[position_++];
            ItemReference(items[given])->AddRef();
            ++given;
        }
        if (fetched)
            *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        if (count == 0)
            return E_INVALIDARG;
        const size_t left = snapshot_->items.size() - position_;
        const size_t skipped = count < left ? count : left;
        position_ += skipped;
        return skipped == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnum** clone) override
    {
        if (!clone)
            return E_POINTER;
        *clone = new (std::nothrow) Enumerator(snapshot_, position_);
        return *clone ? S_OK : E_OUTOFMEMORY;
    }

private:
    struct Snapshot {
        ~Snapshot()
        {
            for (const Item& item : items)
                ItemReference(item)->Release();
        }
        std::vector<Item> items;
    };

    Enumerator(std::shared_ptr<const Snapshot> snapshot, size_t position)
        : snapshot_(std::move(snapshot))
        , position_(position)
    {
        _Module.Lock();
    }
    ~Enumerator()
    {
        snapshot_.reset(); // the items go before the module may
        _Module.Unlock();
    }

    std::atomic<ULONG> references_ { 1 };
    std::shared_ptr<const Snapshot> snapshot_;
    size_t position_;
};

} // namespace atl
