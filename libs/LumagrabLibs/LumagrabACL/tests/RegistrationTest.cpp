// Registration through regsvr: the classes' scripts, and what unregistering leaves.
#include "AclHost.h"

#include <vector>

using acltest::AclHost;
using acltest::RunRegsvr;

namespace {

// One registry value to check: the key's path below HKEY_CLASSES_ROOT, the value's name and the
// text it must hold.
struct Entry {
    std::string key;
    const char* value; // null: the default value
    std::string expected;
};

// Each failure comes back as its own marker text instead of a status, so a failed comparison shows
// whether the key, the value or its type was wrong.
std::string TextValue(const std::string& path, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return "<no key>";
    // Registry text may be stored without a terminator. The array is zeroed and the size passed is
    // one byte short of it, so the result always ends in a zero.
    char text[4096] = {};
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    const LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    // Closed before the status is looked at, so the early return below does not leak the key.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return "<no value>";
    return type == REG_SZ ? std::string(text) : "<not text>";
}

// Looks at the key alone, so it also answers true for a key without a default value, where
// TextValue would report a missing value.
bool KeyExists(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// What differs between the classes. The names of the ProgIDs and the description are built from
// name, so "ZCamera" gives Lumagrab.ZCamera, Lumagrab.ZCamera.2 and "ZCamera Class".
struct Control {
    const char* name;
    const char* clsid;
    const char* resource; // null for a class that is no control
};

// Used both for registering and for unregistering, so a class added here is checked in both
// directions.
const Control kClasses[] = {
    { "ZCamera", "{F655EB30-B77E-11D3-8092-00A0C91CA1C6}", "102" },
    { "EventMonitor", "{83D12B22-B9E1-11D3-8095-00A0C91CA1C6}", nullptr },
    { "ZConfiguration", "{FD525B68-A336-11D4-819E-00A0C91CA1C6}", "106" },
    { "ZBoard", "{51528390-72D8-4190-A314-E0FDC54AEADA}", "206" },
};

// Must be absent for a class without a resource. For the controls the same six are checked one by
// one, by existence or by value.
const std::vector<std::string> kControlOnlyKeys { "Programmable", "Control", "Insertable", "ToolboxBitmap32",
    "MiscStatus", "Version" };

} // namespace

// The test only reads: the classes are already registered by the time its body runs.
TEST_F(AclHost, RegistersEveryClassByItsScript)
{
    const std::string module = LUMAGRABACL_MODULE;
    for (const Control& c : kClasses) {
        const std::string progId = std::string("Lumagrab.") + c.name;
        const std::string classKey = std::string("CLSID\\") + c.clsid;
        const std::string className = std::string(c.name) + " Class";
        // The entries form a ring that must close: the plain ProgID names the versioned one
        // through CurVer, both name the CLSID, and the class key names both ProgIDs back. A slip
        // in one would leave a class that can be created by one name and not by the other.
        std::vector<Entry> entries {
            { progId + ".2", nullptr, className },
            { progId + ".2\\CLSID", nullptr, c.clsid },
            { progId, nullptr, className },
            { progId + "\\CLSID", nullptr, c.clsid },
            { progId + "\\CurVer", nullptr, progId + ".2" },
            { classKey, nullptr, className },
            { classKey + "\\ProgID", nullptr, progId + ".2" },
            { classKey + "\\VersionIndependentProgID", nullptr, progId },
            { classKey + "\\InprocServer32", nullptr, module },
            { classKey + "\\InprocServer32", "ThreadingModel", "Apartment" },
            { classKey + "\\TypeLib", nullptr, "{F655EB21-B77E-11D3-8092-00A0C91CA1C6}" },
        };
        if (c.resource) {
            // The toolbox entry is the module's path, a comma and the bitmap's resource number, so
            // ZCamera's ends in ", 102".
            entries.push_back({ classKey + "\\ToolboxBitmap32", nullptr, module + ", " + c.resource });
            entries.push_back({ classKey + "\\MiscStatus", nullptr, "0" });
            // The subkey 1 holds the status for the content aspect, while the value of MiscStatus
            // itself serves the aspects that have no subkey.
            entries.push_back({ classKey + "\\MiscStatus\\1", nullptr, "132497" });
            entries.push_back({ classKey + "\\Version", nullptr, "4.1" });
            // These keys are marks whose presence is what counts, so no value is compared.
            for (const char* key : { "Programmable", "Control", "Insertable" })
                EXPECT_TRUE(KeyExists(classKey + "\\" + key)) << c.name << ' ' << key;
        } else {
            for (const std::string& key : kControlOnlyKeys)
                EXPECT_FALSE(KeyExists(classKey + "\\" + key)) << c.name << ' ' << key;
        }
        for (const Entry& e : entries)
            EXPECT_EQ(e.expected, TextValue(e.key, e.value))
                << e.key << (e.value ? std::string(":") + e.value : "");
    }
}

TEST_F(AclHost, RegistersTheTypeLibraryAndItsInterfaces)
{
    const std::string module = LUMAGRABACL_MODULE;
    const std::string lib = "TypeLib\\{F655EB21-B77E-11D3-8092-00A0C91CA1C6}\\4.1";
    // The two proxies come with OLE Automation: this one marshals an interface from its type
    // library, the next one marshals plain IDispatch.
    const std::string automation = "{00020424-0000-0000-C000-000000000046}";
    const std::string dispatch = "{00020420-0000-0000-C000-000000000046}";
    // HELPDIR is the module's directory without the final slash: a module at /a/b/acl.so would
    // give /a/b.
    std::vector<Entry> entries {
        { lib, nullptr, "Lumagrab Control Library" },
        { lib + "\\409\\win32", nullptr, module },
        { lib + "\\FLAGS", nullptr, "0" },
        { lib + "\\HELPDIR", nullptr, module.substr(0, module.find_last_of('/')) },
    };
    // The proxy is held by reference to the strings above, which live as long as the table. Only
    // the event interface uses the IDispatch proxy.
    const struct {
        const char* iid;
        const char* name;
        const std::string& proxy;
    } interfaces[] = {
        { "{F655EB31-B77E-11D3-8092-00A0C91CA1C6}", "_IZCameraEvents", dispatch },
        { "{A07BEB50-B9F5-11D3-8095-00A0C91CA1C6}", "IEventMonitorSink", automation },
        { "{83D12B21-B9E1-11D3-8095-00A0C91CA1C6}", "IEventMonitor", automation },
        { "{F655EB2F-B77E-11D3-8092-00A0C91CA1C6}", "IZCamera", automation },
        { "{FD525B67-A336-11D4-819E-00A0C91CA1C6}", "IZConfiguration", automation },
        { "{57FFA644-816C-40E8-9F48-FFBD5DFEF1B8}", "IZBoard", automation },
    };
    // Each interface adds five entries, so the six of them and the library's own four make 34
    // checks.
    for (const auto& i : interfaces) {
        const std::string key = std::string("Interface\\") + i.iid;
        entries.push_back({ key, nullptr, i.name });
        entries.push_back({ key + "\\ProxyStubClsid", nullptr, i.proxy });
        entries.push_back({ key + "\\ProxyStubClsid32", nullptr, i.proxy });
        entries.push_back({ key + "\\TypeLib", nullptr, "{F655EB21-B77E-11D3-8092-00A0C91CA1C6}" });
        // The automation proxy needs the version as well as the library's id to find the type
        // library that describes the interface.
        entries.push_back({ key + "\\TypeLib", "Version", "4.1" });
    }
    for (const Entry& e : entries)
        EXPECT_EQ(e.expected, TextValue(e.key, e.value))
            << e.key << (e.value ? std::string(":") + e.value : "");
}

TEST_F(AclHost, ForceRemoveReplacesAStaleClassKey)
{
    HKEY key = nullptr;
    // The stale key lies below Control, a key that the script creates itself. Registering by
    // merging into what exists would leave it in place.
    const std::string stale = "CLSID\\{F655EB30-B77E-11D3-8092-00A0C91CA1C6}\\Control\\Stale";
    ASSERT_EQ(ERROR_SUCCESS,
        RegCreateKeyExA(
            HKEY_CLASSES_ROOT, stale.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegCloseKey(key);
    // Registers over the existing registration, without unregistering first.
    ASSERT_EQ(0, RunRegsvr(false));
    EXPECT_FALSE(KeyExists(stale));
    // Shows that the class key was built again and not just removed.
    EXPECT_TRUE(KeyExists("CLSID\\{F655EB30-B77E-11D3-8092-00A0C91CA1C6}\\Control"));
}

TEST_F(AclHost, UnregisteringLeavesOnlyTheClsidRoot)
{
    HKEY foreign = nullptr;
    // An interface that belongs to no class here, with a TypeLib subkey that names no library.
    // Unregistering must pass it over.
    ASSERT_EQ(ERROR_SUCCESS,
        RegCreateKeyExA(HKEY_CLASSES_ROOT, "Interface\\{00000000-0000-0000-0000-0000000000AB}\\TypeLib", 0,
            nullptr, 0, KEY_ALL_ACCESS, nullptr, &foreign, nullptr));
    RegCloseKey(foreign);
    // True unregisters. From here on the classes are missing, and they must be back before the
    // test ends.
    ASSERT_EQ(0, RunRegsvr(true));
    for (const Control& c : kClasses) {
        const std::string progId = std::string("Lumagrab.") + c.name;
        EXPECT_FALSE(KeyExists(progId)) << progId;
        EXPECT_FALSE(KeyExists(progId + ".2")) << progId;
        EXPECT_FALSE(KeyExists(std::string("CLSID\\") + c.clsid)) << c.name;
    }
    // The root is shared with every other class in the registry, so only the keys below it may go.
    EXPECT_TRUE(KeyExists("CLSID"));
    EXPECT_FALSE(KeyExists("TypeLib\\{F655EB21-B77E-11D3-8092-00A0C91CA1C6}"));
    EXPECT_FALSE(KeyExists("Interface\\{F655EB2F-B77E-11D3-8092-00A0C91CA1C6}"));
    EXPECT_TRUE(KeyExists("Interface\\{00000000-0000-0000-0000-0000000000AB}"))
        << "another library's interface";
    CLSID clsid {};
    // The same result as a client sees it: the ProgID no longer leads to a class.
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(u"Lumagrab.ZCamera", &clsid));
    // Registered again for the fixture's end.
    ASSERT_EQ(0, RunRegsvr(false));
}
