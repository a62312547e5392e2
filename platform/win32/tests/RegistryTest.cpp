// The registry store and the Reg functions over it, on a temporary root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <win32/windows.h>

#include "TempFolder.h"

namespace {

// Drives the registry store through the Reg functions and through RegistryStore itself, and
// compares their answers with the hive files, one text file for a root key. Accepted changes are
// in the file when the call returns, so a test can read it at once. Reload sets the same root
// again, which makes the store read its files afresh, and tests that go on afterwards open their
// keys again. Most tests make keys with Create or Open, move data with Set and Get, then reload
// and look again. The second fixture builds on the first and feeds the store files that are
// damaged, oversized or no files at all.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RegistryTest : public ::testing::Test {
protected:
    win32::test::TempFolder root;
    // The handles from Create and Open, which TearDown closes, so tests don't close them
    // themselves.
    std::vector<HKEY> keys;

    void SetUp() override { win32::SetRegistryRoot(root.Path()); }
    void TearDown() override
    {
        for (HKEY key : keys)
            RegCloseKey(key);
        // The switch belongs to the store and not to the fixture. Reset here, it can't leak into
        // the next test even when an ASSERT ends this one early.
        win32::SetRegistryWriteFaultForTest(false);
    }
    void Reload() { win32::SetRegistryRoot(root.Path()); }
    std::string HiveFile(const char* hive) const { return root.Path() + "/registry/" + hive + ".reg"; }

    // A failure is recorded but doesn't end the test, so the handle returned may then be null.
    HKEY Create(HKEY parent, const char* path, DWORD* disposition = nullptr)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &key, disposition),
            ERROR_SUCCESS)
            << path;
        keys.push_back(key);
        return key;
    }
    // Read access unless asked otherwise, so a test that writes through such a handle has to pass
    // its own rights.
    HKEY Open(HKEY parent, const char* path, REGSAM access = KEY_READ)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(parent, path, 0, access, &key), ERROR_SUCCESS) << path;
        keys.push_back(key);
        return key;
    }
    // Passes type and bytes just as they are, which lets tests store data that doesn't fit its
    // type.
    static LONG Set(HKEY key, const char* name, const win32::RegistryValue& value)
    {
        return RegSetValueExA(
            key, name, 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
    }
    static win32::RegistryValue Get(HKEY key, const char* name)
    {
        win32::RegistryValue value;
        DWORD size = 0;
        // Asks for type and size alone; the second call then fills a buffer of exactly that size.
        EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &value.type, nullptr, &size), ERROR_SUCCESS) << name;
        value.data.resize(size);
        EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &value.type, value.data.data(), &size), ERROR_SUCCESS)
            << name;
        return value;
    }
};

TEST_F(RegistryTest, EveryValueTypeSurvivesAReloadByteForByte)
{
    // Bytes that would upset a text format if written raw: zero, 0xff, a quote and a backslash.
    const uint8_t odd[] = { 0x00, 0xff, 0x10, '"', '\\' };
    // The strings hold what the file format has to escape, and the empty name is the key's default
    // value. The last entries don't fit their type: a string without terminator, a dword of 2
    // bytes, a type with no name. They must come back unchanged, not put right.
    const struct {
        const char* name;
        win32::RegistryValue value;
    } cases[] = {
        { "Text", win32::RegistryValue::String("C:\\Program Files\\\"Corvane\"\n\ttab") },
        { "Empty", win32::RegistryValue::String("") },
        { "Utf8", win32::RegistryValue::String("caf\xc3\xa9 \xe2\x82\xac") },
        { "Control", win32::RegistryValue::String(std::string("bell\x07 del\x7f")) },
        { "Expand", win32::RegistryValue::String("%HOME%/cameras", REG_EXPAND_SZ) },
        { "List", win32::RegistryValue::MultiString({ "one", "two \"quoted\"", "three" }) },
        { "EmptyList", win32::RegistryValue::MultiString({}) },
        { "DMAMODE", win32::RegistryValue::Dword(0xDEADBEEF) },
        { "Big", win32::RegistryValue::Qword(0x0123456789ABCDEFull) },
        { "Blob", win32::RegistryValue::Binary(odd, sizeof odd) },
        { "NoBytes", win32::RegistryValue::Binary(nullptr, 0) },
        { "", win32::RegistryValue::String("default value") },
        { "Name with \"quotes\" and \\", win32::RegistryValue::Dword(1) },
        { "NotTerminated", { REG_SZ, { 'a', 'b' } } },
        { "ShortDword", { REG_DWORD, { 1, 2 } } },
        { "Nothing", { REG_NONE, {} } },
        { "Custom", { 0x12345, { 9, 8, 7 } } },
    };
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Lumagrab\\Parameters");
    for (const auto& c : cases)
        ASSERT_EQ(Set(key, c.name, c.value), ERROR_SUCCESS) << c.name;
    Reload();
    EXPECT_TRUE(win32::RegistryLoadErrors().empty());
    HKEY again = Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Lumagrab\\Parameters");
    for (const auto& c : cases)
        EXPECT_EQ(Get(again, c.name), c.value) << c.name;
}

TEST_F(RegistryTest, HiveFilesAreReadableText)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Corvane\\Lumagrab Studio");
    Set(key, "bAutoNavigation", win32::RegistryValue::Dword(1));
    Set(key, "LastProject", win32::RegistryValue::String("/home/u/p.xml"));
    // Read without a reload, so this also shows that the values were written at once, in the order
    // they were set and with the dword padded to eight digits.
    const std::string text = ReadFile(HiveFile("HKEY_CURRENT_USER"));
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Corvane\\Lumagrab Studio]\n"
                        "\"bAutoNavigation\"=dword:00000001\n"
                        "\"LastProject\"=sz:\"/home/u/p.xml\"\n"),
        std::string::npos)
        << text;
}

TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirFirstCase)
{
    DWORD disposition = 0;
    Create(HKEY_LOCAL_MACHINE, "Software\\Corvane", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // The path differs from the first one in case alone, so no second key is made.
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\CORVANE", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    Set(key, "InstallDir", win32::RegistryValue::String("/a"));
    // Replaces the data of InstallDir but not the spelling of its name, as the enumeration after
    // the reload shows.
    Set(key, "INSTALLDIR", win32::RegistryValue::String("/b"));
    Reload();
    HKEY lower = Open(HKEY_LOCAL_MACHINE, "software\\corvane");
    EXPECT_EQ(Get(lower, "installdir").Text(), "/b");
    char name[64];
    DWORD size = sizeof name;
    ASSERT_EQ(RegEnumValueA(lower, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "InstallDir");
    // Index 1 is already past the end, so the two spellings made one value.
    EXPECT_EQ(RegEnumValueA(lower, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    std::vector<std::string> subkeys;
    ASSERT_EQ(win32::RegistryStore::Instance().EnumerateSubkeys("HKLM", subkeys), ERROR_SUCCESS);
    EXPECT_EQ(subkeys, std::vector<std::string> { "Software" });
}

TEST_F(RegistryTest, EnumerationFollowsCreationOrderAcrossReloads)
{
    HKEY parent = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services");
    // Neither sorted nor in one case, so an answer in alphabetical order would be noticed.
    const std::vector<std::string> order = { "zeta", "Alpha", "mid", "Beta" };
    for (const auto& name : order) {
        // The same names serve as subkeys and as values, which must not get in each other's way.
        Create(parent, name.c_str());
        Set(parent, name.c_str(), win32::RegistryValue::Dword(1));
    }
    // The first pass sees the tree in memory, the second the one read back from the file.
    for (int pass = 0; pass < 2; ++pass) {
        HKEY key = Open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services");
        std::vector<std::string> subkeys;
        std::vector<std::string> values;
        char name[32];
        for (DWORD i = 0;; ++i) {
            // Set again for each call: it goes in as the buffer's size and comes out as the name's
            // length without the terminator.
            DWORD size = sizeof name;
            const LONG status = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS)
                break;
            ASSERT_EQ(status, ERROR_SUCCESS);
            EXPECT_EQ(size, std::strlen(name));
            subkeys.push_back(name);
        }
        for (DWORD i = 0;; ++i) {
            DWORD size = sizeof name;
            if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            values.push_back(name);
        }
        EXPECT_EQ(subkeys, order) << "pass " << pass;
        EXPECT_EQ(values, order) << "pass " << pass;
        Reload();
    }
}

TEST_F(RegistryTest, TooSmallBuffersAnswerMoreDataWithTheSizeNeeded)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Sizes");
    Set(key, "Path", win32::RegistryValue::String("0123456789")); // 11 bytes with its terminator
    char buffer[64];
    DWORD type = 0;
    // With no buffer the call succeeds and just reports type and size; with a buffer of 4 it
    // fails, but still reports the 11 needed.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Path", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "Path", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size),
        ERROR_MORE_DATA);
    EXPECT_EQ(size, 11u);
    size = 11;
    EXPECT_EQ(RegQueryValueExA(key, "Path", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size),
        ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "0123456789");

    char name[4];
    DWORD nameSize = sizeof name;
    size = sizeof buffer;
    EXPECT_EQ(
        RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size),
        ERROR_MORE_DATA); // "Path" needs 5 characters
    char longName[8];
    // Now the name fits and the data doesn't, so the error comes from the 3 bytes offered for 11.
    nameSize = sizeof longName;
    size = 3;
    EXPECT_EQ(
        RegEnumValueA(key, 0, longName, &nameSize, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size),
        ERROR_MORE_DATA);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

    // The counts start at 9 so that the 0 and 1 below must come from the call. The longest name is
    // counted without its terminator (4), the longest data with it (11).
    DWORD subKeys = 9, values = 9, maxName = 0, maxData = 0, maxSubKey = 0;
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values,
                  &maxName, &maxData, nullptr, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 1u);
    EXPECT_EQ(maxName, 4u);
    EXPECT_EQ(maxData, 11u);
}

TEST_F(RegistryTest, DeleteKeyRefusesSubkeysAndDeleteTreeRemovesEverything)
{
    HKEY top = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree");
    // One call makes a, a\b and a\b\c, so "a" has a subkey and the plain delete has to refuse it.
    HKEY leaf = Create(top, "a\\b\\c");
    Set(leaf, "v", win32::RegistryValue::Dword(3));
    EXPECT_EQ(RegDeleteKeyA(top, "a"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeA(top, "A"), ERROR_SUCCESS);
    // A handle on a key that went away says so.
    DWORD size = 4;
    DWORD data = 0;
    EXPECT_EQ(RegQueryValueExA(leaf, "v", nullptr, nullptr, reinterpret_cast<LPBYTE>(&data), &size),
        ERROR_KEY_DELETED);
    EXPECT_EQ(Set(leaf, "w", win32::RegistryValue::Dword(1)), ERROR_KEY_DELETED);
    HKEY gone = nullptr;
    // Opening by path says that the key isn't found, while a handle from before says that it was
    // deleted.
    EXPECT_EQ(RegOpenKeyExA(top, "a", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeA(top, "a"), ERROR_FILE_NOT_FOUND);
    Create(top, "plain");
    EXPECT_EQ(RegDeleteKeyA(top, "PLAIN"), ERROR_SUCCESS);
    Reload();
    HKEY after = Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree");
    // Starts at 1, so the 0 expected below has to come from the call.
    DWORD subKeys = 1;
    RegQueryInfoKeyA(after, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr);
    EXPECT_EQ(subKeys, 0u);
}

TEST_F(RegistryTest, ClassesRootIsTheMachineClassesKey)
{
    // Created under one root and read under the other: HKEY_CLASSES_ROOT is a second name for
    // SOFTWARE\Classes of the machine, not a hive with a copy.
    HKEY clsid = Create(HKEY_CLASSES_ROOT, "CLSID\\{0}\\InprocServer32");
    Set(clsid, "", win32::RegistryValue::String("libZsFilter.so"));
    HKEY viaMachine = Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{0}\\InprocServer32");
    EXPECT_EQ(Get(viaMachine, "").Text(), "libZsFilter.so");
    win32::RegistryValue value;
    // The store's own path strings have to follow the same rule as the predefined handles.
    EXPECT_EQ(
        win32::RegistryStore::Instance().GetValue("HKEY_CLASSES_ROOT\\CLSID\\{0}\\InprocServer32", "", value),
        ERROR_SUCCESS);
    EXPECT_EQ(value.Text(), "libZsFilter.so");
}

TEST_F(RegistryTest, HandleRightsAreEnforced)
{
    Create(HKEY_CURRENT_USER, "Software\\Rights");
    HKEY reader = Open(HKEY_CURRENT_USER, "Software\\Rights", KEY_READ);
    EXPECT_EQ(Set(reader, "x", win32::RegistryValue::Dword(1)), ERROR_ACCESS_DENIED);
    // "x" doesn't exist yet, so the refusal shows that the handle's rights are checked before the
    // value is looked up.
    EXPECT_EQ(RegDeleteValueA(reader, "x"), ERROR_ACCESS_DENIED);
    HKEY writer = Open(HKEY_CURRENT_USER, "Software\\Rights", KEY_WRITE);
    EXPECT_EQ(Set(writer, "x", win32::RegistryValue::Dword(1)), ERROR_SUCCESS);
    DWORD size = 0;
    // Write access doesn't include reading, not even the size of a value the same handle has just
    // set.
    EXPECT_EQ(RegQueryValueExA(writer, "x", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegQueryValueExA(reader, "x", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // A number that was not given out as a handle has to be refused, not followed as a pointer.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(uintptr_t(0x7ff0))), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, FailedWriteLeavesTheFileAndTheTreeAsTheyWere)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fault");
    ASSERT_EQ(Set(key, "Kept", win32::RegistryValue::Dword(1)), ERROR_SUCCESS);
    // The reference for all the changes below, which must leave the file equal to this text.
    const std::string before = ReadFile(HiveFile("HKEY_LOCAL_MACHINE"));
    // One entry for each way to change the tree. They run in turn on the same key, so an entry
    // that left a trace would also upset the ones after it.
    const struct {
        const char* what;
        std::function<LONG()> change;
    } changes[] = {
        { "set a new value", [&] { return Set(key, "New", win32::RegistryValue::Dword(2)); } },
        { "overwrite a value", [&] { return Set(key, "Kept", win32::RegistryValue::Dword(2)); } },
        { "delete a value", [&] { return RegDeleteValueA(key, "Kept"); } },
        { "create a key",
            [&] {
                HKEY made = nullptr;
                return RegCreateKeyExA(
                    key, "Sub\\Deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr);
            } },
        { "delete the key", [&] { return RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fault"); } },
    };
    for (const auto& c : changes) {
        win32::SetRegistryWriteFaultForTest(true);
        EXPECT_EQ(c.change(), ERROR_CANTWRITE) << c.what;
        EXPECT_EQ(ReadFile(HiveFile("HKEY_LOCAL_MACHINE")), before) << c.what;
        // The file alone isn't enough: the tree in memory must not keep a change that could not be
        // saved.
        EXPECT_EQ(Get(key, "Kept"), win32::RegistryValue::Dword(1)) << c.what;
        DWORD values = 0, subKeys = 0;
        RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
            nullptr, nullptr, nullptr);
        // One value and no subkey: neither "New" nor "Sub" was left in memory.
        EXPECT_EQ(values, 1u) << c.what;
        EXPECT_EQ(subKeys, 0u) << c.what;
    }
    // No half-written temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(root.Path() + "/registry"))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    Reload();
    HKEY again = Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fault");
    EXPECT_EQ(Get(again, "Kept"), win32::RegistryValue::Dword(1));
}

TEST_F(RegistryTest, BrokenHandEditedFileIsReportedAndKeptAside)
{
    std::filesystem::create_directories(root.Path() + "/registry");
    const std::string path = HiveFile("HKEY_LOCAL_MACHINE");
    const std::string broken = "; edited by hand\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Good]\n"
                               "\"A\"=dword:00000005\n"
                               "\"B\"=dword:5\n"
                               "\"C\"=sz:\"fine\"\n";
    // The second round puts the same broken text back. Its copy has to take the next number, since
    // .broken-1 already holds the first one.
    for (int round = 1; round <= 2; ++round) {
        std::ofstream(path, std::ios::binary) << broken;
        Reload();
        const auto errors = win32::RegistryLoadErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(path + ":4: ", 0), 0u) << errors[0];
        const std::string aside = path + ".broken-" + std::to_string(round);
        EXPECT_EQ(ReadFile(aside), broken) << "round " << round;
        // What could be read is there.
        HKEY key = Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Good");
        EXPECT_EQ(Get(key, "A"), win32::RegistryValue::Dword(5));
        EXPECT_EQ(Get(key, "C").Text(), "fine");
        DWORD size = 0;
        // The bad line alone is dropped; the lines before and after it were read.
        EXPECT_EQ(RegQueryValueExA(key, "B", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    }
}

TEST_F(RegistryTest, FileSavedByAWindowsEditorIsReadAsWritten)
{
    std::filesystem::create_directories(root.Path() + "/registry");
    // A byte order mark in front and CRLF line ends are both accepted. No load error means that
    // the file doesn't count as broken.
    std::ofstream(HiveFile("HKEY_CURRENT_USER"), std::ios::binary)
        << "\xEF\xBB\xBF[HKEY_CURRENT_USER\\Software\\Corvane]\r\n\"bAutoNavigation\"=dword:00000001\r\n";
    Reload();
    EXPECT_TRUE(win32::RegistryLoadErrors().empty());
    HKEY key = Open(HKEY_CURRENT_USER, "Software\\Corvane");
    EXPECT_EQ(Get(key, "bAutoNavigation"), win32::RegistryValue::Dword(1));
}

TEST_F(RegistryTest, EachKindOfBadLineIsReportedWithItsLineNumber)
{
    // Each is tried in a file of its own. The header for HKEY_CURRENT_USER is well formed but
    // wrong here, since a hive file may hold keys of its own root alone.
    const char* const lines[] = {
        "\"orphan\"=dword:00000001", // before any key: checked first below
        "[HKEY_LOCAL_MACHINE\\Unclosed",
        "[HKEY_CURRENT_USER\\Elsewhere]",
        "\"x\"=nonsense:1",
        "\"x\"=sz:\"unterminated",
        "\"x\"=sz:\"bad \\q escape\"",
        "\"x\"=hex:0g",
        "\"x\"=hex:01,",
        "\"x\"dword:00000001",
        "\"x\"=qword:123",
        "\"x\"=multi_sz:\"a\",",
    };
    std::filesystem::create_directories(root.Path() + "/registry");
    const std::string path = HiveFile("HKEY_LOCAL_MACHINE");
    for (size_t i = 0; i < std::size(lines); ++i) {
        const std::string text = i == 0 ? std::string(lines[i]) + "\n"
                                        : std::string("[HKEY_LOCAL_MACHINE\\K]\n") + lines[i] + "\n";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        Reload();
        const auto errors = win32::RegistryLoadErrors();
        // Exactly one error: it must not cause more, and those of the load before must be gone.
        ASSERT_EQ(errors.size(), 1u) << lines[i];
        EXPECT_EQ(errors[0].rfind(path + (i == 0 ? ":1: " : ":2: "), 0), 0u) << errors[0];
    }
}

TEST_F(RegistryTest, KernelPathsAndUtf16ReachTheSameKeys)
{
    auto& store = win32::RegistryStore::Instance();
    // The kernel's spelling of HKEY_LOCAL_MACHINE. The key is read back below through the usual
    // name, in other letter cases.
    const std::u16string service
        = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\fxb2\\Parameters";
    ASSERT_EQ(store.CreateKey(service), ERROR_SUCCESS);
    const char16_t kpx[] = u"fw\u00e9.kpx";
    // The size is in bytes with the terminator: 7 characters and a zero, 8 units of 2 bytes, 16 in
    // all. The same 16 have to come back from Utf16Data.
    ASSERT_EQ(store.SetValue(service, u"KPX", win32::RegistryValue::FromUtf16Data(REG_SZ, kpx, sizeof kpx)),
        ERROR_SUCCESS);
    HKEY key = Open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\FXB2\\Parameters");
    // The store's text is UTF-8, so the one unit U+00E9 reads as the two bytes C3 A9.
    EXPECT_EQ(Get(key, "kpx").Text(), "fw\xc3\xa9.kpx");
    win32::RegistryValue value;
    ASSERT_EQ(store.GetValue(u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\fxb2\\Parameters",
                  u"KPX", value),
        ERROR_SUCCESS);
    const auto utf16 = value.Utf16Data();
    ASSERT_EQ(utf16.size(), sizeof kpx);
    EXPECT_EQ(std::memcmp(utf16.data(), kpx, sizeof kpx), 0);
    // Parameters lies below, so the plain delete refuses here as it does through the Reg
    // functions.
    EXPECT_EQ(store.DeleteKey("HKLM\\SYSTEM\\CurrentControlSet\\Services\\fxb2"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(store.DeleteTree("HKLM\\SYSTEM\\CurrentControlSet\\Services\\fxb2"), ERROR_SUCCESS);
    EXPECT_FALSE(store.KeyExists("HKLM\\SYSTEM\\CurrentControlSet\\Services\\fxb2"));
    EXPECT_EQ(store.CreateKey("HKEY_NOWHERE\\x"), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, SwitchingRootsReportsOldHandlesDeleted)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Switch");
    win32::test::TempFolder other;
    win32::SetRegistryRoot(other.Path());
    // The old handle must not write into the new root, even though its path would be a valid one
    // there.
    EXPECT_EQ(Set(key, "x", win32::RegistryValue::Dword(1)), ERROR_KEY_DELETED);
    HKEY missing = nullptr;
    EXPECT_EQ(
        RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Switch", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    // Back to the fixture's root before the other folder goes out of scope, so the store isn't
    // left on a folder that is gone.
    Reload();
}

} // namespace

namespace {

// Hive files nobody should have to meet, each answered with its error: nothing crashes,
// hangs or eats memory, and nothing that was on disk is lost.
class RegistryHostileFileTest : public RegistryTest {
protected:
    enum class Outcome {
        kRefused, // reported, never written: changes to the hive fail, the thing stays as it was
        kRepaired, // reported, what could be read is used, the file is kept whole as .broken-1
        kRead, // a sound file, read in full
    };

    // Builds a hive text with one key header followed by as many lines as asked; the callback gets
    // the index and returns a line without its newline.
    static std::string Lines(
        const std::string& key, size_t count, const std::function<std::string(size_t)>& line)
    {
        std::string text = "[" + key + "]\n";
        for (size_t i = 0; i < count; ++i)
            text += line(i) + "\n";
        return text;
    }
    static std::string Deep(size_t depth)
    {
        std::string key = "HKEY_LOCAL_MACHINE";
        for (size_t i = 0; i < depth; ++i)
            key += "\\k";
        return "[HKEY_LOCAL_MACHINE\\Good]\n\"A\"=dword:00000001\n[" + key + "]\n\"Deep\"=dword:00000001\n";
    }
};

TEST_F(RegistryHostileFileTest, EachAnswersItsErrorAndNothingOnDiskIsLost)
{
    const std::string good = "[HKEY_LOCAL_MACHINE\\Good]\n\"A\"=dword:00000001\n";
    const struct {
        const char* what;
        std::function<void(const std::string& path)> make;
        Outcome outcome;
        std::string error; // what the load error says after "<path>:"
    } cases[] = {
        { "depth 600", [](const std::string& path) { std::ofstream(path) << Deep(600); }, Outcome::kRepaired,
            "3: key deeper than 512 levels" },
        { "depth 5000", [](const std::string& path) { std::ofstream(path) << Deep(5000); },
            Outcome::kRepaired, "3: key deeper than 512 levels" },
        { "100k values",
            [](const std::string& path) {
                std::ofstream(path) << Lines("HKEY_LOCAL_MACHINE\\Good", 100000,
                    [](size_t i) { return "\"v" + std::to_string(i) + "\"=hex:01"; });
            },
            Outcome::kRead, "" },
        { "duplicate values",
            [&](const std::string& path) {
                std::ofstream(path) << good << "\"B\"=dword:00000002\n\"a\"=dword:00000003\n";
            },
            Outcome::kRepaired, "4: duplicate value \"a\"" },
        { "NUL bytes",
            [&](const std::string& path) {
                // The length is given because the text holds a zero byte, at which a plain literal
                // would end; 13 counts it and the newline.
                std::ofstream(path, std::ios::binary) << good << std::string("\"B\"=sz:\"x\0y\"\n", 13);
            },
            Outcome::kRepaired, "3: NUL byte in the line" },
        { "invalid UTF-8",
            [&](const std::string& path) {
                std::ofstream(path, std::ios::binary) << good << "\"B\xff\"=dword:00000002\n";
            },
            Outcome::kRepaired, "3: invalid UTF-8 in the line" },
        { "a 64 MB line",
            [&](const std::string& path) {
                // 64,000,000 digits pass the 4,194,304 bytes allowed for a line, while the whole
                // file stays under its own limit of 67,108,864, so the line is what gets reported.
                std::ofstream(path, std::ios::binary)
                    << good << "\"B\"=hex:" << std::string(64000000, '0') << "\n";
            },
            Outcome::kRepaired, "3: line longer than 4194304 bytes" },
        { "a file above 64 MiB",
            [](const std::string& path) {
                std::ofstream(path) << "[HKEY_LOCAL_MACHINE\\Good]\n";
                // One byte over the limit. The file is extended without writing data, so the case
                // costs little.
                std::filesystem::resize_file(path, (64u << 20) + 1);
            },
            Outcome::kRefused, "0: larger than 67108864 bytes" },
        { "a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
            Outcome::kRefused, "0: not a regular file" },
        { "a folder", [](const std::string& path) { std::filesystem::create_directory(path); },
            Outcome::kRefused, "0: not a regular file" },
        { "a link to /dev/zero",
            [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
            Outcome::kRefused, "0: a link, not a regular file" },
        { "a link to a good file",
            [&](const std::string& path) {
                // The target is a sound hive, so being a link is the sole reason to refuse it.
                std::ofstream(path + ".real") << good;
                std::filesystem::create_symlink(path + ".real", path);
            },
            Outcome::kRefused, "0: a link, not a regular file" },
        { ::geteuid() == 0 ? "a file of another user" : "an unreadable file",
            [&](const std::string& path) {
                std::ofstream(path) << good;
                // Root can read a file whatever its permissions, so under root the case uses a
                // file with another owner and expects another message.
                if (::geteuid() == 0)
                    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                else
                    std::filesystem::permissions(path, std::filesystem::perms::none);
            },
            Outcome::kRefused,
            ::geteuid() == 0 ? "0: owned by another user" : "0: cannot open: Permission denied" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A root of its own for a case, so copies and refusals of one don't reach the next.
        win32::test::TempFolder caseRoot;
        const std::string folder = caseRoot.Path() + "/registry";
        const std::string hive = folder + "/HKEY_LOCAL_MACHINE.reg";
        std::filesystem::create_directories(folder);
        c.make(hive);
        // Looks at the link itself and not at its target, so a link replaced by a regular file
        // would be noticed below.
        const auto before = std::filesystem::symlink_status(hive).type();
        std::string original;
        // Opening a FIFO would block and /dev/zero has no end, so only regular files under the
        // limit are read. An unreadable one gives an empty string, and its comparison is skipped
        // below.
        if (before == std::filesystem::file_type::regular && std::filesystem::file_size(hive) < (64u << 20))
            original = ReadFile(hive);
        win32::SetRegistryRoot(caseRoot.Path());

        const auto errors = win32::RegistryLoadErrors();
        auto& store = win32::RegistryStore::Instance();
        if (c.outcome == Outcome::kRead) {
            EXPECT_TRUE(errors.empty()) << errors.front();
        } else {
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors[0].rfind(hive + ":" + c.error, 0), 0u) << errors[0];
        }
        // Tried in all cases, but judged below, since the answer depends on the outcome.
        const LONG write = store.SetValue("HKLM\\Good", "Written", win32::RegistryValue::Dword(7));
        // The other hives are not concerned.
        EXPECT_EQ(store.CreateKey("HKCU\\Software\\Fine"), ERROR_SUCCESS);
        if (c.outcome == Outcome::kRefused) {
            EXPECT_EQ(write, ERROR_FILE_NOT_FOUND); // nothing was read
            // Creating a key has to write the hive, which is refused; the value above failed
            // earlier, for want of its key.
            EXPECT_EQ(store.CreateKey("HKLM\\SOFTWARE\\New"), ERROR_CANTWRITE);
            EXPECT_EQ(std::filesystem::symlink_status(hive).type(), before);
            if (!original.empty()) {
                EXPECT_EQ(ReadFile(hive), original);
            }
        } else {
            EXPECT_EQ(write, ERROR_SUCCESS);
            win32::RegistryValue value;
            // The big sound file holds v0 to v99999 and no "A", while the repaired ones kept
            // theirs from the good lines.
            EXPECT_EQ(store.GetValue("HKLM\\Good", "A", value),
                c.outcome == Outcome::kRead ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
        }
        if (c.outcome == Outcome::kRepaired) {
            EXPECT_EQ(ReadFile(hive + ".broken-1"), original);
        }
        if (c.outcome == Outcome::kRead) {
            std::vector<std::pair<std::string, win32::RegistryValue>> values;
            ASSERT_EQ(store.EnumerateValues("HKLM\\Good", values), ERROR_SUCCESS);
            // The 100,000 values from the file and "Written".
            EXPECT_EQ(values.size(), 100001u);
        }
        // Once fixed, the hive is written again.
        if (c.outcome == Outcome::kRefused) {
            std::error_code ignored;
            std::filesystem::permissions(hive, std::filesystem::perms::owner_all, ignored);
            // Takes away a folder as well as a file; of a link it removes the link and not the
            // target.
            std::filesystem::remove_all(hive);
            // Still not found, as the key went with the file, but CreateKey now succeeds: the
            // refusal ends with its cause, without a reload.
            EXPECT_EQ(store.SetValue("HKLM\\Good", "Written", win32::RegistryValue::Dword(7)),
                ERROR_FILE_NOT_FOUND);
            EXPECT_EQ(store.CreateKey("HKLM\\Good"), ERROR_SUCCESS);
            EXPECT_EQ(store.SetValue("HKLM\\Good", "Written", win32::RegistryValue::Dword(7)), ERROR_SUCCESS);
        }
    }
    Reload();
}

TEST_F(RegistryTest, AHiveReplacedByAFolderWhileInUseIsNeverWrittenOver)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Known");
    ASSERT_EQ(Set(key, "A", win32::RegistryValue::Dword(1)), ERROR_SUCCESS);
    const std::string hive = HiveFile("HKEY_LOCAL_MACHINE");
    std::filesystem::remove(hive);
    // The folder takes the hive's name while the store still holds the tree in memory, so the
    // write itself has to notice the change.
    std::filesystem::create_directory(hive);
    EXPECT_EQ(Set(key, "B", win32::RegistryValue::Dword(2)), ERROR_CANTWRITE);
    EXPECT_EQ(RegDeleteValueA(key, "A"), ERROR_CANTWRITE);
    EXPECT_TRUE(std::filesystem::is_directory(hive));
    // Errors met while writing are added to the same list as those of a load, so the newest is at
    // the back.
    const auto errors = win32::RegistryLoadErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().rfind(hive + ":0: not a regular file", 0), 0u) << errors.back();
    // What this process knew is still answered.
    EXPECT_EQ(Get(key, "A"), win32::RegistryValue::Dword(1));
}

TEST_F(RegistryTest, LeftoversOfWritersThatDiedAreRemovedAtLoad)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept");
    ASSERT_EQ(Set(key, "A", win32::RegistryValue::Dword(1)), ERROR_SUCCESS);
    // Has the form of a writer's temporary file. The load removes it by that form and leaves the
    // other file in the folder alone.
    const std::string leftover = HiveFile("HKEY_LOCAL_MACHINE") + ".tmp-99999-1";
    const std::string unrelated = root.Path() + "/registry/notes.txt";
    std::ofstream(leftover) << "[HKEY_LOCAL_MACHINE\\Half";
    std::ofstream(unrelated) << "mine";
    Reload();
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(unrelated));
    EXPECT_EQ(Get(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept"), "A"), win32::RegistryValue::Dword(1));
}

TEST_F(RegistryTest, LimitsAreWindowsOwnAndRefusedWithItsErrors)
{
    HKEY base = Create(HKEY_CURRENT_USER, "Software\\Limits");
    const std::string euro = "\xe2\x82\xac"; // one character, three bytes
    std::string euros;
    for (int i = 0; i < 255; ++i)
        euros += euro;
    // Relative to the base key: depth(3) gives d\d\d.
    const auto depth = [](size_t levels) {
        std::string path;
        for (size_t i = 0; i < levels; ++i)
            path += i ? "\\d" : "d";
        return path;
    };
    // Closes what it made at once, since these handles aren't in the fixture's list.
    const auto create = [&](const std::string& path) {
        HKEY made = nullptr;
        const LONG status
            = RegCreateKeyExA(base, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr);
        if (made)
            RegCloseKey(made);
        return status;
    };
    const auto set = [&](const std::string& name, size_t size) {
        const std::vector<BYTE> data(size, 0x5a);
        return RegSetValueExA(base, name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(size));
    };
    // Software\Limits is 2 levels below HKEY_CURRENT_USER.
    const struct {
        const char* what;
        std::function<LONG()> call;
        LONG expected;
    } cases[] = {
        { "key name of 255 characters", [&] { return create(std::string(255, 'k')); }, ERROR_SUCCESS },
        { "key name of 256 characters", [&] { return create(std::string(256, 'k')); },
            ERROR_INVALID_PARAMETER },
        { "key name of 255 characters in 765 bytes", [&] { return create(euros); }, ERROR_SUCCESS },
        { "key name of 256 characters in 768 bytes", [&] { return create(euros + euro); },
            ERROR_INVALID_PARAMETER },
        { "key name that is not UTF-8", [&] { return create("caf\xe9"); }, ERROR_INVALID_PARAMETER },
        { "key 512 levels deep", [&] { return create(depth(510)); }, ERROR_SUCCESS },
        { "key 513 levels deep", [&] { return create(depth(511)); }, ERROR_INVALID_PARAMETER },
        { "3,000 levels in one call", [&] { return create(depth(3000)); }, ERROR_INVALID_PARAMETER },
        { "value name of 16,383 characters", [&] { return set(std::string(16383, 'v'), 1); }, ERROR_SUCCESS },
        { "value name of 16,384 characters", [&] { return set(std::string(16384, 'v'), 1); },
            ERROR_INVALID_PARAMETER },
        { "value name that is not UTF-8", [&] { return set("caf\xe9", 1); }, ERROR_SUCCESS },
        { "value of 1 MiB", [&] { return set("Big", 1 << 20); }, ERROR_SUCCESS },
        { "value of 1 MiB and a byte", [&] { return set("Bigger", (1 << 20) + 1); },
            ERROR_INVALID_PARAMETER },
    };
    // The cases share one hive and what they store stays in it, which the size check and the
    // reading back below build on.
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.what;

    // A hive grown past its file size limit: refused, the file as it was.
    win32::RegistryStore::Instance().SetHiveSizeLimitForTest(3 << 20);
    const std::string before = ReadFile(HiveFile("HKEY_CURRENT_USER"));
    // At two hex digits a byte, "Big" already takes 2 MiB of the file, so a second value of that
    // size would pass the 3 MiB set above.
    EXPECT_EQ(set("Overflow", 1 << 20), ERROR_NO_SYSTEM_RESOURCES);
    EXPECT_EQ(ReadFile(HiveFile("HKEY_CURRENT_USER")), before);
    // Has to be undone here, because TearDown resets the write fault alone.
    win32::RegistryStore::Instance().SetHiveSizeLimitForTest(0);

    // What was accepted reads back, and is written without recursion or blow-up.
    Reload();
    EXPECT_TRUE(win32::RegistryLoadErrors().empty()) << win32::RegistryLoadErrors().front();
    HKEY again = Open(HKEY_CURRENT_USER, "Software\\Limits");
    EXPECT_EQ(Get(again, "Big").data.size(), 1u << 20);
    EXPECT_EQ(Get(again, "caf\xe9").data.size(), 1u);
    EXPECT_EQ(Get(again, std::string(16383, 'v').c_str()).data.size(), 1u);
    HKEY deepest = nullptr;
    // The path of 510 levels has to open again, which shows that the deepest key allowed is also
    // accepted when the file is read.
    EXPECT_EQ(RegOpenKeyExA(again, depth(510).c_str(), 0, KEY_READ, &deepest), ERROR_SUCCESS);
    RegCloseKey(deepest);
    EXPECT_EQ(RegOpenKeyExA(again, euros.c_str(), 0, KEY_READ, &deepest), ERROR_SUCCESS);
    RegCloseKey(deepest);
    // Bounds the file: "Big" accounts for about 2 MiB, so the deep path and the long names must
    // not add as much again.
    EXPECT_LT(std::filesystem::file_size(HiveFile("HKEY_CURRENT_USER")), 4u << 20);
}

} // namespace
