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
class CCardDeviceBase;
class CGrabber;
class ILineEventSink;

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
    // The same with the interrupt lock held (the ISR and what it calls).
    void EnableChipInterruptsLocked(ULONG bits);
    void DisableChipInterruptsLocked(ULONG bits);
    // The VSYNC interrupt on or off (the cached reads are refreshed on it).
    void SetVsyncInterrupt(bool on);

    // The grabber the ISR hands its sources to; null: none. PASSIVE_LEVEL.
    void SetGrabber(CGrabber* grabber);
    CGrabber* Grabber() const { return grabber_; }

    // Cached I2C reads: an address with bits 24..27 set is answered from the cache
    // (key = its low 16 bits: a device, or register << 8 | device), which each VSYNC
    // refreshes; a new key takes a free entry, answers 0 and turns VSYNC on. Any other
    // address reads the register at that offset (0 outside the window). PASSIVE_LEVEL.
    NTSTATUS ReadRegisterCached(ULONG address, ULONG* out);
    // Queues the reads of every used entry; the interrupt lock held (VSYNC).
    void RefreshCachedReads();

    // The Vaskel's line events: the sink the DPC hands each word to, with its board;
    // null: none. PASSIVE_LEVEL.
    void SetLineSink(ILineEventSink* sink, CCardDeviceBase* board);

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
    void OnCommandDone(Command& record) override;

    // The completion kind of the Vaskel's line-event read.
    static constexpr ULONG kKindLineEvents = 0xB277;
    static constexpr ULONG kCachedReads = 10;
    static constexpr USHORT kFreeCachedRead = 0xFF;

protected:
    ~C878VideoDevice() override;

private:
    NTSTATUS StartHardware();
    ULONG DetectType();
    bool GpioProbe();
    void ProgramPll();
    void ReleaseHardware();
    static void OnDeferredInterrupt(PVOID owner, ULONG value, PVOID, PVOID);

    struct CachedRead {
        USHORT key;
        USHORT value; // the bytes as read, the first in bits 7..0
    };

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
    CGrabber* grabber_ = nullptr; // read by the ISR; changed under the interrupt lock
    CachedRead cached_[kCachedReads];
    ULONG lineWord_ = 0; // the Vaskel's line-event read lands here
    ILineEventSink* lineSink_ = nullptr; // changed under the interrupt lock
    CCardDeviceBase* lineBoard_ = nullptr;
};

} // namespace tp
