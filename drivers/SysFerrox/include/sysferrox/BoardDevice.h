// The device object of one first-generation board: its lifecycle on the framework's
// board device, its FPGA configured from a raw bitstream, its EEPROM and 1-Wire line,
// the interrupt routine and the board write engine, and the requests it answers its
// own way.
//
// Bodies by role: start and removal (BoardDevice.cpp), the bridge's reset and the FPGA
// (Firmware.cpp), the interrupt routine, the DPCs and board writes (Interrupts.cpp),
// the request tables and the board's own requests (Requests.cpp).
#pragma once

#include <framework/BoardDevice.h>
#include <framework/BusBridge.h>
#include <framework/Deferred.h>
#include <framework/PciResources.h>
#include <framework/RequestEngine.h>

#include <ferrox1g/Ferrox1gRegisters.h>

namespace fx1g {

// The build's row and the names made of it.
struct BuildTraits {
    const BuildRow& row;
    PCWSTR parametersKey; // the service's "Parameters" key
    PCWSTR valueName; // the bitstream's registry value for types other than 3 and 4
    PCWSTR valueNameCompact; // ... for types 3 and 4
    const char* messagePrefix; // "FXTRUNNEL.SYS: "
};
const BuildTraits& Build();

class CGen1BoardDevice : public fw::CBoardDevice {
public:
    // The descriptor map (the build's words, all slots free but 0), made before the
    // object so that a board without it is never built; null when out of pool.
    static ULONG* AllocateDescriptorMap();
    // Takes ownership of `descriptorMap`.
    CGen1BoardDevice(const fw::KmDeviceBirth& birth, ULONG* descriptorMap);

    void ScalarDelete(ULONG flags) override;

    // ---- start; at PASSIVE_LEVEL from the framework's START
    NTSTATUS StartDevice(const fw::PciResources& resources);

    // ---- the FPGA (Firmware.cpp), PASSIVE_LEVEL under the device lock
    // Resets the bridge before a configuration: its interrupts and DMA channel 0 off,
    // the reset pulses, the interrupt line byte restored, the pending words cleared.
    void ResetBridge();
    // Feeds the bitstream, checks done, sets the bridge and the board up and starts DMA
    // channel 0 on the idle descriptor. False when the board did not come up.
    bool ConfigureFpga(const UCHAR* bitstream, ULONG length);
    // Configures from the kept bitstream, which goes whatever the result; then the
    // EEPROM image and the channel records. False without a bitstream or on failure.
    bool LoadFirmwareImage();
    bool FirmwareApplied() const override { return firmwareApplied_; }
    NTSTATUS ApplyFirmwareImage(PVOID image, ULONG length) override;
    // The bitstream's registry value by the board's type (ReadLcaFromFile).
    PCWSTR FirmwareValueName() const override;

    // ---- the interrupt path (Interrupts.cpp)
    static BOOLEAN InterruptService(PKINTERRUPT interrupt, PVOID context);
    // Under the interrupt's synchronisation: writes the channel control register and
    // records the run edges the write ended that `excluded` does not name. False when
    // no interrupt is connected (nothing written).
    bool Gen1ChannelControlWrite(ULONG value, ULONG excluded);
    // A block into descriptor memory through the board write engine (board address);
    // `wait` returns once written (at most 10 s), otherwise the data is copied. False
    // when it was not written or queued.
    bool WriteBoardMemory(ULONG address, const ULONG* data, ULONG length, bool wait);

    // ---- what requests read
    const fw::BoardWindows* Windows() const override { return &windows_; }
    const fw::PciResources* Resources() const override { return &resources_; }
    ULONG BoardStatus() const override { return typeCode_; }
    volatile ULONG* OneWireLine() const override;
    // The EEPROM on the register block's pin port (control register 0x6C).
    bool EepromPins(fw::SerialEepromPinRoutine* routine, PVOID* port) override;
    PKINTERRUPT Interrupt() const { return interrupt_; }
    ULONG ReadRegister(ULONG offset) const;
    void WriteRegister(ULONG offset, ULONG value) const;
    void SetDescriptorLimit(bool limited) { descriptorLimit_ = limited; }
    bool DescriptorLimit() const { return descriptorLimit_; }
    // The descriptor map: a bit per descriptor slot, set = free; slot 0 never free.
    ULONG* DescriptorMap() const { return descriptorMap_; }

    // Pending words of the interrupt path, taken by the DPCs.
    LONG volatile statusA = 0;
    LONG volatile statusB = 0;
    LONG volatile runEdges = 0;
    LONG volatile channelEvents = 0;
    LONG volatile serialPending[2] = {};

protected:
    ~CGen1BoardDevice() override;
    NTSTATUS StartHardware(PCM_RESOURCE_LIST translated) override;
    void ReleaseHardware() override { ReleaseStart(); }
    void OnLastClose() override;
    void OnPowerDown() override;
    void OnGone() override;

private:
    enum Dpc { kChannelDpc, kSerial0Dpc, kSerial1Dpc, kStatusADpc, kStatusBDpc, kDpcCount };
    static constexpr ULONG kTimers = 2;

    // Undoes what a start did, each step by its flag or pointer and clearing it, so
    // that it runs at a failed start, at STOP and again at REMOVE: the board is quiet
    // (its interrupts off, the interrupt disconnected, queued DPCs flushed) before what
    // the interrupt routine and the DPCs use goes.
    void ReleaseStart();
    bool MakeDeferred();
    void QueueDpc(Dpc dpc);
    void KeepBitstream(PUCHAR bitstream, ULONG length);
    ULONG ReadBridge(ULONG offset) const;
    void WriteBridge(ULONG offset, ULONG value) const;
    void WriteDma0Command(UCHAR command) const;
    UCHAR ReadDma0Command() const;
    bool ReadDmaMode();
    void ResetEventSources();
    void ServiceBoard(ULONG bridgeStatus, bool* channelDue);
    void NoteRunEdges();
    static void ChannelDpc(PVOID owner, ULONG, PVOID, PVOID);
    static void SerialPortDpc(PVOID owner, ULONG port, PVOID, PVOID);
    static void StatusADpc(PVOID owner, ULONG, PVOID, PVOID);
    static void StatusBDpc(PVOID owner, ULONG, PVOID, PVOID);
    static void ChannelTimeout(PVOID owner);

    // Set at start, cleared at release (under the PnP manager's serialisation).
    fw::PciResources resources_ {};
    fw::BoardWindows windows_ {};
    fw::CRegisterBlockPinPort eepromPort_;
    bool linkCreated_ = false;
    bool bridgePrepared_ = false;
    bool interruptConnected_ = false;
    PKINTERRUPT interrupt_ = nullptr;
    fw::CDpc* dpcs_[kDpcCount] = {};
    fw::CTimer* timers_[kTimers] = {};
    fw::CBlockWriteEngine* writeEngine_ = nullptr;
    fw::CRequestEngine* requests_ = nullptr;
    PVOID scratchPage_ = nullptr;
    PHYSICAL_ADDRESS scratchBus_ {};
    ULONG typeCode_ = 1;
    bool dmaMode_ = false;

    // Under the device lock: the firmware state and the kept bitstream.
    bool firmwareApplied_ = false;
    bool dma0Running_ = false;
    PUCHAR keptBitstream_ = nullptr;
    ULONG keptLength_ = 0;

    // Under the interrupt's synchronisation: the channel control register's last value.
    ULONG lastChannelControl_ = 0;
    LONG eventSources_[4] = { -1, -1, -1, -1 };
    bool descriptorLimit_ = false;
    ULONG* descriptorMap_ = nullptr; // paged pool, the build's map words
};

// The request tables of this driver, and what it gives the framework as a family.
extern const fw::IoctlTables kRequestTables;
extern const fw::BoardFamily kFamily;

} // namespace fx1g
