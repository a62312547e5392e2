// The kernel's registry calls over the store user mode reads, and references to
// user-mode objects by handle.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>

#include <filesystem>
#include <string>
#include <thread>

#include <kernel/Verifier.h>
#include <kernel/ntddk.h>
#include <testsupport/RegistryRoot.h>
#include <testsupport/TempFolder.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/FileSystem.h>
#include <win32/Registry.h>
#include <win32/RegistryStore.h>
#include <win32/Sync.h>

namespace kernel::test {
namespace {

// Each test gets a temporary registry root of its own, so values written by one aren't found by
// the next. Within a test, the kernel calls and the user-mode Reg calls work on the same store,
// which lets one side check what the other wrote.
class KernelRegistry : public ::testing::Test {
protected:
    // The test driver's service key opened for reading by its full name.
    static void OpenServiceKey(HANDLE* key)
    {
        UNICODE_STRING path
            = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\ktest");
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(
            &attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        // Opening doesn't create the key, so a test has to write something under ktest first. A
        // fatal failure here only leaves this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE. The caller closes the handle.
        ASSERT_EQ(ZwOpenKey(key, KEY_READ, &attributes), STATUS_SUCCESS);
    }

    testsupport::TemporaryRegistryRoot registry;
};

ULONG Dword(ULONG value)
{
    return value;
}

// A query routine, called once for each string of a REG_MULTI_SZ and each time with the type
// REG_SZ. The context is the pointer given to RtlQueryRegistryValues, here the string to append
// to. The bar after each piece keeps the calls apart in the result. Returning success lets the
// query go on.
NTSTATUS CollectStrings(PWSTR, ULONG type, PVOID data, ULONG, PVOID context, PVOID)
{
    auto* out = static_cast<std::u16string*>(context);
    EXPECT_EQ(type, static_cast<ULONG>(REG_SZ));
    *out += static_cast<const char16_t*>(data);
    *out += u'|';
    return STATUS_SUCCESS;
}

TEST_F(KernelRegistry, QueryTableReadsValuesDefaultsAndRequiredOnes)
{
    ULONG speed = Dword(115200);
    ASSERT_EQ(RtlWriteRegistryValue(
                  RTL_REGISTRY_SERVICES, u"ktest\\Parameters", u"Speed", REG_DWORD, &speed, sizeof speed),
        STATUS_SUCCESS);
    const char16_t file[] = u"/firmware/board.kpx";
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"ktest\\Parameters", u"KPX", REG_SZ,
                  const_cast<char16_t*>(file), sizeof file),
        STATUS_SUCCESS);
    // The literal's own terminator follows the two written out, giving the empty string that ends
    // a REG_MULTI_SZ: 4 + 1 + 4 + 1 + 1 = 11 characters, 22 bytes.
    const char16_t ports[] = u"COM1\0COM2\0";
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"ktest\\Parameters", u"Ports", REG_MULTI_SZ,
                  const_cast<char16_t*>(ports), sizeof ports),
        STATUS_SUCCESS);

    ULONG readSpeed = 0;
    ULONG missing = 0;
    ULONG fallback = 7;
    // A null Buffer asks the query to allocate the string, so the test must free it with
    // RtlFreeUnicodeString.
    UNICODE_STRING kpx { 0, 0, nullptr };
    std::u16string collected;
    // Four entries are used. The fifth stays all zero, with neither a routine nor a name, and that
    // ends the table.
    RTL_QUERY_REGISTRY_TABLE table[5] = {};
    table[0] = { nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Speed"), &readSpeed, REG_NONE,
        nullptr, 0 };
    // This value was never written, so its default is copied to the destination in its place:
    // missing goes from 0 to 7.
    table[1] = { nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Missing"), &missing, REG_DWORD,
        &fallback, sizeof fallback };
    table[2] = { nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"KPX"), &kpx, REG_NONE, nullptr, 0 };
    // Without the DIRECT flag the entry goes to its routine, not to a variable.
    table[3] = { CollectStrings, 0, const_cast<PWSTR>(u"Ports"), nullptr, REG_NONE, nullptr, 0 };
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"ktest\\Parameters", table, &collected, nullptr),
        STATUS_SUCCESS);
    EXPECT_EQ(readSpeed, 115200u);
    EXPECT_EQ(missing, 7u);
    ASSERT_NE(kpx.Buffer, nullptr);
    EXPECT_EQ(std::u16string(kpx.Buffer, kpx.Length / 2), u"/firmware/board.kpx");
    EXPECT_EQ(collected, u"COM1|COM2|");
    RtlFreeUnicodeString(&kpx);

    RTL_QUERY_REGISTRY_TABLE required[2] = {};
    // The same missing value, now marked as required and without a default: the query fails where
    // the first table filled in 7.
    required[0] = { nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED,
        const_cast<PWSTR>(u"Missing"), &missing, REG_NONE, nullptr, 0 };
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"ktest\\Parameters", required, nullptr, nullptr),
        STATUS_OBJECT_NAME_NOT_FOUND);
    // A missing key gives the same status as a missing required value, so the status alone doesn't
    // tell the two apart.
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"nosuchservice", required, nullptr, nullptr),
        STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(KernelRegistry, DeviceMapWriteIsSeenByUserMode)
{
    const char16_t port[] = u"COM5";
    // The backslashes belong to the value's name and separate no keys. Only SERIALCOMM is a key
    // here.
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, u"SERIALCOMM", u"\\Device\\KTest0", REG_SZ,
                  const_cast<char16_t*>(port), sizeof port),
        STATUS_SUCCESS);
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key),
        ERROR_SUCCESS);
    char text[16] = {};
    DWORD type = 0;
    DWORD size = sizeof text;
    // Written as UTF-16 by the kernel call and read as bytes here, so the text is converted on the
    // way.
    ASSERT_EQ(RegQueryValueExA(key, "\\Device\\KTest0", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(text, "COM5");
    RegCloseKey(key);
    EXPECT_EQ(
        RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, u"SERIALCOMM", u"\\Device\\KTest0"), STATUS_SUCCESS);
}

TEST_F(KernelRegistry, PathsOutsideTheMachineAndUserHivesOrClimbingAreRefused)
{
    ULONG value = 1;
    // Each path breaks one rule: the hive is called User, not Users; a component must match whole,
    // so MachineX isn't Machine; other roots don't exist; neither ".." nor "." may be a component;
    // and an absolute path must start at \Registry.
    const char16_t* refused[] = { u"\\Registry\\Users\\x", u"\\Registry\\MachineX\\y", u"\\Registry\\x",
        u"\\Registry\\Machine\\Software\\..\\..\\etc", u"\\Registry\\Machine\\.\\Software",
        u"relative\\path" };
    for (const char16_t* path : refused)
        EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, path, u"v", REG_DWORD, &value, sizeof value),
            STATUS_OBJECT_PATH_SYNTAX_BAD);
    // The path rule also holds below the fixed roots: after "a", the two ".." would end one level
    // above the root.
    for (ULONG relativeTo : { RTL_REGISTRY_SERVICES, RTL_REGISTRY_USER, RTL_REGISTRY_DEVICEMAP })
        EXPECT_EQ(RtlWriteRegistryValue(relativeTo, u"a\\..\\..\\b", u"v", REG_DWORD, &value, sizeof value),
            STATUS_OBJECT_PATH_SYNTAX_BAD);
    // RTL_REGISTRY_MAXIMUM is the first number past the valid roots, so this is a bad parameter
    // and not a bad path.
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_MAXIMUM, u"x", u"v", REG_DWORD, &value, sizeof value),
        STATUS_INVALID_PARAMETER);
    // A name that merely starts with dots is a name.
    EXPECT_EQ(RtlWriteRegistryValue(
                  RTL_REGISTRY_SERVICES, u"ktest\\..hidden", u"v", REG_DWORD, &value, sizeof value),
        STATUS_SUCCESS);

    // A subkey entry of a query table may not climb either.
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"ktest", u"v", REG_DWORD, &value, sizeof value),
        STATUS_SUCCESS);
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    // The key itself was written just above, so the refusal comes from the ".." in the subkey's
    // name and not from a missing key.
    table[0] = { CollectStrings, RTL_QUERY_REGISTRY_SUBKEY, const_cast<PWSTR>(u"..\\..\\Control"), nullptr,
        REG_NONE, nullptr, 0 };
    std::u16string collected;
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"ktest", table, &collected, nullptr),
        STATUS_OBJECT_PATH_SYNTAX_BAD);

    // Nor a name opened below a key handle.
    HANDLE key;
    ASSERT_NO_FATAL_FAILURE(OpenServiceKey(&key));
    OBJECT_ATTRIBUTES attributes;
    UNICODE_STRING climb = RTL_CONSTANT_STRING(u"..\\..\\..\\..\\..");
    InitializeObjectAttributes(&attributes, &climb, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, key, nullptr);
    // Set to null so that the check below can tell that a refused open hands out no handle.
    HANDLE below = nullptr;
    EXPECT_EQ(ZwOpenKey(&below, KEY_READ, &attributes), STATUS_OBJECT_PATH_SYNTAX_BAD);
    EXPECT_EQ(below, nullptr);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

// Where each RelativeTo lands, as user mode sees it: a value written there is read by
// RegQueryValueEx and gone after RtlDeleteRegistryValue.
TEST_F(KernelRegistry, EachRelativeRootIsTheKeyUserModeKnows)
{
    struct Case {
        ULONG relativeTo;
        HKEY hive;
        const char* key;
    };
    const Case cases[] = {
        { RTL_REGISTRY_SERVICES, HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\kgaps\\Sub" },
        { RTL_REGISTRY_CONTROL, HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\kgaps\\Sub" },
        { RTL_REGISTRY_WINDOWS_NT, HKEY_LOCAL_MACHINE, "SOFTWARE\\Windows NT\\CurrentVersion\\kgaps\\Sub" },
        { RTL_REGISTRY_DEVICEMAP, HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\kgaps\\Sub" },
        { RTL_REGISTRY_USER, HKEY_CURRENT_USER, "kgaps\\Sub" },
        { RTL_REGISTRY_ABSOLUTE, HKEY_USERS, "Other\\kgaps\\Sub" },
    };
    for (const Case& c : cases) {
        // Every root gets a number of its own, so a value that landed under the wrong root would
        // be noticed. RTL_REGISTRY_SERVICES is 1 and writes 0xC0DE0001.
        ULONG written = 0xC0DE0000u + c.relativeTo;
        // An absolute path carries its own root. \Registry\User is what user mode calls
        // HKEY_USERS, so the key is Other\kgaps\Sub below it.
        const char16_t* path
            = c.relativeTo == RTL_REGISTRY_ABSOLUTE ? u"\\Registry\\User\\Other\\kgaps\\Sub" : u"kgaps\\Sub";
        ASSERT_EQ(RtlWriteRegistryValue(c.relativeTo, path, u"Value", REG_DWORD, &written, sizeof written),
            STATUS_SUCCESS)
            << c.key;
        HKEY key;
        ASSERT_EQ(RegOpenKeyExA(c.hive, c.key, 0, KEY_READ, &key), ERROR_SUCCESS) << c.key;
        DWORD read = 0;
        DWORD size = sizeof read;
        EXPECT_EQ(RegQueryValueExA(key, "Value", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
            ERROR_SUCCESS);
        EXPECT_EQ(read, written) << c.key;

        ULONG queried = 0;
        RTL_QUERY_REGISTRY_TABLE table[2] = {};
        // REQUIRED makes a missing value fail the query. Without it the call could succeed and
        // leave queried at 0.
        table[0] = { nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED,
            const_cast<PWSTR>(u"Value"), &queried, REG_NONE, nullptr, 0 };
        EXPECT_EQ(RtlQueryRegistryValues(c.relativeTo, path, table, nullptr, nullptr), STATUS_SUCCESS)
            << c.key;
        EXPECT_EQ(queried, written) << c.key;

        EXPECT_EQ(RtlDeleteRegistryValue(c.relativeTo, path, u"Value"), STATUS_SUCCESS) << c.key;
        // The key handle was opened before the delete and still sees it, so reads go to the store
        // and not to a copy taken at opening.
        EXPECT_EQ(RegQueryValueExA(key, "Value", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
            ERROR_FILE_NOT_FOUND)
            << c.key;
        RegCloseKey(key);
    }
}

TEST_F(KernelRegistry, AnOptionalKeyThatIsMissingIsNoError)
{
    ULONG value = 7;
    ULONG fallback = 3;
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    // The entry has a default of 3, and value starts at 7, so the end result shows whether the
    // table was processed at all.
    table[0] = { nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Value"), &value, REG_DWORD,
        &fallback, sizeof fallback };
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"absent", table, nullptr, nullptr),
        STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(RtlQueryRegistryValues(
                  RTL_REGISTRY_SERVICES | RTL_REGISTRY_OPTIONAL, u"absent", table, nullptr, nullptr),
        STATUS_SUCCESS);
    EXPECT_EQ(value, 7u); // nothing read, nothing defaulted
    // Present, the key is read as any other.
    ASSERT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"present")), STATUS_SUCCESS);
    EXPECT_EQ(RtlQueryRegistryValues(
                  RTL_REGISTRY_SERVICES | RTL_REGISTRY_OPTIONAL, u"present", table, nullptr, nullptr),
        STATUS_SUCCESS);
    // The key exists but holds no value, so now the default is used. OPTIONAL excuses only a
    // missing key, and in that case skips the whole table.
    EXPECT_EQ(value, 3u);
}

TEST_F(KernelRegistry, AKeyHandleServesTheRtlCallsAndOtherHandlesAreRefused)
{
    UNICODE_STRING path = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\Software\\Lumagrab\\kgaps");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(
        &attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key;
    ULONG disposition = 0;
    ASSERT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, &disposition), STATUS_SUCCESS);
    // The store is fresh for each test, so the key must be reported as new and not as opened.
    EXPECT_EQ(disposition, static_cast<ULONG>(REG_CREATED_NEW_KEY));
    ULONG written = 42;
    // With RTL_REGISTRY_HANDLE the path argument carries the key's handle, cast to a string
    // pointer. It is never text.
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), u"Answer", REG_DWORD,
                  &written, sizeof written),
        STATUS_SUCCESS);
    ULONG read = 0;
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0] = { nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED,
        const_cast<PWSTR>(u"Answer"), &read, REG_NONE, nullptr, 0 };
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), table, nullptr, nullptr),
        STATUS_SUCCESS);
    EXPECT_EQ(read, 42u);
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"Answer");
    EXPECT_EQ(ZwDeleteValueKey(key, &name), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteValueKey(key, &name), STATUS_OBJECT_NAME_NOT_FOUND);

    // Created while the key is still open, so the event can't be given the value that the closed
    // key's handle had.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE closed = key;
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
    struct Case {
        const char* what;
        HANDLE handle;
        NTSTATUS expected;
    };
    // A handle that names nothing and a handle of the wrong kind get different answers, and every
    // call in the loop must make the same distinction.
    const Case cases[] = {
        { "a closed handle", closed, STATUS_INVALID_HANDLE },
        { "a handle never given", reinterpret_cast<HANDLE>(0x7FFC), STATUS_INVALID_HANDLE },
        { "an event", event, STATUS_OBJECT_TYPE_MISMATCH },
    };
    // KEY_VALUE_PARTIAL_INFORMATION starts with ULONG fields, so a plain byte array might be
    // placed at an address that doesn't suit it.
    alignas(8) UCHAR buffer[32];
    ULONG needed;
    for (const Case& c : cases) {
        EXPECT_EQ(RtlQueryRegistryValues(
                      RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(c.handle), table, nullptr, nullptr),
            c.expected)
            << c.what;
        EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(c.handle), u"Answer",
                      REG_DWORD, &written, sizeof written),
            c.expected)
            << c.what;
        EXPECT_EQ(
            ZwQueryValueKey(c.handle, &name, KeyValuePartialInformation, buffer, sizeof buffer, &needed),
            c.expected)
            << c.what;
        EXPECT_EQ(ZwSetValueKey(c.handle, &name, 0, REG_DWORD, &written, sizeof written), c.expected)
            << c.what;
        EXPECT_EQ(ZwDeleteValueKey(c.handle, &name), c.expected) << c.what;
        // The bad handle now stands as the root directory that the name would be opened below.
        InitializeObjectAttributes(
            &attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, c.handle, nullptr);
        HANDLE below;
        EXPECT_EQ(ZwOpenKey(&below, KEY_READ, &attributes), c.expected) << c.what;
    }
    CloseHandle(event);
}

TEST_F(KernelRegistry, AStringNoCountedStringCanHoldIsRefusedNotCut)
{
    // 40000 characters take 80000 bytes, but a UNICODE_STRING counts its bytes in 16 bits, up to
    // 65535. Cut to 16 bits the length would read 14464, a wrong but plausible string.
    std::u16string text(40000, u'x');
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"ktest", u"Long", REG_SZ, text.data(),
                  static_cast<ULONG>((text.size() + 1) * sizeof(char16_t))),
        STATUS_SUCCESS);
    UNICODE_STRING read { 0, 0, nullptr };
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0]
        = { nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Long"), &read, REG_NONE, nullptr, 0 };
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"ktest", table, nullptr, nullptr),
        STATUS_BUFFER_TOO_SMALL);
    // After the refusal the string is still empty, so nothing was allocated and nothing has to be
    // freed.
    EXPECT_EQ(read.Buffer, nullptr);
    EXPECT_EQ(read.Length, 0u);
}

TEST_F(KernelRegistry, ZwQueryValueKeyReportsTheSizeItNeeds)
{
    ULONG value = 0x12345678;
    ASSERT_EQ(
        RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"ktest", u"Mode", REG_DWORD, &value, sizeof value),
        STATUS_SUCCESS);
    HANDLE key;
    ASSERT_NO_FATAL_FAILURE(OpenServiceKey(&key));
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"Mode");
    UCHAR small[8];
    ULONG needed = 0;
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, small, sizeof small, &needed),
        STATUS_BUFFER_TOO_SMALL);
    // The three ULONG fields before Data take 12 bytes and the value 4, so 16 are needed. The
    // buffer of 8 can't hold even the fields.
    EXPECT_EQ(needed, FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data) + sizeof(ULONG));
    alignas(8) UCHAR buffer[32];
    ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, &needed),
        STATUS_SUCCESS);
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    EXPECT_EQ(info->Type, static_cast<ULONG>(REG_DWORD));
    ULONG read;
    // Data is declared as bytes, so the value is copied out and not read through a cast pointer.
    std::memcpy(&read, info->Data, sizeof read);
    EXPECT_EQ(read, 0x12345678u);
    UNICODE_STRING absent = RTL_CONSTANT_STRING(u"Absent");
    EXPECT_EQ(ZwQueryValueKey(key, &absent, KeyValuePartialInformation, buffer, sizeof buffer, &needed),
        STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    // The first close ended the handle, and the second must be refused, not accepted in silence.
    EXPECT_EQ(ZwClose(key), STATUS_INVALID_HANDLE);
}

TEST(KernelObjects, SettingAReferencedUserEventWakesTheUserWaiter)
{
    DWORD woken = WAIT_FAILED;
    // Manual-reset, so the event stays set. The thread is released whether it begins its wait
    // before or after the KeSetEvent below.
    HANDLE user = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    PVOID event = nullptr;
    ASSERT_EQ(
        ObReferenceObjectByHandle(user, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &event, nullptr),
        STATUS_SUCCESS);
    std::thread userThread([&] { woken = WaitForSingleObject(user, INFINITE); });
    KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
    // The join comes before woken is read, since the other thread writes it.
    userThread.join();
    EXPECT_EQ(woken, WAIT_OBJECT_0);
    KeClearEvent(static_cast<PKEVENT>(event));
    EXPECT_EQ(WaitForSingleObject(user, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(user);
    // The driver's reference outlives the user's handle.
    KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
    // Gives back the last reference. The event was still usable one line above, although the
    // user's handle was already closed.
    ObDereferenceObject(event);
}

TEST(KernelObjects, AReferencedAutoResetUserEventAnswersItsOldStateAndWakesOnce)
{
    // Auto-reset: one satisfied wait clears it, which lets the checks below count how many sets
    // were kept.
    HANDLE user = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    PVOID object = nullptr;
    ASSERT_EQ(
        ObReferenceObjectByHandle(user, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr),
        STATUS_SUCCESS);
    auto* event = static_cast<PKEVENT>(object);
    // The answer is the state before the call: 0 for the first set, and 1 for the second, which
    // finds the event already set and adds nothing.
    EXPECT_EQ(KeSetEvent(event, IO_NO_INCREMENT, FALSE), 0);
    EXPECT_EQ(KeSetEvent(event, IO_NO_INCREMENT, FALSE), 1);
    // Two sets, one wait satisfied.
    EXPECT_EQ(WaitForSingleObject(user, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(user, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(KeSetEvent(event, IO_NO_INCREMENT, FALSE), 0);
    // KeResetEvent also answers the old state, 1 and then 0, so a second reset is harmless and can
    // be told from the first.
    EXPECT_EQ(KeResetEvent(event), 1);
    EXPECT_EQ(KeResetEvent(event), 0);
    EXPECT_EQ(WaitForSingleObject(user, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    {
        FaultRecorder recorder;
        KIRQL old;
        KeRaiseIrql(HIGH_LEVEL, &old);
        // At HIGH_LEVEL the set is recorded as one violation and not carried out. The 0 alone
        // wouldn't show that, since an unset event answers 0 too; the wait after the block does.
        EXPECT_EQ(KeSetEvent(event, IO_NO_INCREMENT, FALSE), 0);
        KeLowerIrql(old);
        EXPECT_EQ(recorder.Count(rule::kIrqlTooHigh), 1u);
    }
    EXPECT_EQ(WaitForSingleObject(user, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ObDereferenceObject(event);
    CloseHandle(user);
}

TEST(KernelObjects, BadHandleAndWrongTypeAreRefused)
{
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(0x7FFC), EVENT_MODIFY_STATE,
                  *ExEventObjectType, UserMode, &object, nullptr),
        STATUS_INVALID_HANDLE);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The handle is valid but names an event where a thread is asked for. The output pointer stays
    // null, so there is no reference to give back.
    EXPECT_EQ(ObReferenceObjectByHandle(event, SYNCHRONIZE, *PsThreadType, UserMode, &object, nullptr),
        STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(object, nullptr);
    CloseHandle(event);
}

} // namespace
} // namespace kernel::test

namespace kernel::test {
namespace {

// Each test gets a temporary folder as its root, and the folder drive_c in it serves as drive C.
// Tests open files by kernel paths and check them against what SetUp or std::filesystem put on the
// disk.
class KernelFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With an empty root the path below would be /drive_c, at the top of the real file system.
        ASSERT_FALSE(root_.empty());
        std::filesystem::create_directories(root_ + "/drive_c/firmware");
        FILE* file = fopen((root_ + "/drive_c/firmware/board.kpx").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // Writes 15 bytes, with no terminator. The sizes and positions in the tests count from
        // this number.
        fputs("KPX image bytes", file);
        fclose(file);
    }

    NTSTATUS Open(const char16_t* path, HANDLE* handle, ACCESS_MASK access = GENERIC_READ,
        ULONG disposition = FILE_OPEN)
    {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(
            &attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        IO_STATUS_BLOCK status;
        // The synchronous option makes the file keep a current position, which the tests use when
        // they read without an offset. The status block is local, so a caller learns only the
        // returned status.
        return ZwCreateFile(handle, access, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
            FILE_SHARE_READ, disposition, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    }

    testsupport::TempFolder folder_;
    // Refers to the string inside folder_, and the variable below takes its characters, so the
    // three members must stay in this order.
    const std::string& root_ = folder_.Path();
    testsupport::ScopedEnv rootEnv_ { "LUMAGRAB_ROOT", root_.c_str() };
};

TEST_F(KernelFiles, DriveCIsAFolderUnderTheRoot)
{
    HANDLE file;
    ASSERT_EQ(Open(u"\\DosDevices\\C:\\firmware\\board.kpx", &file), STATUS_SUCCESS);
    IO_STATUS_BLOCK status;
    FILE_STANDARD_INFORMATION info;
    ASSERT_EQ(
        ZwQueryInformationFile(file, &status, &info, sizeof info, FileStandardInformation), STATUS_SUCCESS);
    EXPECT_EQ(info.EndOfFile.QuadPart, 15);
    char buffer[32] = {};
    LARGE_INTEGER offset;
    offset.QuadPart = 0;
    ASSERT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &status, buffer, sizeof buffer, &offset, nullptr),
        STATUS_SUCCESS);
    // Asking for more than the file holds succeeds with what is there: 15 of 32 bytes. The buffer
    // was zeroed, so the text is terminated.
    EXPECT_EQ(status.Information, 15u);
    EXPECT_STREQ(buffer, "KPX image bytes");
    // No offset means the current position, which the first read left at 15. Nothing remains
    // there, so the answer is the end of the file and not a success with 0 bytes.
    EXPECT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &status, buffer, sizeof buffer, nullptr, nullptr),
        STATUS_END_OF_FILE);
    EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);
}

TEST_F(KernelFiles, PathsThatClimbOutOrNameAnotherDeviceAreRefused)
{
    HANDLE file;
    EXPECT_EQ(Open(u"\\DosDevices\\C:\\..\\..\\etc\\passwd", &file), STATUS_OBJECT_PATH_SYNTAX_BAD);
    EXPECT_EQ(Open(u"\\??\\C:\\firmware\\..\\..\\x", &file), STATUS_OBJECT_PATH_SYNTAX_BAD);
    EXPECT_EQ(Open(u"\\Device\\Harddisk0\\x", &file), STATUS_OBJECT_PATH_SYNTAX_BAD);
    // A lower-case drive letter is accepted. The path itself is good, and only the missing file
    // makes the open fail.
    EXPECT_EQ(Open(u"\\??\\c:\\firmware\\missing.kpx", &file), STATUS_OBJECT_NAME_NOT_FOUND);

    // Links inside the folder are followed while they stay in it.
    std::filesystem::create_directory_symlink(root_, root_ + "/drive_c/outside");
    // A relative link is resolved from the folder it is in: two levels up from drive_c/firmware is
    // the root, outside the drive.
    std::filesystem::create_directory_symlink("../..", root_ + "/drive_c/firmware/up");
    std::filesystem::create_symlink("firmware/board.kpx", root_ + "/drive_c/latest.kpx");
    // The path ends at a file inside drive_c but leaves the folder through the link on its way
    // there, and that is enough to refuse it.
    EXPECT_EQ(Open(u"\\??\\C:\\outside\\drive_c\\firmware\\board.kpx", &file), STATUS_OBJECT_PATH_SYNTAX_BAD);
    EXPECT_EQ(
        Open(u"\\??\\C:\\firmware\\up\\drive_c\\firmware\\board.kpx", &file), STATUS_OBJECT_PATH_SYNTAX_BAD);
    EXPECT_EQ(Open(u"\\??\\C:\\outside\\new.bin", &file, GENERIC_WRITE, FILE_CREATE),
        STATUS_OBJECT_PATH_SYNTAX_BAD);
    // The refusal has to come before the create, or an empty file would be left outside the drive.
    EXPECT_FALSE(std::filesystem::exists(root_ + "/new.bin"));
    ASSERT_EQ(Open(u"\\??\\C:\\latest.kpx", &file), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);
}

TEST_F(KernelFiles, ATransferWithAnEventSetsItOnceItsStatusBlockIsFilled)
{
    HANDLE file;
    // FILE_OVERWRITE_IF creates the file, since SetUp made no log.bin.
    ASSERT_EQ(Open(u"\\??\\C:\\firmware\\log.bin", &file, GENERIC_READ | GENERIC_WRITE, FILE_OVERWRITE_IF),
        STATUS_SUCCESS);
    // Manual-reset, so the waits below look at the event without clearing it.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    IO_STATUS_BLOCK status {};
    char text[] = "frame 0001";
    LARGE_INTEGER offset;
    offset.QuadPart = 0;
    ASSERT_EQ(
        ZwWriteFile(file, event, nullptr, nullptr, &status, text, 10, &offset, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(status.Status, STATUS_SUCCESS);
    EXPECT_EQ(status.Information, 10u);

    // A set event is cleared when the next transfer starts and set again at its end.
    char read[16] = {};
    // Emptied so that the 10 found after the read can't be left over from the write.
    status = {};
    ASSERT_EQ(ZwReadFile(file, event, nullptr, nullptr, &status, read, sizeof read, &offset, nullptr),
        STATUS_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(status.Information, 10u);
    EXPECT_STREQ(read, "frame 0001");
    // Cleared by hand, so the next wait proves that the failing read sets the event as well.
    ResetEvent(event);
    // Reads from the current position, 10, where the file ends. The transfer did start, so it
    // completes like any other, with its status block filled and its event set.
    EXPECT_EQ(ZwReadFile(file, event, nullptr, nullptr, &status, read, sizeof read, nullptr, nullptr),
        STATUS_END_OF_FILE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(status.Status, STATUS_END_OF_FILE);
    EXPECT_EQ(status.Information, 0u);
    EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);
    CloseHandle(event);
}

TEST_F(KernelFiles, PositionsEndOfFileWritesAndWhatAFileReports)
{
    HANDLE file;
    ASSERT_EQ(
        Open(u"\\DosDevices\\C:\\firmware\\board.kpx", &file, GENERIC_READ | GENERIC_WRITE), STATUS_SUCCESS);
    IO_STATUS_BLOCK status;
    LARGE_INTEGER end;
    end.QuadPart = -1; // the end of the file, wherever it is
    char more[] = "+tail";
    ASSERT_EQ(ZwWriteFile(file, nullptr, nullptr, nullptr, &status, more, 5, &end, nullptr), STATUS_SUCCESS);
    FILE_POSITION_INFORMATION position;
    ASSERT_EQ(ZwQueryInformationFile(file, &status, &position, sizeof position, FilePositionInformation),
        STATUS_SUCCESS);
    // The write went behind the original 15 bytes and left the position after its own 5: 15 + 5 =
    // 20.
    EXPECT_EQ(position.CurrentByteOffset.QuadPart, 20);

    // Position 4 skips "KPX ", so the next read without an offset returns the remaining 16 bytes,
    // the appended ones included.
    position.CurrentByteOffset.QuadPart = 4;
    ASSERT_EQ(ZwSetInformationFile(file, &status, &position, sizeof position, FilePositionInformation),
        STATUS_SUCCESS);
    char read[32] = {};
    ASSERT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &status, read, sizeof read, nullptr, nullptr),
        STATUS_SUCCESS);
    EXPECT_STREQ(read, "image bytes+tail");

    FILE_STANDARD_INFORMATION standard;
    ASSERT_EQ(ZwQueryInformationFile(file, &status, &standard, sizeof standard, FileStandardInformation),
        STATUS_SUCCESS);
    EXPECT_EQ(standard.EndOfFile.QuadPart, 20);
    EXPECT_FALSE(standard.Directory);
    FILE_BASIC_INFORMATION basic;
    ASSERT_EQ(
        ZwQueryInformationFile(file, &status, &basic, sizeof basic, FileBasicInformation), STATUS_SUCCESS);
    EXPECT_EQ(status.Information, sizeof basic);
    EXPECT_EQ(basic.FileAttributes, static_cast<ULONG>(FILE_ATTRIBUTE_NORMAL));
    // Written a moment ago: after 2020 (in 100 ns units since 1601), not before its creation.
    EXPECT_GT(basic.LastWriteTime.QuadPart, 132223104000000000LL);
    EXPECT_GE(basic.LastWriteTime.QuadPart, basic.CreationTime.QuadPart);
    EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);

    HANDLE folder;
    // A folder can be opened like a file as long as FILE_NON_DIRECTORY_FILE isn't given.
    ASSERT_EQ(Open(u"\\DosDevices\\C:\\firmware", &folder), STATUS_SUCCESS);
    ASSERT_EQ(
        ZwQueryInformationFile(folder, &status, &basic, sizeof basic, FileBasicInformation), STATUS_SUCCESS);
    EXPECT_TRUE(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(ZwClose(folder), STATUS_SUCCESS);
}

TEST_F(KernelFiles, BadHandlesBuffersAndOffsetsAreRefused)
{
    HANDLE file;
    ASSERT_EQ(Open(u"\\DosDevices\\C:\\firmware\\board.kpx", &file), STATUS_SUCCESS); // read only
    // Serves twice below: as a handle of the wrong type for file calls, and as the event of a
    // write that is refused.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    IO_STATUS_BLOCK status;
    char buffer[32];
    FILE_BASIC_INFORMATION basic;
    FILE_POSITION_INFORMATION position;
    LARGE_INTEGER bad;
    // A negative offset that isn't the special -1, with which a write goes to the end of the file.
    bad.QuadPart = -5;
    LARGE_INTEGER start;
    start.QuadPart = 0;

    EXPECT_EQ(ZwReadFile(reinterpret_cast<HANDLE>(0x7FFC), nullptr, nullptr, nullptr, &status, buffer, 4,
                  &start, nullptr),
        STATUS_INVALID_HANDLE);
    EXPECT_EQ(ZwReadFile(event, nullptr, nullptr, nullptr, &status, buffer, 4, &start, nullptr),
        STATUS_OBJECT_TYPE_MISMATCH);
    // Here the file is good, but a second file handle stands where the event belongs, so that
    // argument's type is checked too.
    EXPECT_EQ(ZwReadFile(file, file, nullptr, nullptr, &status, buffer, 4, &start, nullptr),
        STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &status, buffer, 4, &bad, nullptr),
        STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &status, nullptr, 4, &start, nullptr),
        STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(ZwWriteFile(file, event, nullptr, nullptr, &status, buffer, 4, &start, nullptr),
        STATUS_ACCESS_DENIED);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)); // refused before it started
    EXPECT_EQ(ZwQueryInformationFile(file, &status, &basic, sizeof basic - 1, FileBasicInformation),
        STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(ZwQueryInformationFile(event, &status, &basic, sizeof basic, FileBasicInformation),
        STATUS_OBJECT_TYPE_MISMATCH);
    // As a write offset -1 means the end of the file, but as a position to set it is refused.
    position.CurrentByteOffset.QuadPart = -1;
    EXPECT_EQ(ZwSetInformationFile(file, &status, &position, sizeof position, FilePositionInformation),
        STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwSetInformationFile(file, &status, &position, sizeof position - 1, FilePositionInformation),
        STATUS_INFO_LENGTH_MISMATCH);
    // The file is as it was.
    FILE_STANDARD_INFORMATION standard;
    ASSERT_EQ(ZwQueryInformationFile(file, &status, &standard, sizeof standard, FileStandardInformation),
        STATUS_SUCCESS);
    // Still 15 bytes: the refused write changed nothing.
    EXPECT_EQ(standard.EndOfFile.QuadPart, 15);
    EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);
    CloseHandle(event);
}

TEST_F(KernelFiles, TheStatusBlockSaysWhatOpeningDid)
{
    struct Step {
        const char16_t* path;
        ACCESS_MASK access;
        ULONG disposition;
        ULONG options;
        NTSTATUS expected;
        ULONG_PTR information;
    };
    // The steps build on each other and must keep their order: the first creates new.bin, the
    // second collides with it, and the later ones open, overwrite and supersede it. The same
    // disposition reports 2 when the file wasn't there before, as other.bin and third.bin show.
    const Step steps[] = {
        { u"\\??\\C:\\new.bin", GENERIC_WRITE, FILE_CREATE, 0, STATUS_SUCCESS, 2 /* created */ },
        { u"\\??\\C:\\new.bin", GENERIC_WRITE, FILE_CREATE, 0, STATUS_OBJECT_NAME_COLLISION, 0 },
        { u"\\??\\C:\\new.bin", GENERIC_READ, FILE_OPEN_IF, 0, STATUS_SUCCESS, 1 /* opened */ },
        { u"\\??\\C:\\other.bin", GENERIC_READ, FILE_OPEN_IF, 0, STATUS_SUCCESS, 2 },
        { u"\\??\\C:\\new.bin", GENERIC_WRITE, FILE_OVERWRITE_IF, 0, STATUS_SUCCESS, 3 /* overwritten */ },
        { u"\\??\\C:\\new.bin", GENERIC_WRITE, FILE_SUPERSEDE, 0, STATUS_SUCCESS, 0 /* superseded */ },
        { u"\\??\\C:\\third.bin", GENERIC_WRITE, FILE_SUPERSEDE, 0, STATUS_SUCCESS, 2 },
        { u"\\??\\C:\\firmware", GENERIC_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE, STATUS_FILE_IS_A_DIRECTORY,
            0 },
    };
    for (const Step& step : steps) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, step.path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(
            &attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        IO_STATUS_BLOCK status {};
        // No step reports 99, so a status block left untouched can't pass for the 0 expected from
        // a superseded file or a failed open.
        status.Information = 99;
        HANDLE file = nullptr;
        EXPECT_EQ(ZwCreateFile(&file, step.access, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, 0,
                      step.disposition, step.options, nullptr, 0),
            step.expected)
            << step.disposition;
        EXPECT_EQ(status.Information, step.information) << step.disposition;
        // A refused open gives no handle, so only the successful steps have one to close. Closing
        // it also keeps one step's handle from affecting the next.
        if (NT_SUCCESS(step.expected)) {
            EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);
        }
    }
}

} // namespace
} // namespace kernel::test
