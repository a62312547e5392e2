// Connection points and their container's lookups.
#include <atl/ConnectionPoints.h>

#include <atl/Enumerator.h>

namespace atl {

namespace {

using ConnectionsEnumerator = Enumerator<IEnumConnections, CONNECTDATA, IID_IEnumConnections>;
using PointsEnumerator = Enumerator<IEnumConnectionPoints, IConnectionPoint*, IID_IEnumConnectionPoints>;

} // namespace

// The point keeps a way to find its owner instead of a counted reference: owner is called with
// context whenever the owner's IUnknown is needed. Context must therefore stay valid for as long
// as the point is in use.
ConnectionPoint::ConnectionPoint(const IID& iid, IUnknown* (*owner)(void*), void* context)
    : iid_(iid)
    , owner_(owner)
    , context_(context)
{
}

ConnectionPoint::~ConnectionPoint()
{
    // Unadvise leaves null slots behind, so these are skipped; a sink still connected gives back
    // the reference taken in Advise.
    for (IUnknown* sink : slots_)
        if (sink)
            sink->Release();
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ConnectionPoint::AddRef()
{
    // The point has no count of its own: a client that holds it keeps the whole owner alive, and
    // the owner's last release ends both.
    return owner_(context_)->AddRef();
}

ULONG STDMETHODCALLTYPE ConnectionPoint::Release()
{
    return owner_(context_)->Release();
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = iid_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (!container)
        return E_POINTER;
    return owner_(context_)->QueryInterface(
        IID_IConnectionPointContainer, reinterpret_cast<void**>(container));
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (cookie)
        *cookie = 0;
    if (!sink || !cookie)
        return E_POINTER;
    // The reference QueryInterface returns is the one the slot keeps, so no AddRef follows. The
    // stored pointer is the sink's iid_ interface, ready for firing events.
    IUnknown* answered = nullptr;
    if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&answered))) || !answered)
        return CONNECT_E_CANNOTCONNECT;
    // The first empty slot is reused, and the cookie is its index plus one, which leaves 0 to mean
    // no connection. If slots 0 and 1 are taken and cookie 1 is unadvised, the next sink gets
    // cookie 1 again while cookie 2 keeps its meaning; slots are for that reason emptied and not
    // erased.
    size_t slot = 0;
    while (slot < slots_.size() && slots_[slot])
        ++slot;
    if (slot == slots_.size())
        slots_.push_back(answered);
    else
        slots_[slot] = answered;
    *cookie = static_cast<DWORD>(slot + 1);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::Unadvise(DWORD cookie)
{
    if (cookie == 0 || cookie > slots_.size() || !slots_[cookie - 1])
        return CONNECT_E_NOCONNECTION;
    // The slot is emptied before the sink is released: its release may call back in.
    IUnknown* sink = slots_[cookie - 1];
    slots_[cookie - 1] = nullptr;
    sink->Release();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::EnumConnections(IEnumConnections** connections)
{
    if (!connections)
        return E_POINTER;
    std::vector<CONNECTDATA> items;
    for (size_t slot = 0; slot < slots_.size(); ++slot)
        if (IUnknown* sink = slots_[slot]) {
            // The copied item needs a reference of its own, so that the sink stays valid in the
            // list even if it is unadvised meanwhile.
            sink->AddRef();
            items.push_back({ sink, static_cast<DWORD>(slot + 1) });
        }
    return ConnectionsEnumerator::Create(std::move(items), connections);
}

HRESULT EnumConnectionPoints(const ConnectionPointEntry* map, void* object, IEnumConnectionPoints** points)
{
    if (!points)
        return E_POINTER;
    std::vector<IConnectionPoint*> items;
    // The map ends at an entry whose point function is null.
    for (const ConnectionPointEntry* entry = map; entry->point; ++entry) {
        IConnectionPoint* point = entry->point(object);
        point->AddRef();
        items.push_back(point);
    }
    return PointsEnumerator::Create(std::move(items), points);
}

HRESULT FindConnectionPoint(
    const ConnectionPointEntry* map, void* object, REFIID riid, IConnectionPoint** point)
{
    if (!point)
        return E_POINTER;
    *point = nullptr;
    for (const ConnectionPointEntry* entry = map; entry->point; ++entry)
        if (IsEqualIID(entry->iid, riid)) {
            *point = entry->point(object);
            (*point)->AddRef();
            return S_OK;
        }
    return CONNECT_E_NOCONNECTION;
}

} // namespace atl
