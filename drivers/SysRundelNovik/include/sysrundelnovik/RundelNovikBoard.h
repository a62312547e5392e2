// The device object of one Rundel-Novik board on the framework's board device: its
// construction, start (StartDevice's eleven steps) and release, the interrupt routine
// and its DPCs, the FPGA load and the serial EEPROM's pins, host-to-board transfers and
// the family's requests. Its state is grouped below by what guards it.
//
// Files by role: BoardDevice.cpp (lifecycle), Interrupts.cpp (interrupt routine, DPCs),
// Fpga.cpp (bridge reset, bitstream, 0x80E), Eeprom.cpp (pin routine, 0x809, 0x80A),
// Transfers.cpp (board memory writes, 0xC06), Requests.cpp (tables, registers, 0x803),
// Module.cpp (the module's row).
#pragma once

#include <framework/BoardDevice.h>
#include <framework/BusBridge.h>
#include <framework/Deferred.h>
#include <framework/PciResources.h>
#include <framework/RequestEngine.h>
#include <framework/SerialEeprom.h>

#include <rundelnovik/RundelNovikRegisters.h>

namespace rn {

// The module's row (Module.cpp).
const DriverRow& Driver();
// The family's data: its tables and the module's length rules (Requests.cpp).
const fw::BoardFamily& Family();

// The register block of this board's bridge, with the writes its reset, its FPGA load
// and its EEPROM pins make (window 0, each write followed by a barrier).
class CRundelBridge : public fw::CBridgeRegisterBlock {
public:
    ULONG Get(ULONG offset) const { return Read(offset); }
    void Set(ULONG offset, ULONG value) const { Write(offset, value); }
    // DMA channel 0's command byte (byte 0 of the command register).
    UCHAR Dma0Command() const;
    void SetDma0Command(UCHAR command) const;
};

class CRundelNovikBoard : public fw::CBoardDevice {
public:
    CRundelNovikBoard(const fw::KmDeviceBirth& birth, PDEVICE_OBJECT physicalDevice);
    ~CRundelNovikBoard() override;

    // ---- what the framework's requests read
    const fw::BoardWindows* Windows() const override { return &windows_; }
    const fw::PciResources* Resources() const override { return &resources_; }
    // 0xC17: the model code (2 for 0x1A7C/0x0402 where the module tests it, else 1).
    ULONG BoardStatus() const override { return modelCode_; }
    volatile ULONG* OneWireLine() const override;
    // Channels 0x80F names: three, the unbound value 2 (the framework's default).

    // ---- window 1 (the FPGA's registers) and window 0 (the bridge)
    ULONG ReadRegister(ULONG offset) const;
    void WriteRegister(ULONG offset, ULONG value) const;
    CRundelBridge& Bridge() { return bridge_; }
    // Writes the channel control register under the interrupt's synchronisation.
    void WriteChannelControl(ULONG value);
    // Runs `call` under the interrupt's synchronisation (directly while none is
    // connected: nothing else touches the registers then).
    void Synchronized(fw::CSyncCall& call);

    // ---- FPGA and EEPROM (Fpga.cpp, Eeprom.cpp); device lock held. PASSIVE_LEVEL.
    // Resets the bridge around its configuration byte 0x3C; clears the pending words,
    // the idle-loop flag and the connector map.
    void ResetBridge();
    bool LoadBitstream(const UCHAR* data, ULONG length);
    // Loads the stored bitstream; the FPGA-configured flag follows the result.
    bool ReloadFpga();
    bool FpgaConfigured() const { return fpgaConfigured_; }
    // Replaces the stored copy with `length` bytes of `data`; false when out of pool.
    bool StoreBitstream(const void* data, ULONG length);
    // The serial EEPROM's pin routine (the operation's port is the board).
    static LONG EepromPinCallback(const fw::SerialEepromPinOperation& operation);

    // ---- host-to-board transfers (Transfers.cpp). PASSIVE_LEVEL.
    // Writes `length` bytes (a multiple of 4) to board address `address`; with `wait`,
    // until the engine wrote them (10 s at most). STATUS_SUCCESS, STATUS_UNSUCCESSFUL
    // (not started, out of pool), STATUS_IO_TIMEOUT (the engine never finished).
    NTSTATUS TransferToBoard(ULONG address, const ULONG* data, ULONG length, bool wait);
    // 0xC06: `length` bytes of `data` at board memory offset `offset`.
    NTSTATUS WriteBoardMemory(ULONG offset, const UCHAR* data, ULONG length);

    // ---- the interrupt routine and its DPCs (Interrupts.cpp)
    static BOOLEAN InterruptService(PKINTERRUPT interrupt, PVOID context);
    static void ChannelDpc(PVOID owner, ULONG value, PVOID, PVOID);
    static void TriggerDpc(PVOID owner, ULONG value, PVOID, PVOID);
    static void FlashDpc(PVOID owner, ULONG value, PVOID, PVOID);

protected:
    NTSTATUS StartHardware(PCM_RESOURCE_LIST translated) override;
    void ReleaseHardware() override;
    void OnGone() override;
    void OnPowerDown() override;
    void OnLastClose() override;

private:
    NTSTATUS StartDevice(const fw::PciResources& resources);
    void ClearPendingWords();
    void FreeBitstream();

    enum Dpc { kChannelDpc, kTriggerDpc, kFlashDpc, kDpcCount };
    void QueueDpc(Dpc dpc); // up to DIRQL

    // ---- set at start, cleared at release (PnP, serialised by the PnP manager)
    fw::PciResources resources_ {};
    fw::BoardWindows windows_ {};
    CRundelBridge bridge_;
    bool hardwareSetUp_ = false;
    PKINTERRUPT interrupt_ = nullptr;
    fw::CDpc* dpcs_[kDpcCount] = {};
    PVOID commonBuffer_ = nullptr; // 4096 bytes, the idle descriptor's and the drains' target
    PHYSICAL_ADDRESS commonBus_ {};
    ULONG modelCode_ = 1;
    fw::CBlockWriteEngine* blockEngine_ = nullptr;
    fw::CRequestEngine* requests_ = nullptr; // its DPC is the transfer DPC

    // ---- the device lock (0x80E, 0x809, 0x80A, the last close)
    PUCHAR bitstream_ = nullptr; // paged pool
    ULONG bitstreamLength_ = 0;
    bool fpgaConfigured_ = false;
    bool idleLoop_ = false;

    // ---- the interrupt: set by its routine with an atomic OR, taken by the DPCs with an
    // atomic exchange (lastChannelStatus_ is the routine's alone)
    LONG volatile triggerWord_ = 0;
    LONG volatile channelDone_ = 0;
    LONG volatile connectorWords_[RN_CHANNELS] = {};
    ULONG lastChannelStatus_ = 0;

    // ---- the channel spin lock (the channels come with their requests)
    KSPIN_LOCK channelLock_;
    LONG connectorMap_[RN_CONNECTORS] = { -1, -1, -1, -1 };
};

} // namespace rn
