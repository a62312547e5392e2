// Connection points as a client reaches them: found through the container, sinks
// advised and unadvised by cookie, connections enumerated, every refusal.
#include <gtest/gtest.h>

#include <atl/ConnectionPoints.h>

namespace {

constexpr IID IID_IRing { 0xB1, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 1 } };
constexpr IID IID_IOther { 0xB2, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 2 } };
constexpr CLSID CLSID_Bell { 0xB3, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 3 } };

struct IRing : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Ring() = 0;
};

// An object raising IRing and property changes.
class CBell : public CComObjectRootEx<CComSingleThreadModel>,
              public CComCoClass<CBell, CLSID_Bell>,
              public IPersist,
              public IConnectionPointContainerImpl<CBell>,
              public IPropertyNotifySinkCP<CBell>,
              public IConnectionPointImpl<CBell, IID_IRing> {
public:
    static HRESULT WINAPI UpdateRegistry(BOOL) { return S_OK; }
    // IRing is missing from this map because the object raises it and does not implement it; it
    // appears only in the connection point map below. The order of that second map matters: the
    // enumeration test expects IPropertyNotifySink first and IRing second.
    BEGIN_COM_MAP(CBell)
    COM_INTERFACE_ENTRY(IPersist)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CBell)
    CONNECTION_POINT_ENTRY(IID_IPropertyNotifySink)
    CONNECTION_POINT_ENTRY(IID_IRing)
    END_CONNECTION_POINT_MAP()
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override
    {
        *clsid = CLSID_Bell;
        return S_OK;
    }
};

// A client's sink: answers IRing, or only IUnknown when it is deaf; counts its
// references so that a test sees what the point holds.
class Sink final : public IRing {
public:
    explicit Sink(bool deaf = false)
        : deaf_(deaf)
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        // A deaf sink still answers IUnknown, so Advise refuses it only by asking for the point's
        // own interface. One pointer serves both identifiers because IRing derives singly from
        // IUnknown.
        if (IsEqualIID(riid, IID_IUnknown) || (!deaf_ && IsEqualIID(riid, IID_IRing))) {
            *object = static_cast<IRing*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Plain counting, with no delete at zero: sinks are locals of a test, which outlive the object
    // and can be read after it has gone.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE Ring() override { return S_OK; }
    // Starts at 1 for the test itself, so 1 means that nobody else holds the sink.
    ULONG references = 1;

private:
    bool deaf_;
};

// Each test gets a fresh CBell, reached by two owned references: container_ and its IRing point,
// point_. A test may give them up early to watch the object go, but must then set them to null, or
// TearDown releases them a second time.
class ConnectionPointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK,
            CBell::_CreatorClass::CreateInstance(
                nullptr, IID_IConnectionPointContainer, reinterpret_cast<void**>(&container_)));
        ASSERT_EQ(S_OK, container_->FindConnectionPoint(IID_IRing, &point_));
    }
    void TearDown() override
    {
        // The point goes first because it counts on the object; with it still held, the
        // container's Release could not return 0.
        if (point_)
            point_->Release();
        if (container_) {
            EXPECT_EQ(0u, container_->Release());
        }
        EXPECT_EQ(0, _Module.GetLockCount()) << "an enumerator or object outlived the test";
    }

    // The cookies EnumConnections gives, after a Reset, one Next at a time.
    static std::vector<DWORD> Cookies(IEnumConnections* connections)
    {
        std::vector<DWORD> cookies;
        // Reset makes the result independent of where the enumerator stood. Afterwards it stands
        // at the end, so a caller has to Reset again before reading on.
        EXPECT_EQ(S_OK, connections->Reset());
        CONNECTDATA data {};
        // A null count is accepted because one item is asked for. Each item comes with a reference
        // on its sink for the caller, given back in the loop; otherwise the reference counts
        // checked later would be too high.
        while (connections->Next(1, &data, nullptr) == S_OK) {
            cookies.push_back(data.dwCookie);
            data.pUnk->Release();
        }
        return cookies;
    }

    IConnectionPointContainer* container_ = nullptr;
    IConnectionPoint* point_ = nullptr;
};

} // namespace

TEST_F(ConnectionPointTest, TheContainerFindsItsPointsAndRefusesOthers)
{
    // A start value other than null shows that the failed search itself clears the pointer.
    IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(0x1);
    EXPECT_EQ(CONNECT_E_NOCONNECTION, container_->FindConnectionPoint(IID_IOther, &point));
    EXPECT_EQ(nullptr, point);
    EXPECT_EQ(E_POINTER, container_->FindConnectionPoint(IID_IRing, nullptr));
    EXPECT_EQ(E_POINTER, container_->EnumConnectionPoints(nullptr));

    IID iid {};
    EXPECT_EQ(S_OK, point_->GetConnectionInterface(&iid));
    EXPECT_EQ(IID_IRing, iid);
    EXPECT_EQ(E_POINTER, point_->GetConnectionInterface(nullptr));
    IConnectionPointContainer* back = nullptr;
    ASSERT_EQ(S_OK, point_->GetConnectionPointContainer(&back));
    EXPECT_EQ(container_, back) << "the point's container is the object";
    back->Release();
    EXPECT_EQ(E_POINTER, point_->GetConnectionPointContainer(nullptr));

    // A point is an object of its own for QueryInterface.
    IUnknown* identity = nullptr;
    // The point is a base of CBell, yet it does not share the object's identity: IUnknown gives
    // the point's own address, and IPersist, which the object's map does list, is refused.
    ASSERT_EQ(S_OK, point_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    EXPECT_EQ(static_cast<IUnknown*>(point_), identity);
    identity->Release();
    IPersist* persist = nullptr;
    EXPECT_EQ(E_NOINTERFACE, point_->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)));

    // The points in map order; each counts on the object.
    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(S_OK, container_->EnumConnectionPoints(&points));
    // Room for three with two points in the map: a short read returns S_FALSE, and the count tells
    // how many entries are filled.
    IConnectionPoint* found[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(S_FALSE, points->Next(3, found, &fetched));
    ASSERT_EQ(2u, fetched);
    const IID expected[] = { IID_IPropertyNotifySink, IID_IRing };
    for (ULONG i = 0; i < fetched; ++i) {
        EXPECT_EQ(S_OK, found[i]->GetConnectionInterface(&iid));
        EXPECT_EQ(expected[i], iid);
        found[i]->Release();
    }
    points->Release();
}

TEST_F(ConnectionPointTest, AdviseTakesTheSinksInterfaceAndUnadviseGivesItBack)
{
    Sink first, second, deaf(true);
    DWORD cookie = 77;
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point_->Advise(&deaf, &cookie));
    EXPECT_EQ(0u, cookie);
    EXPECT_EQ(1u, deaf.references) << "a refused sink is not held";
    EXPECT_EQ(E_POINTER, point_->Advise(nullptr, &cookie));
    EXPECT_EQ(E_POINTER, point_->Advise(&first, nullptr));
    EXPECT_EQ(1u, first.references);

    DWORD firstCookie = 0, secondCookie = 0;
    ASSERT_EQ(S_OK, point_->Advise(&first, &firstCookie));
    ASSERT_EQ(S_OK, point_->Advise(&second, &secondCookie));
    EXPECT_NE(0u, firstCookie);
    EXPECT_NE(firstCookie, secondCookie);
    EXPECT_EQ(2u, first.references) << "the point holds the sink";

    // Zero is not a cookie, and the sum plus five matches neither live one: cookies 1 and 2, say,
    // would give 8.
    for (DWORD unknown : { DWORD { 0 }, firstCookie + secondCookie + 5 })
        EXPECT_EQ(CONNECT_E_NOCONNECTION, point_->Unadvise(unknown)) << unknown;
    EXPECT_EQ(S_OK, point_->Unadvise(firstCookie));
    EXPECT_EQ(1u, first.references);
    EXPECT_EQ(CONNECT_E_NOCONNECTION, point_->Unadvise(firstCookie)) << "a cookie unadvises once";

    // The other point of the same object keeps its own sinks.
    IConnectionPoint* changes = nullptr;
    ASSERT_EQ(S_OK, container_->FindConnectionPoint(IID_IPropertyNotifySink, &changes));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, changes->Unadvise(secondCookie));
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, changes->Advise(&first, &cookie)) << "no IPropertyNotifySink";
    changes->Release();

    // A sink still advised is released with the object.
    point_->Release();
    // Null keeps TearDown from releasing the point again. The container's reference is now the
    // last one although second is still advised: connections do not keep the object alive.
    point_ = nullptr;
    EXPECT_EQ(0u, container_->Release());
    container_ = nullptr;
    EXPECT_EQ(1u, second.references);
}

TEST_F(ConnectionPointTest, EnumConnectionsFollowsTheEnumeratorRules)
{
    Sink sinks[3];
    DWORD cookies[3] = {};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(S_OK, point_->Advise(&sinks[i], &cookies[i]));
    // Removing the middle sink leaves a gap between two live connections, which the enumerator has
    // to step over.
    ASSERT_EQ(S_OK, point_->Unadvise(cookies[1]));

    IEnumConnections* connections = nullptr;
    EXPECT_EQ(E_POINTER, point_->EnumConnections(nullptr));
    ASSERT_EQ(S_OK, point_->EnumConnections(&connections));
    EXPECT_EQ((std::vector<DWORD> { cookies[0], cookies[2] }), Cookies(connections));

    // A freed slot is taken again; the enumerator keeps what it saw.
    Sink late;
    DWORD lateCookie = 0;
    ASSERT_EQ(S_OK, point_->Advise(&late, &lateCookie));
    // A cookie is unique only among live connections: the new sink gets the freed one. The
    // enumerator made earlier still lists two cookies, because it works on a snapshot.
    EXPECT_EQ(cookies[1], lateCookie);
    EXPECT_EQ((std::vector<DWORD> { cookies[0], cookies[2] }), Cookies(connections));

    CONNECTDATA data[3] = {};
    ULONG fetched = 9;
    EXPECT_EQ(S_OK, connections->Reset());
    // Refused calls do not move the position: the first successful Next below still gives
    // sinks[0].
    EXPECT_EQ(E_POINTER, connections->Next(2, data, nullptr)) << "fetched may be null for one item only";
    EXPECT_EQ(E_POINTER, connections->Next(1, nullptr, &fetched));
    EXPECT_EQ(E_INVALIDARG, connections->Next(0, data, &fetched));
    EXPECT_EQ(0u, fetched);
    EXPECT_EQ(S_OK, connections->Next(1, data, &fetched));
    EXPECT_EQ(1u, fetched);
    EXPECT_EQ(static_cast<IUnknown*>(&sinks[0]), data[0].pUnk);
    EXPECT_EQ(4u, sinks[0].references) << "its own, the point's, the snapshot's and the caller's";
    data[0].pUnk->Release();

    // A clone starts where its original stands and moves on its own.
    IEnumConnections* clone = nullptr;
    EXPECT_EQ(E_POINTER, connections->Clone(nullptr));
    // Taken after one of two items was read, so the clone stands at the second. The original then
    // reads on to its end, and the clone's Skip(1) still succeeds.
    ASSERT_EQ(S_OK, connections->Clone(&clone));
    EXPECT_EQ(S_FALSE, connections->Next(3, data, &fetched));
    EXPECT_EQ(1u, fetched);
    EXPECT_EQ(cookies[2], data[0].dwCookie);
    data[0].pUnk->Release();
    EXPECT_EQ(S_FALSE, connections->Next(1, data, &fetched)) << "at the end";
    EXPECT_EQ(0u, fetched);
    EXPECT_EQ(S_OK, clone->Skip(1));
    EXPECT_EQ(S_FALSE, clone->Skip(1)) << "past the end";
    EXPECT_EQ(E_INVALIDARG, clone->Skip(0));
    EXPECT_EQ(S_OK, clone->Reset());
    EXPECT_EQ(S_FALSE, clone->Skip(5));
    connections->Release();

    // The clone holds the snapshot, and the module, after the point and object went.
    for (DWORD cookie : { cookies[0], cookies[2], lateCookie })
        EXPECT_EQ(S_OK, point_->Unadvise(cookie));
    point_->Release();
    point_ = nullptr;
    EXPECT_EQ(0u, container_->Release());
    container_ = nullptr;
    // The object is gone, so the one lock left is the clone's. Likewise sinks[0] counts 2: its own
    // reference and the snapshot's.
    EXPECT_EQ(1, _Module.GetLockCount()) << "the enumerator keeps the module";
    EXPECT_EQ(2u, sinks[0].references);
    EXPECT_EQ(S_OK, clone->Reset());
    EXPECT_EQ(S_OK, clone->Next(1, data, &fetched));
    EXPECT_EQ(static_cast<IUnknown*>(&sinks[0]), data[0].pUnk);
    data[0].pUnk->Release();
    // The last holder goes: the sinks fall back to 1 and the lock count to the 0 that TearDown
    // checks.
    clone->Release();
    for (const Sink& sink : sinks)
        EXPECT_EQ(1u, sink.references);
    EXPECT_EQ(1u, late.references);
}
