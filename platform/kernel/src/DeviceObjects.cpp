// Driver and device objects, device stacks, the object name space with its
// symbolic links, the file references that keep a device alive, and
// IoGetDeviceProperty.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <kernel/Hardware.h>
#include <kernel/KernelHost.h>
#include <kernel/Verifier.h>

#include "IoManager.h"

namespace kernel::detail {
namespace {

// Keeps the tables that turn names into devices, and the rules for when a device's memory may go.
// FindDevice follows links through the name maps to a device, the attach and detach calls chain
// devices into stacks, and file and object references are counted for each device. IoDeleteDevice
// only marks a device deleted and takes its name away; whichever of it, DropFileReference or
// DropDeviceReference finds no hold left frees it. One lock, g_ioLock, guards the maps, the stack
// links and the deleted flag. It is not recursive, so code that holds it must not call a function
// here that takes it.
std::mutex g_ioLock;
// Device objects in memory, deleted ones that files or references still hold included:
// what ObReferenceObject and ObDereferenceObject recognise as a device.
std::unordered_set<PDEVICE_OBJECT> g_deviceObjects; // g_ioLock

// Case-insensitive namespace: canonical name -> device, and link -> target name.
std::map<std::u16string, PDEVICE_OBJECT> g_devices;
// A link stores the target's name, not its device pointer. A link left behind by a deleted device
// therefore resolves to nothing instead of to freed memory, and a link may be made before its
// target exists.
struct LinkRecord {
    std::u16string target;
    // Null for links the layer makes itself, so LinksOfDriver does not count them against a
    // driver. Otherwise only compared, never followed.
    PDRIVER_OBJECT creator;
};
std::map<std::u16string, LinkRecord> g_links;

std::u16string Canonical(std::u16string name)
{
    for (char16_t& c : name)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    // "\DosDevices\X" and "\??\X" are one directory.
    static const std::u16string kDos = u"\\dosdevices\\";
    static const std::u16string kGlobal = u"\\global??\\";
    if (name.compare(0, kDos.size(), kDos) == 0)
        name = u"\\??\\" + name.substr(kDos.size());
    else if (name.compare(0, kGlobal.size(), kGlobal) == 0)
        name = u"\\??\\" + name.substr(kGlobal.size());
    return name;
}

// Length counts bytes and the text need not end in a null, so 12 bytes give 6 characters. A null
// string or buffer gives an empty name, which IoCreateDevice takes as unnamed and CreateLink
// refuses.
std::u16string FromUnicode(const UNICODE_STRING* text)
{
    if (text == nullptr || text->Buffer == nullptr)
        return {};
    return std::u16string(text->Buffer, text->Length / sizeof(WCHAR));
}

} // namespace

std::mutex& IoLock()
{
    return g_ioLock;
}

// Steps back from the embedded object to the node around it. Valid only for a device that was
// created as part of a DeviceNode, as IoCreateDevice does; on any other pointer the result is
// garbage.
DeviceNode* NodeOf(PDEVICE_OBJECT device)
{
    return CONTAINING_RECORD(device, DeviceNode, object);
}
DriverNode* NodeOf(PDRIVER_OBJECT driver)
{
    return CONTAINING_RECORD(driver, DriverNode, object);
}

// The dispatch routine for each major function a driver leaves unset. It returns the constant
// rather than reading the IRP again, since the IRP may be gone once it is completed.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

PDRIVER_OBJECT CreateDriverObject(const std::u16string& name, const std::u16string& serviceKey)
{
    auto* node = new DriverNode();
    node->name = u"\\Driver\\" + name;
    node->serviceKey = serviceKey;
    PDRIVER_OBJECT driver = &node->object;
    driver->Type = kTypeDriver;
    driver->Size = sizeof(DRIVER_OBJECT);
    driver->DriverExtension = &node->extension;
    node->extension.DriverObject = driver;
    // The UNICODE_STRINGs point into the node's own strings, so those strings must not be changed
    // while the driver object lives. Lengths are in bytes: "\Driver\Foo" is 11 characters, so 22.
    driver->DriverName.Buffer = node->name.data();
    driver->DriverName.Length = static_cast<USHORT>(node->name.size() * sizeof(WCHAR));
    driver->DriverName.MaximumLength = driver->DriverName.Length;
    node->extension.ServiceKeyName.Buffer = node->serviceKey.data();
    node->extension.ServiceKeyName.Length = static_cast<USHORT>(node->serviceKey.size() * sizeof(WCHAR));
    node->extension.ServiceKeyName.MaximumLength = node->extension.ServiceKeyName.Length;
    for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction)
        dispatch = InvalidDeviceRequest;
    return driver;
}

void DeleteDriverObject(PDRIVER_OBJECT driver)
{
    // Done first, while the pointer still names a live driver object.
    ForgetDriverPool(driver);
    delete NodeOf(driver);
}

// Takes g_ioLock itself, so code already holding it walks the stack inline instead. The result
// carries no reference; IoGetAttachedDeviceReference adds one.
PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT device)
{
    std::lock_guard<std::mutex> hold(g_ioLock);
    while (device->AttachedDevice != nullptr)
        device = device->AttachedDevice;
    return device;
}

PDEVICE_OBJECT BottomOfStack(PDEVICE_OBJECT device)
{
    std::lock_guard<std::mutex> hold(g_ioLock);
    while (NodeOf(device)->lower != nullptr)
        device = NodeOf(device)->lower;
    return device;
}

PDEVICE_OBJECT FindDevice(const std::u16string& name)
{
    std::lock_guard<std::mutex> hold(g_ioLock);
    std::u16string canonical = Canonical(name);
    // The hop limit ends a cycle of links. Each pass looks up one name, so a device is reached
    // through at most seven links; a longer chain answers null like an unknown name.
    for (int hops = 0; hops < 8; ++hops) {
        auto device = g_devices.find(canonical);
        if (device != g_devices.end())
            return device->second;
        auto link = g_links.find(canonical);
        if (link == g_links.end())
            return nullptr;
        canonical = Canonical(link->second.target);
    }
    return nullptr;
}

// Links a name to a device for the layer rather than for a driver. Since links hold names, an
// unnamed device must first be given one.
NTSTATUS CreateLayerLink(const std::u16string& link, PDEVICE_OBJECT target)
{
    std::lock_guard<std::mutex> hold(g_ioLock);
    DeviceNode* node = NodeOf(target);
    if (node->deleted)
        return STATUS_DELETE_PENDING;
    std::u16string canonical = Canonical(link);
    if (g_links.count(canonical) != 0 || g_devices.count(canonical) != 0)
        return STATUS_OBJECT_NAME_COLLISION;
    if (node->name.empty()) {
        // A PDO the bus left unnamed is named as the platform names it.
        static unsigned s_pdoNumber;
        std::u16string name;
        // The counter is guarded by g_ioLock and keeps its value between calls, so the first name
        // tried is "\Device\NTPNP_PCI0001" and later ones go on from there. The loop skips a
        // number whose name a driver has already taken.
        do {
            char narrow[40];
            std::snprintf(narrow, sizeof narrow, "\\Device\\NTPNP_PCI%04u", ++s_pdoNumber);
            name = Widen(narrow);
        } while (g_devices.count(Canonical(name)) != 0);
        // Kept in the node as well, because IoDeleteDevice uses it to take the map entry out
        // again.
        node->name = name;
        g_devices[Canonical(name)] = target;
    }
    g_links[canonical] = LinkRecord { node->name, nullptr };
    return STATUS_SUCCESS;
}

bool DeleteLayerLink(const std::u16string& link)
{
    std::lock_guard<std::mutex> hold(g_ioLock);
    return g_links.erase(Canonical(link)) != 0;
}

// Counts the links a driver still owns and removes them as it goes, so a second call for the same
// driver answers 0. The names, when wanted, are appended in canonical form, separated by commas.
size_t LinksOfDriver(PDRIVER_OBJECT driver, std::string* names)
{
    std::lock_guard<std::mutex> hold(g_ioLock);
    size_t count = 0;
    for (auto it = g_links.begin(); it != g_links.end();) {
        if (it->second.creator != driver) {
            ++it;
            continue;
        }
        ++count;
        if (names != nullptr)
            *names += (names->empty() ? "" : ", ") + Narrow(it->first.data(), it->first.size());
        // Reported once; the name is free again.
        it = g_links.erase(it);
    }
    return count;
}

std::string HardwareId(HardwareFunction* function)
{
    char text[80];
    // The subsystem ID comes before its vendor ID, the order of a PCI hardware ID: subsystem
    // 0x0001 of vendor 0x1AF4 reads SUBSYS_00011AF4.
    std::snprintf(text, sizeof text, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", function->VendorId(),
        function->DeviceId(), function->SubsystemId(), function->SubsystemVendorId(), function->RevisionId());
    return text;
}

// Works from any device in the stack: it collects this device and those above, then those below,
// starting at `lower` so that this one is not listed twice. The list is copied so that g_ioLock is
// released before UserRequestsInFlight takes its own locks.
size_t OutstandingIrps(PDEVICE_OBJECT device)
{
    std::vector<PDEVICE_OBJECT> stack;
    {
        std::lock_guard<std::mutex> hold(g_ioLock);
        for (PDEVICE_OBJECT d = device; d != nullptr; d = d->AttachedDevice)
            stack.push_back(d);
        for (PDEVICE_OBJECT d = NodeOf(device)->lower; d != nullptr; d = NodeOf(d)->lower)
            stack.push_back(d);
    }
    return UserRequestsInFlight(stack);
}

namespace {

// References are taken without the lock (a work item queued at DISPATCH_LEVEL) and
// dropped under it; the count is read atomically either way.
LONG ReferencesOf(PDEVICE_OBJECT device)
{
    return __atomic_load_n(&device->ReferenceCount, __ATOMIC_ACQUIRE);
}

// The device's last hold is gone and it was deleted: its memory goes.
void FreeDevice(PDEVICE_OBJECT device)
{
    {
        // Leaves the set before the memory goes, so ReferenceDeviceObject cannot recognise a freed
        // address. This takes g_ioLock, so callers must have released it.
        std::lock_guard<std::mutex> hold(g_ioLock);
        g_deviceObjects.erase(device);
    }
    std::free(device->DeviceExtension);
    delete NodeOf(device);
}

} // namespace

// Counts one more open file, or refuses if the device is deleted or is exclusive and already open.
// Test and count happen under one lock, so two opens of an exclusive device cannot both pass, and
// a deletion either refuses the open or sees its count.
bool AddFileReference(PDEVICE_OBJECT device, bool exclusiveCheck)
{
    std::lock_guard<std::mutex> hold(g_ioLock);
    DeviceNode* node = NodeOf(device);
    if (node->deleted)
        return false;
    if (exclusiveCheck && (device->Flags & DO_EXCLUSIVE) && node->openFiles > 0)
        return false;
    node->openFiles++;
    return true;
}

// Separate from g_ioLock; it guards only the hook, and neither lock is held while the hook runs.
std::mutex g_hookLock;
std::function<void(PDEVICE_OBJECT)> g_lastCloseHook;

void SetLastCloseHook(std::function<void(PDEVICE_OBJECT)> hook)
{
    std::lock_guard<std::mutex> hold(g_hookLock);
    g_lastCloseHook = std::move(hook);
}

// Gives back what AddFileReference counted. With two files open nothing else happens; when the
// last goes, a device that is deleted and unreferenced is freed without the hook, and otherwise
// the hook is told and the device stays.
void DropFileReference(PDEVICE_OBJECT device)
{
    DeviceNode* node = NodeOf(device);
    bool last;
    {
        std::lock_guard<std::mutex> hold(g_ioLock);
        last = --node->openFiles == 0;
        if (!last || !node->deleted || ReferencesOf(device) > 0) {
            // From here on a null node means that this call does not free the device.
            node = nullptr;
        }
    }
    if (last) {
        std::function<void(PDEVICE_OBJECT)> hook;
        {
            std::lock_guard<std::mutex> hold(g_hookLock);
            // Copied so that it can be called without the lock: the hook may then use the
            // functions here, or even replace itself.
            hook = g_lastCloseHook;
        }
        if (hook && node == nullptr)
            hook(device);
    }
    if (node == nullptr)
        return;
    FreeDevice(device);
}

void DropDeviceReference(PDEVICE_OBJECT device)
{
    DeviceNode* node = NodeOf(device);
    {
        // Under the lock, so IoDeleteDevice sees the count either before this drop (and
        // leaves the device to it) or after (and frees it itself): freed exactly once.
        std::lock_guard<std::mutex> hold(g_ioLock);
        // The decrement is evaluated first and so happens on every call. The device is freed only
        // if that left no reference, it was deleted and no file is open; if files remain, the last
        // DropFileReference frees it.
        if (InterlockedDecrement(&device->ReferenceCount) > 0 || !node->deleted || node->openFiles > 0)
            return;
    }
    FreeDevice(device);
}

bool ReferenceDeviceObject(PVOID object)
{
    std::lock_guard<std::mutex> hold(g_ioLock);
    auto device = static_cast<PDEVICE_OBJECT>(object);
    // Only the address is compared, so a pointer to some other kind of object may be passed: it is
    // not read, and the answer is false.
    if (g_deviceObjects.count(device) == 0)
        return false;
    InterlockedIncrement(&device->ReferenceCount);
    return true;
}

bool DereferenceDeviceObject(PVOID object)
{
    auto device = static_cast<PDEVICE_OBJECT>(object);
    {
        std::lock_guard<std::mutex> hold(g_ioLock);
        if (g_deviceObjects.count(device) == 0)
            return false;
    }
    // The caller's reference keeps the device in memory until this drop.
    DropDeviceReference(device);
    return true;
}

// Each file is counted on the device its name resolved to, not on the top of the stack, so the
// whole stack has to be added up. Climbing first makes the answer the same from any member: 2
// files on one device and 1 on the device below it give 3.
long OpenFilesOnStack(PDEVICE_OBJECT device)
{
    std::lock_guard<std::mutex> hold(g_ioLock);
    while (device->AttachedDevice != nullptr)
        device = device->AttachedDevice;
    long count = 0;
    for (PDEVICE_OBJECT d = device; d != nullptr; d = NodeOf(d)->lower)
        count += NodeOf(d)->openFiles;
    return count;
}

} // namespace kernel::detail

size_t kernel::KernelHost::DeviceObjectsInMemory()
{
    std::lock_guard<std::mutex> hold(kernel::detail::g_ioLock);
    return kernel::detail::g_deviceObjects.size();
}

using namespace kernel;
using namespace kernel::detail;

namespace {
// Only its address is used, as a process pointer that is not null and is the same on every call.
// Nothing here reads the contents.
struct ProcessObject {
    int unused;
};
ProcessObject g_systemProcess;
} // namespace

extern "C" {

PEPROCESS IoGetCurrentProcess()
{
    return reinterpret_cast<PEPROCESS>(&g_systemProcess);
}

// ---------------------------------------------------------------- devices
NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
    DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive, PDEVICE_OBJECT* DeviceObject)
{
    if (!CheckIrql(PASSIVE_LEVEL, "IoCreateDevice"))
        return STATUS_UNSUCCESSFUL;
    if (DriverObject == nullptr || DeviceObject == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::u16string name = FromUnicode(DeviceName);
    auto* node = new (std::nothrow) DeviceNode();
    if (node == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    PDEVICE_OBJECT device = &node->object;
    // The extension is zeroed, which drivers rely on. A size of zero leaves the pointer null,
    // which the clean-up paths accept because free ignores null.
    if (DeviceExtensionSize > 0) {
        // Exact size, so an overrun of the extension is caught.
        device->DeviceExtension = std::calloc(1, DeviceExtensionSize);
        if (device->DeviceExtension == nullptr) {
            delete node;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    node->name = name;
    {
        std::lock_guard<std::mutex> hold(g_ioLock);
        if (!name.empty()) {
            std::u16string canonical = Canonical(name);
            // Devices and links share one name space, so a name used by either is a collision.
            // Everything allocated so far is freed and the caller's pointer is left unwritten.
            if (g_devices.count(canonical) != 0 || g_links.count(canonical) != 0) {
                std::free(device->DeviceExtension);
                delete node;
                return STATUS_OBJECT_NAME_COLLISION;
            }
            g_devices[canonical] = device;
        }
        device->Type = kTypeDevice;
        device->Size = sizeof(DEVICE_OBJECT);
        device->ReferenceCount = 0;
        device->DriverObject = DriverObject;
        // OpenDevice answers "file not found" while DO_DEVICE_INITIALIZING is set, so user mode
        // cannot open the device until the flag is cleared.
        device->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0)
            | (name.empty() ? 0 : DO_DEVICE_HAS_NAME);
        device->Characteristics = DeviceCharacteristics;
        device->DeviceType = DeviceType;
        device->StackSize = 1;
        device->AlignmentRequirement = 0;
        KeInitializeDeviceQueue(&device->DeviceQueue);
        // New devices go to the head of the driver's list, so walking it meets the newest first.
        // IoDeleteDevice takes them out again.
        device->NextDevice = DriverObject->DeviceObject;
        DriverObject->DeviceObject = device;
        g_deviceObjects.insert(device);
    }
    // A synchronization event that starts signalled works as a free lock: the first wait takes it,
    // and setting it lets one waiter through.
    KeInitializeEvent(&device->DeviceLock, SynchronizationEvent, TRUE);
    *DeviceObject = device;
    return STATUS_SUCCESS;
}

VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject)
{
    if (!CheckIrql(PASSIVE_LEVEL, "IoDeleteDevice"))
        return;
    DeviceNode* node = NodeOf(DeviceObject);
    ForgetDeviceTimer(DeviceObject);
    ForgetDeviceSecurity(DeviceObject);
    // A removed PDO's interfaces go with it, as the PnP manager disables them.
    ForgetDeviceInterfaces(DeviceObject);
    std::string what;
    // Checked before the memory can go. The size comes from the heap, which may report slightly
    // more than the driver asked for, so the scan covers the whole block.
    if (DeviceObject->DeviceExtension != nullptr
        && RangeHoldsLiveObject(
            DeviceObject->DeviceExtension, malloc_usable_size(DeviceObject->DeviceExtension), what)) {
        ReportFault(rule::kPoolFreedWithLiveObject, "IoDeleteDevice: the device extension holds " + what);
        PurgeLiveObjects(DeviceObject->DeviceExtension, malloc_usable_size(DeviceObject->DeviceExtension));
    }
    {
        std::lock_guard<std::mutex> hold(g_ioLock);
        // A second delete ends here, so a device still held by a file or reference is not unlinked
        // or freed twice.
        if (node->deleted)
            return;
        node->deleted = true;
        // The name is free at once, even if open files keep the device in memory, so a new device
        // can be created under it straight away.
        if (!node->name.empty())
            g_devices.erase(Canonical(node->name));
        // Walks the pointers rather than the devices, so the head needs no special case. With A,
        // B, C and B going, `link` stops at A's NextDevice, which is then set to C.
        PDEVICE_OBJECT* link = &DeviceObject->DriverObject->DeviceObject;
        while (*link != nullptr && *link != DeviceObject)
            link = &(*link)->NextDevice;
        if (*link == DeviceObject)
            *link = DeviceObject->NextDevice;
        if (node->openFiles > 0 || ReferencesOf(DeviceObject) > 0)
            return; // freed when the last file object or reference goes
    }
    // Reached only when nothing holds the device, and after the block above has released g_ioLock,
    // which FreeDevice takes.
    FreeDevice(DeviceObject);
}

// Attaches above the current top of the stack, which need not be TargetDevice, and returns the
// device actually attached to: the one the new driver passes its requests down to.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice)
{
    std::lock_guard<std::mutex> hold(g_ioLock);
    PDEVICE_OBJECT top = TargetDevice;
    while (top->AttachedDevice != nullptr)
        top = top->AttachedDevice;
    top->AttachedDevice = SourceDevice;
    NodeOf(SourceDevice)->lower = top;
    // An IRP needs one stack location for each device it passes through. A bottom device has 1,
    // the first attached above it gets 2 and the next 3; requests from user mode are allocated
    // with the top's size.
    SourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    SourceDevice->AlignmentRequirement
        = std::max(SourceDevice->AlignmentRequirement, top->AlignmentRequirement);
    return top;
}

// Takes the lower device, the one IoAttachDeviceToDeviceStack returned, and cuts the link in both
// directions. With nothing attached it changes nothing.
VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice)
{
    std::lock_guard<std::mutex> hold(g_ioLock);
    PDEVICE_OBJECT upper = TargetDevice->AttachedDevice;
    if (upper != nullptr)
        NodeOf(upper)->lower = nullptr;
    TargetDevice->AttachedDevice = nullptr;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject)
{
    // Given back with ObDereferenceObject.
    PDEVICE_OBJECT top = TopOfStack(DeviceObject);
    ReferenceDeviceObject(top);
    return top;
}

static NTSTATUS CreateLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName)
{
    if (!CheckIrql(PASSIVE_LEVEL, "IoCreateSymbolicLink"))
        return STATUS_UNSUCCESSFUL;
    std::u16string link = Canonical(FromUnicode(SymbolicLinkName));
    // Stored as given, without checking that it exists; FindDevice canonicalises and resolves it
    // at each lookup.
    std::u16string target = FromUnicode(DeviceName);
    if (link.empty() || target.empty())
        return STATUS_OBJECT_NAME_INVALID;
    std::lock_guard<std::mutex> hold(g_ioLock);
    if (g_links.count(link) != 0 || g_devices.count(link) != 0)
        return STATUS_OBJECT_NAME_COLLISION;
    // The running driver is recorded as owner, so LinksOfDriver can find what it left behind.
    g_links[link] = LinkRecord { target, CurrentDriver() };
    return STATUS_SUCCESS;
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName)
{
    return CreateLink(SymbolicLinkName, DeviceName);
}

NTSTATUS IoCreateUnprotectedSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName)
{
    // A LinkRecord holds no access rights, so both kinds of link are made the same way.
    return CreateLink(SymbolicLinkName, DeviceName);
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName)
{
    std::lock_guard<std::mutex> hold(g_ioLock);
    return g_links.erase(Canonical(FromUnicode(SymbolicLinkName))) != 0 ? STATUS_SUCCESS
                                                                        : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
    ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength)
{
    // The hardware function belongs to the bottom device, so a driver may ask with any device of
    // the stack. A stack without one has no properties to give.
    HardwareFunction* function = NodeOf(BottomOfStack(DeviceObject))->function;
    if (function == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    auto answerBytes = [&](const void* data, size_t size) -> NTSTATUS {
        // Written before the size test, so a caller can ask with an empty buffer, learn the size
        // from STATUS_BUFFER_TOO_SMALL and call again.
        if (ResultLength != nullptr)
            *ResultLength = static_cast<ULONG>(size);
        if (BufferLength < size || PropertyBuffer == nullptr)
            return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(PropertyBuffer, data, size);
        return STATUS_SUCCESS;
    };
    // Each text ends in a null, and a list gets one more after the last. "PCI" alone is 4
    // characters, 8 bytes; the list "A", "B" is 5 characters, 10 bytes.
    auto answerTexts = [&](const std::vector<std::string>& texts, bool multi) -> NTSTATUS {
        std::u16string wide;
        for (const std::string& text : texts)
            wide += Widen(text) + u'\0';
        if (multi)
            wide.push_back(u'\0');
        return answerBytes(wide.data(), wide.size() * sizeof(WCHAR));
    };
    auto answerText = [&](const std::string& text) { return answerTexts({ text }, false); };
    auto answerUlong = [&](ULONG value) { return answerBytes(&value, sizeof value); };
    uint32_t classCode = 0;
    function->ReadConfig(PCI_CFG_REVISION_ID, 4, classCode); // the revision, then the class code
    // The revision is the lowest byte and the base class the highest. Reading 0x02000001 gives
    // revision 1, base class 2 and zero for the other two, which DevicePropertyClassName answers
    // as "Net".
    unsigned baseClass = classCode >> 24;
    unsigned subClass = (classCode >> 16) & 0xFF;
    unsigned interface = (classCode >> 8) & 0xFF;
    char text[96];
    switch (DeviceProperty) {
    case DevicePropertyBusNumber:
        return answerUlong(function->BusNumber());
    case DevicePropertyAddress:
        // Device number in the high half, function number in the low half: device 3, function 1 is
        // 0x00030001.
        return answerUlong((function->DeviceNumber() << 16) | function->FunctionNumber());
    case DevicePropertyLegacyBusType:
        return answerUlong(PCIBus);
    case DevicePropertyHardwareID:
        return answerTexts({ HardwareId(function) }, true);
    case DevicePropertyCompatibleIDs: {
        // From the most to the least precise, as the bus reports them.
        std::vector<std::string> ids;
        // `text` is reused for each ID; emplace_back copies it before the next call overwrites it.
        auto add = [&](const char* format, auto... values) {
            std::snprintf(text, sizeof text, format, values...);
            ids.emplace_back(text);
        };
        unsigned vendor = function->VendorId(), device = function->DeviceId();
        add("PCI\\VEN_%04X&DEV_%04X&REV_%02X", vendor, device, unsigned(function->RevisionId()));
        add("PCI\\VEN_%04X&DEV_%04X", vendor, device);
        add("PCI\\VEN_%04X&CC_%02X%02X%02X", vendor, baseClass, subClass, interface);
        add("PCI\\VEN_%04X&CC_%02X%02X", vendor, baseClass, subClass);
        add("PCI\\VEN_%04X", vendor);
        add("PCI\\CC_%02X%02X%02X", baseClass, subClass, interface);
        add("PCI\\CC_%02X%02X", baseClass, subClass);
        return answerTexts(ids, true);
    }
    case DevicePropertyLocationInformation:
        std::snprintf(text, sizeof text, "PCI bus %u, device %u, function %u", function->BusNumber(),
            function->DeviceNumber(), function->FunctionNumber());
        return answerText(text);
    case DevicePropertyEnumeratorName:
        return answerText("PCI");
    case DevicePropertyDeviceDescription:
    case DevicePropertyFriendlyName:
        return answerText(function->Describe());
    case DevicePropertyClassName: {
        static const char* const kClasses[]
            = { "Unknown", "SCSIAdapter", "Net", "Display", "MEDIA", "Memory", "System" };
        // The table is indexed by base class, 0 to 6; any higher class is reported as "System".
        return answerText(baseClass < std::size(kClasses) ? kClasses[baseClass] : "System");
    }
    case DevicePropertyDriverKeyName: {
        std::u16string key;
        NTSTATUS status = DeviceDriverKey(function, key);
        return NT_SUCCESS(status) ? answerText(Narrow(key.data(), key.size())) : status;
    }
    case DevicePropertyBootConfiguration: {
        std::vector<uint8_t> resources = KernelHost::ResourcesOf(function);
        return answerBytes(resources.data(), resources.size());
    }
    case DevicePropertyPhysicalDeviceObjectName: {
        // A bottom device left unnamed has no answer here until CreateLayerLink gives it a name.
        const std::u16string& name = NodeOf(BottomOfStack(DeviceObject))->name;
        if (name.empty())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        return answerText(Narrow(name.data(), name.size()));
    }
    case DevicePropertyManufacturer:
        // Written by a setup file, which a simulated board never had.
        return STATUS_OBJECT_NAME_NOT_FOUND;
    default:
        return STATUS_INVALID_PARAMETER_2;
    }
}

// The host never shuts the system down, so no IRP_MJ_SHUTDOWN is ever due: nothing to record.
NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT)
{
    return STATUS_SUCCESS;
}
// Nothing was recorded to forget (see IoRegisterShutdownNotification).
VOID IoUnregisterShutdownNotification(PDEVICE_OBJECT) { }

// Answers the top of the named device's stack, so requests sent to it pass through every attached
// driver. No reference is taken on the device. The outputs are written only when the name
// resolves.
NTSTATUS IoGetDeviceObjectPointer(
    PUNICODE_STRING ObjectName, ACCESS_MASK, PFILE_OBJECT* FileObject, PDEVICE_OBJECT* DeviceObject)
{
    PDEVICE_OBJECT device = FindDevice(FromUnicode(ObjectName));
    if (device == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (FileObject != nullptr) {
        ReportGap("IoGetDeviceObjectPointer's file object (none is opened: it answers null)");
        *FileObject = nullptr;
    }
    *DeviceObject = TopOfStack(device);
    return STATUS_SUCCESS;
}

// Null is an answer Windows gives too (no entry free), which drivers must handle.
PVOID IoAllocateErrorLogEntry(PVOID, UCHAR)
{
    return nullptr;
}
// Only an entry IoAllocateErrorLogEntry gave may come here, and it gives none.
VOID IoWriteErrorLogEntry(PVOID) { }

} // extern "C"
