// The device object of one Q3 board (CQ3Board, and CLastrumBoard for the two-engine
// model): its start and stop as the framework's hooks, the interrupt routine and its
// DPCs, the local-bus mailbox, the transfer engines and register-write blocks, and the
// firmware (Firmware.cpp). The board's own data, grouped by the lock that guards it.
//
// Files: Board.cpp (construction, start, stop, board operations), Interrupts.cpp (the
// interrupt routine and DPCs), Registers.cpp (0x80C, 0xC00, 0xC06, 0x814, board
// memory), Firmware.cpp (the container, FPGA, image, PSoC; 0x80E, 0x812), Requests.cpp
// (the tables).
#pragma once

#include <framework/BlockWriter.h>
#include <framework/BoardDevice.h>
#include <framework/BusBridge.h>
#include <framework/Deferred.h>
#include <framework/Kpx.h>
#include <framework/LocalBusMailbox.h>
#include <framework/PciResources.h>
#include <framework/RequestEngine.h>

#include <sysq3/Models.h>

namespace q3 {

class CQ3Board : public fw::CBoardDevice {
public:
    static constexpr ULONG kEngines = Q3_ENGINES_MAX;
    static constexpr ULONG kEventChannels = 2 * Q3_ENGINES_MAX; // channels an interrupt reaches

    CQ3Board(const fw::KmDeviceBirth& birth, PDEVICE_OBJECT physicalDevice);

    // The CKmDevice operations are the framework's board device's.
    void ScalarDelete(ULONG flags) override;

    // ---- the board's own operations
    // The board's engines (the model row's); engine e's registers lie e * 0x40000 up.
    static ULONG Engines() { return Model().row.engines; }
    static ULONG GetEngineOfChannel(ULONG channel) { return Engines() > 1 && (channel == 2 || channel == 3); }
    static ULONG GetEngineRegisterBase(ULONG channel)
    {
        return GetEngineOfChannel(channel) * static_cast<ULONG>(Q3_ENGINE_STRIDE);
    }
    // A channel's copy of `offset`: the engine's, and 0x1000 up for the odd channel of
    // the per-channel registers.
    static ULONG GetChannelRegister(ULONG channel, ULONG offset);
    // Writes 0x40000000 to every engine's control register.
    void ResetBoard();
    // Writes 0xFFFFFFFE then 1 to each engine's 0x1A000, then 0x19000 (engine 1's first).
    void ResetEngines();
    // Walking ones and zeros through each engine's scratch register, and on two engines
    // both at once with the complement; true when every pattern read back.
    bool TestLocalBus();
    // Writes each engine's park descriptor (slot 0: copies 16 bytes into the common
    // buffer, links to itself), points the engine at its descriptor memory and starts
    // the bridge's walk there; false when a descriptor write failed.
    bool TestDmaEngines();
    // Under the interrupt lock: writes engine `engine`'s enable register and records
    // the enable bits that dropped (and are not in `mask`) in its DMA-done word.
    void WriteInterruptEnable(ULONG value, ULONG mask, ULONG engine);
    void WriteInterruptEnableSynchronized(ULONG value, ULONG mask, ULONG engine);
    // The stop sequence's engine part: every source off, the bridge's walk stopped.
    void StopEngine(ULONG engine);
    // A block into engine `engine`'s board memory through its transfer engine; `wait`
    // blocks until it is written (at most 10 s), otherwise the data is copied. One
    // engine boards use engine 0 whatever is asked; a two-engine board refuses others.
    NTSTATUS ForwardToEngine(ULONG address, const ULONG* data, ULONG length, bool wait, ULONG engine);
    // `length` bytes in chunks of 0xFFFC, only the last waited; on every engine when
    // `engine` is kAllEngines. STATUS_SUCCESS when every chunk was written.
    static constexpr ULONG kAllEngines = 0xFFFFFFFF;
    NTSTATUS WriteBoardMemory(const ULONG* data, ULONG address, ULONG length, ULONG engine);
    // The UART interrupt of COM port `port` (ports come with their devices).
    void ServiceUart(ULONG port) { (void)port; }
    int GetTypeText(char* buffer, size_t size) const;

    // ---- firmware (Firmware.cpp)
    // Applies the kept image; true when at least one entry was the board's and every
    // one of them applied.
    bool LoadFirmware();
    bool ApplyKpxEntry(const fw::KpxEntry& entry);
    bool ConfigureFpga(const fw::KpxEntry& entry);
    bool LoadBoardMemoryImage(const fw::KpxEntry& entry, const UCHAR* entryBytes);
    bool ProgramPsoc(const fw::KpxEntry& entry);
    // Reads the interrupt line byte, resets the bridge, writes the byte back and
    // clears the pending words.
    void PrepareFirmwareLoad();
    bool FirmwareApplied() const override { return fpgaConfigured_; }
    // The row's value under the Parameters key that names the firmware file.
    PCWSTR FirmwareValueName() const override { return Model().firmwareValue; }
    NTSTATUS ApplyFirmwareImage(PVOID image, ULONG length) override;
    // 0x812: a new variant reloads the kept image.
    NTSTATUS SetBoardVariant(PVOID in, ULONG inLength);

    // ---- the interrupt path (Interrupts.cpp)
    static BOOLEAN InterruptService(PKINTERRUPT interrupt, PVOID context);
    // At device level: the engines' statuses read, acknowledged and recorded.
    bool DecodeInterruptStatus();
    // At device level: bridge DMA channel k's done records engine k's completed
    // channels; true when it was ours.
    bool OnBridgeDmaDone(ULONG bridgeStatus);
    static void ChannelDpc(PVOID owner, ULONG value, PVOID, PVOID);
    static void LocalBusDpc(PVOID owner, ULONG value, PVOID, PVOID);
    // Channel DPCs run and what they took, for the channel engine to come.
    LONG ChannelDpcRuns() const { return __atomic_load_n(&channelDpcRuns_, __ATOMIC_ACQUIRE); }

    // ---- state other parts read
    const fw::BoardWindows* Windows() const override { return &windows_; }
    const fw::PciResources* Resources() const override { return &resources_; }
    bool EepromPins(fw::SerialEepromPinRoutine* routine, PVOID* port) override;
    volatile ULONG* OneWireLine() const override;
    ULONG BoardVariant() const { return variant_; }
    fw::CBusBridge* Bridge() { return &bridge_; }
    fw::CLocalBusMailbox& Mailbox() { return mailbox_; }
    fw::CBlockWriter* BlockWriter(ULONG block) const
    {
        return block < kEngines ? blockWriters_[block] : nullptr;
    }
    PKINTERRUPT Interrupt() const { return interrupt_; }
    ULONG ReadRegister(ULONG offset) const;
    void WriteRegister(ULONG offset, ULONG value) const;
    // Takes ownership of a paged-pool copy of a firmware image (null forgets it).
    void KeepImage(PUCHAR image, ULONG length);

    // Pending words of the interrupt path (interlocked OR in, exchange out).
    LONG volatile channelEvents[kEventChannels] = {};
    LONG volatile dmaDone[kEngines] = {};

protected:
    ~CQ3Board() override;
    NTSTATUS StartHardware(PCM_RESOURCE_LIST translated) override;
    void ReleaseHardware() override { ReleaseStart(); }
    void OnGone() override;
    void OnPowerDown() override;
    void OnLastClose() override;

private:
    NTSTATUS StartDevice(const fw::PciResources& resources);
    // Undoes what a start did, each item by its flag or pointer: safe twice (STOP, then
    // REMOVE) and after a start that failed halfway.
    void ReleaseStart();
    // Reads engine e's enable register and records the completed channels (under the
    // interrupt lock or at device level).
    void NoteEnableDrops(ULONG engine, ULONG mask);
    enum Dpc { kChannelDpc, kLocalBusDpc, kDpcCount };

    // Set at start, cleared at stop (PnP, serialised).
    fw::PciResources resources_ {};
    fw::BoardWindows windows_ {};
    bool linkCreated_ = false;
    bool bridgeInitialised_ = false;
    PKINTERRUPT interrupt_ = nullptr;
    fw::CDpc* dpcs_[kDpcCount] = {};
    PVOID commonBuffer_ = nullptr;
    PHYSICAL_ADDRESS commonBus_ {};
    fw::CBlockWriter* blockWriters_[kEngines] = {};
    fw::CBlockWriteEngine* transferEngines_[kEngines] = {};
    fw::CRequestEngine* transfers_[kEngines] = {};

    // Under the device lock (0x80E, 0x812, the last close).
    bool fpgaConfigured_ = false;
    ULONG variant_ = 0;
    PUCHAR keptImage_ = nullptr;
    ULONG keptLength_ = 0;

    // Under the interrupt lock: each engine's enable register as last read.
    ULONG lastEnable_[kEngines] = {};
    LONG volatile channelDpcRuns_ = 0;

    fw::CBridgeRegisterBlock bridge_;
    fw::CLocalBusMailbox mailbox_;
};

// The two-engine model's board: the second engine's register-write block and transfer
// engine come from the row; its COM ports come with their devices.
class CLastrumBoard : public CQ3Board {
public:
    using CQ3Board::CQ3Board;
};

// The request tables of this driver, and what it gives the framework as a family.
extern const fw::IoctlTables kRequestTables;
extern const fw::BoardFamily kFamily;

NTSTATUS IoctlReadRegister(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
NTSTATUS IoctlWriteRegisterList(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
NTSTATUS IoctlWriteBoardMemory(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
NTSTATUS IoctlPciIdentity(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
NTSTATUS IoctlSetFirmwareImage(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
NTSTATUS IoctlSetBoardVariant(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
NTSTATUS IoctlSerialInit(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);

} // namespace q3
