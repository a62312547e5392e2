// A board driver's per-device registry keys (hardware and software), and the power
// IRPs a driver asks for: both seen from a driver on simulated boards, as drivers use them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Scheduler.h>
#include <kernel/ntddk.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <testsupport/RegistryRoot.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/Registry.h>
#include <win32/RegistryStore.h>
#include <win32/Sync.h>

#include "drivers/KernelGapsProtocol.h"

namespace kernel::test {
namespace {

// Two boards of one kind in two slots, the driver loaded on both, in a registry of
// the test's own.
class BoardKeys : public ::testing::Test {
protected:
    // Both boards are in their slots before the driver loads, because Load expects one device per
    // plugged board. Device index 0 then stands for the board in slot 3 and index 1 for the one in
    // slot 4, and the tests count on that order.
    void SetUp() override
    {
        bus.Plug(first, 3, 0, 5);
        bus.Plug(second, 4, 0, 6);
        Load();
    }
    // The driver may already be gone here, since a test can unload it and a failed load leaves
    // nothing to unload, so the host is asked first.
    void TearDown() override
    {
        if (host.IsLoaded("kgapsdrv"))
            host.Unload("kgapsdrv");
    }

    // Also called from a test body to load the driver a second time. A failed ASSERT returns from
    // this helper alone, so a test that calls it directly carries on with its next line.
    void Load()
    {
        std::string error;
        PciMatch match { testboard::TB_VENDOR_ID, testboard::TB_DEVICE_ID, testboard::TB_SUBSYSTEM_VENDOR_ID,
            testboard::TB_SUBSYSTEM_ID };
        ASSERT_EQ(host.Load("kgapsdrv", { match }, &error), STATUS_SUCCESS) << error;
        ASSERT_EQ(host.DeviceCount("kgapsdrv"), 2u);
    }

    // Reads the driver's own record of a board straight from its device extension. The driver must
    // be loaded and the index 0 or 1. The memory belongs to the device object, so fetch the
    // pointer again after a reload.
    KGapsDevice* Device(size_t index) const
    {
        return static_cast<KGapsDevice*>(host.Device("kgapsdrv", index)->DeviceExtension);
    }

    // Nothing in this fixture clears the captured output, so lines from an earlier load are still
    // counted. A prefix must therefore hold something that differs between loads, as "starts=1"
    // and "starts=2" do. A line shorter than the prefix doesn't match.
    size_t LinesStartingWith(const std::string& prefix) const
    {
        size_t count = 0;
        for (const std::string& line : debug.Lines())
            count += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return count;
    }

    // The board's hardware key as user mode names it.
    std::string HardwareKey(const simpci::TestBoard& board, unsigned slot) const
    {
        char path[256];
        // The subsystem device number comes before the subsystem vendor number, and the numbers
        // are upper-case hex padded with zeros. The slot is decimal: slot 3 gives an instance part
        // of "0&3&0". The text must match the key's real name piece by piece, or ReadDword finds
        // nothing.
        std::snprintf(path, sizeof path,
            "SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X\\0&%u&"
            "0\\Device Parameters",
            board.VendorId(), board.DeviceId(), board.SubsystemId(), board.SubsystemVendorId(),
            board.RevisionId(), slot);
        return path;
    }

    // Goes through the Win32 calls and not the Zw ones, so a match shows that user mode and the
    // driver see one registry. A key that doesn't open and a value that isn't there both give
    // 0xFFFFFFFF, a number no test here writes, so either one fails the comparison.
    static DWORD ReadDword(const std::string& key, const char* name)
    {
        HKEY handle;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
            return 0xFFFFFFFF;
        DWORD value = 0xFFFFFFFF;
        DWORD size = sizeof value;
        RegQueryValueExA(handle, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(handle);
        return value;
    }

    // The counted string merely points at the caller's text, which is enough because it is used
    // within this call. The status goes back unchecked, so tests can expect a refusal as well as a
    // success.
    static NTSTATUS SetDword(HANDLE key, const char16_t* name, ULONG value)
    {
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, name);
        return ZwSetValueKey(key, &text, 0, REG_DWORD, &value, sizeof value);
    }

    // Leaves value as it was when the query fails, so callers that check the number preset it or
    // check the status first. The value's type isn't looked at.
    static NTSTATUS QueryDword(HANDLE key, const char16_t* name, ULONG& value)
    {
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, name);
        // The data follows a header of three ULONGs, so a DWORD needs 12 + 4 = 16 of the 64 bytes.
        // The alignment lets the raw bytes be read as that structure.
        alignas(8) UCHAR buffer[64];
        ULONG needed = 0;
        NTSTATUS status
            = ZwQueryValueKey(key, &text, KeyValuePartialInformation, buffer, sizeof buffer, &needed);
        if (NT_SUCCESS(status))
            std::memcpy(&value, reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer)->Data, sizeof value);
        return status;
    }

    // Members are destroyed in reverse order, so the registry root is declared first to outlast
    // the host, the boards and the bus that are used on top of it.
    testsupport::TemporaryRegistryRoot registry;
    win32::VirtualClock clock;
    // Holds a reference to the clock above, which must therefore be declared before it.
    win32::ScopedClock scoped { clock };
    DebugCapture debug;
    simpci::Bus bus;
    simpci::TestBoard first;
    simpci::TestBoard second;
    // Declared last so that it is destroyed first, while the boards, the bus and the debug capture
    // still exist.
    KernelHost host;
};

// The driver prints what it got from its keys as it starts, and the test reads those lines. Each
// count is 2 because both boards print one. c0000022 is STATUS_ACCESS_DENIED, from a write through
// a read-only handle, and c0000010 is STATUS_INVALID_DEVICE_REQUEST, from asking for keys with the
// driver's own device object.
TEST_F(BoardKeys, ADriverKeepsItsBoardsSettingsAcrossReloadsAndTheirFiles)
{
    EXPECT_EQ(LinesStartingWith("hardware key starts=1 write=00000000"), 2u) << debug.Text();
    EXPECT_EQ(LinesStartingWith("software key read-only set=c0000022"), 2u) << debug.Text();
    EXPECT_EQ(LinesStartingWith("software key set=00000000"), 2u) << debug.Text();
    EXPECT_EQ(LinesStartingWith("own device key=c0000010"), 2u) << debug.Text();

    // The unload comes before the root is set again, so the driver has finished with its keys when
    // the store turns to the files.
    ASSERT_EQ(host.Unload("kgapsdrv"), STATUS_SUCCESS);
    // The hive files are read again from disk: names with '&' and spaces survive.
    win32::RegistryStore::Instance().SetRoot(registry.Path());
    Load();
    // The count can reach 2 only if the 1 stored by the first load came back. A store that lost it
    // would print "starts=1" again.
    EXPECT_EQ(LinesStartingWith("hardware key starts=2 write=00000000"), 2u) << debug.Text();
    EXPECT_EQ(ReadDword(HardwareKey(first, 3), "Starts"), 2u);
    EXPECT_EQ(ReadDword(HardwareKey(second, 4), "Starts"), 2u);
}

TEST_F(BoardKeys, EachBoardHasItsOwnKeysAndKeepsItsSoftwareKeyNumber)
{
    // Indexed by board, then by type - 1, as PLUGPLAY_REGKEY_DEVICE is 1 and
    // PLUGPLAY_REGKEY_DRIVER is 2.
    HANDLE keys[2][2];
    for (size_t board = 0; board < 2; ++board) {
        for (ULONG type : { PLUGPLAY_REGKEY_DEVICE, PLUGPLAY_REGKEY_DRIVER }) {
            ASSERT_EQ(
                IoOpenDeviceRegistryKey(Device(board)->pdo, type, KEY_ALL_ACCESS, &keys[board][type - 1]),
                STATUS_SUCCESS);
            // The four keys get four different numbers: 1 and 2 for board 0, 11 and 12 for board
            // 1.
            ASSERT_EQ(SetDword(keys[board][type - 1], u"Which", static_cast<ULONG>(board * 10 + type)),
                STATUS_SUCCESS);
        }
    }
    // Reading starts after the last write. If two of the handles led to one key, the later number
    // would have replaced the earlier one and show up here.
    for (size_t board = 0; board < 2; ++board) {
        for (ULONG type : { PLUGPLAY_REGKEY_DEVICE, PLUGPLAY_REGKEY_DRIVER }) {
            ULONG which = 0;
            EXPECT_EQ(QueryDword(keys[board][type - 1], u"Which", which), STATUS_SUCCESS);
            EXPECT_EQ(which, board * 10 + type) << "board " << board << " key " << type;
            EXPECT_EQ(ZwClose(keys[board][type - 1]), STATUS_SUCCESS);
        }
    }
    // A software key opened again is the same key, with the same number in its class.
    HANDLE again;
    ASSERT_EQ(
        IoOpenDeviceRegistryKey(Device(1)->pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &again), STATUS_SUCCESS);
    ULONG which = 0;
    EXPECT_EQ(QueryDword(again, u"Which", which), STATUS_SUCCESS);
    // Board 1 and type 2 gave 1 * 10 + 2 = 12 in the loop above. The value outlived the closing of
    // the handle it was written through.
    EXPECT_EQ(which, 12u);
    EXPECT_EQ(ZwClose(again), STATUS_SUCCESS);

    // The hardware profile's keys are other keys.
    HANDLE profile;
    ASSERT_EQ(IoOpenDeviceRegistryKey(Device(0)->pdo,
                  PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_CURRENT_HWPROFILE, KEY_READ, &profile),
        STATUS_SUCCESS);
    // The value exists in the board's ordinary hardware key, so not finding it here shows that the
    // profile flag leads elsewhere. The number in which is left from the query above and means
    // nothing now.
    EXPECT_EQ(QueryDword(profile, u"Which", which), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwClose(profile), STATUS_SUCCESS);
}

// What the bus says of a board: the texts as multi-strings, the driver key the one
// its software key lives under, the boot configuration its windows.
TEST_F(BoardKeys, DevicePropertiesDescribeTheBoardInItsSlot)
{
    PDEVICE_OBJECT pdo = Device(1)->pdo;
    // Asks twice: with no buffer to learn the size, then with a buffer of just that size. Any
    // first answer other than STATUS_BUFFER_TOO_SMALL goes back to the caller, whose ASSERT then
    // reports it.
    auto property = [&](DEVICE_REGISTRY_PROPERTY which, std::vector<unsigned char>& bytes) {
        ULONG needed = 0;
        NTSTATUS status = IoGetDeviceProperty(pdo, which, 0, nullptr, &needed);
        if (status != STATUS_BUFFER_TOO_SMALL)
            return status;
        // Filled with a byte other than zero, so that a terminator the call failed to write isn't
        // mistaken for one it did.
        bytes.assign(needed, 0xEE);
        status = IoGetDeviceProperty(pdo, which, needed, bytes.data(), &needed);
        EXPECT_EQ(needed, bytes.size());
        return status;
    };
    // Splits little-endian 16-bit text at its zeros. It starts with one empty entry and opens
    // another at every zero, so "A", zero, zero gives "A", "", "". Narrowing to char is enough for
    // these ASCII names.
    auto strings = [](const std::vector<unsigned char>& bytes) {
        std::vector<std::string> texts(1);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            char16_t c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
            if (c == 0)
                texts.emplace_back();
            else
                texts.back().push_back(static_cast<char>(c));
        }
        return texts; // a multi-string ends in two empty entries
    };
    char hardware[96];
    std::snprintf(hardware, sizeof hardware, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X",
        second.VendorId(), second.DeviceId(), second.SubsystemId(), second.SubsystemVendorId(),
        second.RevisionId());

    std::vector<unsigned char> bytes;
    ASSERT_EQ(property(DevicePropertyHardwareID, bytes), STATUS_SUCCESS);
    EXPECT_EQ(strings(bytes), (std::vector<std::string> { hardware, "", "" }));

    ASSERT_EQ(property(DevicePropertyCompatibleIDs, bytes), STATUS_SUCCESS);
    std::vector<std::string> compatible = strings(bytes);
    // Seven IDs and the two empty entries that close the list make nine.
    ASSERT_EQ(compatible.size(), 9u);
    EXPECT_EQ(compatible[1].rfind("PCI\\VEN_", 0), 0u);
    // "PCI\VEN_" is 8 characters and the vendor number 4 more, so the first 12 characters of a
    // longer ID are the form that names the vendor alone.
    EXPECT_EQ(compatible[4], compatible[1].substr(0, 12));
    EXPECT_EQ(compatible[7], "");

    ULONG address = 0;
    ASSERT_EQ(
        IoGetDeviceProperty(pdo, DevicePropertyAddress, sizeof address, &address, nullptr), STATUS_SUCCESS);
    // The slot is in the upper 16 bits and the function in the lower: slot 4, function 0 gives
    // 0x40000.
    EXPECT_EQ(address, 4u << 16);

    // The driver key names the software key IoOpenDeviceRegistryKey opens.
    ASSERT_EQ(property(DevicePropertyDriverKeyName, bytes), STATUS_SUCCESS);
    std::string driverKey = strings(bytes)[0];
    HANDLE software;
    ASSERT_EQ(
        IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &software), STATUS_SUCCESS);
    // The mark is written through the kernel's handle and read back under the name the property
    // gave, which ties the two together without spelling out the class or the number.
    ASSERT_EQ(SetDword(software, u"Mark", 7), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(software), STATUS_SUCCESS);
    EXPECT_EQ(ReadDword("SYSTEM\\CurrentControlSet\\Control\\Class\\" + driverKey, "Mark"), 7u) << driverKey;

    ASSERT_EQ(property(DevicePropertyBootConfiguration, bytes), STATUS_SUCCESS);
    const auto* resources = reinterpret_cast<const CM_RESOURCE_LIST*>(bytes.data());
    ASSERT_EQ(resources->Count, 1u);
    const CM_PARTIAL_RESOURCE_LIST& partial = resources->List[0].PartialResourceList;
    // The list may hold other descriptors in any order, so one memory range that starts at the
    // board's first window is enough.
    bool window = false;
    for (ULONG i = 0; i < partial.Count; ++i)
        window |= partial.PartialDescriptors[i].Type == CmResourceTypeMemory
            && static_cast<uint64_t>(partial.PartialDescriptors[i].u.Memory.Start.QuadPart)
                == second.Bar(0).busAddress;
    EXPECT_TRUE(window);

    // A buffer too small says how much is needed and writes nothing.
    unsigned char small[4] = { 1, 2, 3, 4 };
    ULONG needed = 0;
    EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, sizeof small, small, &needed),
        STATUS_BUFFER_TOO_SMALL);
    // The two extra characters are the zero that ends the string and the zero that ends the list,
    // at two bytes each.
    EXPECT_EQ(needed, (std::strlen(hardware) + 2) * sizeof(WCHAR));
    EXPECT_EQ(small[0], 1);

    // A property the system knows but has no value for is told apart from a number outside the
    // enumeration, where the status points at the second argument.
    EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyManufacturer, 0, nullptr, &needed),
        STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(IoGetDeviceProperty(pdo, static_cast<DEVICE_REGISTRY_PROPERTY>(99), 0, nullptr, &needed),
        STATUS_INVALID_PARAMETER_2);
}

// One key is opened twice with different rights, and the same operations are tried through both
// handles. Rights are fixed when a handle is opened, so what one handle may do lends nothing to
// the other.
TEST_F(BoardKeys, KeyHandlesKeepTheRightsTheyWereOpenedWith)
{
    HANDLE reader;
    ASSERT_EQ(
        IoOpenDeviceRegistryKey(Device(0)->pdo, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &reader), STATUS_SUCCESS);
    ULONG starts = 0;
    EXPECT_EQ(QueryDword(reader, u"Starts", starts), STATUS_SUCCESS);
    EXPECT_EQ(starts, 1u);
    ULONG value = 5;
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"Starts");
    EXPECT_EQ(SetDword(reader, u"Starts", 9), STATUS_ACCESS_DENIED);
    // The second, zeroed entry ends the table. The delete flag makes this query a write too, so a
    // handle with read rights must be refused before the value is removed.
    RTL_QUERY_REGISTRY_TABLE readAndDelete[2] = {};
    readAndDelete[0] = { nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_DELETE,
        const_cast<PWSTR>(u"Starts"), &value, REG_NONE, nullptr, 0 };
    // With RTL_REGISTRY_HANDLE the path argument carries a key handle, hence the cast.
    EXPECT_EQ(RtlQueryRegistryValues(
                  RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(reader), readAndDelete, nullptr, nullptr),
        STATUS_ACCESS_DENIED);
    EXPECT_EQ(QueryDword(reader, u"Starts", starts), STATUS_SUCCESS); // still there
    EXPECT_EQ(ZwDeleteValueKey(reader, &name), STATUS_ACCESS_DENIED);
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(reader), u"Starts", REG_DWORD,
                  &value, sizeof value),
        STATUS_ACCESS_DENIED);
    EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(reader), u"Starts"),
        STATUS_ACCESS_DENIED);

    HANDLE writer;
    // KEY_SET_VALUE alone doesn't include the right to query, so reading through this handle fails
    // although writing and deleting work.
    ASSERT_EQ(IoOpenDeviceRegistryKey(Device(0)->pdo, PLUGPLAY_REGKEY_DEVICE, KEY_SET_VALUE, &writer),
        STATUS_SUCCESS);
    EXPECT_EQ(QueryDword(writer, u"Starts", starts), STATUS_ACCESS_DENIED);
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0]
        = { nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Starts"), &starts, REG_NONE, nullptr, 0 };
    EXPECT_EQ(
        RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(writer), table, nullptr, nullptr),
        STATUS_ACCESS_DENIED);
    EXPECT_EQ(SetDword(writer, u"Starts", 9), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteValueKey(writer, &name), STATUS_SUCCESS);
    // The reader was opened before the delete and still sees it, as both handles lead to one key
    // and neither holds a copy.
    EXPECT_EQ(QueryDword(reader, u"Starts", starts), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwClose(writer), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(reader), STATUS_SUCCESS);
}

TEST_F(BoardKeys, OnlyABusDeviceWithOneKindOfKeyIsAccepted)
{
    struct Case {
        const char* what;
        PDEVICE_OBJECT device;
        ULONG type;
        NTSTATUS expected;
    };
    // The board's own device object is the one the bus made, so the object the driver created and
    // a null pointer fail the same way. The kind must be exactly one of the two: 0 has none, 1 | 2
    // has both, and 8 is no known flag.
    const Case cases[] = {
        { "the driver's own device", Device(0)->self, PLUGPLAY_REGKEY_DEVICE, STATUS_INVALID_DEVICE_REQUEST },
        { "no device", nullptr, PLUGPLAY_REGKEY_DRIVER, STATUS_INVALID_DEVICE_REQUEST },
        { "no kind of key", Device(0)->pdo, 0, STATUS_INVALID_PARAMETER },
        { "both kinds", Device(0)->pdo, PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_DRIVER,
            STATUS_INVALID_PARAMETER },
        { "an unknown kind", Device(0)->pdo, 8, STATUS_INVALID_PARAMETER },
    };
    for (const Case& c : cases) {
        // Preset to null so the check below shows that a refused call hands out no handle.
        HANDLE key = nullptr;
        EXPECT_EQ(IoOpenDeviceRegistryKey(c.device, c.type, KEY_READ, &key), c.expected) << c.what;
        EXPECT_EQ(key, nullptr) << c.what;
    }
}

// ---------------------------------------------------------------- power requests
struct Completion {
    // The presets differ from what the tests expect of a finished request, so a callback that
    // didn't run can't pass for one that did. PASSIVE_LEVEL is 0, for instance, which is why irql
    // starts at 0xFF.
    int calls = 0;
    PDEVICE_OBJECT device = nullptr;
    UCHAR minor = 0xFF;
    POWER_STATE state {};
    NTSTATUS status = STATUS_PENDING;
    KIRQL irql = 0xFF;
};

// Stores what it is given and checks nothing, leaving that to the test once the request returns.
// The status is copied out because the status block belongs to the request and can't be relied on
// after this call.
VOID RecordCompletion(
    PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state, PVOID context, PIO_STATUS_BLOCK status)
{
    auto* completion = static_cast<Completion*>(context);
    completion->calls++;
    completion->device = device;
    completion->minor = minor;
    completion->state = state;
    completion->status = status->Status;
    completion->irql = KeGetCurrentIrql();
}

// POWER_STATE is a union, so the member filled in must be the one the request's minor code reads:
// the device state for set and query, the system state for wait-wake.
POWER_STATE DeviceState(DEVICE_POWER_STATE state)
{
    POWER_STATE power;
    power.DeviceState = state;
    return power;
}

using PowerRequests = BoardKeys;

// PowerRequests is another name for the BoardKeys fixture, so these tests also start with two
// boards plugged in and the driver loaded.
TEST_F(PowerRequests, ASetPowerRequestStartsAtTheTopReachesTheBoardAndCompletesToTheRequester)
{
    KGapsDevice* device = Device(0);
    Completion completion;
    PIRP irp = nullptr;
    // STATUS_PENDING is the success answer even when the request has finished before the call
    // returns, as it has here. The returned IRP may be gone by then, so it is compared with null
    // and not read.
    ASSERT_EQ(PoRequestPowerIrp(device->pdo, IRP_MN_SET_POWER, DeviceState(PowerDeviceD3), RecordCompletion,
                  &completion, &irp),
        STATUS_PENDING);
    EXPECT_NE(irp, nullptr);
    EXPECT_EQ(device->powerIrps, 1);
    EXPECT_EQ(device->lastPowerMinor, IRP_MN_SET_POWER);
    EXPECT_EQ(device->lastPowerState.DeviceState, PowerDeviceD3);
    EXPECT_EQ(device->previousRecorded, PowerDeviceD0);
    // The board counts its states from D0 = 0, while PowerDeviceD3 is 4 in the enumeration that
    // starts with PowerDeviceUnspecified. D3 is therefore 3 on the board.
    EXPECT_EQ(first.PowerState(), 3);
    ASSERT_EQ(completion.calls, 1);
    // The callback names the device the request was made on, although the driver above it handled
    // the IRP.
    EXPECT_EQ(completion.device, device->pdo);
    EXPECT_EQ(completion.minor, IRP_MN_SET_POWER);
    EXPECT_EQ(completion.state.DeviceState, PowerDeviceD3);
    EXPECT_EQ(completion.status, STATUS_SUCCESS);
    EXPECT_EQ(completion.irql, PASSIVE_LEVEL);
    EXPECT_EQ(Device(1)->powerIrps, 0);

    // The host's own D0 goes the same way and finds the state the driver recorded.
    ASSERT_EQ(host.SetPower("kgapsdrv", 0, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(device->previousRecorded, PowerDeviceD3);
    EXPECT_EQ(first.PowerState(), 0);
}

TEST_F(PowerRequests, AHeldQueryCompletesFromTheDriversDpcAtDispatchLevel)
{
    KGapsDevice* device = Device(1);
    Completion completion;
    ASSERT_EQ(PoRequestPowerIrp(device->pdo, IRP_MN_QUERY_POWER, DeviceState(PowerDeviceD2), RecordCompletion,
                  &completion, nullptr),
        STATUS_PENDING);
    EXPECT_EQ(device->lastPowerMinor, IRP_MN_QUERY_POWER);
    // The driver has seen the query but holds it, so nothing has completed yet. Pump then lets the
    // queued DPC run, and the completion inherits its DISPATCH_LEVEL.
    EXPECT_EQ(completion.calls, 0);
    Pump();
    ASSERT_EQ(completion.calls, 1);
    EXPECT_EQ(completion.minor, IRP_MN_QUERY_POWER);
    EXPECT_EQ(completion.state.DeviceState, PowerDeviceD2);
    EXPECT_EQ(completion.status, STATUS_SUCCESS);
    EXPECT_EQ(completion.irql, DISPATCH_LEVEL);
    EXPECT_TRUE(second.PowerLog().empty()); // a query changes nothing
}

TEST_F(PowerRequests, AWaitWakeCarriesTheSystemStateAndBadRequestsSendNothing)
{
    KGapsDevice* device = Device(0);
    Completion completion;
    POWER_STATE wake;
    wake.SystemState = PowerSystemSleeping3;
    // The last argument may be null when the caller doesn't want the IRP.
    ASSERT_EQ(PoRequestPowerIrp(device->pdo, IRP_MN_WAIT_WAKE, wake, RecordCompletion, &completion, nullptr),
        STATUS_PENDING);
    EXPECT_EQ(device->lastPowerMinor, IRP_MN_WAIT_WAKE);
    ASSERT_EQ(completion.calls, 1);
    EXPECT_EQ(completion.state.SystemState, PowerSystemSleeping3);

    struct Case {
        const char* what;
        PDEVICE_OBJECT device;
        UCHAR minor;
        // A plain number, because the cases mix device states with system states.
        ULONG state;
        NTSTATUS expected;
    };
    const Case cases[] = {
        { "no device", nullptr, IRP_MN_SET_POWER, PowerDeviceD3, STATUS_INVALID_PARAMETER_1 },
        { "a minor the power manager does not send", device->pdo, 0x07, PowerDeviceD3,
            STATUS_INVALID_PARAMETER_2 },
        { "no device state", device->pdo, IRP_MN_SET_POWER, PowerDeviceUnspecified,
            STATUS_INVALID_PARAMETER },
        { "beyond D3", device->pdo, IRP_MN_QUERY_POWER, PowerDeviceMaximum, STATUS_INVALID_PARAMETER },
        { "no system state to wake from", device->pdo, IRP_MN_WAIT_WAKE, PowerSystemUnspecified,
            STATUS_INVALID_PARAMETER },
    };
    // Taken after the wait-wake above, so any IRP sent for a refused request would raise the
    // count.
    LONG before = device->powerIrps;
    for (const Case& c : cases) {
        POWER_STATE state;
        // The union's members share storage, so a number stored as a device state is also what the
        // wait-wake case reads as its system state. PowerDeviceMaximum is 5, one past D3.
        state.DeviceState = static_cast<DEVICE_POWER_STATE>(c.state);
        PIRP irp = nullptr;
        EXPECT_EQ(
            PoRequestPowerIrp(c.device, c.minor, state, RecordCompletion, &completion, &irp), c.expected)
            << c.what;
        EXPECT_EQ(irp, nullptr) << c.what;
    }
    EXPECT_EQ(device->powerIrps, before);
    // Still the one call from the wait-wake: a refused request reports through its return value
    // and leaves the callback alone.
    EXPECT_EQ(completion.calls, 1);
}

} // namespace
} // namespace kernel::test
