// What the COM tests share: a registry of their own with the test server registered,
// COM initialised on the test's thread, and idle servers unloaded afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <com/Com.h>
#include <testsupport/ModuleEntry.h>
#include <testsupport/RegistryRoot.h>
#include <win32/Errors.h>
#include <win32/Library.h>
#include <win32/Registry.h>

#include "server/TestServer.h"

namespace comtest {

// Runs the server's own registration, as regsvr would.
inline HRESULT RunServerEntry(const char* entry)
{
    return testsupport::RunModuleEntry(COM_TEST_SERVER, entry);
}

// Writes HKEY_CLASSES_ROOT\CLSID\{clsid}[\subKey]'s value name (null: default).
inline void WriteClassValue(
    REFCLSID clsid, const char* subKey, const char* name, DWORD type, const void* data, DWORD size)
{
    std::string path = "CLSID\\" + com::GuidText(clsid);
    if (subKey)
        path += std::string("\\") + subKey;
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
        RegCreateKeyExA(
            HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size));
    RegCloseKey(key);
}

inline void WriteClassString(REFCLSID clsid, const char* subKey, const char* name, const std::string& text)
{
    WriteClassValue(clsid, subKey, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

class ComFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        ASSERT_EQ(S_OK, RunServerEntry("DllRegisterServer"));
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        EXPECT_EQ(0u, com::LoadedServerCount()) << "a test left an object of the server alive";
        CoUninitialize();
    }

    testsupport::TemporaryRegistryRoot root_;
};

} // namespace comtest
