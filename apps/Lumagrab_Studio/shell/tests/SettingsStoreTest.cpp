// The settings store over a registry of the test's own: loading, migration from the older
// key, letter case, types kept on write, the whole-key save and the installation's folder.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include <testsupport/RegistryRoot.h>
#include <win32/Errors.h>
#include <win32/Registry.h>

#include "shell_services/SettingsStore.h"

namespace {

// RegCreateKeyExA opens the key or creates it with its missing parents, so a test can seed a
// nested group in one call. A failed ASSERT leaves only this helper: the calling test is marked
// failed but runs on.
void SetValue(HKEY hive, const std::string& path, const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetText(HKEY hive, const std::string& path, const char* name, const std::string& text)
{
    // The size counts the terminating null, as REG_SZ data does: "BRD-7" is stored as 6 bytes.
    SetValue(hive, path, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

void SetNumber(HKEY hive, const std::string& path, const char* name, DWORD number)
{
    SetValue(hive, path, name, REG_DWORD, &number, sizeof number);
}

// Opens without creating, so asking about a key never brings it into being. Any failure to open
// counts as absent.
bool KeyExists(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A value as the registry holds it: the number, the text, or "<missing>".
std::string Stored(const std::string& path, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<missing>";
    // The zeroed buffer, with its last byte kept out of the size, ends the text in a null even if
    // the stored data has none. Data over 255 bytes fails the query and so reads as "<missing>".
    BYTE data[256] = {};
    DWORD type = 0, size = sizeof data - 1;
    const LONG read = RegQueryValueExA(key, name, nullptr, &type, data, &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS)
        return "<missing>";
    return type == REG_DWORD ? std::to_string(*reinterpret_cast<const DWORD*>(data))
                             : std::string(reinterpret_cast<const char*>(data));
}

// Runs `body` in a child process that ends at once after the `steps`-th registry write or
// removal of a save; true when it ended there, false when the body ran to its end.
constexpr int kCutExit = 42;
// Counts down in the child only; the fork gives it its own copy, so the parent's stays 0.
int g_stepsLeft = 0;

bool CutAfterSteps(int steps, const std::function<void()>& body)
{
    // The child starts with a copy of the table this process has loaded. What it does to that copy
    // is lost when it ends, so the parent sees only what reached the registry.
    const pid_t child = ::fork();
    if (child == 0) {
        g_stepsLeft = steps;
        // With steps = 3 the counter goes 2, 1, 0 and the third call ends the child. _exit runs no
        // destructors or exit handlers, so the child neither finishes the save nor cleans up the
        // temporary registry the parent still reads.
        SettingsStore::SetSaveStepHook([] {
            if (--g_stepsLeft == 0)
                ::_exit(kCutExit);
        });
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit status to read, so it must fail here and not pass for
    // a run that reached its end.
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status) == kCutExit;
}

const std::string kUser = SettingsStore::UserKey;
const std::string kOlder = SettingsStore::OlderUserKey;

class SettingsStoreTest : public testing::Test {
protected:
    // Clear saves the loaded table and then forgets it. TearDown runs before the members are
    // destroyed, so that save still goes to the temporary registry and the next test loads afresh.
    void TearDown() override { SettingsStore::Clear(); }
    testsupport::TemporaryRegistryRoot registry;
};

TEST_F(SettingsStoreTest, MissingSettingsLeaveTheCallersDefaultAndExitWritesTheVersion)
{
    bool flag = true;
    std::string text = "NeverUpdated";
    EXPECT_FALSE(SettingsStore::ReadBool("", "bAutoNavigation", flag, 0));
    EXPECT_FALSE(SettingsStore::ReadString("", "CamFileUpdateDate", text, 0));
    EXPECT_TRUE(flag);
    EXPECT_EQ(text, "NeverUpdated");
    // Writes false where the caller's default was true, so the "0" found after Clear can only come
    // from this call.
    SettingsStore::WriteBool("", "bAutoNavigation", false, 0);
    // The slash in the group separates levels, which become nested keys: "Wizard/Last" is saved
    // under Wizard\Last.
    SettingsStore::WriteString("Wizard/Last", "Board", std::string("BRD-7"), 0);
    EXPECT_EQ(Stored(kUser, "bAutoNavigation"), "<missing>") << "nothing is written before exit";
    SettingsStore::Clear();
    EXPECT_EQ(Stored(kUser, "bAutoNavigation"), "0");
    EXPECT_EQ(Stored(kUser, "Version"), "6.8.0.1925");
    EXPECT_EQ(Stored(kUser + "\\Wizard\\Last", "Board"), "BRD-7");
}

TEST_F(SettingsStoreTest, ValuesAreTypedByFormAndNameAndKeepTheirTypeOnWrite)
{
    // "Version" marks the current key as a source to load from. Without it the values below would
    // not be loaded and would be gone after the save.
    SetText(HKEY_CURRENT_USER, kUser, "Version", "6.8.0.1925");
    SetNumber(HKEY_CURRENT_USER, kUser, "bAutoNavigation", 0);
    SetNumber(HKEY_CURRENT_USER, kUser, "Count", 7);
    SetText(HKEY_CURRENT_USER, kUser, "bLabel", "text");
    SetText(HKEY_CURRENT_USER, kUser + "\\Group\\Inner", "Path", "/data");

    struct Case {
        const char* group;
        const char* key;
        bool isBool;
        bool boolValue;
        bool isText;
        const char* text;
    };
    const Case cases[] = {
        { "", "bAutoNavigation", true, false, false, "" },
        { "", "BAUTONAVIGATION", true, false, false, "" }, // letter case ignored
        { "", "Count", false, false, false, "" }, // a number not named "b..." is an integer
        { "", "bLabel", false, false, true, "text" }, { "group/INNER", "path", false, false, true, "/data" },
        { "", "Path", false, false, false, "" }, // the group must match too
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a read that returns true without
        // assigning the flag is caught.
        bool flag = !c.boolValue;
        std::string text = "untouched";
        EXPECT_EQ(SettingsStore::ReadBool(c.group, c.key, flag, 0), c.isBool) << c.key;
        if (c.isBool) {
            EXPECT_EQ(flag, c.boolValue) << c.key;
        }
        // A boolean or an integer is not converted to text: the read returns false and leaves the
        // caller's string alone.
        EXPECT_EQ(SettingsStore::ReadString(c.group, c.key, text, 0), c.isText) << c.key;
        EXPECT_EQ(text, c.isText ? c.text : "untouched") << c.key;
    }

    // Finds the entry loaded as "bAutoNavigation" and changes it in place; a second entry under
    // the lower-case name would leave the stored value at 0.
    SettingsStore::WriteBool("", "bautonavigation", true, 0);
    SettingsStore::WriteBool("", "bLabel", false, 0); // a text entry stays text
    SettingsStore::Clear();
    EXPECT_EQ(Stored(kUser, "bAutoNavigation"), "1") << "saved under the name it was loaded with";
    EXPECT_EQ(Stored(kUser, "bLabel"), "text");
    EXPECT_EQ(Stored(kUser, "Count"), "7");
    EXPECT_EQ(Stored(kUser + "\\Group\\Inner", "Path"), "/data");
}

TEST_F(SettingsStoreTest, AFirstRunTakesTheOlderKeyOverAndDeletesIt)
{
    SetNumber(HKEY_CURRENT_USER, kOlder, "bAutoNavigation", 0);
    // The content of this subkey moves up to the root on migration: VellLumagrab\LastBoard is read
    // as "LastBoard" in group "", and VellLumagrab\Deep becomes group "Deep".
    SetText(HKEY_CURRENT_USER, kOlder + "\\VellLumagrab", "LastBoard", "BRD-7");
    SetText(HKEY_CURRENT_USER, kOlder + "\\VellLumagrab\\Deep", "Mode", "x");
    // A current key without "Version" is no source: its content goes at exit.
    SetText(HKEY_CURRENT_USER, kUser, "Stale", "gone");

    bool flag = true;
    std::string text;
    EXPECT_TRUE(SettingsStore::ReadBool("", "bAutoNavigation", flag, 0));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(SettingsStore::ReadString("", "LastBoard", text, 0));
    EXPECT_EQ(text, "BRD-7");
    EXPECT_TRUE(SettingsStore::ReadString("Deep", "Mode", text, 0));
    EXPECT_FALSE(SettingsStore::ReadString("", "Stale", text, 0));
    // Gone already after the first reads, before Clear: the migration saves its table and deletes
    // its source while loading, not at exit.
    EXPECT_FALSE(KeyExists(kOlder));
    SettingsStore::Clear();
    EXPECT_EQ(Stored(kUser, "bAutoNavigation"), "0");
    EXPECT_EQ(Stored(kUser, "LastBoard"), "BRD-7");
    EXPECT_EQ(Stored(kUser, "Stale"), "<missing>");
    EXPECT_EQ(Stored(kUser, "Version"), "6.8.0.1925");
}

TEST_F(SettingsStoreTest, ARunEndingAnywhereInTheExitSaveLeavesEachValueOldOrNew)
{
    // Each round repeats the same save on a fresh registry and cuts it one step later, until the
    // save ends before the cut is reached.
    int steps = 1;
    for (bool cut = true; cut; ++steps) {
        testsupport::TemporaryRegistryRoot run;
        SetText(HKEY_CURRENT_USER, kUser, "Version", "6.8.0.1925");
        SetText(HKEY_CURRENT_USER, kUser, "Kept", "old");
        SetText(HKEY_CURRENT_USER, kUser, "Changed", "old");
        SetText(HKEY_CURRENT_USER, kUser + "\\Group", "Inner", "old");
        std::string text;
        // This read loads the table, and must come before the "Foreign" values are set: loaded
        // with the rest, they would be kept by the save.
        ASSERT_TRUE(SettingsStore::ReadString("", "Kept", text, 0));
        SettingsStore::WriteString("", "Changed", std::string("new"), 0);
        SettingsStore::WriteString("", "Added", std::string("new"), 0);
        SettingsStore::WriteString("Group", "Inner", std::string("new"), 0);
        // Written by another program during the run: the table lacks them.
        SetText(HKEY_CURRENT_USER, kUser, "Foreign", "x");
        SetText(HKEY_CURRENT_USER, kUser + "\\Other\\Deep", "Value", "x");

        // The child does the save; this process still holds its own unsaved table afterwards.
        cut = CutAfterSteps(steps, [] { SettingsStore::Clear(); });
        struct Expected {
            std::string path;
            const char* name;
            // "<missing>" stands only with values that were absent before the save or that the
            // table lacks. "Version" and "Kept" must survive a cut at any step.
            std::set<std::string> allowed;
        };
        const Expected expected[] = {
            { kUser, "Version", { "6.8.0.1925" } },
            { kUser, "Kept", { "old" } },
            { kUser, "Changed", { "old", "new" } },
            { kUser, "Added", { "<missing>", "new" } },
            { kUser + "\\Group", "Inner", { "old", "new" } },
            { kUser, "Foreign", { "x", "<missing>" } },
            { kUser + "\\Other\\Deep", "Value", { "x", "<missing>" } },
        };
        for (const Expected& e : expected) {
            const std::string stored = Stored(e.path, e.name);
            EXPECT_TRUE(e.allowed.count(stored) == 1)
                << e.name << " is " << stored << " after " << steps << " steps";
        }
        // Only a save that ran to its end must have every new value and have removed what the
        // table lacks, emptied keys included.
        if (!cut) {
            EXPECT_EQ(Stored(kUser, "Changed"), "new");
            EXPECT_EQ(Stored(kUser, "Added"), "new");
            EXPECT_EQ(Stored(kUser + "\\Group", "Inner"), "new");
            EXPECT_EQ(Stored(kUser, "Foreign"), "<missing>");
            EXPECT_FALSE(KeyExists(kUser + "\\Other"));
        }
        // Empties this process's table while the round's registry still exists, so the next round
        // loads its own values.
        SettingsStore::Clear();
    }
    // A save of N steps is first uncut in round N + 1, and the loop adds one more, leaving steps
    // at N + 2. More than 3 therefore means at least two cuts.
    EXPECT_GT(steps, 3) << "the save was cut at several steps";
}

TEST_F(SettingsStoreTest, ARunEndingBeforeTheMigrationIsSavedKeepsTheOlderKey)
{
    int steps = 1;
    int cutsBeforeVersion = 0;
    for (bool cut = true; cut; ++steps) {
        testsupport::TemporaryRegistryRoot run;
        SetText(HKEY_CURRENT_USER, kOlder, "LastBoard", "root");
        SetText(HKEY_CURRENT_USER, kOlder + "\\VellLumagrab", "LastBoard", "moved");
        SetText(HKEY_CURRENT_USER, kOlder + "\\VellLumagrab\\Deep", "Mode", "x");

        // Nothing is loaded here at the fork, so the child itself loads, migrates and saves. The
        // value it asks for does not exist; the read only sets the load off.
        cut = CutAfterSteps(steps, [] {
            bool flag = false;
            SettingsStore::ReadBool("", "bAutoNavigation", flag, 0);
        });
        // "Version" is the save's last write: until it is there, the next run migrates
        // again; once it is, the migration is complete and the older key is left alone.
        const bool complete = Stored(kUser, "Version") != "<missing>";
        EXPECT_EQ(KeyExists(kOlder), cut) << "after " << steps << " steps";

        // The next run (here, this process) migrates whatever the cut left.
        std::string text;
        EXPECT_TRUE(SettingsStore::ReadString("", "LastBoard", text, 0));
        EXPECT_EQ(text, "root");
        EXPECT_TRUE(SettingsStore::ReadString("Deep", "Mode", text, 0));
        // Cut before "Version", this run migrates again and deletes the older key; cut after it,
        // the current key is loaded and the older one stays. After an uncut child it was already
        // gone.
        EXPECT_EQ(KeyExists(kOlder), cut && complete) << "deleted once the migrated table is saved";
        EXPECT_EQ(Stored(kUser, "Version"), "6.8.0.1925") << "saved before exit";
        // The upgrade made two root "LastBoard" entries: the one reads see is saved.
        EXPECT_EQ(Stored(kUser, "LastBoard"), "root");
        EXPECT_EQ(Stored(kUser + "\\Deep", "Mode"), "x");
        SettingsStore::Clear();
        EXPECT_EQ(Stored(kUser, "LastBoard"), "root");
        // Steps 1 and 2 write the two values and count here; a cut at step 3 finds "Version"
        // written and does not.
        cutsBeforeVersion += cut && !complete ? 1 : 0;
    }
    EXPECT_EQ(cutsBeforeVersion, 2) << "both migrated values, then \"Version\"";
}

TEST_F(SettingsStoreTest, CamerasComesFromTheInstallationAndFillsAnEmptyCameraFolderPath)
{
    std::string folder = "untouched";
    EXPECT_FALSE(SettingsStore::ReadString("", "CAMERAS", folder, 2));
    EXPECT_EQ(folder, "untouched");

    SetText(HKEY_LOCAL_MACHINE, SettingsStore::InstallationKey, "CAMERAS", "/opt/lumagrab/cameras");
    SetText(HKEY_CURRENT_USER, kUser, "Version", "6.8.0.1925");
    SetText(HKEY_CURRENT_USER, kUser, "CameraFolderPath", "");
    // With 2 as the last argument the value comes from the installation key, whatever the group; 0
    // reads the user's settings.
    EXPECT_TRUE(SettingsStore::ReadString("any group", "CAMERAS", folder, 2));
    EXPECT_EQ(folder, "/opt/lumagrab/cameras");
    // The stored path is empty, so the read gives the installation's folder in its place.
    EXPECT_TRUE(SettingsStore::ReadString("", "CameraFolderPath", folder, 0));
    EXPECT_EQ(folder, "/opt/lumagrab/cameras");
    SettingsStore::Clear();

    const std::string longFolder(1030, 'c');
    SetText(HKEY_LOCAL_MACHINE, SettingsStore::InstallationKey, "CAMERAS", longFolder);
    EXPECT_FALSE(ReadCamerasFolder(folder)) << "more than 1024 bytes reads as missing";
}

} // namespace
