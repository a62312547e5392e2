// The registrar against a registry of the test's own.
#include <gtest/gtest.h>

#include <string>

#include <atl/Registrar.h>
#include <testsupport/RegistryRoot.h>
#include <win32/Errors.h>
#include <win32/Registry.h>

namespace {

bool KeyExists(const char* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::string TextValue(const char* path, const char* name = nullptr)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return "<no key>";
    char text[512] = {};
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    const LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return "<no value>";
    return type == REG_SZ ? std::string(text) : "<type " + std::to_string(type) + ">";
}

void MakeKey(const char* path)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
        RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegCloseKey(key);
}

const char* const kScript = R"(
HKCR
{
    Test.Thing.1 = s 'Thing Class'
    {
        CLSID = s '{00112233-4455-6677-8899-AABBCCDDEEFF}'
    }
    NoRemove CLSID
    {
        ForceRemove {00112233-4455-6677-8899-AABBCCDDEEFF} = s 'Thing Class'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            ForceRemove 'Programmable'
            'MiscStatus' = s '0'
            {
                '1' = s '132497'
            }
            val Flags = d '0x20'
        }
    }
}
)";

const std::map<std::string, std::string> kModule { { "MODULE", "/opt/it's here/libThing.so" } };

} // namespace

TEST(Registrar, WritesEveryKeyAndRemovesThemButNoRemove)
{
    testsupport::TemporaryRegistryRoot root;
    MakeKey("CLSID\\{00112233-4455-6677-8899-AABBCCDDEEFF}\\Stale"); // ForceRemove wipes it
    ASSERT_EQ(S_OK, atl::RunRegistryScript(kScript, kModule, true));
    EXPECT_EQ("Thing Class", TextValue("Test.Thing.1"));
    EXPECT_EQ("{00112233-4455-6677-8899-AABBCCDDEEFF}", TextValue("Test.Thing.1\\CLSID"));
    const char* clsidKey = "CLSID\\{00112233-4455-6677-8899-AABBCCDDEEFF}";
    EXPECT_FALSE(KeyExists((std::string(clsidKey) + "\\Stale").c_str()));
    EXPECT_EQ("/opt/it's here/libThing.so", TextValue((std::string(clsidKey) + "\\InprocServer32").c_str()))
        << "a replaced text is taken as it stands, quotes and blanks included";
    EXPECT_EQ("Apartment", TextValue((std::string(clsidKey) + "\\InprocServer32").c_str(), "ThreadingModel"));
    EXPECT_TRUE(KeyExists((std::string(clsidKey) + "\\Programmable").c_str()));
    EXPECT_EQ("132497", TextValue((std::string(clsidKey) + "\\MiscStatus\\1").c_str()));
    EXPECT_EQ("<type 4>", TextValue(clsidKey, "Flags"));

    // Registering again is the same.
    ASSERT_EQ(S_OK, atl::RunRegistryScript(kScript, kModule, true));

    // A foreign subkey under a plain key keeps that key; the CLSID root is NoRemove.
    MakeKey("Test.Thing.1\\Foreign");
    ASSERT_EQ(S_OK, atl::RunRegistryScript(kScript, kModule, false));
    EXPECT_FALSE(KeyExists(clsidKey));
    EXPECT_FALSE(KeyExists("Test.Thing.1\\CLSID"));
    EXPECT_TRUE(KeyExists("Test.Thing.1\\Foreign"));
    EXPECT_TRUE(KeyExists("CLSID"));
    // Unregistering what is not there is no failure.
    EXPECT_EQ(S_OK, atl::RunRegistryScript(kScript, kModule, false));
}

TEST(Registrar, RefusesABadScriptWithoutWritingAnything)
{
    testsupport::TemporaryRegistryRoot root;
    const char* const bad[] = {
        "HKCR { A = s 'x' { B = s 'y' }", // a block not closed
        "HKXX { A = s 'x' }", // an unknown root
        "HKCR { A = s 'x }", // a quote not closed
        "HKCR { A = s '%NOTGIVEN%' }", // an unknown replacement
        "HKCR { A = s '%MODULE' }", // a replacement not closed
        "HKCR { A = b '00' }", // a value type not offered
        "HKCR { A = d 'twelve' }", // a number that is none
        "HKCR { A\\B = s 'x' }", // a key reaching into another
        "HKCR { = s 'x' }", // no key name
        "HKCR A = s 'x'", // no block
        "HKCR { A { val = s 'x' } } HKCR { B = s }", // cut short
    };
    for (const char* script : bad) {
        EXPECT_EQ(DISP_E_EXCEPTION, atl::RunRegistryScript(script, kModule, true)) << script;
        EXPECT_FALSE(KeyExists("A")) << script;
    }
}
