// What a container does with the controls besides calling their members: it advises
// its sinks on their connection points.
#include <atl/AtlDispatch.h>
#include <com/ConnectionPoints.h>

#include "AclHost.h"
#include "Automation.h"

using acltest::AclHost;

namespace {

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
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, events_)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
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
        data[i].pUnk->Release();
    }
    connections->Release();
    return cookies;
}

} // namespace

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
    EXPECT_EQ(container, back);
    back->Release();

    EventSink careless(IID_IDispatch), first(DIID__IZCameraEvents), second(DIID__IZCameraEvents);
    DWORD cookie = 5;
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, events->Advise(&careless, &cookie)) << "answers IDispatch only";
    EXPECT_EQ(0u, cookie);
    EXPECT_EQ(E_POINTER, events->Advise(nullptr, &cookie));
    DWORD firstCookie = 0, secondCookie = 0;
    ASSERT_EQ(S_OK, events->Advise(&first, &firstCookie));
    ASSERT_EQ(S_OK, events->Advise(&second, &secondCookie));
    EXPECT_EQ((std::vector<DWORD> { firstCookie, secondCookie }), Cookies(events));
    EXPECT_EQ(S_OK, events->Unadvise(firstCookie));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, events->Unadvise(firstCookie));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, events->Unadvise(0));
    EXPECT_EQ((std::vector<DWORD> { secondCookie }), Cookies(events));
    EXPECT_EQ(1u, first.references);

    // The property-change point takes a container's sink, and only that.
    IConnectionPoint* changes = nullptr;
    ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_IPropertyNotifySink, &changes));
    ChangeSink changeSink;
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
    EXPECT_EQ(S_FALSE, points->Next(3, found, &fetched));
    ASSERT_EQ(2u, fetched);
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
