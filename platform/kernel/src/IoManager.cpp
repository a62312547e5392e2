// The I/O manager: driver and device objects, the object namespace with its
// symbolic links, IRPs and their stack locations, completion, cancellation and the
// StartIo queue.
#include "IoManager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <mutex>
#include <vector>

#include <kernel/Hardware.h>
#include <kernel/KernelHost.h>
#include <kernel/Verifier.h>

namespace kernel::detail {
namespace {

// A live header carries kIrpMagic and a recycled one kIrpFreed. IoFreeIrp, IofCallDriver and
// IofCompleteRequest test it before they trust the rest of the header, and IoAllocateIrp sets it
// again when a block is reused.
constexpr uint32_t kIrpMagic = 0x49525021; // "!PRI"
constexpr uint32_t kIrpFreed = 0x46524545;

struct IrpBlock;

// Lives just before every IRP.
struct IrpHeader {
    // These defaults are also the reset values: IoAllocateIrp constructs the header anew for a
    // recycled block, so a field added without a default would keep what the previous request left
    // in it.
    uint32_t magic = kIrpMagic;
    IrpKind kind = IrpKind::Allocated;
    // How many stack locations the block has memory for, which may exceed the IRP's StackCount. It
    // selects the free list, so it must stay the value the block was allocated with.
    CCHAR stackCapacity = 0;
    // Who completes, finishes and frees an IRP is decided in one word, each step one
    // atomic operation: the bits below, the dispatch routines running with the IRP
    // and the IoCompleteRequest calls that reached it.
    std::atomic<uint64_t> state { 0 };
    std::atomic<bool> passedPending { false }; // the last lower driver called returned STATUS_PENDING
    // The first device the IRP was sent to. FinishThreaded charges an oversized Information to
    // that device's driver.
    PDEVICE_OBJECT target = nullptr;
    IrpFinisher finisher = nullptr;
    void* finisherContext = nullptr;
    // A built request's buffer: the driver's Information may not pass its length.
    bool boundsInformation = false;
    ULONG bufferLength = 0;
};

// Layout of the state word: bits 0 to 2 are the flags, bits 8 to 23 count dispatch routines still
// running, bits 32 to 63 count completions. A request sent once, then completed inside its
// dispatch routine with the finish deferred, reads 0x100000103: one completion, one active
// routine, kFinishDeferred and kCompleted.
constexpr uint64_t kCompleted = 1; // completed, and no completion routine has it back
constexpr uint64_t kFinishDeferred = 2; // final completion waits for dispatch routines to return
constexpr uint64_t kFreeDeferred = 4; // IoFreeIrp waits for dispatch routines to return
constexpr unsigned kActiveShift = 8;
constexpr uint64_t kActiveOne = uint64_t(1) << kActiveShift;
constexpr uint64_t kActiveMask = uint64_t(0xFFFF) << kActiveShift;
constexpr unsigned kCompletionShift = 32;
// The completions sit in the top bits, so a count that overflows falls off the word instead of
// running into the other fields.
constexpr uint64_t kCompletionOne = uint64_t(1) << kCompletionShift;

// The header sits in front of the IRP at a fixed distance, so the IRP's address
// finds it.
constexpr size_t kHeaderSpace = (sizeof(IrpHeader) + 63) & ~static_cast<size_t>(63);

// Only the header is a declared member. The IRP and its stack locations follow in the same
// allocation, so sizeof(IrpBlock) is not the size of a block and blocks can't be copied or put in
// arrays.
struct IrpBlock {
    IrpHeader header;
    IRP& Irp() { return *reinterpret_cast<IRP*>(reinterpret_cast<char*>(this) + kHeaderSpace); }
};

// Guards gDevices and gLinks, the links between stacked devices, each driver's device list, and
// the openFiles and deleted fields of device nodes.
std::mutex gIoLock;

// Free IRP blocks by stack capacity (a CCHAR: at most 127). Blocks are never given
// back to the heap: a completion routine that frees its IRP and returns
// STATUS_MORE_PROCESSING_REQUIRED may race a late look at the header, and the
// number of blocks is bounded by the requests a program keeps in flight at once.
std::mutex gFreeLock;
// Indexed by stackCapacity, which is why there are 128 lists. It is not destroyed at exit because
// a thread's IrpCache destructor may still push into it late.
std::vector<IrpBlock*>* gFreeIrps = new std::vector<IrpBlock*>[128]; // gFreeLock; never destroyed

// Each thread keeps a few blocks of the common capacities, so a request allocated
// and freed on one thread touches no shared lock.
struct IrpCache {
    // Capacities 0 to 15 are cached per thread; larger ones go straight to gFreeIrps.
    static constexpr int kCapacities = 16;
    // A ninth free block of one capacity goes to the shared list, so a thread that frees IRPs
    // allocated by others can't hoard them.
    static constexpr int kDepth = 8;
    IrpBlock* blocks[kCapacities][kDepth] = {};
    int counts[kCapacities] = {};

    // A thread that ends gives its cached blocks to the shared lists; without this they would be
    // lost to the rest of the program.
    ~IrpCache()
    {
        std::lock_guard<std::mutex> hold(gFreeLock);
        for (int capacity = 0; capacity < kCapacities; ++capacity)
            for (int i = 0; i < counts[capacity]; ++i)
                gFreeIrps[capacity].push_back(blocks[capacity][i]);
    }
};
thread_local IrpCache tIrpCache;

// Returns a block with its old header and IRP contents, or null when neither the thread's cache
// nor the shared list has one of exactly this capacity. IoAllocateIrp then falls back to the heap
// and in both cases initialises the block.
IrpBlock* TakeFreeBlock(CCHAR capacity)
{
    auto index = static_cast<unsigned char>(capacity);
    if (index < IrpCache::kCapacities && tIrpCache.counts[index] > 0)
        return tIrpCache.blocks[index][--tIrpCache.counts[index]];
    std::lock_guard<std::mutex> hold(gFreeLock);
    std::vector<IrpBlock*>& list = gFreeIrps[index];
    if (list.empty())
        return nullptr;
    // The last block put back is taken first, as its memory is the most likely to be in the
    // processor's cache still.
    IrpBlock* block = list.back();
    list.pop_back();
    return block;
}

// The caller must not touch the block afterwards: once it is on a list, another IoAllocateIrp may
// hand it out.
void PutFreeBlock(IrpBlock* block)
{
    auto index = static_cast<unsigned char>(block->header.stackCapacity);
    if (index < IrpCache::kCapacities && tIrpCache.counts[index] < IrpCache::kDepth) {
        tIrpCache.blocks[index][tIrpCache.counts[index]++] = block;
        return;
    }
    std::lock_guard<std::mutex> hold(gFreeLock);
    gFreeIrps[index].push_back(block);
}

// Case-insensitive namespace: canonical name -> device, and link -> target name.
std::map<std::u16string, PDEVICE_OBJECT> gDevices;
// The target is kept as its creator wrote it and is made canonical by FindDevice on each hop. The
// creator lets LinksOfDriver find the links a driver left behind.
struct LinkRecord {
    std::u16string target;
    PDRIVER_OBJECT creator;
};
std::map<std::u16string, LinkRecord> gLinks;

// One lock serves the cancel handling of all devices. It is separate from gIoLock and raises the
// IRQL while held.
KSPIN_LOCK gCancelLock = 0;

// Valid only for an IRP that came from IoAllocateIrp or a function built on it. For IRP memory
// obtained any other way the bytes in front are not a header, and even the magic test would read
// foreign memory.
IrpBlock* BlockOf(PIRP irp)
{
    return reinterpret_cast<IrpBlock*>(reinterpret_cast<char*>(irp) - kHeaderSpace);
}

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

// Length counts bytes, not characters, and the buffer need not end in a null: Length 10 gives five
// characters. A null string or buffer gives an empty name, which callers treat as no name.
std::u16string FromUnicode(const UNICODE_STRING* text)
{
    if (text == nullptr || text->Buffer == nullptr)
        return {};
    return std::u16string(text->Buffer, text->Length / sizeof(WCHAR));
}

// Locations past `stackSize` are never reached through this IRP and are left as they are.
void InitIrp(PIRP irp, CCHAR stackSize)
{
    // Clears the IRP and its stack locations, so completion routines and control flags of an
    // earlier use can't be taken for new ones.
    std::memset(irp, 0, sizeof(IRP) + static_cast<size_t>(stackSize) * sizeof(IO_STACK_LOCATION));
    irp->Type = kTypeIrp;
    irp->Size = IoSizeOfIrp(stackSize);
    irp->StackCount = stackSize;
    // The IRP starts one place above its highest location, because no driver owns it yet. With
    // three locations CurrentLocation is 4 and the pointer is just past the array; the first
    // IofCallDriver steps down to 3, which is array index 2. The number and the pointer must move
    // together.
    irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
    irp->RequestorMode = KernelMode;
    irp->IoStatus.Status = STATUS_SUCCESS;
    InitializeListHead(&irp->ThreadListEntry);
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
}

// False when the IRP was already completed.
bool MarkCompleted(IrpHeader& header)
{
    // Sets the flag and raises the completion count in one exchange, so of two racing completions
    // just one gets true. A failed exchange reloads the old value and the flag is tested again.
    // IofCallDriver compares the count, not the flag, to learn whether the IRP was completed while
    // a dispatch routine ran.
    uint64_t old = header.state.load(std::memory_order_relaxed);
    do {
        if (old & kCompleted)
            return false;
    } while (!header.state.compare_exchange_weak(
        old, (old | kCompleted) + kCompletionOne, std::memory_order_acq_rel));
    return true;
}

// True when the caller is to finish the IRP now; false when a dispatch routine
// still runs with it and finishes it as it returns.
bool FinishNowOrDefer(IrpHeader& header)
{
    // For an Allocated IRP Finish does nothing, since its driver frees it, so there is nothing to
    // put off.
    if (header.kind == IrpKind::Allocated)
        return true;
    // The active count and the flag are in the same word, so the last routine can't return unseen
    // between the test and the set: its change makes the exchange fail, and the next turn finds
    // the count at zero and returns true.
    uint64_t old = header.state.load(std::memory_order_relaxed);
    do {
        if ((old & kActiveMask) == 0)
            return true;
    } while (!header.state.compare_exchange_weak(old, old | kFinishDeferred, std::memory_order_acq_rel));
    return false;
}

// Hands a block back; the caller owns it and no dispatch routine runs with it.
void Recycle(IrpBlock* block)
{
    // The magic changes before the block is put on a list, so a later call with the stale pointer
    // is reported until the block is handed out again.
    IrpHeader& header = block->header;
    header.magic = kIrpFreed;
    header.finisher = nullptr;
    PutFreeBlock(block);
}

// Frees what the build functions attached to an IRP. It also serves their failure paths, so it
// copes with a missing system buffer and with an MDL whose pages were not locked. The pointers are
// cleared, so a second call finds nothing to free.
void FreeThreadedBuffers(PIRP irp)
{
    if ((irp->Flags & IRP_DEALLOCATE_BUFFER) && irp->AssociatedIrp.SystemBuffer != nullptr)
        ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kIoPoolTag);
    irp->AssociatedIrp.SystemBuffer = nullptr;
    PMDL mdl = irp->MdlAddress;
    while (mdl != nullptr) {
        // The link is read before IoFreeMdl, because the MDL that holds it is gone afterwards.
        // Locked pages must be unlocked while the MDL still describes them.
        PMDL next = mdl->Next;
        if (mdl->MdlFlags & MDL_PAGES_LOCKED)
            MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        mdl = next;
    }
    irp->MdlAddress = nullptr;
}

// An IRP built by IoBuildDeviceIoControlRequest or IoBuildSynchronousFsdRequest is
// finished by the I/O manager: results copied, the caller's block and event set.
// Information beyond the buffer is the driver's fault, refused as for a user-mode
// request: reported, and cut to the buffer so nothing past it is copied.
void FinishThreaded(PIRP irp)
{
    // The order matters: Information is bounded before it serves as the copy length, data is
    // copied before the system buffer is freed, the status is stored before the event wakes the
    // sender, and the event pointer is read before the IRP is released.
    IrpHeader& header = BlockOf(irp)->header;
    if (header.boundsInformation && irp->IoStatus.Information > header.bufferLength) {
        // The completion may run on any thread, so the report is put in the scope of the driver
        // the request was sent to, or of the current driver if it was never sent.
        DriverScope scope(header.target != nullptr ? header.target->DriverObject : CurrentDriver());
        char text[96];
        std::snprintf(text, sizeof text, " Information %llu above the buffer length %u",
            static_cast<unsigned long long>(irp->IoStatus.Information), header.bufferLength);
        ReportFault(rule::kInformationTooLarge, DescribeIrp(irp) + text);
        // For example, a driver that reports 600 bytes for a 512-byte buffer has 512 copied, and
        // the sender sees 512 in its status block.
        irp->IoStatus.Information = header.bufferLength;
    }
    if ((irp->Flags & IRP_INPUT_OPERATION) && irp->UserBuffer != nullptr
        && irp->AssociatedIrp.SystemBuffer != nullptr && NT_SUCCESS(irp->IoStatus.Status))
        std::memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, irp->IoStatus.Information);
    FreeThreadedBuffers(irp);
    if (irp->UserIosb != nullptr)
        *irp->UserIosb = irp->IoStatus;
    // Kept in a local, as the block may already belong to another request once ReleaseIrp returns.
    PKEVENT event = irp->UserEvent;
    ReleaseIrp(irp);
    if (event != nullptr)
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

// Called by the build functions for requests whose Information is a byte count. Without it the
// value passes through unchecked, as it must for PnP requests, where Information can hold a
// pointer.
void BoundInformation(PIRP irp, ULONG bufferLength)
{
    IrpHeader& header = BlockOf(irp)->header;
    header.boundsInformation = true;
    header.bufferLength = bufferLength;
}

// The last step of a completion. Threaded IRPs are finished here and released; User IRPs go to the
// finisher set by SetIrpKind, which is responsible for them from then on. An Allocated IRP is left
// alone, because the driver that allocated it frees it.
void Finish(PIRP irp)
{
    IrpHeader& header = BlockOf(irp)->header;
    if (header.kind == IrpKind::Threaded)
        FinishThreaded(irp);
    else if (header.kind == IrpKind::User && header.finisher != nullptr)
        header.finisher(irp, header.finisherContext);
}

PDRIVER_DISPATCH DispatchOf(PDEVICE_OBJECT device, UCHAR major)
{
    if (major > IRP_MJ_MAXIMUM_FUNCTION)
        return nullptr;
    return device->DriverObject->MajorFunction[major];
}

} // namespace

// Hands out gIoLock itself. It is not recursive, so a caller that holds it must not call functions
// here that take it, such as FindDevice, TopOfStack or AddFileReference, or the thread deadlocks.
std::mutex& IoLock()
{
    return gIoLock;
}

// The device object is embedded in its node, so the node is found by subtracting a fixed offset.
// This holds only for devices made by IoCreateDevice.
DeviceNode* NodeOf(PDEVICE_OBJECT device)
{
    return CONTAINING_RECORD(device, DeviceNode, object);
}
DriverNode* NodeOf(PDRIVER_OBJECT driver)
{
    return CONTAINING_RECORD(driver, DriverNode, object);
}

// The default entry of each driver's dispatch table. The status is returned as a constant and not
// read back from the IRP, which may be freed once IoCompleteRequest has run.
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
    // The DRIVER_OBJECT strings point into the node's own std::u16string members, so those must
    // not change while the driver exists. Lengths are in bytes without a terminator: the name
    // "abc" gives "\Driver\abc", 11 characters and a Length of 22.
    driver->DriverName.Buffer = node->name.data();
    driver->DriverName.Length = static_cast<USHORT>(node->name.size() * sizeof(WCHAR));
    driver->DriverName.MaximumLength = driver->DriverName.Length;
    node->extension.ServiceKeyName.Buffer = node->serviceKey.data();
    node->extension.ServiceKeyName.Length = static_cast<USHORT>(node->serviceKey.size() * sizeof(WCHAR));
    node->extension.ServiceKeyName.MaximumLength = node->extension.ServiceKeyName.Length;
    // Filled before the driver's own code can run, so a major function the driver does not set is
    // answered with an error and not called through a null pointer.
    for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction)
        dispatch = InvalidDeviceRequest;
    return driver;
}

void DeleteDriverObject(PDRIVER_OBJECT driver)
{
    // Done while the driver object still exists, as it is the key under which the pool records are
    // looked up.
    ForgetDriverPool(driver);
    delete NodeOf(driver);
}

// Climbs from any device of a stack to the one that should receive requests first. The lock covers
// the walk but no reference is taken, so the result is not kept alive by this call.
PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT device)
{
    std::lock_guard<std::mutex> hold(gIoLock);
    while (device->AttachedDevice != nullptr)
        device = device->AttachedDevice;
    return device;
}

PDEVICE_OBJECT BottomOfStack(PDEVICE_OBJECT device)
{
    std::lock_guard<std::mutex> hold(gIoLock);
    while (NodeOf(device)->lower != nullptr)
        device = NodeOf(device)->lower;
    return device;
}

// Resolves a name through symbolic links to a device, or gives null. Devices are looked up before
// links at each hop.
PDEVICE_OBJECT FindDevice(const std::u16string& name)
{
    std::lock_guard<std::mutex> hold(gIoLock);
    std::u16string canonical = Canonical(name);
    // Eight lookups at most, which allows seven links in a row before the device. Two links that
    // point at each other therefore end in null instead of looping forever with the lock held.
    for (int hops = 0; hops < 8; ++hops) {
        auto device = gDevices.find(canonical);
        if (device != gDevices.end())
            return device->second;
        auto link = gLinks.find(canonical);
        if (link == gLinks.end())
            return nullptr;
        canonical = Canonical(link->second.target);
    }
    return nullptr;
}

// Counts the links a driver created and also removes them from the namespace, so a second call for
// the same driver returns 0. With a names string, the canonical link names are appended to it,
// separated by commas.
size_t LinksOfDriver(PDRIVER_OBJECT driver, std::string* names)
{
    std::lock_guard<std::mutex> hold(gIoLock);
    size_t count = 0;
    for (auto it = gLinks.begin(); it != gLinks.end();) {
        if (it->second.creator != driver) {
            ++it;
            continue;
        }
        ++count;
        if (names != nullptr)
            *names += (names->empty() ? "" : ", ") + Narrow(it->first.data(), it->first.size());
        // Reported once; the name is free again.
        it = gLinks.erase(it);
    }
    return count;
}

// The subsystem part is the subsystem ID followed by the subsystem vendor ID. Vendor 1234, device
// 5678, subsystem 0001 of vendor 1234 and revision 2 give
// "PCI\VEN_1234&DEV_5678&SUBSYS_00011234&REV_02".
std::string HardwareId(HardwareFunction* function)
{
    char text[80];
    std::snprintf(text, sizeof text, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", function->VendorId(),
        function->DeviceId(), function->SubsystemId(), function->SubsystemVendorId(), function->RevisionId());
    return text;
}

// Must be called before the IRP is sent: the kind is a plain field that completion reads, possibly
// on another thread, to decide whether the finish can be deferred and who does it.
void SetIrpKind(PIRP irp, IrpKind kind, IrpFinisher finisher, void* context)
{
    IrpHeader& header = BlockOf(irp)->header;
    header.kind = kind;
    header.finisher = finisher;
    header.finisherContext = context;
}

size_t OutstandingIrps(PDEVICE_OBJECT device)
{
    // A request may be counted against any layer, so the whole stack is collected: this device and
    // those above it, then those below. The lock is dropped before UserRequestsInFlight is called,
    // so that it never nests inside gIoLock here.
    std::vector<PDEVICE_OBJECT> stack;
    {
        std::lock_guard<std::mutex> hold(gIoLock);
        for (PDEVICE_OBJECT d = device; d != nullptr; d = d->AttachedDevice)
            stack.push_back(d);
        for (PDEVICE_OBJECT d = NodeOf(device)->lower; d != nullptr; d = NodeOf(d)->lower)
            stack.push_back(d);
    }
    return UserRequestsInFlight(stack);
}

// Registers one more open file. It returns false for a deleted device and, if asked to check, for
// an exclusive device that is already open. Test and increment share one hold of the lock, so two
// simultaneous opens of an exclusive device can't both succeed. Each success needs one
// DropFileReference.
bool AddFileReference(PDEVICE_OBJECT device, bool exclusiveCheck)
{
    std::lock_guard<std::mutex> hold(gIoLock);
    DeviceNode* node = NodeOf(device);
    if (node->deleted)
        return false;
    if (exclusiveCheck && (device->Flags & DO_EXCLUSIVE) && node->openFiles > 0)
        return false;
    node->openFiles++;
    return true;
}

std::mutex gHookLock;
std::function<void(PDEVICE_OBJECT)> gLastCloseHook;

void SetLastCloseHook(std::function<void(PDEVICE_OBJECT)> hook)
{
    std::lock_guard<std::mutex> hold(gHookLock);
    gLastCloseHook = std::move(hook);
}

// Undoes AddFileReference, and completes an IoDeleteDevice that had to wait for the last file to
// close. From the locked block on, a null node means that the device is not to be freed here.
void DropFileReference(PDEVICE_OBJECT device)
{
    DeviceNode* node = NodeOf(device);
    bool last;
    {
        std::lock_guard<std::mutex> hold(gIoLock);
        // Count and deleted flag are judged under the lock that IoDeleteDevice also takes, so just
        // one of the two sides finds that it has to free the device.
        last = --node->openFiles == 0;
        if (!last || !node->deleted || device->ReferenceCount > 0) {
            node = nullptr;
        }
    }
    if (last) {
        // The hook is copied under its lock and called without it, so it may take locks or replace
        // itself. It runs only for a device that stays allocated.
        std::function<void(PDEVICE_OBJECT)> hook;
        {
            std::lock_guard<std::mutex> hold(gHookLock);
            hook = gLastCloseHook;
        }
        if (hook && node == nullptr)
            hook(device);
    }
    if (node == nullptr)
        return;
    // The extension goes first: its pointer is stored in the device object, which is part of the
    // node.
    std::free(device->DeviceExtension);
    delete node;
}

long OpenFilesOnStack(PDEVICE_OBJECT device)
{
    std::lock_guard<std::mutex> hold(gIoLock);
    // Climbs to the top first and then adds up downwards, so the total is the same whichever
    // device of the stack is passed.
    while (device->AttachedDevice != nullptr)
        device = device->AttachedDevice;
    long count = 0;
    for (PDEVICE_OBJECT d = device; d != nullptr; d = NodeOf(d)->lower)
        count += NodeOf(d)->openFiles;
    return count;
}

void ReleaseIrp(PIRP irp)
{
    // Frees the IRP at once if no dispatch routine runs with it. Otherwise it leaves
    // kFreeDeferred, and the IofCallDriver that takes the active count to zero recycles the block;
    // until then that call can still read the stack location and header it needs for its checks.
    IrpBlock* block = BlockOf(irp);
    uint64_t old = block->header.state.load(std::memory_order_acquire);
    do {
        if ((old & kActiveMask) == 0) {
            Recycle(block);
            return;
        }
    } while (!block->header.state.compare_exchange_weak(old, old | kFreeDeferred, std::memory_order_acq_rel));
}

std::string DescribeIrp(const IRP* irp)
{
    // Before the first send and after the last completion step the current location lies outside
    // the array. The highest location, the one of the first driver called, is used instead: with
    // StackCount 3 and CurrentLocation 4 that is index 2.
    const IO_STACK_LOCATION* stack = irp->Tail.Overlay.CurrentStackLocation;
    if (irp->CurrentLocation > irp->StackCount || irp->CurrentLocation < 1)
        stack = reinterpret_cast<const IO_STACK_LOCATION*>(irp + 1) + std::max<CCHAR>(irp->StackCount - 1, 0);
    char text[96];
    if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL
        || stack->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL)
        std::snprintf(text, sizeof text, "irp=%s code=0x%X", MajorName(stack->MajorFunction),
            stack->Parameters.DeviceIoControl.IoControlCode);
    else
        std::snprintf(
            text, sizeof text, "irp=%s minor=0x%X", MajorName(stack->MajorFunction), stack->MinorFunction);
    return text;
}

const char* MajorName(UCHAR major)
{
    // Indexed by the major code, so the order must follow the IRP_MJ_ values and the table must
    // reach IRP_MJ_MAXIMUM_FUNCTION. For example, index 14 is IRP_MJ_DEVICE_CONTROL.
    static const char* const kNames[] = { "IRP_MJ_CREATE", "IRP_MJ_CREATE_NAMED_PIPE", "IRP_MJ_CLOSE",
        "IRP_MJ_READ", "IRP_MJ_WRITE", "IRP_MJ_QUERY_INFORMATION", "IRP_MJ_SET_INFORMATION",
        "IRP_MJ_QUERY_EA", "IRP_MJ_SET_EA", "IRP_MJ_FLUSH_BUFFERS", "IRP_MJ_QUERY_VOLUME_INFORMATION",
        "IRP_MJ_SET_VOLUME_INFORMATION", "IRP_MJ_DIRECTORY_CONTROL", "IRP_MJ_FILE_SYSTEM_CONTROL",
        "IRP_MJ_DEVICE_CONTROL", "IRP_MJ_INTERNAL_DEVICE_CONTROL", "IRP_MJ_SHUTDOWN", "IRP_MJ_LOCK_CONTROL",
        "IRP_MJ_CLEANUP", "IRP_MJ_CREATE_MAILSLOT", "IRP_MJ_QUERY_SECURITY", "IRP_MJ_SET_SECURITY",
        "IRP_MJ_POWER", "IRP_MJ_SYSTEM_CONTROL", "IRP_MJ_DEVICE_CHANGE", "IRP_MJ_QUERY_QUOTA",
        "IRP_MJ_SET_QUOTA", "IRP_MJ_PNP" };
    return major <= IRP_MJ_MAXIMUM_FUNCTION ? kNames[major] : "IRP_MJ_?";
}

} // namespace kernel::detail

using namespace kernel;
using namespace kernel::detail;

namespace {
// Its content has no meaning. The address alone serves as the process identity, the same for all
// callers of IoGetCurrentProcess.
struct ProcessObject {
    int unused;
};
ProcessObject gSystemProcess;
} // namespace

extern "C" {

PEPROCESS IoGetCurrentProcess()
{
    return reinterpret_cast<PEPROCESS>(&gSystemProcess);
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
    if (DeviceExtensionSize > 0) {
        // Exact size, so an overrun of the extension is caught.
        device->DeviceExtension = std::calloc(1, DeviceExtensionSize);
        if (device->DeviceExtension == nullptr) {
            delete node;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    // Kept as the driver spelled it, for DevicePropertyPhysicalDeviceObjectName. The key in
    // gDevices is the canonical form, which IoDeleteDevice computes again.
    node->name = name;
    {
        std::lock_guard<std::mutex> hold(gIoLock);
        if (!name.empty()) {
            std::u16string canonical = Canonical(name);
            // Devices and links share one namespace, so a name taken by either is refused. Check
            // and insertion happen under one hold of the lock, and an early return must free the
            // extension as well as the node.
            if (gDevices.count(canonical) != 0 || gLinks.count(canonical) != 0) {
                std::free(device->DeviceExtension);
                delete node;
                return STATUS_OBJECT_NAME_COLLISION;
            }
            gDevices[canonical] = device;
        }
        device->Type = kTypeDevice;
        device->Size = sizeof(DEVICE_OBJECT);
        device->ReferenceCount = 0;
        device->DriverObject = DriverObject;
        // A device starts with DO_DEVICE_INITIALIZING set, and nothing in this function clears it.
        device->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0)
            | (name.empty() ? 0 : DO_DEVICE_HAS_NAME);
        device->Characteristics = DeviceCharacteristics;
        device->DeviceType = DeviceType;
        // One stack location is enough for a device on its own; attaching it to a stack raises the
        // value.
        device->StackSize = 1;
        device->AlignmentRequirement = 0;
        KeInitializeDeviceQueue(&device->DeviceQueue);
        // New devices go to the front, so a walk along NextDevice meets the newest first.
        device->NextDevice = DriverObject->DeviceObject;
        DriverObject->DeviceObject = device;
    }
    KeInitializeEvent(&device->DeviceLock, SynchronizationEvent, TRUE);
    *DeviceObject = device;
    return STATUS_SUCCESS;
}

VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject)
{
    if (!CheckIrql(PASSIVE_LEVEL, "IoDeleteDevice"))
        return;
    DeviceNode* node = NodeOf(DeviceObject);
    std::string what;
    // An extension that still contains a live kernel object must not go back to the heap, as
    // something may still refer to that object. The requested size is not stored, so the heap is
    // asked for it; the answer may be a little larger than what was requested.
    if (DeviceObject->DeviceExtension != nullptr
        && RangeHoldsLiveObject(
            DeviceObject->DeviceExtension, malloc_usable_size(DeviceObject->DeviceExtension), what)) {
        ReportFault(rule::kPoolFreedWithLiveObject, "IoDeleteDevice: the device extension holds " + what);
        PurgeLiveObjects(DeviceObject->DeviceExtension, malloc_usable_size(DeviceObject->DeviceExtension));
    }
    {
        std::lock_guard<std::mutex> hold(gIoLock);
        // A device kept allocated by open files has already left the namespace and the driver's
        // list, so a repeated delete must stop here.
        if (node->deleted)
            return;
        node->deleted = true;
        // The name is free at once, even if open files keep the device itself alive for longer.
        if (!node->name.empty())
            gDevices.erase(Canonical(node->name));
        // Walks pointers to links instead of devices, so removing the first device needs no
        // special case.
        PDEVICE_OBJECT* link = &DeviceObject->DriverObject->DeviceObject;
        while (*link != nullptr && *link != DeviceObject)
            link = &(*link)->NextDevice;
        if (*link == DeviceObject)
            *link = DeviceObject->NextDevice;
        if (node->openFiles > 0 || DeviceObject->ReferenceCount > 0)
            return; // freed when the last file object or reference goes
    }
    std::free(DeviceObject->DeviceExtension);
    delete node;
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice)
{
    std::lock_guard<std::mutex> hold(gIoLock);
    // The new device goes on top of the whole stack, not directly onto the given target. The
    // return value is the device it was actually placed on, which is where the attached driver
    // sends requests on.
    PDEVICE_OBJECT top = TargetDevice;
    while (top->AttachedDevice != nullptr)
        top = top->AttachedDevice;
    top->AttachedDevice = SourceDevice;
    NodeOf(SourceDevice)->lower = top;
    // An IRP needs one location per layer: above a top device with StackSize 2 the new one gets 3.
    // The build functions size their IRPs from this field.
    SourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    SourceDevice->AlignmentRequirement
        = std::max(SourceDevice->AlignmentRequirement, top->AlignmentRequirement);
    return top;
}

VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice)
{
    // Takes the lower device, the one returned by IoAttachDeviceToDeviceStack, and clears the link
    // in both directions. Both must agree, since TopOfStack follows one and BottomOfStack the
    // other.
    std::lock_guard<std::mutex> hold(gIoLock);
    PDEVICE_OBJECT upper = TargetDevice->AttachedDevice;
    if (upper != nullptr)
        NodeOf(upper)->lower = nullptr;
    TargetDevice->AttachedDevice = nullptr;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject)
{
    PDEVICE_OBJECT top = TopOfStack(DeviceObject);
    // A count above zero makes IoDeleteDevice and DropFileReference leave the device allocated.
    InterlockedIncrement(&top->ReferenceCount);
    return top;
}

// The target need not exist yet, as it is resolved at each lookup. The link is recorded for the
// driver running now, so that LinksOfDriver can attribute it later.
static NTSTATUS CreateLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName)
{
    if (!CheckIrql(PASSIVE_LEVEL, "IoCreateSymbolicLink"))
        return STATUS_UNSUCCESSFUL;
    std::u16string link = Canonical(FromUnicode(SymbolicLinkName));
    std::u16string target = FromUnicode(DeviceName);
    if (link.empty() || target.empty())
        return STATUS_OBJECT_NAME_INVALID;
    std::lock_guard<std::mutex> hold(gIoLock);
    if (gLinks.count(link) != 0 || gDevices.count(link) != 0)
        return STATUS_OBJECT_NAME_COLLISION;
    gLinks[link] = LinkRecord { target, CurrentDriver() };
    return STATUS_SUCCESS;
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName)
{
    return CreateLink(SymbolicLinkName, DeviceName);
}

NTSTATUS IoCreateUnprotectedSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName)
{
    return CreateLink(SymbolicLinkName, DeviceName);
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName)
{
    std::lock_guard<std::mutex> hold(gIoLock);
    return gLinks.erase(Canonical(FromUnicode(SymbolicLinkName))) != 0 ? STATUS_SUCCESS
                                                                       : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
    ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength)
{
    // Only the bottom device of a stack stands for the hardware, so a query on any device above it
    // gives the same answers. A stack with no hardware function behind it is refused.
    HardwareFunction* function = NodeOf(BottomOfStack(DeviceObject))->function;
    if (function == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    // The needed size is stored before the buffer is judged, so a caller can ask with length 0,
    // allocate what ResultLength says and ask again. Nothing is copied partially.
    auto answerBytes = [&](const void* data, size_t size) -> NTSTATUS {
        if (ResultLength != nullptr)
            *ResultLength = static_cast<ULONG>(size);
        if (BufferLength < size || PropertyBuffer == nullptr)
            return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(PropertyBuffer, data, size);
        return STATUS_SUCCESS;
    };
    // Texts go out as UTF-16, each with its terminator, and a list ends with one more. "A" and "B"
    // as a list take five characters, 10 bytes; "PCI" as a single text takes four characters, 8
    // bytes.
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
    // The PCI configuration dword at offset 8 holds the revision in its low byte, then the
    // programming interface, the subclass and the base class. The value 0x02000001 gives base
    // class 2, subclass 0, interface 0 and revision 1.
    function->ReadConfig(0x08, 4, classCode);
    unsigned baseClass = classCode >> 24;
    unsigned subClass = (classCode >> 16) & 0xFF;
    unsigned interface = (classCode >> 8) & 0xFF;
    char text[96];
    switch (DeviceProperty) {
    case DevicePropertyBusNumber:
        return answerUlong(function->BusNumber());
    case DevicePropertyAddress:
        // Device number in the high word, function number in the low word: device 3, function 1
        // gives 0x00030001.
        return answerUlong((function->DeviceNumber() << 16) | function->FunctionNumber());
    case DevicePropertyLegacyBusType:
        return answerUlong(PCIBus);
    case DevicePropertyHardwareID:
        return answerTexts({ HardwareId(function) }, true);
    case DevicePropertyCompatibleIDs: {
        // From the most to the least precise, as the bus reports them.
        std::vector<std::string> ids;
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
        // Base class 2 gives "Net"; a class past the table's end, such as 0x0C, gives "System".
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

NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT)
{
    // Success is reported and nothing is recorded, so the matching unregister has nothing to undo.
    return STATUS_SUCCESS;
}
VOID IoUnregisterShutdownNotification(PDEVICE_OBJECT) { }

// ---------------------------------------------------------------- IRPs
PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN)
{
    if (StackSize < 1)
        StackSize = 1;
    // Small requests share one capacity, so their blocks can replace each other on the free lists:
    // StackSize 2 takes a block for 4 locations, while StackCount stays 2.
    CCHAR capacity = static_cast<CCHAR>(std::max<int>(StackSize, 4));
    IrpBlock* block = TakeFreeBlock(capacity);
    if (block == nullptr) {
        void* memory = std::malloc(
            kHeaderSpace + sizeof(IRP) + static_cast<size_t>(capacity) * sizeof(IO_STACK_LOCATION));
        if (memory == nullptr)
            return nullptr;
        block = static_cast<IrpBlock*>(memory);
    }
    // Resets the state word, kind, target and magic. A recycled block still carries kIrpFreed and
    // the flags and counts of its last request.
    new (&block->header) IrpHeader();
    block->header.stackCapacity = capacity;
    // Nobody reads the IRP itself before it is returned.
    InitIrp(&block->Irp(), StackSize);
    return &block->Irp();
}

VOID IoFreeIrp(PIRP Irp)
{
    IrpBlock* block = BlockOf(Irp);
    // Reading the header of a freed IRP is possible because its block stays allocated; this is how
    // a double free is noticed.
    if (block->header.magic != kIrpMagic) {
        ReportFault(rule::kBadArgument, "IoFreeIrp: not a live IRP");
        return;
    }
    ReleaseIrp(Irp);
}

VOID IoReuseIrp(PIRP Irp, NTSTATUS Status)
{
    IrpBlock* block = BlockOf(Irp);
    // Read before InitIrp, which clears the IRP including this field.
    CCHAR stackSize = Irp->StackCount;
    InitIrp(Irp, stackSize);
    Irp->IoStatus.Status = Status;
    // Only the completed flag is cleared. The active and completion counts must survive, because a
    // completion routine may reuse the IRP while an IofCallDriver further out is still going to
    // compare and decrement them. The header's kind and target also stay as they were.
    block->header.state.fetch_and(~kCompleted, std::memory_order_acq_rel);
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    IrpBlock* block = BlockOf(Irp);
    if (block->header.magic != kIrpMagic) {
        ReportFault(rule::kBadArgument, "IoCallDriver: not a live IRP");
        return STATUS_INVALID_PARAMETER;
    }
    if (!CheckIrql(DISPATCH_LEVEL, "IoCallDriver"))
        return STATUS_UNSUCCESSFUL;
    IoSetNextIrpStackLocation(Irp);
    // Each call uses up one location: with StackCount 2 the number goes from 3 to 2 to 1, and a
    // third nested call reaches 0. Writing there would overwrite the IRP itself, so the system is
    // stopped.
    if (Irp->CurrentLocation <= 0)
        KeBugCheckEx(0x35, reinterpret_cast<ULONG_PTR>(Irp), 0, 0, 0); // no more IRP stack locations
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    // Kept in the location because completion and cancellation find the device to call from here.
    stack->DeviceObject = DeviceObject;
    // One atomic step registers this dispatch routine and takes the completion count as it was
    // before. From here on a free or a finish by the I/O manager waits for the routine to return.
    uint64_t completionsBefore
        = block->header.state.fetch_add(kActiveOne, std::memory_order_acq_rel) >> kCompletionShift;
    if (block->header.target == nullptr)
        block->header.target = DeviceObject;
    // Cleared here so that the value read after the routine can only come from a call it made to a
    // lower driver.
    block->header.passedPending.store(false, std::memory_order_relaxed);
    UCHAR major = stack->MajorFunction;
    PDRIVER_DISPATCH dispatch = DispatchOf(DeviceObject, major);
    // The device may be gone when the routine returns (REMOVE deletes it).
    PDRIVER_OBJECT driverObject = DeviceObject->DriverObject;
    NTSTATUS status;
    {
        CallbackCheck check("dispatch routine", driverObject);
        status = dispatch(DeviceObject, Irp);
    }
    // The location is still readable even if the IRP was completed or freed meanwhile, because the
    // active count keeps the block from being recycled.
    bool marked = (stack->Control & SL_PENDING_RETURNED) != 0;
    // A driver that returns what the lower driver returned marks the IRP pending
    // in its completion routine, later.
    bool passed = block->header.passedPending.load(std::memory_order_relaxed);
    // Left for the IofCallDriver of the driver above, whose routine may return this same status.
    block->header.passedPending.store(status == STATUS_PENDING, std::memory_order_relaxed);
    uint64_t old = block->header.state.fetch_sub(kActiveOne, std::memory_order_acq_rel);
    // The count is compared because the completed flag is not enough: a completion routine that
    // takes the IRP back clears the flag, although the driver did complete it.
    bool handled = (old >> kCompletionShift) != completionsBefore;
    bool deferredFinish = false;
    bool deferredFree = false;
    // The value before the subtraction still includes this routine, so a count of exactly one
    // means that it was the last. With nested calls, the outermost one to return does the deferred
    // work.
    if ((old & kActiveMask) == kActiveOne && (old & (kFinishDeferred | kFreeDeferred))) {
        // The last routine out takes over what was left for it; nobody else sets
        // these bits once no routine runs.
        deferredFinish = (old & kFinishDeferred) != 0;
        deferredFree = (old & kFreeDeferred) != 0;
        block->header.state.fetch_and(~(kFinishDeferred | kFreeDeferred), std::memory_order_acq_rel);
    }
    if (status == STATUS_PENDING && !marked && !passed) {
        DriverScope scope(driverObject);
        ReportFault(
            rule::kPendingNotMarked, DescribeIrp(Irp) + " returned STATUS_PENDING without IoMarkIrpPending");
    } else if (status != STATUS_PENDING && marked) {
        DriverScope scope(driverObject);
        char text[48];
        std::snprintf(
            text, sizeof text, " marked pending but returned 0x%08X", static_cast<unsigned>(status));
        ReportFault(rule::kMarkedNotPending, DescribeIrp(Irp) + text);
    } else if (status != STATUS_PENDING && !handled) {
        {
            DriverScope scope(driverObject);
            char text[64];
            std::snprintf(text, sizeof text, " returned 0x%08X neither completed nor pending",
                static_cast<unsigned>(status));
            ReportFault(rule::kIrpNotHandled, DescribeIrp(Irp) + text);
        }
        // Refused: the layer completes it with what the driver returned, so its
        // sender is not left waiting.
        if (!deferredFinish && !deferredFree) {
            // Information is zeroed so the sender doesn't take a stale value for transferred
            // bytes.
            Irp->IoStatus.Status = status;
            Irp->IoStatus.Information = 0;
            IoCompleteRequest(Irp, IO_NO_INCREMENT);
            return status;
        }
    }
    // Left to the very end, because the reports above still read the IRP. Finish on a Threaded IRP
    // calls ReleaseIrp, which now finds no active routine and recycles the block.
    if (deferredFinish)
        Finish(Irp);
    else if (deferredFree)
        Recycle(block);
    return status;
}

VOID IofCompleteRequest(PIRP Irp, CCHAR)
{
    IrpBlock* block = BlockOf(Irp);
    if (block->header.magic != kIrpMagic) {
        ReportFault(rule::kIrpCompletedTwice, "IoCompleteRequest of an IRP already finished and freed");
        return;
    }
    if (!CheckIrql(DISPATCH_LEVEL, "IoCompleteRequest"))
        return;
    // Without a completion routine to run, the walk up the stack calls nothing, and
    // one visit to the header both marks the IRP and decides who finishes it.
    bool routines = false;
    // Looks at the locations from the current one to the highest: with StackCount 3 and
    // CurrentLocation 1 that is three. An IRP that was never sent has its current location past
    // the array and is not examined at all.
    for (PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp),
                            end = stack + (Irp->StackCount - Irp->CurrentLocation);
         Irp->CurrentLocation <= Irp->StackCount && stack <= end; ++stack)
        routines |= stack->CompletionRoutine != nullptr;
    // With routines to run, the IRP must be marked before the first of them, so a second
    // completion stops here and doesn't run them again.
    if (routines && !MarkCompleted(block->header)) {
        ReportFault(rule::kIrpCompletedTwice, DescribeIrp(Irp) + " completed twice");
        return;
    }
    // STATUS_PENDING means that no result exists yet, so it can't be a final status; the sender
    // gets a failure instead.
    if (Irp->IoStatus.Status == STATUS_PENDING) {
        ReportFault(rule::kBadArgument, DescribeIrp(Irp) + " completed with STATUS_PENDING");
        Irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
    }
    // A canceller may take the routine at this moment: one exchange decides.
    if (__atomic_load_n(&Irp->CancelRoutine, __ATOMIC_ACQUIRE) != nullptr
        && IoSetCancelRoutine(Irp, nullptr) != nullptr) {
        ReportFault(rule::kBadArgument, DescribeIrp(Irp) + " completed with its cancel routine still set");
    }
    // Each turn leaves one layer. The location's routine was set by the driver above it, so its
    // fields are copied, the IRP is moved up, and the routine then sees its own driver's location
    // as the current one.
    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
        // Tells the completion routine whether the driver below marked the IRP pending, so that
        // the routine can mark its own location too.
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        UCHAR control = stack->Control;
        IoSkipCurrentIrpStackLocation(Irp);
        // Null when the routine was set by the IRP's creator, which has no stack location and thus
        // no device of its own.
        PDEVICE_OBJECT upper = Irp->CurrentLocation <= Irp->StackCount
            ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject
            : nullptr;
        NTSTATUS status = Irp->IoStatus.Status;
        // The success or error flag must match the status. SL_INVOKE_ON_CANCEL applies on its own:
        // a cancelled IRP runs such a routine whatever its status.
        bool invoke = routine != nullptr
            && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS))
                || (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR))
                || (__atomic_load_n(&Irp->Cancel, __ATOMIC_ACQUIRE) && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            // The routine's driver owns the IRP while the routine runs: it may hand it
            // to a thread that completes it again before the routine has returned.
            block->header.state.fetch_and(~kCompleted, std::memory_order_acq_rel);
            NTSTATUS result;
            {
                CallbackCheck check(
                    "completion routine", upper != nullptr ? upper->DriverObject : CurrentDriver());
                result = routine(upper, Irp, context);
            }
            // Taken back: the driver may complete it once more or free it, so the
            // IRP is not touched again here.
            if (result == STATUS_MORE_PROCESSING_REQUIRED)
                return;
            // The flag was lifted for the routine, so it is set again before the walk goes on. If
            // it is already set, another completion has taken over and this one must let go.
            if (!MarkCompleted(block->header)) {
                ReportFault(rule::kIrpCompletedTwice,
                    DescribeIrp(Irp) + " completed again while a completion routine that let it go ran");
                return;
            }
        } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
            // With no routine invoked, nobody else would carry the pending mark up, and the upper
            // driver's IofCallDriver would see STATUS_PENDING without a mark.
            IoMarkIrpPending(Irp);
        }
    }
    if (!routines) {
        IrpHeader& header = block->header;
        bool defers = header.kind != IrpKind::Allocated;
        uint64_t old = header.state.load(std::memory_order_relaxed);
        uint64_t next;
        do {
            if (old & kCompleted) {
                ReportFault(rule::kIrpCompletedTwice, DescribeIrp(Irp) + " completed twice");
                return;
            }
            // Joins what MarkCompleted and FinishNowOrDefer do into one exchange. With one routine
            // active the state goes from 0x100 to 0x100000103, and that routine's IofCallDriver
            // finishes the IRP as it returns.
            next = (old | kCompleted) + kCompletionOne;
            if (defers && (old & kActiveMask) != 0)
                next |= kFinishDeferred;
        } while (!header.state.compare_exchange_weak(old, next, std::memory_order_acq_rel));
        // After the exchange the IRP may already be finished on another thread, so it is not
        // touched again on this path.
        if (next & kFinishDeferred)
            return;
    } else if (!FinishNowOrDefer(block->header)) {
        return;
    }
    Finish(Irp);
}

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
    ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength, BOOLEAN InternalDeviceIoControl,
    PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock)
{
    // Sized from the device's StackSize, which gives one location to each driver from this device
    // down.
    PIRP irp = IoAllocateIrp(DeviceObject->StackSize, FALSE);
    if (irp == nullptr)
        return nullptr;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
    ULONG method = METHOD_FROM_CTL_CODE(IoControlCode);
    bool ok = true;
    if (method == METHOD_BUFFERED) {
        // One buffer serves both directions. With 8 bytes of input and 64 of output it has 64
        // bytes: 8 are copied in now, and up to 64 are copied back by FinishThreaded.
        ULONG size = std::max(InputBufferLength, OutputBufferLength);
        if (size > 0) {
            irp->AssociatedIrp.SystemBuffer = ExAllocatePoolWithTag(NonPagedPool, size, kIoPoolTag);
            ok = irp->AssociatedIrp.SystemBuffer != nullptr;
            if (ok && InputBuffer != nullptr && InputBufferLength > 0)
                std::memcpy(irp->AssociatedIrp.SystemBuffer, InputBuffer, InputBufferLength);
            irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
            if (OutputBufferLength > 0) {
                // This flag is what makes FinishThreaded copy the system buffer to UserBuffer on
                // success.
                irp->Flags |= IRP_INPUT_OPERATION;
                irp->UserBuffer = OutputBuffer;
            }
        }
    } else if (method == METHOD_NEITHER) {
        // METHOD_NEITHER passes both pointers through as they are, with no copy and no locked
        // pages.
        next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
        irp->UserBuffer = OutputBuffer;
    } else {
        if (InputBufferLength > 0) {
            // For the direct methods only the input is buffered. The output buffer is described by
            // an MDL, so the driver works on the caller's memory and nothing is copied back.
            irp->AssociatedIrp.SystemBuffer
                = ExAllocatePoolWithTag(NonPagedPool, InputBufferLength, kIoPoolTag);
            ok = irp->AssociatedIrp.SystemBuffer != nullptr;
            if (ok && InputBuffer != nullptr)
                std::memcpy(irp->AssociatedIrp.SystemBuffer, InputBuffer, InputBufferLength);
            irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
        }
        if (ok && OutputBufferLength > 0 && OutputBuffer != nullptr) {
            irp->MdlAddress = IoAllocateMdl(OutputBuffer, OutputBufferLength, FALSE, FALSE, nullptr);
            // With METHOD_IN_DIRECT the driver reads from the second buffer, so read access is
            // enough; with METHOD_OUT_DIRECT it writes there.
            ok = irp->MdlAddress != nullptr
                && NT_SUCCESS(MmProbeAndLockPagesSafe(
                    irp->MdlAddress, KernelMode, method == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess));
        }
    }
    if (!ok) {
        // IoFreeIrp releases just the IRP's block, so the attached buffer and MDL have to go
        // first.
        FreeThreadedBuffers(irp);
        IoFreeIrp(irp);
        return nullptr;
    }
    irp->UserIosb = IoStatusBlock;
    irp->UserEvent = Event;
    // From here on the I/O manager finishes and frees the IRP on completion, and the sender must
    // not free it as well. It is set after the last failure path, which frees the IRP by hand.
    SetIrpKind(irp, IrpKind::Threaded, nullptr);
    BoundInformation(irp, OutputBufferLength);
    return irp;
}

PIRP IoBuildAsynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer,
    ULONG Length, PLARGE_INTEGER StartingOffset, PIO_STATUS_BLOCK IoStatusBlock)
{
    PIRP irp = IoAllocateIrp(DeviceObject->StackSize, FALSE);
    if (irp == nullptr)
        return nullptr;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = static_cast<UCHAR>(MajorFunction);
    // A PnP request starts as not supported, so drivers that don't know it can pass it on
    // untouched and the sender can tell that nobody handled it.
    irp->IoStatus.Status = MajorFunction == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    if (MajorFunction == IRP_MJ_READ || MajorFunction == IRP_MJ_WRITE) {
        // Write requests are filled in through Parameters.Read too, as Read and Write have Length
        // and ByteOffset in the same places.
        next->Parameters.Read.Length = Length;
        if (StartingOffset != nullptr)
            next->Parameters.Read.ByteOffset = *StartingOffset;
        bool ok = true;
        if (DeviceObject->Flags & DO_BUFFERED_IO) {
            // A zero-length transfer still gets one byte, so a driver finds a valid SystemBuffer
            // pointer.
            irp->AssociatedIrp.SystemBuffer
                = ExAllocatePoolWithTag(NonPagedPool, Length == 0 ? 1 : Length, kIoPoolTag);
            ok = irp->AssociatedIrp.SystemBuffer != nullptr;
            irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
            if (ok && MajorFunction == IRP_MJ_WRITE)
                std::memcpy(irp->AssociatedIrp.SystemBuffer, Buffer, Length);
            if (MajorFunction == IRP_MJ_READ) {
                irp->Flags |= IRP_INPUT_OPERATION;
                irp->UserBuffer = Buffer;
            }
        } else if (DeviceObject->Flags & DO_DIRECT_IO) {
            if (Length > 0) {
                irp->MdlAddress = IoAllocateMdl(Buffer, Length, FALSE, FALSE, nullptr);
                // The access is that of the device: a read request stores into the caller's memory
                // and so needs write access.
                ok = irp->MdlAddress != nullptr
                    && NT_SUCCESS(MmProbeAndLockPagesSafe(irp->MdlAddress, KernelMode,
                        MajorFunction == IRP_MJ_READ ? IoWriteAccess : IoReadAccess));
            }
        } else {
            irp->UserBuffer = Buffer;
        }
        if (!ok) {
            FreeThreadedBuffers(irp);
            IoFreeIrp(irp);
            return nullptr;
        }
    }
    irp->UserIosb = IoStatusBlock;
    // Completion finishes and frees this IRP as well. A completion routine that frees it itself
    // must return STATUS_MORE_PROCESSING_REQUIRED, so that the walk in IofCompleteRequest stops
    // before Finish.
    SetIrpKind(irp, IrpKind::Threaded, nullptr);
    if (MajorFunction == IRP_MJ_READ || MajorFunction == IRP_MJ_WRITE)
        BoundInformation(irp, Length);
    return irp;
}

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer,
    ULONG Length, PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock)
{
    PIRP irp = IoBuildAsynchronousFsdRequest(
        MajorFunction, DeviceObject, Buffer, Length, StartingOffset, IoStatusBlock);
    // The event is the one difference to the asynchronous form. It must be in place before the IRP
    // is sent, since FinishThreaded reads it on completion.
    if (irp != nullptr)
        irp->UserEvent = Event;
    return irp;
}

// ---------------------------------------------------------------- cancel
VOID IoAcquireCancelSpinLock(PKIRQL Irql)
{
    KeAcquireSpinLock(&gCancelLock, Irql);
}
VOID IoReleaseCancelSpinLock(KIRQL Irql)
{
    KeReleaseSpinLock(&gCancelLock, Irql);
}

PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine)
{
    // The exchange makes the old routine go to one caller only. A canceller and a completing
    // driver can both try to take it, and whoever gets null must leave the cancel handling to the
    // other.
    return __atomic_exchange_n(&Irp->CancelRoutine, CancelRoutine, __ATOMIC_ACQ_REL);
}

BOOLEAN IoCancelIrp(PIRP Irp)
{
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Read by the completing thread without the cancel lock.
    __atomic_store_n(&Irp->Cancel, TRUE, __ATOMIC_RELEASE);
    // The flag is set before the routine is taken, so a driver that sets its routine too late for
    // this call can still see Cancel. If no routine was set, the IRP is just marked and FALSE is
    // returned.
    PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // Stored before the call, because the routine needs it to release the lock and may have
    // completed the IRP when it returns.
    Irp->CancelIrql = irql;
    PDEVICE_OBJECT device = IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
    // The routine releases the cancel spin lock itself, at Irp->CancelIrql.
    DriverScope scope(device->DriverObject);
    routine(device, Irp);
    return TRUE;
}

// ---------------------------------------------------------------- device queues and StartIo
VOID KeInitializeDeviceQueue(PKDEVICE_QUEUE DeviceQueue)
{
    DeviceQueue->Type = kTypeDeviceQueue;
    DeviceQueue->Size = sizeof(KDEVICE_QUEUE);
    InitializeListHead(&DeviceQueue->DeviceListHead);
    DeviceQueue->Lock = 0;
    DeviceQueue->Busy = FALSE;
}

// Returns FALSE when the queue was idle: the entry is then not queued, the queue becomes busy, and
// the caller must start the request itself. The lock is taken without raising the IRQL, so callers
// must already be at DISPATCH_LEVEL or above, as IoStartPacket is.
BOOLEAN KeInsertDeviceQueue(PKDEVICE_QUEUE DeviceQueue, PKDEVICE_QUEUE_ENTRY DeviceQueueEntry)
{
    KeAcquireSpinLockAtDpcLevel(&DeviceQueue->Lock);
    BOOLEAN inserted = DeviceQueue->Busy;
    if (inserted)
        InsertTailList(&DeviceQueue->DeviceListHead, &DeviceQueueEntry->DeviceListEntry);
    else
        DeviceQueue->Busy = TRUE;
    DeviceQueueEntry->Inserted = inserted;
    KeReleaseSpinLockFromDpcLevel(&DeviceQueue->Lock);
    return inserted;
}

PKDEVICE_QUEUE_ENTRY KeRemoveDeviceQueue(PKDEVICE_QUEUE DeviceQueue)
{
    KeAcquireSpinLockAtDpcLevel(&DeviceQueue->Lock);
    PKDEVICE_QUEUE_ENTRY entry = nullptr;
    if (IsListEmpty(&DeviceQueue->DeviceListHead)) {
        // An empty queue becomes idle here, so the next insertion starts its request directly.
        // Without this, later entries would be queued with nobody to take them out.
        DeviceQueue->Busy = FALSE;
    } else {
        entry = CONTAINING_RECORD(
            RemoveHeadList(&DeviceQueue->DeviceListHead), KDEVICE_QUEUE_ENTRY, DeviceListEntry);
        entry->Inserted = FALSE;
    }
    KeReleaseSpinLockFromDpcLevel(&DeviceQueue->Lock);
    return entry;
}

// Removes an entry from anywhere in the queue, as a cancel routine needs. FALSE means that the
// entry is not queued, for instance because it was already taken to be started. It raises the IRQL
// itself, and std::max keeps a caller that is already higher from being lowered.
BOOLEAN KeRemoveEntryDeviceQueue(PKDEVICE_QUEUE DeviceQueue, PKDEVICE_QUEUE_ENTRY DeviceQueueEntry)
{
    KIRQL old;
    KeRaiseIrql(std::max<KIRQL>(KeGetCurrentIrql(), DISPATCH_LEVEL), &old);
    KeAcquireSpinLockAtDpcLevel(&DeviceQueue->Lock);
    BOOLEAN removed = DeviceQueueEntry->Inserted;
    if (removed) {
        RemoveEntryList(&DeviceQueueEntry->DeviceListEntry);
        DeviceQueueEntry->Inserted = FALSE;
    }
    KeReleaseSpinLockFromDpcLevel(&DeviceQueue->Lock);
    KeLowerIrql(old);
    return removed;
}

static void CallStartIo(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    CallbackCheck check("StartIo routine", DeviceObject->DriverObject);
    DeviceObject->DriverObject->DriverStartIo(DeviceObject, Irp);
}

VOID IoStartPacket(PDEVICE_OBJECT DeviceObject, PIRP Irp, PULONG Key, PDRIVER_CANCEL CancelFunction)
{
    KIRQL old;
    KeRaiseIrql(std::max<KIRQL>(KeGetCurrentIrql(), DISPATCH_LEVEL), &old);
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    // Set while the cancel lock is held, so IoCancelIrp can't take the routine before the packet
    // is either current or queued.
    if (CancelFunction != nullptr)
        IoSetCancelRoutine(Irp, CancelFunction);
    Irp->Tail.Overlay.DeviceQueueEntry.SortKey = Key != nullptr ? *Key : 0;
    BOOLEAN queued = KeInsertDeviceQueue(&DeviceObject->DeviceQueue, &Irp->Tail.Overlay.DeviceQueueEntry);
    if (!queued) {
        // Set before the cancel lock is released, so a cancel routine that runs next can tell the
        // current packet from a queued one.
        DeviceObject->CurrentIrp = Irp;
        IoReleaseCancelSpinLock(cancelIrql);
        CallStartIo(DeviceObject, Irp);
    } else if (__atomic_load_n(&Irp->Cancel, __ATOMIC_ACQUIRE) && CancelFunction != nullptr
        && IoSetCancelRoutine(Irp, nullptr) != nullptr) {
        // Cancelled before it was queued: its cancel routine finds it in the queue.
        Irp->CancelIrql = cancelIrql;
        // The exchange above took the routine, so no other canceller runs it. The cancel lock is
        // still held here and CancelFunction releases it, which is why this branch doesn't.
        CancelFunction(DeviceObject, Irp);
    } else {
        IoReleaseCancelSpinLock(cancelIrql);
    }
    KeLowerIrql(old);
}

VOID IoStartNextPacket(PDEVICE_OBJECT DeviceObject, BOOLEAN Cancelable)
{
    KIRQL old;
    KeRaiseIrql(std::max<KIRQL>(KeGetCurrentIrql(), DISPATCH_LEVEL), &old);
    // With Cancelable TRUE the change of CurrentIrp and the removal from the queue are one step
    // for cancel routines, which run with the same lock.
    KIRQL cancelIrql = DISPATCH_LEVEL;
    if (Cancelable)
        IoAcquireCancelSpinLock(&cancelIrql);
    DeviceObject->CurrentIrp = nullptr;
    PKDEVICE_QUEUE_ENTRY entry = KeRemoveDeviceQueue(&DeviceObject->DeviceQueue);
    PIRP irp = entry != nullptr ? CONTAINING_RECORD(entry, IRP, Tail.Overlay.DeviceQueueEntry) : nullptr;
    if (irp != nullptr)
        DeviceObject->CurrentIrp = irp;
    if (Cancelable)
        IoReleaseCancelSpinLock(cancelIrql);
    // StartIo runs on this thread after the cancel lock is released. A StartIo that finishes its
    // request at once and calls this function again nests one level deeper for each queued packet.
    if (irp != nullptr)
        CallStartIo(DeviceObject, irp);
    KeLowerIrql(old);
}

VOID IoStartNextPacketByKey(PDEVICE_OBJECT DeviceObject, BOOLEAN Cancelable, ULONG)
{
    // Packets leave in the order they were queued, whatever the key is.
    IoStartNextPacket(DeviceObject, Cancelable);
}

NTSTATUS IoGetDeviceObjectPointer(
    PUNICODE_STRING ObjectName, ACCESS_MASK, PFILE_OBJECT* FileObject, PDEVICE_OBJECT* DeviceObject)
{
    // The name may be a device or a symbolic link. The result is the top of the stack, so requests
    // pass through attached filter drivers. No file object is created and no count is raised, so
    // the pointer alone doesn't keep the device allocated.
    PDEVICE_OBJECT device = FindDevice(FromUnicode(ObjectName));
    if (device == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (FileObject != nullptr)
        *FileObject = nullptr;
    *DeviceObject = TopOfStack(device);
    return STATUS_SUCCESS;
}

PVOID IoAllocateErrorLogEntry(PVOID, UCHAR)
{
    // Null is a result drivers have to expect from this call, and they then skip writing the
    // entry.
    return nullptr;
}
VOID IoWriteErrorLogEntry(PVOID) { }

} // extern "C"
