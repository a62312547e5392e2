// The Bt878 decoder's video device: it owns the chip (register window, type detection,
// PLL, interrupt, DMA adapter), carries the chip's I2C queue, serves the interrupt,
// and reads and writes chip and I2C registers for user requests. Started, it is tied
// into the board topology through its C878Device.
#pragma once

#include "systavelpro/I2cQueue.h"
#include "systavelpro/PnpDevice.h"

#include <framework/Deferred.h>
#include <framework/PciResources.h>

namespace tp {

class C878Device;

class C878VideoDevice : public CPnpDevice, public CI2CQueue {
public:
    static constexpr const char* kName = "878Video";
    explicit C878VideoDevice(const TavelBirth& birth);

    NTSTATUS DeviceControl(PIRP irp) override;
    void StartIo(PIRP irp) override;
    BOOLEAN InterruptService(PKINTERRUPT interrupt) override;
    NTSTATUS Shutdown() override;
    NTSTATUS StartWithResources(const fw::PciResources& resources) override;
    NTSTATUS StopDevice() override;

    // A private request passed on by the board: its status, and the output's byte
    // count in `information`; the IRP is the control device's to complete.
    NTSTATUS Request(
        ULONG code, PVOID in, ULONG inLength, PVOID out, ULONG outLength, ULONG_PTR* information);

    // 0x80C: a register of the window or an I2C device's.
    NTSTATUS ReadRegisters(const void* in, ULONG inLength, void* out, ULONG outLength, ULONG* outReported);
    NTSTATUS I2cRead(ULONG word, PUCHAR out, ULONG* length);
    // 0xC03 operation 1: entries of {address, mask, value}; nothing is written when an
    // entry is refused.
    NTSTATUS WriteRegisters(const void* entries, ULONG length);

    void EnableChipInterrupts(ULONG bits);
    void DisableChipInterrupts(ULONG bits);

    // Register access of the mapped window; the offset names a register inside it.
    ULONG ReadRegister(ULONG offset) const;
    void WriteRegister(ULONG offset, ULONG value);
    bool Holds(ULONGLONG offset, ULONGLONG bytes) const { return window_.Holds(offset, bytes); }

    ULONG TypeCode() const { return type_; }
    ULONG BusNumber() const { return Resources().busNumber; }
    ULONG DeviceNumber() const { return Resources().location; }
    ULONG MapRegisters() const { return mapRegisters_; }
    ULONG InterruptMask() const { return mask_; }

    // CI2CQueue's hardware steps.
    void SetRate(ULONG hertz) override;
    void SetNoStop(bool on) override;
    void StartTransfer(const Command& record) override;
    UCHAR ReadByte() override;

protected:
    ~C878VideoDevice() override;

private:
    NTSTATUS StartHardware();
    ULONG DetectType();
    bool GpioProbe();
    void ProgramPll();
    void ReleaseHardware();

    ULONG type_ = 0;
    C878Device* chip_ = nullptr;
    PKINTERRUPT interrupt_ = nullptr;
    PDMA_ADAPTER adapter_ = nullptr;
    ULONG mapRegisters_ = 0;
    fw::CDpc* dpc_ = nullptr;
    fw::BoardWindow window_ {};
    ULONG mask_ = 0; // INT_MASK's copy, changed under the interrupt lock once connected
    bool gpintArmed_ = false;
    ULONG rateControl_ = 0;
    bool noStop_ = false;
    bool started_ = false;
};

} // namespace tp
