// Connection points: an object's outgoing interfaces, each a point where clients advise
// their sinks, and the container that finds them.
//
//   class CThing : ..., public IConnectionPointContainerImpl<CThing>,
//                  public IPropertyNotifySinkCP<CThing>,
//                  public IConnectionPointImpl<CThing, DIID__IThingEvents> {
//       BEGIN_CONNECTION_POINT_MAP(CThing)
//       CONNECTION_POINT_ENTRY(IID_IPropertyNotifySink)
//       CONNECTION_POINT_ENTRY(DIID__IThingEvents)
//       END_CONNECTION_POINT_MAP()
//   };
//
// A point is an object of its own for QueryInterface (it answers IUnknown and
// IConnectionPoint) but counts on the object that holds it. Used on the object's thread.
#pragma once

#include <vector>

#include <atl/AtlBase.h>
#include <com/ConnectionPoints.h>

namespace atl {

// The sinks advised on one outgoing interface, in slots: a cookie is its slot's index
// + 1, and a slot freed by Unadvise is taken again by the next Advise.
class ConnectionPoint final : public IConnectionPoint {
public:
    // owner(context) is the holding object's IUnknown, which counts for the point.
    ConnectionPoint(const IID& iid, IUnknown* (*owner)(void*), void* context);
    // Releases the sinks still advised.
    ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override;
    // The sink's interface is asked for by QueryInterface, and that is what the point
    // keeps (counted) and hands to the firing code.
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override;

    // The slots in connection order, null where a sink was unadvised.
    const std::vector<IUnknown*>& Slots() const { return slots_; }

private:
    IID iid_;
    IUnknown* (*owner_)(void*);
    void* context_;
    std::vector<IUnknown*> slots_;
};

// One row of a connection point map. The identifier is kept by value: its address
// would be that of a per-file constant (see com/Guid.h).
struct ConnectionPointEntry {
    IID iid;
    IConnectionPoint* (*point)(void* object); // null ends the map
};

} // namespace atl

// The point of outgoing interface iid in T.
template <typename T, IID iid> class IConnectionPointImpl {
public:
    IConnectionPointImpl()
        : m_point(iid, &Owner, this)
    {
    }
    IConnectionPoint* GetConnectionPoint() { return &m_point; }

protected:
    atl::ConnectionPoint m_point;

private:
    static IUnknown* Owner(void* self)
    {
        return static_cast<T*>(static_cast<IConnectionPointImpl*>(self))->GetUnknown();
    }
};

// The point where a container advises its IPropertyNotifySink.
template <typename T> using IPropertyNotifySinkCP = IConnectionPointImpl<T, IID_IPropertyNotifySink>;

#define BEGIN_CONNECTION_POINT_MAP(x)                                                                        \
    typedef x _CPMapClass;                                                                                   \
    static const ::atl::ConnectionPointEntry* _GetConnMap()                                                  \
    {                                                                                                        \
        static const ::atl::ConnectionPointEntry _cpEntries[] = {
#define CONNECTION_POINT_ENTRY(iid)                                                                          \
    { iid, [](void* p) -> IConnectionPoint* {                                                                \
         return static_cast<::IConnectionPointImpl<_CPMapClass, iid>*>(static_cast<_CPMapClass*>(p))         \
             ->GetConnectionPoint();                                                                         \
     } },
#define END_CONNECTION_POINT_MAP()                                                                           \
    {                                                                                                        \
        GUID_NULL, nullptr                                                                                   \
    }                                                                                                        \
    }                                                                                                        \
    ;                                                                                                        \
    return _cpEntries;                                                                                       \
    }

namespace atl {

HRESULT EnumConnectionPoints(const ConnectionPointEntry* map, void* object, IEnumConnectionPoints** points);
HRESULT FindConnectionPoint(
    const ConnectionPointEntry* map, void* object, REFIID riid, IConnectionPoint** point);

} // namespace atl

// The container of T's points, in the order of T's connection point map.
template <typename T> class IConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override
    {
        return atl::EnumConnectionPoints(T::_GetConnMap(), static_cast<T*>(this), points);
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override
    {
        return atl::FindConnectionPoint(T::_GetConnMap(), static_cast<T*>(this), riid, point);
    }
};
