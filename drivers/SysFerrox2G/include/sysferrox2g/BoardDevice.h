// The device object of one second-generation board: its lifecycle, its 42 virtual
// operations, the interrupt routine, the local-bus mailbox and the register requests.
//
// Operations whose bodies live with their own subsystem are declared here and defined
// elsewhere in this module: the firmware container, FPGA and PSoC (ApplyKpxEntry,
// LoadFirmwareImage, AfterFpgaConfigured, LockSerialPorts, UnlockSerialPorts, in
// Firmware.cpp), the SPI flash (ProgramFlash, ReadFlash, in Flash.cpp), the channel
// engine's registers (Channels.cpp) and the program starts (StartProgram,
// StartProgramDirect, StartProgramQueued, StartDescriptorFetch, in ProgramStarts.cpp).
// The serial ports (StartSerialPort, RemoveSerialPort, SerialPortDpc and the four port
// requests) are in SerialPorts.cpp.
#pragma once

#include <framework/BlockWriter.h>
#include <framework/BoardDevice.h>
#include <framework/BusBridge.h>
#include <framework/Deferred.h>
#include <framework/LocalBusMailbox.h>
#include <framework/PageReserve.h>
#include <framework/PciResources.h>
#include <framework/RequestEngine.h>

#include <sysferrox2g/Models.h>
#include <sysferrox2g/Programs.h>

namespace fw {
class CCameraLinkUart;
}

namespace fx2g {

using fw::CCameraLinkUart;
class CChannelBoard;

// The model row of this build.
const ModelTraits& Model();

class CFx2gBoardDevice : public fw::CBoardDevice {
public:
    // The most serial ports a model has; SerialPorts() is this board's count.
    static constexpr ULONG kSerialPorts = 2;

    // The two descriptor slot tables (paged pool, every entry 0xFFFF), made before the
    // object so that a board without them is never built: the device's creation fails.
    struct SlotTables {
        USHORT* table[2];
    };
    static bool AllocateSlotTables(SlotTables* tables);

    // Takes ownership of `tables`.
    CFx2gBoardDevice(const fw::KmDeviceBirth& birth, PDEVICE_OBJECT physicalDevice, const SlotTables& tables);

    // ---- the sixteen operations of CKmDevice
    void ScalarDelete(ULONG flags) override;
    // Remove, Create, Close, DeviceControl, StartIo, Power, Pnp, SystemControl: the
    // framework's, with this board's start, release, departure and power-down as its
    // hooks.
    // The framework's, after the ports ended what the file still has waiting there
    // (its 0xC0A and 0xC0B requests): SerialPorts.cpp.
    NTSTATUS Cleanup(PIRP irp) override;
    // Read, Write, Flush, InternalDeviceControl, QueryInformation, SetInformation: the
    // framework's board device's.

    // ---- the operations the board adds, in their order
    // Applies one firmware entry (the bytes of the entry in the container).
    virtual bool ApplyKpxEntry(const UCHAR* entry, ULONG length);
    virtual void ResetBoard();
    virtual void HaltFpga();
    virtual bool LoadFirmwareImage();
    // (DeferBufferMapping: the framework's, STATUS_PENDING.)
    virtual NTSTATUS WriteBoardMemory(const ULONG* data, ULONG length, ULONG address);
    virtual ULONG ReadChannelCounter(ULONG channel);
    virtual ULONG GetProgramLineBytes(ULONG channel);
    virtual void StartNextProgram(ULONG channel);
    // Bridge DMA channel 1 fetches the chain of host pages at `busAddress` into the
    // block-write engine's data port.
    virtual void StartDescriptorFetch(const ULONG* busAddress);
    virtual void EndOfFrameHook(ULONG channel);
    // The channel engine's start: `program` on the channel with the run bit and
    // `eventMask`, by the program's kind. `wait` makes a kind B start return once the
    // program runs (requests); without it (the DPC's restarts) the start is queued.
    // STATUS_NO_SUCH_DEVICE once the board is gone; another failure when nothing
    // started (or, without `wait`, nothing was queued).
    virtual NTSTATUS StartProgram(ULONG channel, ULONG eventMask, fw::CDmaProgram* program, bool wait);
    // Kind A: the list addresses (0x4000/0x4800 + c * 0x1000), then the run bit and
    // the event enables. With `expectedStops` not -1 nothing runs (STATUS_CANCELLED)
    // when the channel was stopped since that count was read. Up to DISPATCH_LEVEL.
    virtual NTSTATUS StartProgramDirect(
        ULONG channel, ULONG eventMask, const CFx2gProgram* program, LONG expectedStops = -1);
    // Kind B: a request on the request engine copies the host pages into the channel's
    // bank through bridge DMA channel 1, then starts the list as kind A does. The
    // channel's reserved request carries it while it is free (no allocation on the
    // DPC's path), a lookaside record otherwise.
    virtual NTSTATUS StartProgramQueued(ULONG channel, ULONG eventMask, CHostPageProgram* program, bool wait);
    // The 16-bit word the local-bus controller answers for `address`, zero-extended.
    // STATUS_IO_TIMEOUT when it does not answer within 10 s (the mailbox is idle
    // again), STATUS_NO_SUCH_DEVICE once the board is gone. PASSIVE_LEVEL.
    virtual NTSTATUS ReadLocalBus(ULONG address, ULONG* data);
    virtual bool AfterFpgaConfigured();
    virtual void StopEngines();
    virtual bool ProgramFlash(ULONG address, const UCHAR* data, ULONG length);
    virtual bool ReadFlash(ULONG address, UCHAR* buffer, ULONG length);
    virtual ULONG GetUartClockPeriod();
    virtual bool LockSerialPorts();
    virtual void UnlockSerialPorts();
    virtual int GetTypeText(char* buffer, size_t size);
    virtual bool ReadDmaMode();
    // Under the interrupt lock: writes register 0x2000 and records the run drops not
    // in `keep`.
    virtual void WriteInterruptEnable(ULONG word, ULONG keep);
    // Replaces one channel's ten bits of register 0x2000 under the interrupt's
    // synchronisation; a stop bit counts a stop. With `expectedStops` not -1 nothing
    // is written, and false returned, when the channel's stops moved past it. False
    // too without an interrupt.
    bool WriteChannelBits(ULONG channel, ULONG bits, ULONG keep, LONG expectedStops = -1);
    // Stops written to a channel (under the interrupt's synchronisation).
    LONG Stops(ULONG channel) const { return __atomic_load_n(&stops_[channel], __ATOMIC_ACQUIRE); }
    // A block into board memory on the request engine (CRequestEngine::QueueBlockWrite).
    virtual NTSTATUS QueueBlockWrite(ULONG address, const ULONG* data, ULONG length, bool wait);
    virtual LONG GetPlaneChunk();
    virtual ULONG GetDescriptorMaximum();
    virtual bool UseContiguousPath();

    // ---- start and the interrupt path
    NTSTATUS StartDevice(const fw::PciResources& resources);
    static BOOLEAN InterruptService(PKINTERRUPT interrupt, PVOID context);
    // At device level: folds the board's status into the pending words.
    void DecodeInterruptStatus(bool* claimed, bool* queueChannelDpc);
    static void LocalBusDpc(PVOID owner, ULONG value, PVOID, PVOID);
    // Runs WriteInterruptEnable under the interrupt's synchronisation.
    void WriteInterruptEnableSynchronized(ULONG word, ULONG keep);

    // ---- hooks of the channel engine, the serial ports and the firmware (their work)
    // Puts both channel records and the source table back to their initial state.
    virtual void ResetChannelRecords();
    // The channel DPC's work: the event bytes of the four sources (byte s for source
    // s) and the run drops (bit 8 + 10c: channel c's program ended) the interrupt
    // routine collected since the last DPC. DISPATCH_LEVEL.
    virtual void OnChannelWork(ULONG events, ULONG drops);
    // A status word's DPC: its accumulated value (A: signal 18, B: signal 19).
    virtual void OnStatusWord(bool wordA, ULONG value);
    // Pending work the interrupt routine collected, taken by the DPCs.
    static void ChannelDpc(PVOID owner, ULONG value, PVOID, PVOID);
    static void StatusADpc(PVOID owner, ULONG value, PVOID, PVOID);
    static void StatusBDpc(PVOID owner, ULONG value, PVOID, PVOID);
    // Runs the UART service of the port (the DPC's value) when it exists.
    static void SerialPortDpc(PVOID owner, ULONG port, PVOID, PVOID);
    // One serial port's device made, built and registered at start; STATUS_SUCCESS
    // for a port the model does not have. A port whose registration failed is kept
    // for RemoveSerialPort to undo.
    virtual NTSTATUS StartSerialPort(ULONG port);
    // Removes the port's device, if it was made; a port a client still holds (the
    // board was pulled out under it) deletes itself at that handle's close.
    virtual void RemoveSerialPort(ULONG port);
    // Port `port`'s object or null.
    CCameraLinkUart* SerialPort(ULONG port) const;

    // ---- state other parts of the module read
    // The model's serial ports: port 1 exists only where this is 2.
    static ULONG SerialPorts() { return Model().row.serialPorts; }
    fw::CChannelEngine* ChannelEngine() override;
    CChannelBoard* Channels() const { return channels_; }
    volatile ULONG* OneWireLine() const override;
    // The serial EEPROM on the bridge's pin port 0.
    bool EepromPins(fw::SerialEepromPinRoutine* routine, PVOID* port) override;
    const fw::BoardWindows* Windows() const override { return &windows_; }
    const fw::PciResources* Resources() const override { return &resources_; }
    ULONG BoardStatus() const override { return boardStatus_; }
    ULONG BoardVariant() const { return variant_; }
    void SetBoardVariant(ULONG variant) { variant_ = variant; }
    fw::CBusBridge* Bridge() const { return bridge_; }
    void SetBridge(fw::CBusBridge* bridge) { bridge_ = bridge; }
    // Whether the buffer adapter takes 64-bit addresses (set before the start).
    void SetDma64(bool dma64) { dma64_ = dma64; }
    fw::CBlockWriter* BlockWriter() const { return blockWriter_; }
    // The board's side of the register requests 0x80C and 0xC00.
    fw::RegisterTargets RegisterTargets();
    static const fw::BlockWriterRegisters kBlockWriterRegisters;
    fw::CBlockWriteEngine* BlockEngine() const { return blockEngine_; }
    fw::CRequestEngine* Requests() { return requests_; }
    // The one chain buffer kind B starts write (serialised by the request engine).
    PUCHAR ChainBuffer() const { return static_cast<PUCHAR>(chainBuffer_); }
    ULONGLONG ChainBus() const { return static_cast<ULONGLONG>(chainBus_.QuadPart); }
    PKINTERRUPT Interrupt() const { return interrupt_; }
    bool FirmwareApplied() const override { return firmwareApplied_; }
    // Request 0x80E's logic under the device lock (also the firmware file's way in).
    NTSTATUS ApplyFirmwareImage(PVOID image, ULONG length) override;
    void SetFirmwareApplied(bool applied) { firmwareApplied_ = applied; }
    bool FpgaLoaded() const { return fpgaLoaded_; }
    void SetFpgaLoaded(bool loaded) { fpgaLoaded_ = loaded; }
    PUCHAR KeptImage() const { return keptImage_; }
    ULONG KeptLength() const { return keptLength_; }
    // Takes ownership of a paged-pool copy of a firmware image (null forgets it).
    void KeepImage(PUCHAR image, ULONG length);
    // A register of window 1 (the board register window).
    volatile ULONG* Register(ULONG offset) const { return windows_.window[1].Register(offset); }
    ULONG ReadRegister(ULONG offset) const;
    void WriteRegister(ULONG offset, ULONG value) const;

    // ---- DMA programs (Programs.cpp)
    fw::CObjectTable& Programs() { return programs_; }
    ProgramSlots& Slots(ULONG channel) { return slots_[channel]; }
    ULONGLONG ScratchBus() const { return static_cast<ULONGLONG>(scratchBus_.QuadPart); }
    // The start routine programs are built for: queued (kind B) or direct (kind A).
    bool QueuedStart() const { return queuedStart_; }
    bool DmaMode() const { return dmaMode_; }
    void SetQueuedStart(bool queued) { queuedStart_ = queued; }
    // Kind B descriptor pages (one-page common buffers of the buffer adapter) kept
    // from released programs for the next build, so a build seldom asks the adapter.
    // Take: false when none is kept. Keep: false when the store is full or the start
    // is being released (the caller then frees the page).
    bool TakeWarmPage(PVOID* virtualAddress, PHYSICAL_ADDRESS* busAddress);
    bool KeepWarmPage(PVOID virtualAddress, PHYSICAL_ADDRESS busAddress);

    // Pending words of the interrupt path, for the DPCs (taken atomically).
    LONG volatile channelEvents = 0;
    LONG volatile runDrops = 0;
    LONG volatile statusA = 0;
    LONG volatile statusB = 0;

protected:
    ~CFx2gBoardDevice() override;
    void OnLastClose() override;
    void ReleaseOwnerTables(ULONG owner) override;
    // The engine's teardown, then StopIdleChannels: the owner's buffers go next.
    void ReleaseOwnerChannels(ULONG owner) override;
    // The resources' record, then StartDevice.
    NTSTATUS StartHardware(PCM_RESOURCE_LIST translated) override;
    void ReleaseHardware() override { ReleaseStart(); }
    // The ports end what waits on them, the channels disarm, queued starts fail and a
    // local-bus read waiting for the board ends.
    void OnGone() override;
    // The FPGA loses its configuration in D3, and nothing queued runs on a sleeping
    // board.
    void OnPowerDown() override;

private:
    // Releases what a start set up, each item by its flag or pointer, so that running
    // it twice (STOP, then REMOVE) or after a failed start is safe.
    void ReleaseStart();
    // Stops every channel that is not armed but still reports its run bit, until none
    // does (Channels.cpp): what a stop is followed by may free what the channel
    // writes into. PASSIVE_LEVEL.
    void StopIdleChannels();
    // Resets bridge DMA channel 1 (the descriptor fetch) and waits until the bridge
    // reports it stopped. PASSIVE_LEVEL.
    void StopDescriptorFetch();
    // The per-channel start records (ProgramStarts.cpp); false when out of pool.
    bool ReserveStartRequests();
    void FreeStartRequests();
    enum Dpc { kChannelDpc, kSerial0Dpc, kSerial1Dpc, kMailboxDpc, kStatusADpc, kStatusBDpc, kDpcCount };
    void QueueDpc(Dpc dpc, ULONG value);
    // Gives every kept page back to the adapter and keeps no more.
    void FreeWarmPages();
    friend class CQueuedStart;
    // A reserved start request handed back by its record's owner.
    void ReturnReservedStart(ULONG channel)
    {
        __atomic_store_n(&reservedBusy_[channel], 0, __ATOMIC_RELEASE);
    }

    fw::PciResources resources_ {};
    fw::BoardWindows windows_ {};
    ULONG boardStatus_ = 1;
    ULONG variant_ = 0;
    bool linkCreated_ = false;
    bool bridgeInitialised_ = false;
    bool interruptConnected_ = false;
    bool firmwareApplied_ = false;
    bool fpgaLoaded_ = false;
    bool dmaMode_ = false;
    bool dma64_ = true;
    PUCHAR keptImage_ = nullptr;
    ULONG keptLength_ = 0;
    USHORT* slotTables_[2] = { nullptr, nullptr };
    ProgramSlots slots_[2];
    fw::CObjectTable programs_;
    bool queuedStart_ = false;
    // Built in place: the register block, unless the model puts its PCI bridge in.
    fw::CBridgeRegisterBlock registerBlock_;
    fw::CBusBridge* bridge_ = &registerBlock_;
    PKINTERRUPT interrupt_ = nullptr;
    fw::CBlockWriter* blockWriter_ = nullptr;
    fw::CBlockWriteEngine* blockEngine_ = nullptr;
    fw::CRequestEngine* requests_ = nullptr;
    CChannelBoard* channels_ = nullptr; // null when the pool had no room for it
    fw::CDpc* dpcs_[kDpcCount] = {};
    // Written at start and removal, read by the ports' DPCs and the board requests.
    CCameraLinkUart* ports_[kSerialPorts] = {};
    // One DmaRequest record per channel, had at start, for the DPC's kind B restarts.
    PVOID reservedStarts_[2] = {};
    LONG volatile reservedBusy_[2] = {};
    LONG volatile stops_[2] = {};
    PDMA_ADAPTER secondAdapter_ = nullptr;
    PVOID scratchPage_ = nullptr;
    PHYSICAL_ADDRESS scratchBus_ {};
    PVOID chainBuffer_ = nullptr;
    PHYSICAL_ADDRESS chainBus_ {};
    ULONG lastEnable_ = 0;
    LARGE_INTEGER counterFrequency_ {};

    fw::CPageReserve warmPages_ { fw::CPageReserve::kMostPages, CHostPageProgram::kPageBytes };

    fw::CLocalBusMailbox mailbox_;
};

// The model class of this build: the model's values and its own operations.
class CModelBoardDevice : public CFx2gBoardDevice {
public:
    CModelBoardDevice(
        const fw::KmDeviceBirth& birth, PDEVICE_OBJECT physicalDevice, const SlotTables& tables);

    void ScalarDelete(ULONG flags) override;
    void HaltFpga() override;
    NTSTATUS WriteBoardMemory(const ULONG* data, ULONG length, ULONG address) override;
    bool AfterFpgaConfigured() override;
    ULONG GetUartClockPeriod() override;
    int GetTypeText(char* buffer, size_t size) override;
    LONG GetPlaneChunk() override;
    ULONG GetDescriptorMaximum() override;
    bool UseContiguousPath() override;

private:
    fw::CPciBridge pciBridge_;
};

// The request tables of this driver, and what it gives the framework as a family.
extern const fw::IoctlTables kRequestTables;
extern const fw::BoardFamily kFamily;

// The register requests of this driver (0x80C, 0xC00, 0xC06).
NTSTATUS IoctlReadRegister(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
NTSTATUS IoctlWriteRegisterList(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
NTSTATUS IoctlBoardWrite(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
// The firmware requests (0x80E, 0x812), in Firmware.cpp.
NTSTATUS IoctlLoadFirmware(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
NTSTATUS IoctlSetBoardVariant(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
// The flash requests (0x81D, 0x81E), in Flash.cpp.
NTSTATUS IoctlProgramFlash(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
NTSTATUS IoctlReadFlash(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
// The serial port requests (0xC09, 0xC0A, 0xC0B, 0xC11), in SerialPorts.cpp: each
// hands its IRP to the port the input names (port 0 for an input under 4 bytes).
NTSTATUS IoctlSerialInit(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
NTSTATUS IoctlSerialWrite(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
NTSTATUS IoctlSerialRead(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
NTSTATUS IoctlSerialReset(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);

} // namespace fx2g
