// What a container and a late-bound client read of the controls besides their members:
// interfaces, class information, misc status and extent, and the trace file.
#include <dirent.h>

#include <fstream>
#include <set>
#include <sstream>

#include <atl/AtlDispatch.h>
#include <com/ConnectionPoints.h>
#include <com/ControlSupport.h>
#include <com/OleView.h>
#include <win32/Clock.h>
#include <win32/FileSystem.h>

#include "AclHost.h"
#include "Automation.h"

using acltest::AclHost;
using acltest::Call;
using acltest::Put;
using acltest::Var;

namespace {

// A refused interface gives null; otherwise the caller owns a reference. The result is cast from
// void*, so T must match riid or, like IUnknown, be the start of that interface.
template <typename T> T* Query(IUnknown* object, REFIID riid)
{
    void* result = nullptr;
    return object->QueryInterface(riid, &result) == S_OK ? static_cast<T*>(result) : nullptr;
}

} // namespace

TEST_F(AclHost, EachClassAnswersItsInterfacesWithItsDualInterfaceFirst)
{
    // For each control: its dual interface, the interfaces it must answer, and some that belong to
    // the other controls or to its partner in events and must be refused.
    const struct {
        const char16_t* progId;
        IID dual;
        std::vector<IID> answers;
        std::vector<IID> refuses;
    } classes[] = {
        { u"Lumagrab.ZCamera", IID_IZCamera,
            { IID_IZCamera, IID_IDispatch, IID_IViewObjectEx, IID_IViewObject2, IID_IViewObject,
                IID_IOleInPlaceObjectWindowless, IID_IOleInPlaceObject, IID_IOleWindow,
                IID_IOleInPlaceActiveObject, IID_IOleControl, IID_IOleObject, IID_ISupportErrorInfo,
                IID_IProvideClassInfo, IID_IProvideClassInfo2, IID_ICategorizeProperties,
                IID_IEventMonitorSink, IID_IConnectionPointContainer, IID_IPersistStreamInit, IID_IPersist,
                IID_ISpecifyPropertyPages, IID_IQuickActivate, IID_IPersistStorage, IID_IPersistPropertyBag,
                IID_IDataObject },
            { IID_IZBoard, IID_IEventMonitor } },
        { u"Lumagrab.ZBoard", IID_IZBoard,
            { IID_IZBoard, IID_IDispatch, IID_IViewObjectEx, IID_IViewObject2, IID_IViewObject,
                IID_IOleInPlaceObjectWindowless, IID_IOleInPlaceObject, IID_IOleWindow,
                IID_IOleInPlaceActiveObject, IID_IOleControl, IID_IOleObject, IID_ISupportErrorInfo,
                IID_ICategorizeProperties, IID_IProvideClassInfo, IID_IProvideClassInfo2,
                IID_IPersistStreamInit, IID_IPersist, IID_ISpecifyPropertyPages, IID_IQuickActivate,
                IID_IPersistStorage, IID_IPersistPropertyBag, IID_IDataObject },
            { IID_IZCamera, IID_IEventMonitorSink, IID_IConnectionPointContainer } },
        { u"Lumagrab.ZConfiguration", IID_IZConfiguration,
            { IID_IZConfiguration, IID_IDispatch, IID_IViewObjectEx, IID_IViewObject2, IID_IViewObject,
                IID_IOleInPlaceObjectWindowless, IID_IOleInPlaceObject, IID_IOleWindow,
                IID_IOleInPlaceActiveObject, IID_IOleControl, IID_IOleObject, IID_ISupportErrorInfo,
                IID_ICategorizeProperties, IID_IProvideClassInfo, IID_IProvideClassInfo2,
                IID_IPersistStreamInit, IID_IPersist, IID_ISpecifyPropertyPages, IID_IQuickActivate,
                IID_IPersistStorage, IID_IPersistPropertyBag, IID_IDataObject },
            { IID_IZBoard, IID_IEventMonitorSink, IID_IConnectionPointContainer } },
    };
    for (const auto& c : classes) {
        IUnknown* object = nullptr;
        ASSERT_EQ(S_OK, acltest::Create(c.progId, &object));
        IUnknown* dual = Query<IUnknown>(object, c.dual);
        // COM compares objects by their IUnknown pointer. Equal addresses here mean that IUnknown
        // is taken from the dual interface, and the next check asks the same of IDispatch.
        EXPECT_EQ(static_cast<void*>(dual), static_cast<void*>(object)) << "IUnknown is the dual interface";
        IDispatch* dispatch = Query<IDispatch>(object, IID_IDispatch);
        EXPECT_EQ(static_cast<void*>(dual), static_cast<void*>(dispatch))
            << "IDispatch is the dual interface's";
        for (const IID& iid : c.answers) {
            IUnknown* answer = Query<IUnknown>(object, iid);
            // The loop goes on after a failure, so one run names every interface that is missing.
            // Each answer is released, or the object would outlive the test and TearDown would
            // report it.
            EXPECT_NE(nullptr, answer) << com::GuidText(iid);
            if (answer)
                answer->Release();
        }
        // Null is the expected answer, so there is no reference to release.
        for (const IID& iid : c.refuses)
            EXPECT_EQ(nullptr, Query<IUnknown>(object, iid)) << com::GuidText(iid);

        ISupportErrorInfo* support = Query<ISupportErrorInfo>(object, IID_ISupportErrorInfo);
        // Rich error information is promised for the dual interface alone; S_FALSE is the regular
        // way to say no for another.
        EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(c.dual));
        EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IDispatch));
        support->Release();
        ICategorizeProperties* categories = Query<ICategorizeProperties>(object, IID_ICategorizeProperties);
        LONG category = 0;
        BSTR name = nullptr;
        // The interface is there but knows no categories: both calls fail for property 1.
        EXPECT_EQ(E_FAIL, categories->MapPropertyToCategory(1, &category));
        EXPECT_EQ(E_FAIL, categories->GetCategoryName(1, 0, &name));
        categories->Release();

        IOleObject* ole = Query<IOleObject>(object, IID_IOleObject);
        DWORD status = 0;
        EXPECT_EQ(S_OK, ole->GetMiscStatus(DVASPECT_CONTENT, &status));
        EXPECT_EQ(132497u, status) << "as registered";
        SIZEL extent {};
        EXPECT_EQ(S_OK, ole->GetExtent(DVASPECT_CONTENT, &extent));
        // At 96 pixels per inch and 2540 HIMETRIC units per inch, 32 * 2540 / 96 is 846.67, which
        // rounds to 847.
        EXPECT_EQ(847, extent.cx) << "32 pixels in HIMETRIC";
        EXPECT_EQ(847, extent.cy);
        SIZEL wider { 2000, 847 };
        // Only the content aspect has a size that can be set. The same width is refused for the
        // icon and then accepted for the content, where it is read back.
        EXPECT_EQ(DV_E_DVASPECT, ole->SetExtent(DVASPECT_ICON, &wider));
        EXPECT_EQ(S_OK, ole->SetExtent(DVASPECT_CONTENT, &wider));
        EXPECT_EQ(S_OK, ole->GetExtent(DVASPECT_CONTENT, &extent));
        EXPECT_EQ(2000, extent.cx);
        ole->Release();

        // Query gave dispatch and dual a reference each, besides the one from Create. All three
        // point to the same object, and it goes only when each is released.
        dispatch->Release();
        dual->Release();
        object->Release();
    }
}

// Follows the type information as a script engine would: from the object to its coclass, to the
// default source interface, to the function, and to the enumeration that its first parameter uses.
// No compiled-in knowledge of the event is needed on the way.
TEST_F(AclHost, AClientFindsSignalThroughClassInformationAlone)
{
    IUnknown* camera = nullptr;
    ASSERT_EQ(S_OK, acltest::Create(u"Lumagrab.ZCamera", &camera));
    IProvideClassInfo2* info = Query<IProvideClassInfo2>(camera, IID_IProvideClassInfo2);
    ASSERT_NE(nullptr, info);
    GUID source {};
    EXPECT_EQ(S_OK, info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source));
    EXPECT_EQ(DIID__IZCameraEvents, source);
    // GUIDKIND_DEFAULT_SOURCE_DISP_IID is 1, so 2 is a kind that does not exist.
    EXPECT_EQ(E_INVALIDARG, info->GetGUID(2, &source));

    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(S_OK, info->GetClassInfo(&coclass));
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, coclass->GetTypeAttr(&attr));
    EXPECT_EQ(TKIND_COCLASS, attr->typekind);
    EXPECT_EQ(CLSID_ZCamera, attr->guid);
    // Copied out because attr is not valid after ReleaseTypeAttr, and the loop needs the count.
    const UINT implTypes = attr->cImplTypes;
    coclass->ReleaseTypeAttr(attr);
    ITypeInfo* events = nullptr;
    for (UINT i = 0; i < implTypes; ++i) {
        INT flags = 0;
        ASSERT_EQ(S_OK, coclass->GetImplTypeFlags(i, &flags));
        // Both flags must be set and no other. The default interface that clients call carries
        // FDEFAULT without FSOURCE, and so is passed over.
        if (flags == (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) {
            HREFTYPE ref = 0;
            ASSERT_EQ(S_OK, coclass->GetRefTypeOfImplType(i, &ref));
            ASSERT_EQ(S_OK, coclass->GetRefTypeInfo(ref, &events));
        }
    }
    // Stays null if no entry of the coclass had the two flags; the calls below need it.
    ASSERT_NE(nullptr, events);
    LPOLESTR names[] = { const_cast<LPOLESTR>(u"signal") };
    MEMBERID id = 0;
    EXPECT_EQ(S_OK, events->GetIDsOfNames(names, 1, &id));
    EXPECT_EQ(1, id);
    FUNCDESC* desc = nullptr;
    // The 0 is the function's position in the interface, not its id; the id found by name above is
    // 1, and the description has to agree with it.
    ASSERT_EQ(S_OK, events->GetFuncDesc(0, &desc));
    EXPECT_EQ(1, desc->memid);
    ASSERT_EQ(3, desc->cParams);
    EXPECT_EQ(VT_USERDEFINED, desc->lprgelemdescParam[0].tdesc.vt);
    EXPECT_EQ(VT_DISPATCH, desc->lprgelemdescParam[1].tdesc.vt);
    EXPECT_EQ(VT_BOOL, desc->lprgelemdescParam[2].tdesc.vt);
    ITypeInfo* enumeration = nullptr;
    // A user-defined parameter carries only a reference, which is valid for the type information
    // it came from; so events has to resolve it.
    ASSERT_EQ(S_OK, events->GetRefTypeInfo(desc->lprgelemdescParam[0].tdesc.hreftype, &enumeration));
    BSTR name = nullptr;
    EXPECT_EQ(S_OK, enumeration->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr));
    EXPECT_EQ("enumLuEventType", com::BstrToUtf8(name));
    SysFreeString(name);
    VARDESC* constant = nullptr;
    // Positions start at 0, so this is the twelfth constant, and its value is 12. Taking the
    // position for the value would be off by one here.
    ASSERT_EQ(S_OK, enumeration->GetVarDesc(11, &constant));
    EXPECT_EQ(12, constant->lpvarValue->lVal);
    enumeration->ReleaseVarDesc(constant);
    enumeration->Release();
    events->ReleaseFuncDesc(desc);
    // Here the 1 is the member id again, unlike the position given to GetFuncDesc.
    BSTR help = nullptr;
    EXPECT_EQ(S_OK, events->GetDocumentation(1, nullptr, &help, nullptr, nullptr));
    EXPECT_EQ("method Signal", com::BstrToUtf8(help));
    SysFreeString(help);
    events->Release();
    coclass->Release();
    info->Release();

    IUnknown* board = nullptr;
    ASSERT_EQ(S_OK, acltest::Create(u"Lumagrab.ZBoard", &board));
    info = Query<IProvideClassInfo2>(board, IID_IProvideClassInfo2);
    // source still holds the camera's event IID, so reading GUID_NULL proves that the board has
    // written it and not merely returned S_OK.
    EXPECT_EQ(S_OK, info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source));
    EXPECT_EQ(GUID_NULL, source) << "a board raises no events";
    info->Release();
    board->Release();
    camera->Release();
}

namespace {

// The trace's times come from the platform clock: a virtual one here, installed before
// the driver opens and kept until it has closed.
class TracedHost : public AclHost {
protected:
    // In nanoseconds, as the trace's milliseconds show. It is declared before scoped_, which
    // refers to it and is destroyed first. As members of the fixture, both exist before SetUp runs
    // and until after TearDown.
    win32::VirtualClock clock_ { 1'000'000'000 };
    win32::ScopedClock scoped_ { clock_ };
};

// The full paths of the files in the temporary folder whose names begin with ZC. A folder that
// cannot be opened gives an empty set.
std::set<std::string> TraceFiles()
{
    std::set<std::string> files;
    const std::string folder = win32::TempFolder();
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind("ZC", 0) == 0)
                files.insert(folder + "/" + name);
        }
        ::closedir(dir);
    }
    return files;
}

} // namespace

TEST_F(TracedHost, DebugModeTracesToOneFileWithVirtualMilliseconds)
{
    // Files that are already there must not be counted, so the test later looks only at what has
    // been added since.
    const std::set<std::string> before = TraceFiles();
    acltest::Object configuration(u"Lumagrab.ZConfiguration");
    EXPECT_EQ(S_OK, Put(configuration, u"DebugMode", Var::Long(eLuDebugNone)).hr) << "no file yet";
    ASSERT_EQ(S_OK, Put(configuration, u"DebugMode", Var::Long(eLuDebugFile)).hr);
    ASSERT_EQ(S_OK, Put(configuration, u"DebugMode", Var::Long(eLuDebugFile)).hr);
    // Covers all three puts above: one new file means that switching tracing off made none and
    // that the repeated switch on did not open a second.
    std::set<std::string> created;
    for (const std::string& file : TraceFiles())
        if (!before.count(file))
            created.insert(file);
    ASSERT_EQ(1u, created.size()) << "DebugMode 1 twice keeps one file";

    // 40,000,000 ns are 40 ms, the time in the trace's second line.
    clock_.AdvanceBy(40'000'000);
    // The result is ignored because the parameter does not exist; what matters is the trace line.
    // The number 2.6 is traced as the integer 3, so it is rounded and not cut off.
    Call(configuration, u"SetParamNm", { Var::Text("NoSuchParameter"), Var::Double(2.6) });
    // 2.5 ms more. The third line shows 2.5 and not 42.5, so each time counts from the line before
    // it.
    clock_.AdvanceBy(2'500'000);
    Call(configuration, u"SetParamNm", { Var::Text("NoSuchParameter"), Var::Text("ON") });
    // An unknown mode is refused with an exception and leaves no line in the trace, as the
    // expected text below has three lines only.
    const acltest::Answer refused = Put(configuration, u"DebugMode", Var::Long(2));
    EXPECT_EQ(DISP_E_EXCEPTION, refused.hr);
    EXPECT_EQ("DebugMode failure", refused.description);
    EXPECT_EQ(S_OK, Put(configuration, u"DebugMode", Var::Long(eLuDebugNone)).hr);

    std::ifstream in(*created.begin());
    std::stringstream text;
    text << in.rdbuf();
    // The times are right-aligned in 12 columns and followed by a tab. A fraction appears only
    // where there is one, and each call's line ends with its result code.
    EXPECT_EQ("           0\tEvent logging started\n"
              "          40\tSetParameter Int: NoSuchParameter; 3; "
            + std::to_string(LU_ERR_NOT_FOUND) + "\n"
            + "         2.5\tSetParameter Str: NoSuchParameter; ON; " + std::to_string(LU_ERR_NOT_FOUND)
            + "\n",
        text.str());
    // Tracing does not delete its file, so the test has to remove it from the shared folder
    // itself.
    EXPECT_TRUE(TraceFiles().count(*created.begin())) << "the file stays after tracing stops";
    std::remove(created.begin()->c_str());
}
