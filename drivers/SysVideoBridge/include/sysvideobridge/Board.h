// The device object of one video-bridge board: its start, stop and power, the interrupt
// routine and its DPCs, the block transfers, the two local-bus targets and the command
// FIFO. The module's own header; its state is grouped by the lock that guards it.
//
// Files by role: VideoBridgeBoard.cpp (construction, start, stop, PnP and power),
// Interrupts.cpp (the interrupt routine and the DPCs), Transfers.cpp (board memory,
// the local bus, the command FIFO), Requests.cpp (the request tables and this family's
// handlers), Module.cpp (the module's row, built once per module).
#pragma once

#include <framework/BlockWriter.h>
#include <framework/BoardDevice.h>
#include <framework/BusBridge.h>
#include <framework/Deferred.h>
#include <framework/LocalBusMailbox.h>
#include <framework/PciResources.h>
#include <framework/RequestEngine.h>

#include <videobridge/VideoBridgeRegisters.h>

namespace vbr {

// The build row of this module.
const BuildRow& Build();

// The family's request tables and its data for the framework.
extern const fw::BoardFamily kFamily;

class CVideoBridgeBoard : public fw::CBoardDevice {
public:
    // The seven DPCs of the interrupt routine, by their cause.
    enum Dpc : int {
        kChannelDpc, // 1: frame and secondary events
        kTransferDpc, // 2: the block-write engine (the request engine's own DPC runs it)
        kLocalBusDpc, // 3: a local-bus target answered
        kFailureDpc, // 4: acquisition failures
        kIoLineDpc, // 5: input/output-line events
        kGroupStopDpc, // 6: channel-group stop requests
        kMailboxDpc, // 7: the bridge's DMA channel 1 finished (the processor mailbox)
        kDpcCount
    };

    CVideoBridgeBoard(const fw::KmDeviceBirth& birth, PDEVICE_OBJECT physicalDevice);
    ~CVideoBridgeBoard() override;
    void ScalarDelete(ULONG flags) override;

    // ---- dispatch: the framework's, but for a stopped board.
    // A board stopped by STOP or a power-down answers STATUS_DEVICE_NOT_READY.
    NTSTATUS DeviceControl(PVOID context, PVOID context2, PIRP irp) override;
    // The framework's; a D0 after a power-down starts the board again from the
    // resources its START gave, once the IRP came back up.
    NTSTATUS Power(PIRP irp) override;

    // ---- the board's engines (Transfers.cpp), PASSIVE_LEVEL
    // Board memory from local address VB_BOARD_MEMORY_BASE + `offset`: pieces of
    // VB_TRANSFER_PIECE while VB_TRANSFER_PIECE_LIMIT or more remain, the last whole;
    // only the last is waited for. STATUS_UNSUCCESSFUL when the range is not inside
    // board memory or not 4-aligned, or a piece could not start; STATUS_IO_TIMEOUT
    // when the last was not written within 10 s.
    NTSTATUS WriteBoardMemory(ULONG offset, const ULONG* data, ULONG length);
    // One block at a local address on the request engine; `wait` blocks up to 10 s.
    NTSTATUS BlockTransfer(ULONG localAddress, const ULONG* data, ULONG length, bool wait);
    // Target `target`'s reply to `word` (STATUS_IO_TIMEOUT after 10 s unanswered).
    NTSTATUS LocalBusTransaction(ULONG word, ULONG target, ULONG* reply);
    // A block for the command FIFO (at most its depth: STATUS_INVALID_PARAMETER).
    NTSTATUS FifoBlockWrite(const ULONG* words, ULONG length);
    // The board's side of the register requests 0x80C and 0xC00.
    fw::RegisterTargets RegisterTargets();

    // ---- the interrupt path (Interrupts.cpp)
    static BOOLEAN InterruptService(PKINTERRUPT interrupt, PVOID context);
    static void ChannelDpc(PVOID owner, ULONG value, PVOID, PVOID);
    static void LocalBusDpc(PVOID owner, ULONG value, PVOID, PVOID);
    static void FailureDpc(PVOID owner, ULONG value, PVOID, PVOID);
    static void IoLineDpc(PVOID owner, ULONG value, PVOID, PVOID);
    static void GroupStopDpc(PVOID owner, ULONG value, PVOID, PVOID);
    static void MailboxDpc(PVOID owner, ULONG value, PVOID, PVOID);

    // ---- what the requests read
    volatile ULONG* OneWireLine() const override;
    bool EepromPins(fw::SerialEepromPinRoutine* routine, PVOID* port) override;
    const fw::BoardWindows* Windows() const override { return &windows_; }
    const fw::PciResources* Resources() const override { return &resources_; }
    bool Configured() const { return configured_; }
    ULONG DmaMode() const { return dmaMode_; }

protected:
    NTSTATUS StartHardware(PCM_RESOURCE_LIST translated) override;
    // `Remove`: everything the start set up, each step checking and clearing its own
    // flag, so a second run (STOP after a power-down, REMOVE after STOP) does nothing.
    void ReleaseHardware() override;
    void OnGone() override;
    void OnPowerDown() override;
    void OnSystemPower(SYSTEM_POWER_STATE state) override;
    void OnLastClose() override;

private:
    NTSTATUS StartDevice(const fw::PciResources& resources);
    ULONG ReadDmaMode();
    // The stop words: every channel stopped, its descriptor pointer disabled, the
    // bridge's DMA channel 0 aborted and its interrupts off. Once per start.
    void StopBoard();
    void QueueDpc(Dpc dpc, ULONG value);
    ULONG ReadRegister(ULONG offset) const;
    void WriteRegister(ULONG offset, ULONG value) const;
    // Reads a register and writes the value back (its source's acknowledge).
    ULONG Acknowledge(ULONG offset) const;
    ULONG ReadBridge(ULONG offset) const;
    void WriteBridge(ULONG offset, ULONG value) const;

    // Set at START and by PnP and power only (serialised by the PnP manager): the
    // resources, the mapped windows and what the start made.
    fw::PciResources resources_ {};
    bool resourcesKept_ = false; // a START gave them: a D0 after D3 starts again
    fw::BoardWindows windows_ {};
    fw::CBridgeRegisterBlock bridge_; // its pin port drives the EEPROM
    bool bridgeInitialised_ = false;
    PKINTERRUPT interrupt_ = nullptr;
    bool linkCreated_ = false;
    bool poweredDown_ = false;
    ULONG dmaMode_ = 0;
    PVOID nullPage_ = nullptr;
    PHYSICAL_ADDRESS nullPageBus_ {};
    PVOID statusPage_ = nullptr;
    PHYSICAL_ADDRESS statusPageBus_ {};
    PUCHAR firmwareStore_ = nullptr; // the processors' firmware, kFirmwareStoreBytes
    fw::CBlockWriteEngine* blockEngine_ = nullptr;
    fw::CRequestEngine* requests_ = nullptr;
    fw::CBlockWriter* fifo_ = nullptr;

    // Read by the interrupt routine: written before the interrupt is connected and
    // after it is disconnected.
    bool bridgeInterruptsEnabled_ = false;
    bool ioLineFeatures_ = false; // set by the PSoC step of the firmware load
    fw::CDpc* dpcs_[kDpcCount] = {}; // made after the connection: the routine loads each

    // Under the device lock (Create, Close, the firmware load).
    bool configured_ = false;

    // The interrupt routine's latches: ORed at device level, taken by the DPCs.
    LONG volatile frameBits_ = 0;
    LONG volatile endRequest_[2] = {}; // the 64-bit pair of channel end requests
    LONG volatile failureBits_ = 0;
    LONG volatile groupStopBits_ = 0;
    LONG volatile ioLineBits_ = 0;
    LONG volatile secondaryBits_ = 0; // channels 32-47's groups (48-channel builds)

    // Each has its own lock: the local-bus targets their mutex and spin lock, the
    // mailbox its event.
    fw::CLocalBusMailbox localBus_[2];
    KEVENT mailboxDone_;
};

} // namespace vbr
