// What the control's tests share: they are the control's host, as a script host would
// be. The control is registered with regsvr in a registry of the test's own, found by
// ProgID and made through CoCreateInstance; nothing reaches its C++ classes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <Lumagrab/LumagrabTesting.h>
#include <LumagrabACL/LumagrabACL.h>
#include <com/Com.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/ProcessRoot.h>
#include <win32/Errors.h>
#include <win32/Registry.h>

#include "Automation.h"

namespace acltest {

// regsvr's exit code for the control, with /u to unregister.
inline int RunRegsvr(bool unregister)
{
    std::vector<std::string> arguments { "/s", LUMAGRABACL_MODULE };
    if (unregister)
        arguments.insert(arguments.begin(), "/u");
    testsupport::ChildProcess regsvr(REGSVR, arguments);
    return regsvr.Started() ? regsvr.Wait() : -1;
}

inline CLSID ClassOf(const char16_t* progId)
{
    CLSID clsid {};
    EXPECT_EQ(S_OK, CLSIDFromProgID(progId, &clsid));
    return clsid;
}

// An object of the class registered under progId, as IID riid.
template <typename T = IUnknown>
HRESULT Create(const char16_t* progId, T** object, REFIID riid = IID_IUnknown)
{
    return CoCreateInstance(
        ClassOf(progId), nullptr, CLSCTX_INPROC_SERVER, riid, reinterpret_cast<void**>(object));
}

// An object made by ProgID, as its IDispatch.
class Object {
public:
    explicit Object(const char16_t* progId)
    {
        EXPECT_EQ(S_OK, acltest::Create(progId, &dispatch_, IID_IDispatch));
    }
    ~Object()
    {
        if (dispatch_)
            dispatch_->Release();
    }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    IDispatch* operator->() const { return dispatch_; }
    operator IDispatch*() const { return dispatch_; }

    // Puts the control on a site answering the ambient user mode.
    void Site(acltest::TestSite& site)
    {
        IOleObject* ole = nullptr;
        ASSERT_EQ(S_OK, dispatch_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)));
        EXPECT_EQ(S_OK, ole->SetClientSite(site.Site()));
        ole->Release();
    }
    void Unsite()
    {
        IOleObject* ole = nullptr;
        ASSERT_EQ(S_OK, dispatch_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)));
        EXPECT_EQ(S_OK, ole->SetClientSite(nullptr));
        ole->Release();
    }

private:
    IDispatch* dispatch_ = nullptr;
};

class AclHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, RunRegsvr(false));
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        LuTestReset();
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        EXPECT_EQ(0u, com::LoadedServerCount()) << "a test left an object of the control alive";
        CoUninitialize();
        LuTestRefuseOpen(0);
        LuTestReset();
    }

    testsupport::ProcessRoot root_;
};

} // namespace acltest
