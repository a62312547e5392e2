// What a container does with the controls besides calling their members: it advises
// its sinks on their connection points, saves and loads them, activates them quickly
// and asks for their property pages.
#include <atl/AtlDispatch.h>
#include <com/ConnectionPoints.h>
#include <com/ControlSupport.h>
#include <com/OleView.h>

#include "AclHost.h"
#include "Automation.h"

using acltest::AclHost;
using acltest::Get;
using acltest::Put;
using acltest::Var;

namespace {

// Gives null when the interface is refused, else a reference that the caller must release. T has
// to be the interface that riid names, because the pointer passes through void* and no cast
// adjusts it.
template <typename T> T* Query(IUnknown* object, REFIID riid)
{
    void* result = nullptr;
    return object->QueryInterface(riid, &result) == S_OK ? static_cast<T*>(result) : nullptr;
}

// A client's event sink for a dispinterface: it answers that interface's IID (a sink
// answering IDispatch alone is what a careless client offers).
class EventSink final : public IDispatch {
public:
    explicit EventSink(REFIID events)
        : events_(events)
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        // A dispinterface has the vtable of IDispatch, so the same pointer serves for events_ too.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, events_)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count deletes nothing, as the sinks are locals of the tests. It starts at 1 for the test
    // itself, so 2 means one outside holder and 1 means that everyone has let go.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(
        DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Takes whatever event arrives; the tests look at the connections and not at what is
        // raised.
        return S_OK;
    }
    ULONG references = 1;

private:
    IID events_;
};

// A container's property-change sink.
class ChangeSink final : public IPropertyNotifySink {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        // Refuses IDispatch and the event interfaces, so a connection point for events cannot take
        // this sink by mistake.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyNotifySink)) {
            *object = static_cast<IPropertyNotifySink*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE OnChanged(DISPID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID) override { return S_OK; }
    ULONG references = 1;
};

// The cookies in the order the point lists them, four at most. When the enumeration fails the list
// is empty and the test has a failure recorded.
std::vector<DWORD> Cookies(IConnectionPoint* point)
{
    std::vector<DWORD> cookies;
    IEnumConnections* connections = nullptr;
    EXPECT_EQ(S_OK, point->EnumConnections(&connections));
    if (!connections)
        return cookies;
    CONNECTDATA data[4] = {};
    ULONG fetched = 0;
    connections->Next(4, data, &fetched);
    for (ULONG i = 0; i < fetched; ++i) {
        cookies.push_back(data[i].dwCookie);
        // Each CONNECTDATA comes with a reference to its sink; keeping it would spoil the
        // reference counts that the tests check later.
        data[i].pUnk->Release();
    }
    connections->Release();
    return cookies;
}

} // namespace

// Takes the route of a client that knows nothing of the events beforehand: class information gives
// the IID of the default source, and the connection point container gives the point for that IID.
TEST_F(AclHost, AClientAdvisesOnTheCamerasDefaultSourceFoundThroughClassInformation)
{
    IUnknown* camera = nullptr;
    ASSERT_EQ(S_OK, acltest::Create(u"Lumagrab.ZCamera", &camera));
    IProvideClassInfo2* info = Query<IProvideClassInfo2>(camera, IID_IProvideClassInfo2);
    ASSERT_NE(nullptr, info);
    GUID source {};
    ASSERT_EQ(S_OK, info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source));
    info->Release();

    IConnectionPointContainer* container
        = Query<IConnectionPointContainer>(camera, IID_IConnectionPointContainer);
    ASSERT_NE(nullptr, container);
    IConnectionPoint* events = nullptr;
    ASSERT_EQ(S_OK, container->FindConnectionPoint(source, &events));
    IID iid {};
    EXPECT_EQ(S_OK, events->GetConnectionInterface(&iid));
    EXPECT_EQ(DIID__IZCameraEvents, iid);
    IConnectionPointContainer* back = nullptr;
    ASSERT_EQ(S_OK, events->GetConnectionPointContainer(&back));
    // The point must lead back to the very container it came from, so the pointers are compared.
    // The call added a reference, which is released next.
    EXPECT_EQ(container, back);
    back->Release();

    EventSink careless(IID_IDispatch), first(DIID__IZCameraEvents), second(DIID__IZCameraEvents);
    // Starts at a value other than 0, so that the check after the refused Advise shows the point
    // has written 0 to it.
    DWORD cookie = 5;
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, events->Advise(&careless, &cookie)) << "answers IDispatch only";
    EXPECT_EQ(0u, cookie);
    EXPECT_EQ(E_POINTER, events->Advise(nullptr, &cookie));
    DWORD firstCookie = 0, secondCookie = 0;
    ASSERT_EQ(S_OK, events->Advise(&first, &firstCookie));
    ASSERT_EQ(S_OK, events->Advise(&second, &secondCookie));
    // Compares the whole list, which fixes the order as well: sinks are listed as they were
    // advised.
    EXPECT_EQ((std::vector<DWORD> { firstCookie, secondCookie }), Cookies(events));
    EXPECT_EQ(S_OK, events->Unadvise(firstCookie));
    // A cookie is good for one Unadvise. The second try and the cookie 0 must both fail without
    // disturbing the other sink, which the next list confirms.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, events->Unadvise(firstCookie));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, events->Unadvise(0));
    EXPECT_EQ((std::vector<DWORD> { secondCookie }), Cookies(events));
    // Back to the test's own reference: neither the point nor the enumeration in Cookies has kept
    // one.
    EXPECT_EQ(1u, first.references);

    // The property-change point takes a container's sink, and only that.
    IConnectionPoint* changes = nullptr;
    ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_IPropertyNotifySink, &changes));
    ChangeSink changeSink;
    // This sink was good enough for the event point, but it does not answer IPropertyNotifySink,
    // so here it must be turned away.
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, changes->Advise(&first, &cookie));
    ASSERT_EQ(S_OK, changes->Advise(&changeSink, &cookie));
    EXPECT_EQ(S_OK, changes->Unadvise(cookie));
    changes->Release();

    // The camera raises these two and nothing else.
    IConnectionPoint* none = nullptr;
    EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_IZCamera, &none));
    EXPECT_EQ(nullptr, none);
    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(S_OK, container->EnumConnectionPoints(&points));
    IConnectionPoint* found[3] = {};
    ULONG fetched = 0;
    // Asks for one more than expected: S_FALSE with two fetched proves that there is no third
    // point.
    EXPECT_EQ(S_FALSE, points->Next(3, found, &fetched));
    ASSERT_EQ(2u, fetched);
    // The order counts too: the loop compares entry by entry, with the property-change point
    // first.
    const IID expected[] = { IID_IPropertyNotifySink, DIID__IZCameraEvents };
    for (ULONG i = 0; i < fetched; ++i) {
        EXPECT_EQ(S_OK, found[i]->GetConnectionInterface(&iid));
        EXPECT_EQ(expected[i], iid);
        found[i]->Release();
    }
    points->Release();

    // A sink still advised when the camera goes is released with it.
    events->Release();
    container->Release();
    camera->Release();
    EXPECT_EQ(1u, second.references);
}

namespace {

// For the tests of what all three controls have in common.
const char16_t* const kProgIds[] = { u"Lumagrab.ZCamera", u"Lumagrab.ZBoard", u"Lumagrab.ZConfiguration" };

// Creates the control directly as interface I, which riid must name. On failure it records the
// error and returns null; otherwise the caller owns the reference.
template <typename I> I* Make(const char16_t* progId, REFIID riid)
{
    I* object = nullptr;
    EXPECT_EQ(S_OK, acltest::Create(progId, &object, riid));
    return object;
}

// Seeking by 0 from the current place moves nothing and reports the offset from the start.
ULONGLONG Position(IStream* stream)
{
    LARGE_INTEGER none {};
    ULARGE_INTEGER position {};
    stream->Seek(none, STREAM_SEEK_CUR, &position);
    return position.QuadPart;
}

} // namespace

// Runs each control through three ways of persistence: stream, storage and property bag. Each way
// uses fresh objects for saving and for loading, because an object takes only one initialisation.
TEST_F(AclHost, AContainerSavesEachControlAndLoadsItBack)
{
    for (const char16_t* progId : kProgIds) {
        // A failure inside the loop then shows the CLSID of the control at hand.
        SCOPED_TRACE(com::GuidText(acltest::ClassOf(progId)));
        // Through a stream, two controls one after the other.
        IPersistStreamInit* saved = Make<IPersistStreamInit>(progId, IID_IPersistStreamInit);
        IPersist* persist = nullptr;
        ASSERT_EQ(S_OK, saved->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)));
        // Several persistence interfaces derive from IPersist, so the control has to pick one base
        // for it. This pins the choice to the stream's.
        EXPECT_EQ(static_cast<IPersist*>(saved), persist) << "IPersist is the stream's";
        CLSID clsid {};
        EXPECT_EQ(S_OK, persist->GetClassID(&clsid));
        EXPECT_EQ(acltest::ClassOf(progId), clsid);
        persist->Release();
        EXPECT_EQ(S_OK, saved->InitNew());
        // A new control counts as dirty until it is saved with the clear flag, which is the TRUE
        // passed to Save below.
        EXPECT_EQ(S_OK, saved->IsDirty());
        IStream* stream = nullptr;
        // TRUE makes the stream free its memory with its last reference.
        ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
        EXPECT_EQ(E_POINTER, saved->Save(nullptr, TRUE));
        ASSERT_EQ(S_OK, saved->Save(stream, TRUE));
        // The second save follows the first in the same stream, which gives the loads below two
        // records to tell apart.
        ASSERT_EQ(S_OK, saved->Save(stream, TRUE));
        EXPECT_EQ(S_FALSE, saved->IsDirty());
        ULARGE_INTEGER size {};
        EXPECT_EQ(S_OK, saved->GetSizeMax(&size));
        // Two saves must end at exactly twice the reported size, so here GetSizeMax is the exact
        // length of a record and not merely an upper limit.
        EXPECT_EQ(2 * size.QuadPart, Position(stream)) << "each save within its size";
        saved->Release();

        // The saves left the stream at its end; without going back, the first Load would find
        // nothing.
        LARGE_INTEGER start {};
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
        for (int i = 0; i < 2; ++i) {
            IPersistStreamInit* loaded = Make<IPersistStreamInit>(progId, IID_IPersistStreamInit);
            // The refused call must not count as the initialisation, since the real Load after it
            // has to succeed.
            EXPECT_EQ(E_POINTER, loaded->Load(nullptr));
            EXPECT_EQ(S_OK, loaded->Load(stream));
            // The first object has to stop at one size and the second at two. One that read too
            // far would take bytes of the next object in a container's shared stream.
            EXPECT_EQ((i + 1) * size.QuadPart, Position(stream)) << "each reads its own";
            EXPECT_EQ(S_FALSE, loaded->IsDirty());
            // InitNew and Load exclude each other: an object that has its state from a stream must
            // refuse to be reset.
            EXPECT_EQ(E_UNEXPECTED, loaded->InitNew()) << "loaded already";
            loaded->Release();
        }
        IPersistStreamInit* cut = Make<IPersistStreamInit>(progId, IID_IPersistStreamInit);
        // The two loads have used up the stream, so this third object meets the end of the data
        // and must report it.
        EXPECT_EQ(E_FAIL, cut->Load(stream)) << "nothing left to read";
        cut->Release();
        stream->Release();

        // Through a storage.
        IStorage* storage = nullptr;
        ASSERT_EQ(S_OK, com::CreateMemoryStorage(&storage));
        IPersistStorage* inStorage = Make<IPersistStorage>(progId, IID_IPersistStorage);
        EXPECT_EQ(E_POINTER, inStorage->InitNew(nullptr));
        EXPECT_EQ(S_OK, inStorage->InitNew(storage));
        // One object accepts one storage. The second InitNew fails, yet the object must stay
        // usable for the Save that follows.
        EXPECT_EQ(CO_E_ALREADYINITIALIZED, inStorage->InitNew(storage));
        EXPECT_EQ(S_OK, inStorage->Save(storage, TRUE));
        // Save must be followed by SaveCompleted before the object may write to its storage again;
        // null says that the storage is still the one from InitNew.
        EXPECT_EQ(S_OK, inStorage->SaveCompleted(nullptr));
        inStorage->Release();
        IPersistStorage* fromStorage = Make<IPersistStorage>(progId, IID_IPersistStorage);
        EXPECT_EQ(S_OK, fromStorage->Load(storage));
        EXPECT_EQ(S_FALSE, fromStorage->IsDirty());
        fromStorage->Release();
        storage->Release();

        // Through a property bag, which gets nothing.
        IPropertyBag* bag = nullptr;
        ASSERT_EQ(S_OK, com::CreateMemoryPropertyBag(&bag));
        IPersistPropertyBag* inBag = Make<IPersistPropertyBag>(progId, IID_IPersistPropertyBag);
        // As with the stream, a refused null leaves the object uninitialised, so InitNew still
        // works on it.
        EXPECT_EQ(E_POINTER, inBag->Load(nullptr, nullptr));
        EXPECT_EQ(S_OK, inBag->InitNew());
        EXPECT_EQ(S_OK, inBag->Save(bag, TRUE, TRUE));
        inBag->Release();
        IPersistPropertyBag* fromBag = Make<IPersistPropertyBag>(progId, IID_IPersistPropertyBag);
        // Loading from a bag that got nothing succeeds and still counts as the initialisation,
        // hence the refused InitNew after it. The null is the optional error log.
        EXPECT_EQ(S_OK, fromBag->Load(bag, nullptr));
        EXPECT_EQ(E_UNEXPECTED, fromBag->InitNew());
        fromBag->Release();
        bag->Release();
    }
}

// One call replaces the separate steps of siting and advising. The test then undoes each part
// through the ordinary interfaces and watches the reference counts, since the site and the sinks
// are locals that the camera must let go of before they end.
TEST_F(AclHost, QuickActivationHandsTheCameraItsSiteAndSinks)
{
    IQuickActivate* quick = Make<IQuickActivate>(u"Lumagrab.ZCamera", IID_IQuickActivate);
    ASSERT_NE(nullptr, quick);
    acltest::TestSite site(true);
    ChangeSink changes;
    EventSink events(DIID__IZCameraEvents);
    QACONTAINER container {};
    // The caller states the size of both structures before the call; the interface's contract asks
    // for it.
    container.cbSize = sizeof container;
    container.pClientSite = site.Site();
    container.pPropertyNotifySink = &changes;
    container.pUnkEventSink = &events;
    // Any object stands for the view's sink: the control only keeps and hands it back.
    ChangeSink viewSink;
    // The cast is sound only for QueryInterface, AddRef and Release, which have the same vtable
    // slots in every COM interface. Calling a method of IAdviseSinkEx itself on this pointer would
    // land in the wrong function.
    container.pAdviseSink = reinterpret_cast<IAdviseSinkEx*>(static_cast<IUnknown*>(&viewSink));
    QACONTROL answer {};
    answer.cbSize = sizeof answer;
    // Without a place for the answer the call must fail before it advises anything; the reference
    // counts below would show a leftover.
    EXPECT_EQ(E_POINTER, quick->QuickActivate(&container, nullptr));
    ASSERT_EQ(S_OK, quick->QuickActivate(&container, &answer));
    EXPECT_EQ(132497u, answer.dwMiscStatus) << "as registered";
    EXPECT_EQ(0u, answer.dwViewStatus) << "the icon does not cover the bounds";
    {
        IViewObject* view = nullptr;
        ASSERT_EQ(S_OK, quick->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view)));
        DWORD aspects = 0;
        IAdviseSink* held = nullptr;
        EXPECT_EQ(S_OK, view->GetAdvise(&aspects, nullptr, &held));
        // Only addresses are compared, because the object behind the pointer is no real advise
        // sink.
        EXPECT_EQ(static_cast<void*>(static_cast<IUnknown*>(&viewSink)), static_cast<void*>(held));
        EXPECT_EQ(static_cast<DWORD>(DVASPECT_CONTENT), aspects);
        // GetAdvise hands out a reference. It is released as IUnknown, which is what the object
        // really is.
        if (held)
            reinterpret_cast<IUnknown*>(held)->Release();
        // A null sink ends the connection, so the view drops its reference.
        EXPECT_EQ(S_OK, view->SetAdvise(DVASPECT_CONTENT, 0, nullptr));
        view->Release();
        EXPECT_EQ(1u, viewSink.references) << "the view let its sink go";
    }
    EXPECT_NE(0u, answer.dwEventCookie);
    EXPECT_NE(0u, answer.dwPropNotifyCookie);
    // One reference is the test's and one the connection point's. A hold left by the refused first
    // call would make it 3.
    EXPECT_EQ(2u, events.references);
    EXPECT_EQ(2u, changes.references);

    // The site answers run mode, so the camera now makes channels.
    IDispatch* camera = nullptr;
    ASSERT_EQ(S_OK, quick->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&camera)));
    ASSERT_EQ(S_OK, Put(camera, u"Lpf", Var::Text("Channel:2")).hr);
    EXPECT_NE(0, Get(camera, u"LumagrabHandle").result.lVal);
    EXPECT_EQ(S_OK, Put(camera, u"Lpf", Var::Text("")).hr);

    // The cookies are the camera's points'.
    IConnectionPointContainer* points = nullptr;
    ASSERT_EQ(S_OK, quick->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points)));
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(S_OK, points->FindConnectionPoint(DIID__IZCameraEvents, &point));
    // Unadvising through the ordinary connection point proves that the cookie in the answer
    // belongs to that point.
    EXPECT_EQ(S_OK, point->Unadvise(answer.dwEventCookie));
    point->Release();
    ASSERT_EQ(S_OK, points->FindConnectionPoint(IID_IPropertyNotifySink, &point));
    EXPECT_EQ(S_OK, point->Unadvise(answer.dwPropNotifyCookie));
    point->Release();
    points->Release();
    EXPECT_EQ(1u, events.references);
    EXPECT_EQ(1u, changes.references);

    // The content extent is the OLE object's.
    SIZEL extent { 1270, 635 };
    EXPECT_EQ(S_OK, quick->SetContentExtent(&extent));
    IOleObject* ole = nullptr;
    ASSERT_EQ(S_OK, quick->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)));
    SIZEL read {};
    EXPECT_EQ(S_OK, ole->GetExtent(DVASPECT_CONTENT, &read));
    EXPECT_EQ(1270, read.cx);
    EXPECT_EQ(635, read.cy);
    // Cleared so that the second read cannot pass on the values left by the first.
    read = {};
    EXPECT_EQ(S_OK, quick->GetContentExtent(&read));
    EXPECT_EQ(1270, read.cx);
    EXPECT_EQ(E_POINTER, quick->GetContentExtent(nullptr));
    ole->Release();
    camera->Release();
    quick->Release();
    // Nobody has called SetClientSite with null; releasing the camera's last reference is what
    // gives the site back.
    EXPECT_EQ(1u, site.references) << "the site goes with the camera";
}

// The same request as for the camera, sinks included, but these controls have no connection
// points. The call must still succeed, with cookies of 0 to tell the container that nothing was
// advised.
TEST_F(AclHost, QuickActivationOfBoardAndConfigurationAdvisesNothing)
{
    for (const char16_t* progId : { u"Lumagrab.ZBoard", u"Lumagrab.ZConfiguration" }) {
        IQuickActivate* quick = Make<IQuickActivate>(progId, IID_IQuickActivate);
        ASSERT_NE(nullptr, quick);
        acltest::TestSite site(false);
        ChangeSink changes;
        EventSink events(DIID__IZCameraEvents);
        QACONTAINER container {};
        container.cbSize = sizeof container;
        container.pClientSite = site.Site();
        container.pPropertyNotifySink = &changes;
        container.pUnkEventSink = &events;
        QACONTROL answer {};
        answer.cbSize = sizeof answer;
        ASSERT_EQ(S_OK, quick->QuickActivate(&container, &answer));
        EXPECT_EQ(132497u, answer.dwMiscStatus);
        EXPECT_EQ(0u, answer.dwEventCookie) << "no events";
        EXPECT_EQ(0u, answer.dwPropNotifyCookie) << "no connection points";
        // The sinks stay at the test's own reference, while the site, which the control does keep,
        // goes to 2 until the control is released.
        EXPECT_EQ(1u, events.references);
        EXPECT_EQ(1u, changes.references);
        EXPECT_EQ(2u, site.references);
        quick->Release();
        EXPECT_EQ(1u, site.references);
    }
}

// The controls answer both interfaces but have nothing behind them, so a container that asks gets
// an empty page list and a plain refusal of data.
TEST_F(AclHost, EachControlNamesNoPropertyPageAndOffersNoData)
{
    for (const char16_t* progId : kProgIds) {
        ISpecifyPropertyPages* pages = Make<ISpecifyPropertyPages>(progId, IID_ISpecifyPropertyPages);
        ASSERT_NE(nullptr, pages);
        // Starts with a false count and an impossible pointer, so the checks can tell whether
        // GetPages has written both fields. The pointer goes to CoTaskMemFree afterwards, which
        // takes null or its own memory only.
        CAUUID list { 3, reinterpret_cast<GUID*>(0x1) };
        EXPECT_EQ(S_OK, pages->GetPages(&list));
        EXPECT_EQ(0u, list.cElems);
        EXPECT_NE(reinterpret_cast<GUID*>(0x1), list.pElems);
        CoTaskMemFree(list.pElems);
        EXPECT_EQ(E_POINTER, pages->GetPages(nullptr));
        pages->Release();

        IDataObject* data = Make<IDataObject>(progId, IID_IDataObject);
        ASSERT_NE(nullptr, data);
        FORMATETC format {};
        STGMEDIUM medium {};
        EXPECT_EQ(E_NOTIMPL, data->GetData(&format, &medium));
        data->Release();
    }
}
