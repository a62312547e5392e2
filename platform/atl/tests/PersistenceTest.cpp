// What a container asks of a control besides drawing it: persistence through a stream,
// a storage or a property bag, the property page list, quick activation and data.
#include <gtest/gtest.h>

#include <cstring>

#include <atl/AtlCtl.h>
#include <atl/ConnectionPoints.h>
#include <atl/DataObject.h>
#include <atl/Persistence.h>
#include <atl/PropertyPages.h>
#include <atl/QuickActivate.h>
#include <testsupport/RegistryRoot.h>
#include <win32/Errors.h>
#include <win32/Registry.h>

namespace {

// A control without properties is put through the calls a container makes around drawing: saving
// and loading in three forms, listing property pages, quick activation and data transfer. Make
// creates a sheet, leaves its one counted reference in made_ and lends the test an interface
// pointer, so tests do not release what Make returns. TearDown gives those references back and
// expects each object to go and the module lock count to reach zero. Site and Sink live on the
// stack and expose their counts, which shows what a control has taken and returned.
constexpr CLSID CLSID_Sheet { 0xC1, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 1 } };
constexpr CLSID CLSID_PageA { 0xC2, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 2 } };
constexpr CLSID CLSID_PageB { 0xC3, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 3 } };
constexpr IID IID_ISheetEvents { 0xC4, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 4 } };

// The property map holds pages and no properties, so a saved sheet is no more than its version
// word. CLSID_PageA stands in it twice to give the page list a duplicate to drop.
class CSheet : public CComObjectRootEx<CComSingleThreadModel>,
               public CComCoClass<CSheet, CLSID_Sheet>,
               public CComControlBase,
               public IPersistStreamInitImpl<CSheet>,
               public IOleObjectImpl<CSheet>,
               public IPersistStorageImpl<CSheet>,
               public IPersistPropertyBagImpl<CSheet>,
               public ISpecifyPropertyPagesImpl<CSheet>,
               public IQuickActivateImpl<CSheet>,
               public IDataObjectImpl<CSheet>,
               public IProvideClassInfo2Impl<CLSID_Sheet, IID_ISheetEvents>,
               public IPropertyNotifySinkCP<CSheet>,
               public IConnectionPointImpl<CSheet, IID_ISheetEvents>,
               public IConnectionPointContainerImpl<CSheet> {
public:
    static HRESULT WINAPI UpdateRegistry(BOOL) { return S_OK; }
    // IPersist is a base of the stream, storage and property bag interfaces alike, so a plain
    // entry for it would be an ambiguous cast. COM_INTERFACE_ENTRY2 names the branch to go
    // through.
    BEGIN_COM_MAP(CSheet)
    COM_INTERFACE_ENTRY(IOleObject)
    COM_INTERFACE_ENTRY(IPersistStreamInit)
    COM_INTERFACE_ENTRY2(IPersist, IPersistStreamInit)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(ISpecifyPropertyPages)
    COM_INTERFACE_ENTRY(IQuickActivate)
    COM_INTERFACE_ENTRY(IPersistStorage)
    COM_INTERFACE_ENTRY(IPersistPropertyBag)
    COM_INTERFACE_ENTRY(IDataObject)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CSheet)
    CONNECTION_POINT_ENTRY(IID_IPropertyNotifySink)
    CONNECTION_POINT_ENTRY(IID_ISheetEvents)
    END_CONNECTION_POINT_MAP()
    BEGIN_PROP_MAP(CSheet)
    PROP_PAGE(CLSID_PageA)
    PROP_PAGE(CLSID_PageB)
    PROP_PAGE(CLSID_PageA)
    END_PROP_MAP()
};

// A sink answering one interface, counted so a test sees what the control holds.
class Sink final : public IPropertyNotifySink {
public:
    // The identifier decides which connection point accepts the sink, so one class can serve for
    // property changes and for the sheet's events.
    explicit Sink(REFIID iid)
        : iid_(iid)
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        // For IID_ISheetEvents the pointer given out is still this IPropertyNotifySink. The tests
        // count references on it and fire no sheet event.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *object = this;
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
    // Starts at 1 for the test's own hold, so 2 means the control keeps one reference and 1 means
    // it has let go. Release does not delete.
    ULONG references = 1;

private:
    IID iid_;
};

class Site final : public IOleClientSite {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
    // Counted like the sinks: anything above 1 is held by a control.
    ULONG references = 1;
};

class ControlSupportTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A result above zero means a test, or the sheet itself, still holds a reference that was
        // not given back.
        for (IUnknown* object : made_)
            EXPECT_EQ(0u, object->Release());
        EXPECT_EQ(0, _Module.GetLockCount());
    }

    // A new sheet as riid; the fixture releases it.
    template <typename I> I* Make(REFIID riid)
    {
        IUnknown* object = nullptr;
        EXPECT_EQ(S_OK,
            CSheet::_CreatorClass::CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)));
        // The creation reference passes to made_, and TearDown is where it is released.
        made_.push_back(object);
        void* result = nullptr;
        EXPECT_EQ(S_OK, object->QueryInterface(riid, &result));
        // QueryInterface raised the count to 2, and this brings it back to the one reference in
        // made_. The returned pointer is borrowed: a Release by the test would destroy the sheet
        // before TearDown reaches it.
        object->Release();
        return static_cast<I*>(result);
    }

    static IStream* NewStream(const std::vector<BYTE>& bytes = {})
    {
        IStream* stream = nullptr;
        // TRUE lets the stream free its memory with its last reference. The caller owns the stream
        // and releases it.
        EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
        if (!bytes.empty())
            stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
        // Writing leaves the position behind the last byte, where a Load would find nothing to
        // read.
        Rewind(stream);
        return stream;
    }
    static void Rewind(IStream* stream)
    {
        LARGE_INTEGER start {};
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
    }
    static ULONGLONG Position(IStream* stream)
    {
        LARGE_INTEGER none {};
        ULARGE_INTEGER position {};
        // Seeking by zero from the current place moves nothing and reports where the stream
        // stands.
        stream->Seek(none, STREAM_SEEK_CUR, &position);
        return position.QuadPart;
    }

    std::vector<IUnknown*> made_;
};

} // namespace

TEST_F(ControlSupportTest, AStreamHoldsTheVersionWordAndEachObjectReadsItsOwn)
{
    auto* first = Make<IPersistStreamInit>(IID_IPersistStreamInit);
    CLSID clsid {};
    EXPECT_EQ(E_POINTER, first->GetClassID(nullptr));
    EXPECT_EQ(S_OK, first->GetClassID(&clsid));
    EXPECT_EQ(CLSID_Sheet, clsid);
    // A sheet neither initialised nor loaded reports clean; InitNew is what makes it dirty.
    EXPECT_EQ(S_FALSE, first->IsDirty());
    EXPECT_EQ(S_OK, first->InitNew());
    EXPECT_EQ(S_OK, first->IsDirty()) << "a new object was never saved";
    // A repeated InitNew is accepted here, unlike after Load further down and unlike the storage
    // interface.
    EXPECT_EQ(S_OK, first->InitNew());
    ULARGE_INTEGER size {};
    EXPECT_EQ(E_POINTER, first->GetSizeMax(nullptr));
    EXPECT_EQ(S_OK, first->GetSizeMax(&size));
    // The four bytes are the version word, with nothing after it.
    EXPECT_EQ(4u, size.QuadPart);

    // A container saves two controls one after the other into one stream.
    IStream* stream = NewStream();
    EXPECT_EQ(E_POINTER, first->Save(nullptr, TRUE));
    EXPECT_EQ(S_OK, first->Save(stream, FALSE));
    EXPECT_EQ(S_OK, first->IsDirty()) << "not asked to clear";
    EXPECT_EQ(S_OK, first->Save(stream, TRUE));
    EXPECT_EQ(S_FALSE, first->IsDirty());
    // Two saves of four bytes each. The second did not go back to the start, which is what lets
    // several controls share a stream.
    EXPECT_EQ(8u, Position(stream));

    Rewind(stream);
    auto* second = Make<IPersistStreamInit>(IID_IPersistStreamInit);
    auto* third = Make<IPersistStreamInit>(IID_IPersistStreamInit);
    EXPECT_EQ(E_POINTER, second->Load(nullptr));
    // Load must take exactly its own four bytes: reading further would leave the third sheet
    // without its version word.
    EXPECT_EQ(S_OK, second->Load(stream));
    EXPECT_EQ(4u, Position(stream)) << "the next object's bytes start here";
    EXPECT_EQ(S_OK, third->Load(stream));
    EXPECT_EQ(8u, Position(stream));
    EXPECT_EQ(S_FALSE, second->IsDirty());
    EXPECT_EQ(E_UNEXPECTED, second->InitNew()) << "initialised by Load already";
    stream->Release();

    // A stream cut short or of a later version loads nothing.
    const struct {
        const char* what;
        // The short row has two of the four bytes needed. The last row, read as a little-endian
        // DWORD, is 0x00000301.
        std::vector<BYTE> bytes;
    } refused[] = {
        { "empty", {} },
        { "cut short", { 0x00, 0x03 } },
        { "a later version", { 0x01, 0x03, 0x00, 0x00 } },
    };
    for (const auto& c : refused) {
        auto* object = Make<IPersistStreamInit>(IID_IPersistStreamInit);
        IStream* bad = NewStream(c.bytes);
        EXPECT_EQ(E_FAIL, object->Load(bad)) << c.what;
        // After a successful Load the same call answers E_UNEXPECTED, so S_OK here shows that the
        // failed one left no mark on the object.
        EXPECT_EQ(S_OK, object->InitNew()) << c.what << ": still not initialised";
        bad->Release();
    }
}

TEST_F(ControlSupportTest, AStorageHoldsTheStreamInItsContents)
{
    IStorage* storage = nullptr;
    ASSERT_EQ(S_OK, com::CreateMemoryStorage(&storage));
    auto* saver = Make<IPersistStorage>(IID_IPersistStorage);
    CLSID clsid {};
    EXPECT_EQ(S_OK, saver->GetClassID(&clsid));
    EXPECT_EQ(CLSID_Sheet, clsid);
    EXPECT_EQ(E_POINTER, saver->InitNew(nullptr));
    EXPECT_EQ(E_POINTER, saver->Load(nullptr));
    EXPECT_EQ(E_POINTER, saver->Save(nullptr, TRUE));
    auto* unread = Make<IPersistStorage>(IID_IPersistStorage);
    // The new storage has no stream of the expected name, and Load passes on the storage's own
    // error rather than a general failure.
    EXPECT_EQ(STG_E_FILENOTFOUND, unread->Load(storage)) << "nothing saved yet";
    EXPECT_EQ(S_OK, unread->InitNew(storage)) << "a failed Load initialises nothing";

    EXPECT_EQ(S_OK, saver->InitNew(storage));
    EXPECT_EQ(S_OK, saver->IsDirty());
    // Once initialised, a sheet refuses both ways of starting again. The code differs from the
    // stream interface, which answers E_UNEXPECTED.
    EXPECT_EQ(CO_E_ALREADYINITIALIZED, saver->InitNew(storage));
    EXPECT_EQ(CO_E_ALREADYINITIALIZED, saver->Load(storage));
    EXPECT_EQ(S_OK, saver->Save(storage, TRUE));
    EXPECT_EQ(S_FALSE, saver->IsDirty());
    // The calls follow the container's order: Save, then SaveCompleted, then HandsOffStorage. The
    // null argument says that there is no new storage to switch to.
    EXPECT_EQ(S_OK, saver->SaveCompleted(nullptr));
    EXPECT_EQ(S_OK, saver->HandsOffStorage());

    IStream* contents = nullptr;
    // Opening the stream by name fixes the layout: the storage form is the stream form placed in
    // an element called Contents.
    ASSERT_EQ(S_OK, storage->OpenStream(u"Contents", nullptr, STGM_SHARE_EXCLUSIVE, 0, &contents));
    DWORD version = 0;
    ULONG read = 0;
    EXPECT_EQ(S_OK, contents->Read(&version, sizeof version, &read));
    EXPECT_EQ(4u, read);
    EXPECT_EQ(atl::kPersistStreamVersion, version);
    contents->Release();

    auto* loader = Make<IPersistStorage>(IID_IPersistStorage);
    EXPECT_EQ(S_OK, loader->Load(storage));
    EXPECT_EQ(S_FALSE, loader->IsDirty());
    EXPECT_EQ(CO_E_ALREADYINITIALIZED, loader->InitNew(storage));
    // The three sheets are still alive at this point, so a count of zero shows that none of them
    // kept the storage.
    EXPECT_EQ(0u, storage->Release());
}

TEST_F(ControlSupportTest, APropertyBagGetsAndGivesNothing)
{
    IPropertyBag* bag = nullptr;
    ASSERT_EQ(S_OK, com::CreateMemoryPropertyBag(&bag));
    auto* object = Make<IPersistPropertyBag>(IID_IPersistPropertyBag);
    CLSID clsid {};
    EXPECT_EQ(S_OK, object->GetClassID(&clsid));
    EXPECT_EQ(CLSID_Sheet, clsid);
    EXPECT_EQ(E_POINTER, object->Load(nullptr, nullptr));
    EXPECT_EQ(E_POINTER, object->Save(nullptr, TRUE, TRUE));
    EXPECT_EQ(S_OK, object->InitNew());
    EXPECT_EQ(S_OK, object->Save(bag, TRUE, TRUE));
    VARIANT value;
    VariantInit(&value);
    // Asking for a name after a successful Save shows that the bag stayed empty; the bag answers
    // E_INVALIDARG for a name it lacks.
    EXPECT_EQ(E_INVALIDARG, bag->Read(u"_cx", &value, nullptr)) << "no property is written";

    auto* loaded = Make<IPersistPropertyBag>(IID_IPersistPropertyBag);
    // An empty bag is still a valid source, so loading from it succeeds and counts as
    // initialisation.
    EXPECT_EQ(S_OK, loaded->Load(bag, nullptr));
    EXPECT_EQ(E_UNEXPECTED, loaded->InitNew()) << "initialised by Load already";
    EXPECT_EQ(0u, bag->Release());
}

TEST_F(ControlSupportTest, ThePageListNamesEachPageOnceInTaskMemory)
{
    auto* pages = Make<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages);
    EXPECT_EQ(E_POINTER, pages->GetPages(nullptr));
    // Both fields start with junk, so the checks below fail if GetPages leaves either one
    // untouched.
    CAUUID list { 7, reinterpret_cast<GUID*>(0x1) };
    ASSERT_EQ(S_OK, pages->GetPages(&list));
    // The map reads A, B, A. The second A is dropped and the order of first appearance stays,
    // giving A, B.
    ASSERT_EQ(2u, list.cElems);
    EXPECT_EQ(CLSID_PageA, list.pElems[0]);
    EXPECT_EQ(CLSID_PageB, list.pElems[1]);
    // The caller owns the array and frees it with the task allocator.
    CoTaskMemFree(list.pElems);

    list = { 7, reinterpret_cast<GUID*>(0x1) };
    // With no pages the count is 0, but the pointer must still be replaced, since the caller frees
    // it in the same way.
    ASSERT_EQ(S_OK, atl::GetPropertyPages({ nullptr, 0 }, &list));
    EXPECT_EQ(0u, list.cElems);
    EXPECT_NE(nullptr, list.pElems) << "an empty list is task memory too";
    CoTaskMemFree(list.pElems);
}

TEST_F(ControlSupportTest, QuickActivationTakesTheSiteAndAdvisesTheSinks)
{
    // Stands in for the registry while it lives, so it is declared before the sheet is activated
    // and outlasts the lookup of MiscStatus.
    testsupport::TemporaryRegistryRoot root;
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
        RegCreateKeyExA(HKEY_CLASSES_ROOT, ("CLSID\\" + com::GuidText(CLSID_Sheet) + "\\MiscStatus").c_str(),
            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // The length of 3 covers the two digits and the terminating zero. The text comes back below as
    // the number 17.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("17"), 3));
    RegCloseKey(key);

    auto* quick = Make<IQuickActivate>(IID_IQuickActivate);
    Site site;
    Sink changes(IID_IPropertyNotifySink), events(IID_ISheetEvents);
    QACONTAINER container {};
    container.cbSize = sizeof container;
    container.pClientSite = &site;
    container.pPropertyNotifySink = &changes;
    container.pUnkEventSink = &events;
    struct {
        QACONTROL control;
        DWORD after;
    } answer {};
    // A size larger than QACONTROL is accepted, and the marker behind the structure shows whether
    // the control writes past the part it knows.
    answer.control.cbSize = sizeof answer; // a later, larger structure
    answer.control.dwEventCookie = 99;
    answer.after = 0xFEEDu;

    EXPECT_EQ(E_POINTER, quick->QuickActivate(nullptr, &answer.control));
    EXPECT_EQ(E_POINTER, quick->QuickActivate(&container, nullptr));
    QACONTROL small {};
    // Four bytes too few for the structure, so the call is refused before any field is filled in.
    small.cbSize = sizeof small - 4;
    EXPECT_EQ(E_INVALIDARG, quick->QuickActivate(&container, &small));
    EXPECT_EQ(0u, small.dwMiscStatus);
    QACONTAINER older = container;
    older.cbSize = 8;
    EXPECT_EQ(E_INVALIDARG, quick->QuickActivate(&older, &answer.control));
    // The site was offered in complete form by some of the refused calls, so a count still at 1
    // shows that the sizes and pointers are checked before anything is stored.
    EXPECT_EQ(1u, site.references) << "a refused call takes nothing";

    ASSERT_EQ(S_OK, quick->QuickActivate(&container, &answer.control));
    EXPECT_EQ(sizeof answer, answer.control.cbSize);
    EXPECT_EQ(17u, answer.control.dwMiscStatus);
    EXPECT_EQ(0xFEEDu, answer.after) << "only the control's own structure is cleared";
    EXPECT_EQ(2u, site.references) << "the site is taken";
    // Each sink goes from 1 to 2 by being advised on its own connection point.
    EXPECT_EQ(2u, changes.references);
    EXPECT_EQ(2u, events.references);
    EXPECT_NE(0u, answer.control.dwPropNotifyCookie);
    EXPECT_NE(0u, answer.control.dwEventCookie);

    IConnectionPointContainer* points = nullptr;
    ASSERT_EQ(S_OK, quick->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points)));
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(S_OK, points->FindConnectionPoint(IID_ISheetEvents, &point));
    // The cookie must belong to the ISheetEvents point for this to succeed. It ends that
    // connection alone, and the property sink stays advised until the sheet goes.
    EXPECT_EQ(S_OK, point->Unadvise(answer.control.dwEventCookie));
    point->Release();
    // Both pointers count on the sheet or its parts and must go before TearDown expects its
    // Release to return zero.
    points->Release();
    EXPECT_EQ(1u, events.references);

    SIZEL extent { 100, 200 };
    EXPECT_EQ(E_POINTER, quick->SetContentExtent(nullptr));
    EXPECT_EQ(E_POINTER, quick->GetContentExtent(nullptr));
    EXPECT_EQ(S_OK, quick->SetContentExtent(&extent));
    SIZEL read {};
    EXPECT_EQ(S_OK, quick->GetContentExtent(&read));
    EXPECT_EQ(100, read.cx);
    EXPECT_EQ(200, read.cy);
    // Called by hand so that the sheet dies while site and changes are still in scope, letting
    // their counts be checked afterwards. Emptying made_ next keeps the fixture's own TearDown
    // from releasing the same sheet again.
    TearDown();
    made_.clear();
    EXPECT_EQ(1u, site.references);
    // The sheet's end gives up the property sink that was not unadvised, from 2 back to 1.
    EXPECT_EQ(1u, changes.references);
}

TEST_F(ControlSupportTest, DataIsNotOffered)
{
    auto* data = Make<IDataObject>(IID_IDataObject);
    FORMATETC format {};
    STGMEDIUM medium {};
    DWORD connection = 0;
    // The interface can be had from QueryInterface, but asking for data, querying a format and
    // advising are answered with E_NOTIMPL.
    EXPECT_EQ(E_NOTIMPL, data->GetData(&format, &medium));
    EXPECT_EQ(E_NOTIMPL, data->QueryGetData(&format));
    EXPECT_EQ(E_NOTIMPL, data->DAdvise(&format, 0, nullptr, &connection));
}
