// A Tavel board: a card device grouping the decoders of one board, built from its
// model's row (tavelpro/TavelModels.h). It attaches its decoders as they start, checks
// the model's straps once it has them all (ready), starts the model (identity, EEPROM,
// connectors, I/O modules), and answers the board requests the control device passes
// on with a status and a byte count; a board not ready refuses them all.
#pragma once

#include "systavelpro/Eeprom.h"
#include "systavelpro/IoModule.h"
#include "systavelpro/LineEvents.h"
#include "systavelpro/OneWireId.h"
#include "systavelpro/TavelDevice.h"
#include "systavelpro/Watchdog.h"

#include <tavelpro/TavelModels.h>

namespace tp {

class C878Device;
class C878VideoDevice;
class CGrabber;

// The card base: the board's device object answers no file request of its own. Its
// second interface is the watchdog output (defaults: no output); it owns at most one
// countdown.
class CCardDeviceBase : public CTavelDeviceBase, public IWatchdogOutput {
public:
    explicit CCardDeviceBase(const TavelBirth& birth);
    ~CCardDeviceBase() override;

    NTSTATUS Create(PVOID* fsContext, PIRP irp) override;
    NTSTATUS Read(PIRP irp) override;
    NTSTATUS Write(PIRP irp) override;
    NTSTATUS DeviceControl(PIRP irp) override;
    NTSTATUS Close(PVOID* fsContext, PIRP irp) override;
    NTSTATUS Pnp(PIRP irp) override;
    NTSTATUS Power(PIRP irp) override;
    void StartIo(PIRP irp) override;

    // The board's text for the driver's diagnostics: its length, 0 before it is ready.
    virtual int FormatInfoText(char* buffer, size_t size);
    // The I/O line word `line` of the decoder numbered `bank` (a cached I2C read or a
    // register, see C878VideoDevice::ReadRegisterCached). PASSIVE_LEVEL or the
    // polling DPC.
    virtual NTSTATUS ReadIoLines(ULONG line, ULONG bank, ULONG* out);
    // Hands line events to `sink` (null: no more); false when the board's lines do not
    // interrupt (they are polled). PASSIVE_LEVEL.
    virtual bool EnableLineEvents(ILineEventSink* sink);

    // The countdown of a board with a watchdog (null: none). 0xC0C arms it.
    CWatchdog* Watchdog() const { return watchdog_; }

protected:
    void DeleteWatchdog();

    CWatchdog* watchdog_ = nullptr;
};

class CTavelBoard final : public CCardDeviceBase {
public:
    CTavelBoard(const TavelBirth& birth, const tavel::ModelRow& row, ULONG bus, ULONG device);
    ~CTavelBoard() override;

    const tavel::ModelRow& Row() const { return row_; }
    ULONG TypeCode() const { return row_.typeCode; }
    ULONG Bus() const { return bus_; }
    ULONG Connectors() const { return connectors_; }
    bool IsReady() const { return ready_; }
    bool IsStarted() const { return started_; }
    void ClearReady() { ready_ = false; }

    // The board's request lock ("the control device's semaphore" per board): requests,
    // and the PnP paths that change the board, hold it. A request holds a reference
    // from its lookup in the table (under the topology lock) to its end; a board that
    // left the table (Gone) is deleted once no reference is left.
    void AddReference(); // under the topology lock, while the board is in the table
    void DropReference();
    void WaitUnreferenced(); // once it left the table. PASSIVE_LEVEL
    void LockRequests();
    void UnlockRequests();
    void MarkGone() { gone_ = true; }
    bool Gone() const { return gone_; }

    // Topology: whether the decoder at (bus, device) belongs here (four-decoder boards:
    // the bus alone); attach and detach a decoder; no decoder left; all there.
    bool Matches(ULONG bus, ULONG device) const;
    NTSTATUS AttachDecoder(C878Device* chip, ULONG bus, ULONG device);
    NTSTATUS DetachDecoder(C878Device* chip, ULONG bus, ULONG device);
    bool IsEmpty() const;
    bool IsComplete() const;
    // Stops what the board runs (once); its decoders stay attached.
    NTSTATUS Shutdown() override;

    // A board request: its status and the output's byte count. PASSIVE_LEVEL, under the
    // board lock of the control device.
    NTSTATUS Request(
        ULONG code, PVOID in, ULONG inLength, PVOID out, ULONG outLength, ULONG_PTR* information);
    // 0xC03 operation 1: WriteRegisters of decoder `decoder`'s video device.
    NTSTATUS ChannelSetup(ULONG decoder, const void* data, ULONG length);
    bool HasManyMapRegisters() const;
    void EnableInterrupts();

    int FormatInfoText(char* buffer, size_t size) override;
    ULONG ModelFlags() const { return modelFlags_; }
    const ULONG* BoardId() const { return id_; }
    CI2cEeprom* Eeprom() { return eeprom_; }
    CGrabber* VideoInput(ULONG position) const
    {
        return position < tavel::TAVEL_MAX_DECODERS ? inputs_[position] : nullptr;
    }
    NTSTATUS ReadIoLines(ULONG line, ULONG bank, ULONG* out) override;
    bool EnableLineEvents(ILineEventSink* sink) override;
    CIoModule* IoModule(ULONG slot) const { return slot < kIoSlots ? modules_[slot] : nullptr; }

    // The watchdog output: the Ombrel's position-0 GPIO, the TP3I's expander 0x26; the
    // mode is kept in the EEPROM at TAVEL_EEPROM_WATCHDOG.
    void SetMode(LONG mode) override;
    void MarkPending() override;
    void StoreMode(LONG mode) override;
    C878Device* Decoder(ULONG position) const
    {
        return position < tavel::TAVEL_MAX_DECODERS ? decoders_[position] : nullptr;
    }

private:
    C878VideoDevice* Video(ULONG position) const;
    bool Detect();
    NTSTATUS Start();
    // Binds video input p to the decoder at position p (every position the row has).
    NTSTATUS BindVideoInputs();
    void UnbindVideoInputs();
    void StartWatchdog();
    void DeleteIoModules();
    void ReadOneWireId(ULONG position);
    NTSTATUS MakeEeprom(ULONG position);
    ULONG EepromWord(ULONG offset);
    void CountExtensions(C878VideoDevice& video);
    void CountConnectorGroups(C878VideoDevice& video);
    void ProbeIoModules(C878VideoDevice& video, bool initialise);
    NTSTATUS GetBoardId(PVOID out, ULONG outLength, ULONG_PTR* information);
    NTSTATUS ReadEeprom(PVOID out, ULONG outLength, ULONG_PTR* information);
    NTSTATUS WriteEeprom(PVOID in, ULONG inLength, PVOID out, ULONG outLength);
    NTSTATUS GetInfo(PVOID out, ULONG outLength, ULONG_PTR* information);

    const tavel::ModelRow& row_;
    ULONG bus_;
    ULONG device_;
    ULONG connectors_ = 0;
    CI2cEeprom* eeprom_ = nullptr;
    C878Device* decoders_[tavel::TAVEL_MAX_DECODERS] {};
    CGrabber* inputs_[tavel::TAVEL_MAX_DECODERS] {}; // one per decoder, made with the board
    static constexpr ULONG kIoSlots = sizeof tavel::TAVEL_IO_MODULES;
    CIoModule* modules_[kIoSlots] {}; // Ombrel: the modules its start found
    ILineEventSink* lineSink_ = nullptr;
    KMUTEX requestLock_;
    KSPIN_LOCK referenceLock_; // the count and the event together
    LONG references_ = 0;
    KEVENT unreferenced_; // set while no request holds the board
    bool gone_ = false; // out of the table: no request takes it any more
    COneWireId oneWire_;
    ULONG id_[2] {};
    ULONG modelFlags_ = 0;
    bool ready_ = false;
    bool started_ = false;
};

// Makes the board device of `row` ("\Device\" + its name + `counter`); null when it
// cannot be made. PASSIVE_LEVEL.
CTavelBoard* MakeBoard(
    PDRIVER_OBJECT driver, const tavel::ModelRow& row, ULONG counter, ULONG bus, ULONG device);

} // namespace tp
