// The board device every family builds on: the dispatcher over the two handler tables
// a family fills, the device queue's start routines, open, close and cleanup with
// their owner ids, and PnP and power, with the family's start and release as hooks.
#pragma once

#include <lumaproto/BoardProtocol.h>

#include <framework/Deferred.h>
#include <framework/DmaBuffer.h>
#include <framework/KmDevice.h>
#include <framework/ObjectTable.h>
#include <framework/PciResources.h>
#include <framework/SerialEeprom.h>
#include <framework/SharedGate.h>
#include <framework/SignalQueue.h>

namespace fw {

class CBoardDevice;
class CChannelEngine;

// The IRP of a private request, and whether its handler passed it to another device.
class IoctlIrp {
public:
    explicit IoctlIrp(PIRP irp)
        : irp_(irp)
    {
    }
    PIRP Irp() const { return irp_; }
    // Says, before passing the IRP on, that another device now completes it.
    void PassOn() { passedOn_ = true; }
    bool PassedOn() const { return passedOn_; }

private:
    PIRP irp_;
    bool passedOn_ = false;
};

// A request's handler: called at PASSIVE_LEVEL once the request's length rule held,
// with buffers that are never null when their length is not 0. `owner` points at the
// file's FsContext (its owner id). Its result completes the IRP unless it passed the
// IRP on or returned STATUS_PENDING from DeferBufferMapping.
using IoctlHandler = NTSTATUS (*)(
    CBoardDevice* board, PVOID* owner, PVOID in, ULONG inLength, PVOID out, ULONG outLength, IoctlIrp& irp);
// A start routine of the device queue, DISPATCH_LEVEL.
using IoctlStartHandler = void (*)(CBoardDevice* board, PIRP irp);

// What a family serves: one handler per function of each range, null for none; start
// routines only for the requests that pend.
struct IoctlTables {
    IoctlHandler low[lumaproto::kLowCount];
    IoctlHandler high[lumaproto::kHighCount];
    IoctlStartHandler lowStart[lumaproto::kLowCount];
    IoctlStartHandler highStart[lumaproto::kHighCount];
};

// What a board family gives the framework as data; its code is the operations
// CBoardDevice names as the family's hooks.
struct BoardFamily {
    const IoctlTables* tables = nullptr; // its request handlers and start routines
    // Its length rules (from hw/<family>/), applied before a handler runs; a function
    // without a row reaches its handler unchecked.
    const lumaproto::RuleTable* rules = nullptr;
    ULONG eepromBytes = 512; // the configuration EEPROM's size in bytes (even)
    // Request 0x80F: how many channels its mask names (at most 32), and the value posted
    // to every queue for a named channel that has no queue of its own.
    ULONG signalChannels = 2;
    ULONG unboundSignalValue = 2;
    // Request 0x803's answer when the pool has no room for the queue.
    NTSTATUS queueNoPool = STATUS_UNSUCCESSFUL;
    // How many signal queues (0x803) a board keeps, at most kSignalQueuesMost.
    ULONG signalQueues = kSignalQueuesDefault;
};

// A direct request whose data buffer came locked for reading (METHOD_IN_DIRECT) and
// that stores into it: the buffer locked again for writing, its new system view in
// `data` (optional). STATUS_INVALID_USER_BUFFER when the caller may not write it (the
// old lock then stays); success with no view for a request without a buffer.
// PASSIVE_LEVEL.
NTSTATUS RelockDataForWriting(PIRP irp, PVOID* data);

// The owner id a request's FsContext holds (its low half), 0 without one.
ULONG OwnerOf(PVOID* owner);

// The handlers of the requests every family answers the same way.
NTSTATUS IoctlUnsupported(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlNotImplemented(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);

// The DMA buffer requests and their start routines (0x801, 0x802, 0x81F, 0x820).
NTSTATUS IoctlLockUserBuffer(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlReleaseDmaBuffer(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlAllocKernelBuffer(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlQueryMapRegisters(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
// The configuration EEPROM requests (0x809, 0x80A).
NTSTATUS IoctlWriteEeprom(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlReadEeprom(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
void StartLockUserBuffer(CBoardDevice* board, PIRP irp);
void StartAllocKernelBuffer(CBoardDevice* board, PIRP irp);
// The signal requests (0x803, 0x804, 0x805, 0x81B, 0x80F).
NTSTATUS IoctlRegisterEvent(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlReleaseEvent(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlPopSignal(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlCheckEvent(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlPostSignal(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
// The channel, buffer and surface requests (0xC03, 0x807, 0x806, 0x81C, 0xC14) of a
// board that embeds the channel engine; STATUS_UNSUCCESSFUL on one that does not.
NTSTATUS IoctlChannelSetup(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlChannelBuffers(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlSurfaceStatus(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlChannelStatistics(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlChannelCounter(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
// The window and PCI requests (0xC0E, 0xC0F, 0xC10, 0x814, 0xC17) of boards that keep
// a window table and their PCI record.
NTSTATUS IoctlReadRegisterBlock(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlWriteRegisterBlock(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlGetPciLocation(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlGetPciIds(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlGetBoardStatus(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);

class CBoardDevice : public CKmDevice {
public:
    // `family` is a constant of the driver module: the board keeps referring to it.
    CBoardDevice(const KmDeviceBirth& birth, const BoardFamily& family);
    ~CBoardDevice() override;

    // PnP: START goes down first, then the family's StartHardware; QUERY_STOP and
    // QUERY_REMOVE are refused while a handle is open; SURPRISE_REMOVAL marks the board
    // gone; STOP releases the hardware, REMOVE releases it, marks the board gone and
    // deletes the device. Everything else goes down the stack. PASSIVE_LEVEL.
    NTSTATUS Pnp(PIRP irp) override;
    // SET_POWER: a device state of D3 or deeper runs OnPowerDown, a system state
    // OnSystemPower; every power IRP then goes down the stack.
    NTSTATUS Power(PIRP irp) override;
    // Releases the hardware (the family's ReleaseHardware).
    NTSTATUS Remove() override;
    NTSTATUS SystemControl(PIRP irp) override;
    // What a board device does not serve: reads, writes, flushes and file information
    // complete with STATUS_NOT_IMPLEMENTED; internal requests go down the stack.
    NTSTATUS Read(PVOID context, PIRP irp) override;
    NTSTATUS Write(PVOID context, PIRP irp) override;
    NTSTATUS Flush(PIRP irp) override;
    NTSTATUS QueryInformation(PIRP irp) override;
    NTSTATUS SetInformation(PIRP irp) override;
    NTSTATUS InternalDeviceControl(PIRP irp) override;
    // Set once the board left the bus (SURPRISE_REMOVAL or REMOVE): it answers nothing,
    // and opens and requests are refused with STATUS_NO_SUCH_DEVICE.
    bool Gone() const { return __atomic_load_n(&gone_, __ATOMIC_ACQUIRE) != 0; }
    // The flag behind Gone(), for a board's piece that reads it on its own (a mailbox
    // that must not wait on a board that left).
    const LONG volatile* GoneFlag() const { return &gone_; }

    // Routes a private request to its handler and completes it (or queues it).
    NTSTATUS DeviceControl(PVOID context, PVOID context2, PIRP irp) override;
    // Starts a queued request (0x801, 0x81F): DISPATCH_LEVEL.
    void StartIo(PIRP irp) override;
    // Gives the open an owner id once the board has started (and is not gone).
    NTSTATUS Create(PVOID context, PIRP irp) override;
    // The last close forgets the board's firmware state.
    NTSTATUS Close(PVOID context, PIRP irp) override;
    // Frees what the closing file owns.
    NTSTATUS Cleanup(PIRP irp) override;

    // Frees everything `owner` holds on the board, under the program gate taken
    // exclusively. When the gate stays shut 10 s the owner's channels are stopped and
    // its slots removed all the same: what the gate's holder still uses it holds by
    // reference. PASSIVE_LEVEL.
    void ReleaseOwnerObjects(PVOID* owner);

    // Queues the request for the device queue's start routine, which maps `buffer`;
    // the request holds a reference to the buffer until it completes. STATUS_PENDING.
    NTSTATUS DeferBufferMapping(CDmaPageList* buffer, ULONG index, PIRP irp);
    // The buffer a queued request holds, with the request's reference; null if none.
    CDmaPageList* TakePendingMapping(PIRP irp);

    CObjectTable& DmaBuffers() { return dmaBuffers_; }
    // The work items that give the board's objects back at PASSIVE_LEVEL (the last
    // release of a buffer or a program in a DPC): the board's stop and removal wait for
    // them before what they use goes.
    CWorkItemCount& WorkItems() { return workItems_; }
    CSignalQueueTable& SignalQueues() { return signalQueues_; }
    // Posts to every queue of the table, from `start` round it once. Up to DISPATCH_LEVEL.
    void PostToAll(ULONG signal, ULONG value, ULONG extra, ULONG start);
    // Posts to every queue, starting one further round the table each time.
    void PostRoundRobin(ULONG signal, ULONG value, ULONG extra);
    // The signal queue a channel posts to, -1 for none: the channel engine's, when the
    // board embeds one.
    virtual LONG ChannelSignalQueue(ULONG channel);
    // The channel engine the board embeds, null for none.
    virtual CChannelEngine* ChannelEngine() { return nullptr; }
    // Every object of every owner goes (the board's removal, before its adapter).
    void ReleaseAllObjects();
    PDMA_ADAPTER DmaAdapter() const { return dmaAdapter_; }
    ULONG MapRegisters() const { return mapRegisters_; }
    bool Dma64() const { return dma64_; }

    // Reads the configuration EEPROM into the board's image once. Call with the EEPROM
    // lock held (EepromLock), which also keeps the image for the caller's use.
    // STATUS_SUCCESS, STATUS_NO_MEMORY, or STATUS_UNSUCCESSFUL (no part, or it did not
    // answer: no image; the next call tries again). PASSIVE_LEVEL.
    NTSTATUS LoadEepromImage();
    // Serialises the image's first read, every copy out of it and every write through.
    void LockEeprom();
    void UnlockEeprom();
    // The image (EepromBytes() long) or null; under the EEPROM lock.
    PUCHAR EepromImage() const { return eepromImage_; }
    // Forgets the image, so that the next request reads the part again.
    void DropEepromImage();
    // The part's size in bytes (even), as the family gives it.
    ULONG EepromBytes() const { return family_.eepromBytes; }
    const BoardFamily& Family() const { return family_; }
    // The pin port of the EEPROM and its routine; false when the board has none.
    virtual bool EepromPins(SerialEepromPinRoutine* routine, PVOID* port)
    {
        (void)routine;
        (void)port;
        return false;
    }

    // The board's mapped windows and its PCI record as its start found them; null for
    // a board that keeps neither (the window and PCI requests then fail).
    virtual const BoardWindows* Windows() const { return nullptr; }
    virtual const PciResources* Resources() const { return nullptr; }
    // The board status word request 0xC17 answers.
    virtual ULONG BoardStatus() const { return 1; }

    // Serialises the board's flash operations: two would interleave their pin changes.
    void LockFlash();
    void UnlockFlash();

    // The 1-Wire line register of the board register window; null when it has none.
    virtual volatile ULONG* OneWireLine() const { return nullptr; }

    // The board's firmware: whether it is applied, and request 0x80E's logic on an
    // image (under the device lock: success at once when applied, else the image is
    // applied). A family without firmware has none to apply.
    virtual bool FirmwareApplied() const { return false; }
    // The registry value under the build's key that names the board's firmware file.
    virtual PCWSTR FirmwareValueName() const { return u"KPX"; }
    virtual NTSTATUS ApplyFirmwareImage(PVOID image, ULONG length)
    {
        (void)image;
        (void)length;
        return STATUS_NOT_IMPLEMENTED;
    }

    bool Started() const { return started_; }
    LONG OpenCount() const { return openCount_; }
    CSharedGate& ProgramGate() { return gate_; }

protected:
    void SetStarted(bool started) { started_ = started; }
    // The buffer adapter the board got at start (null at stop).
    void SetDmaAdapter(PDMA_ADAPTER adapter, ULONG mapRegisters, bool dma64)
    {
        dmaAdapter_ = adapter;
        mapRegisters_ = mapRegisters;
        dma64_ = dma64;
    }

    // ---- the family's hooks, run by the framework at the points it names
    // START, once the lower devices started: maps, connects and starts the board from
    // its translated resources. A failure leaves what was done for ReleaseHardware.
    // PASSIVE_LEVEL.
    virtual NTSTATUS StartHardware(PCM_RESOURCE_LIST translated) = 0;
    // Undoes whatever StartHardware did, all or part of it, and is safe to run twice:
    // STOP, REMOVE, a failed START. PASSIVE_LEVEL.
    virtual void ReleaseHardware() = 0;
    // A START that failed with `status`, before its hardware is released.
    virtual void OnStartFailed(NTSTATUS status) { (void)status; }
    // The board left the bus (SURPRISE_REMOVAL, or REMOVE after ReleaseHardware): what
    // waits on it ends. Runs once per board.
    virtual void OnGone() { }
    // SET_POWER to D3 or deeper: the board loses what it held (its firmware).
    virtual void OnPowerDown() { }
    // SET_POWER with a system state (a family that stops at shutdown does so here).
    virtual void OnSystemPower(SYSTEM_POWER_STATE state) { (void)state; }

    // Board steps, run by the framework at the points it names.
    // Tears down the channels `owner` holds (under the program gate): the engine's
    // disarm, source release and stop, when the board embeds one.
    virtual void ReleaseOwnerChannels(ULONG owner);
    // Releases the owner's objects of tables the framework does not keep (DMA programs).
    virtual void ReleaseOwnerTables(ULONG owner) { (void)owner; }
    // The last handle closed (under the device lock): forget the applied firmware.
    virtual void OnLastClose() { }
    // A queued request was cancelled before it started: its buffer's slot is freed.
    virtual void OnStartCancelled(PIRP irp);

private:
    NTSTATUS PnpStart(PIRP irp);
    // Sets Gone() and runs OnGone, the first time only.
    void MarkGone();
    IoctlHandler HandlerOf(ULONG function) const;
    IoctlStartHandler StartHandlerOf(ULONG function) const;

    const BoardFamily& family_;
    const IoctlTables& tables_;
    LONG volatile gone_ = 0;
    CSharedGate gate_;
    CObjectTable dmaBuffers_;
    CSignalQueueTable signalQueues_;
    CWorkItemCount workItems_;
    LONG volatile roundRobin_ = 0;
    PDMA_ADAPTER dmaAdapter_ = nullptr;
    ULONG mapRegisters_ = 0;
    bool dma64_ = false;
    KSPIN_LOCK pendingLock_;
    LIST_ENTRY pendingMappings_; // buffers of queued requests, under pendingLock_
    LONG openCount_ = 0;
    bool started_ = false;
    KMUTEX eepromLock_;
    PUCHAR eepromImage_ = nullptr; // under eepromLock_
    KMUTEX flashLock_;
};

} // namespace fw
