// Objects, interface maps, class factories and aggregation, within this program.
#include <gtest/gtest.h>

#include <atl/AtlBase.h>

// These tests drive two small COM classes through the module's object map, the way a client would:
// class object first, then CreateInstance, then QueryInterface on what came back. CThing is the
// class that works and CRefuser the one whose construction fails, while Outer plays the
// aggregating owner. The fixture hands the map to _Module before a test and takes it down
// afterwards. Two counters carry the evidence: the module's lock count, which follows live
// factories and objects, and g_finalReleases, which a test sets to zero just before the release it
// watches.
CComModule _Module;

namespace {

constexpr IID IID_IFirst { 0xA1, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 1 } };
constexpr IID IID_ISecond { 0xA2, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 2 } };
constexpr CLSID CLSID_Thing { 0xA3, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 3 } };
constexpr CLSID CLSID_Refuser { 0xA4, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 4 } };

struct IFirst : IUnknown {
    virtual int STDMETHODCALLTYPE First() = 0;
};
struct ISecond : IUnknown {
    virtual int STDMETHODCALLTYPE Second() = 0;
};

int g_finalReleases = 0;

// IFirst comes first among the interface bases but ISecond comes first in the COM map. The two
// orders differ on purpose for the tests: a wrong choice of IUnknown pointer then shows as a
// different address.
class CThing : public CComObjectRootEx<CComSingleThreadModel>,
               public CComCoClass<CThing, CLSID_Thing>,
               public IFirst,
               public ISecond {
public:
    static HRESULT WINAPI UpdateRegistry(BOOL) { return S_OK; }
    BEGIN_COM_MAP(CThing)
    COM_INTERFACE_ENTRY(ISecond)
    COM_INTERFACE_ENTRY(IFirst)
    END_COM_MAP()
    int STDMETHODCALLTYPE First() override { return 1; }
    int STDMETHODCALLTYPE Second() override { return 2; }
    // Runs once as the object goes, after the last reference is released, so the counter tells a
    // real destruction from a mere drop in the count.
    void FinalRelease() { ++g_finalReleases; }
};

// The object is built and then refused by its own FinalConstruct, so CreateInstance has to pass on
// that error and dispose of the half-made object.
class CRefuser : public CComObjectRootEx<CComSingleThreadModel>,
                 public CComCoClass<CRefuser, CLSID_Refuser>,
                 public IFirst {
public:
    static HRESULT WINAPI UpdateRegistry(BOOL) { return S_OK; }
    BEGIN_COM_MAP(CRefuser)
    COM_INTERFACE_ENTRY(IFirst)
    END_COM_MAP()
    HRESULT FinalConstruct() { return E_ACCESSDENIED; }
    int STDMETHODCALLTYPE First() override { return 0; }
};

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Thing, CThing)
OBJECT_ENTRY(CLSID_Refuser, CRefuser)
END_OBJECT_MAP()

// An outer object that aggregates a thing and hands out its interfaces.
class Outer final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        // Identity has to stay with the outer object, so IUnknown is answered here and not passed
        // on. Other interfaces go to inner, which must be set before they are asked for.
        if (IsEqualIID(riid, IID_IUnknown)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Counts without deleting, because the tests keep Outer on the stack. The inner object
    // therefore needs its own Release from the test.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    IUnknown* inner = nullptr;
    ULONG references = 1;
};

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { _Module.Init(ObjectMap, nullptr); }
    void TearDown() override
    {
        _Module.Term();
        EXPECT_EQ(0, _Module.GetLockCount());
    }
};

} // namespace

TEST_F(ModuleTest, AnswersInterfacesInMapOrderAndLocksTheModule)
{
    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        S_OK, _Module.GetClassObject(CLSID_Thing, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    EXPECT_EQ(1, _Module.GetLockCount()) << "a client's factory holds the module";
    IFirst* first = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IFirst, reinterpret_cast<void**>(&first)));
    EXPECT_EQ(1, first->First());
    // One lock for the factory and one for the object it made.
    EXPECT_EQ(2, _Module.GetLockCount());

    IUnknown* unknown = nullptr;
    ASSERT_EQ(S_OK, first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    ISecond* second = nullptr;
    ASSERT_EQ(S_OK, first->QueryInterface(IID_ISecond, reinterpret_cast<void**>(&second)));
    EXPECT_EQ(static_cast<void*>(second), static_cast<void*>(unknown)) << "IUnknown is the map's first row";
    // A non-null start value shows that a failed QueryInterface really writes null.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, first->QueryInterface(IID_IClassFactory, &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(E_POINTER, first->QueryInterface(IID_IFirst, nullptr));
    unknown->Release();
    second->Release();
    // With unknown and second given back, first holds the last reference, so the next Release must
    // destroy the object.
    g_finalReleases = 0;
    first->Release();
    EXPECT_EQ(1, g_finalReleases);
    EXPECT_EQ(1, _Module.GetLockCount());

    // LockServer counts in the same lock count as the factory itself: 1 to 2, back to 1, and 0
    // once the factory is released.
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(2, _Module.GetLockCount());
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    factory->Release();
    EXPECT_EQ(0, _Module.GetLockCount());
}

TEST_F(ModuleTest, RefusesUnknownClassesFailedConstructionAndBadAggregation)
{
    void* object = reinterpret_cast<void*>(1);
    // An interface identifier serves as a class identifier that has no row in ObjectMap.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, _Module.GetClassObject(IID_IFirst, IID_IClassFactory, &object));
    EXPECT_EQ(nullptr, object);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        S_OK, _Module.GetClassObject(CLSID_Refuser, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    EXPECT_EQ(E_ACCESSDENIED, factory->CreateInstance(nullptr, IID_IFirst, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(1, _Module.GetLockCount()) << "the refused object is gone";
    Outer outer;
    // An aggregated object may be asked for nothing but IUnknown at creation. Asking for IFirst is
    // refused for that reason, not with the E_ACCESSDENIED of FinalConstruct.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, IID_IFirst, &object));
    factory->Release();
}

TEST_F(ModuleTest, AggregatedObjectsDelegateToTheOuterObject)
{
    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        S_OK, _Module.GetClassObject(CLSID_Thing, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    Outer outer;
    // The pointer received is the inner object's own IUnknown, which does not delegate; it is the
    // one handle that controls the inner lifetime.
    ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)));
    factory->Release();
    IFirst* first = nullptr;
    ASSERT_EQ(S_OK, outer.QueryInterface(IID_IFirst, reinterpret_cast<void**>(&first)));
    EXPECT_EQ(2u, outer.references) << "the inner interface counts on the outer object";
    IUnknown* unknown = nullptr;
    // This call goes through the inner interface to Outer::QueryInterface and raises references
    // from 2 to 3. The two releases below bring it back to 1.
    ASSERT_EQ(S_OK, first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), unknown) << "identity is the outer object's";
    unknown->Release();
    first->Release();
    EXPECT_EQ(1u, outer.references);
    g_finalReleases = 0;
    outer.inner->Release();
    EXPECT_EQ(1, g_finalReleases);
}
