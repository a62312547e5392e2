// A board's Camera Link serial line as a COM-port device: open and close through the
// board, three request queues, time-outs, event waits, the serial request table, the
// port's names and its registration, and the pieces a UART class builds its service
// routine from. The UART itself is the port class's: it derives from CSerialPortDevice
// and supplies the abstract operations below.
#pragma once

#include <ntddk.h>
#include <ntddser.h>

#include <framework/BoardDevice.h>
#include <framework/Deferred.h>
#include <framework/KmDevice.h>
#include <framework/SerialPort.h>
#include <framework/SerialQueue.h>

namespace fw {

// The internal requests a board sends its port: initialise (every open) and reset
// (every cleanup, and request 0xC11).
constexpr ULONG kSerialInternalInit = 0x222000;
constexpr ULONG kSerialInternalReset = 0x222004;
// The board requests the ports send and serve (functions 0xC09, 0xC0A, 0xC0B, 0xC11).
constexpr ULONG kBoardSerialInit = 0x223024;
constexpr ULONG kBoardSerialWrite = 0x22302A;
constexpr ULONG kBoardSerialRead = 0x22302D;
constexpr ULONG kBoardSerialReset = 0x223044;

class CSerialPortDevice : public CKmDevice {
public:
    // `birth` from CreateKmDevice (StartSerialPort below makes it); `board` receives the
    // port's forwarded opens and its board requests. Sets the device up to serve: one
    // stack location more than the board's, DO_POWER_PAGABLE, DO_DEVICE_INITIALIZING
    // cleared. Rate 9600, 8 data bits, no parity, one stop bit.
    CSerialPortDevice(const KmDeviceBirth& birth, CBoardDevice* board, ULONG portIndex);

    // ---- the sixteen operations of CKmDevice
    void ScalarDelete(ULONG flags) override;
    // Deletes the timers and the port's own link (the board's Remove, before delete).
    NTSTATUS Remove() override;
    NTSTATUS Create(PVOID context, PIRP irp) override;
    NTSTATUS Close(PVOID context, PIRP irp) override;
    NTSTATUS DeviceControl(PVOID context, PVOID context2, PIRP irp) override;
    NTSTATUS Read(PVOID context, PIRP irp) override;
    NTSTATUS Write(PVOID context, PIRP irp) override;
    NTSTATUS Power(PIRP irp) override;
    NTSTATUS Pnp(PIRP irp) override;
    NTSTATUS Cleanup(PIRP irp) override;
    NTSTATUS Flush(PIRP irp) override;
    NTSTATUS InternalDeviceControl(PIRP irp) override;
    NTSTATUS QueryInformation(PIRP irp) override;
    NTSTATUS SetInformation(PIRP irp) override;
    NTSTATUS SystemControl(PIRP irp) override;
    void StartIo(PIRP irp) override;

    // ---- the UART operations a port class provides
    // GET_PROPERTIES: `properties` arrives zeroed.
    virtual void FillProperties(SERIAL_COMMPROP* properties) = 0;
    // SET_BAUD_RATE and SET_LINE_CONTROL own their IRP: they check its input (short:
    // STATUS_BUFFER_TOO_SMALL), refuse what the UART cannot run (STATUS_INVALID_
    // PARAMETER, nothing changed), else store the setting (SetStoredBaudRate,
    // SetStoredLineControl) and, when the UART must be told, QueueBaudChange.
    virtual NTSTATUS SetBaudRate(PIRP irp) = 0;
    virtual NTSTATUS SetLineControl(PIRP irp) = 0;
    // The value QueueBaudChange kept with the request now current: under the port lock.
    virtual void SetPendingDivisor(ULONG divisor) = 0;
    // Lets the UART interrupt so that its service routine runs (data or a rate change
    // waiting for the transmitter). Called under the port lock (never take it here), so
    // that a service run ending at the same time cannot rest the interrupt after it.
    virtual void EnableInterrupts() = 0;
    // On every open after ResetState: starts the UART at the stored rate and completes
    // the IRP (or queues it with QueueBaudChange).
    virtual NTSTATUS InitUart(PIRP irp) = 0;
    // On every cleanup, after every request was cancelled: under the port lock.
    virtual void DisableUart() = 0;
    // The board's DPC of the port: reads the UART and feeds the service steps below.
    // DISPATCH_LEVEL.
    virtual void ServiceInterrupt() = 0;
    // Sends one 9-bit word (the service steps call it under the port lock).
    virtual void WriteTransmitWord(USHORT word) = 0;
    // Milliseconds Create waits after the UART's initialisation (before SleepMs' own
    // 17): 50 second generation, 67 first.
    virtual ULONG OpenSettleMs() const = 0;
    // The answer of request 0x223000: bits 0-5 for 9600, 19200, 38400, 57600, 115200,
    // 230400 (63 second generation, 31 first).
    virtual ULONG BaudRateMask() const = 0;

    // ---- the board's side
    // Times, names and links: the port link, and the COM link with its SERIALCOMM
    // value when the driver's Parameters key names a usable COM name for the port
    // device. The first failing status; nothing of it is left then.
    NTSTATUS RegisterComPort();
    // The board is gone (SURPRISE_REMOVAL): every pending request ends with
    // STATUS_NO_SUCH_DEVICE, new ones and opens are refused, the COM link and the
    // SERIALCOMM value go now; the UART is left alone. PASSIVE_LEVEL.
    void SurpriseRemove();
    bool Gone() const;
    // The cleanup of `file` on the board (requests 0xC0A, 0xC0B pass the board's file
    // on): every request of that file still waiting or current at the port ends with
    // STATUS_CANCELLED; the others go on. PASSIVE_LEVEL.
    void EndRequestsOf(PFILE_OBJECT file);
    // The board holds the port closed while it reloads firmware: false when a client
    // has it open. ClearOpen gives it back. Both under the device lock.
    bool TryHoldOpen();
    void ClearOpen();
    bool IsOpen() const;
    // RemoveSerialPort's decision under the device lock: true when the port can go now,
    // false when the close of its open handle deletes it.
    bool ReleaseOnRemove();

    CBoardDevice* Board() const { return board_; }
    ULONG PortIndex() const { return portIndex_; }
    // The COM name the registry gave the port, null for none.
    PCWSTR ComName() const { return comName_; }

    // ---- service steps for ServiceInterrupt, in the order a run uses them; each takes
    // the port lock itself and completes requests outside it. DISPATCH_LEVEL.
    // A received word: into the current read while it has room, else the ring; a
    // word whose ninth bit does not match the line's parity counts a parity error.
    // True when it completed the current read (the run leaves its receive loop).
    bool ReceiveWord(USHORT word);
    // Line errors the UART reported: its receive FIFO overran, a stop bit was missing.
    void NoteLineErrors(bool overrun, bool framing);
    // The pending rate went to the UART: the current baud change completes.
    void BaudChangeApplied();
    // The transmitter is ready: the immediate character goes first (one word), else up
    // to `maxBytes` of the current write through WriteTransmitWord; a write sent whole
    // completes. True when a word went out (the transmitter is then busy).
    bool TransmitReady(ULONG maxBytes);
    // Under the port lock (LockPort), for the run's last control write: true when
    // nothing waits for the transmitter (no word went out in this run, no write, no
    // immediate character, no rate change): its interrupt may rest. The same lock keeps
    // a request that arrives meanwhile from having its enable overwritten.
    bool TransmitterIdle() const;
    // Completes a pending wait when events for its mask arrived.
    void ServiceWait();

protected:
    ~CSerialPortDevice() override;

    // The port lock, for UART members the port class keeps under it.
    void LockPort(KIRQL* irql);
    void UnlockPort(KIRQL irql);
    // Settings the UART operations read and change (under the port lock).
    ULONG StoredBaudRate();
    void SetStoredBaudRate(ULONG rate);
    SERIAL_LINE_CONTROL StoredLineControl();
    void SetStoredLineControl(const SERIAL_LINE_CONTROL& control);
    // The 9-bit word for `byte` under the stored line control.
    USHORT Encode(UCHAR byte);
    // Queues a rate (or line) change on the baud queue with `value` kept for
    // SetPendingDivisor; the service routine completes it (BaudChangeApplied).
    NTSTATUS QueueBaudChange(PIRP irp, ULONG value);

private:
    static NTSTATUS StartRead(PVOID owner, PIRP irp);
    static NTSTATUS StartWrite(PVOID owner, PIRP irp);
    static NTSTATUS StartBaudChange(PVOID owner, PIRP irp);
    // The cancel routine of a current request: completes it with STATUS_CANCELLED
    // through `Complete`, the completion of the member it is current in.
    template <void (CSerialPortDevice::*Complete)(NTSTATUS, PIRP)>
    static VOID CancelCurrent(PDEVICE_OBJECT device, PIRP irp);
    // The cancel routines the current requests carry, one per completion.
    static const PDRIVER_CANCEL CancelCurrentRead;
    static const PDRIVER_CANCEL CancelCurrentWrite;
    static const PDRIVER_CANCEL CancelCurrentBaud;
    static const PDRIVER_CANCEL CancelImmediate;
    static const PDRIVER_CANCEL CancelWait;
    static void OnReadTotalTimeout(PVOID owner);
    static void OnReadIntervalTimeout(PVOID owner);
    static void OnWriteTimeout(PVOID owner);

    // Under the port lock: marks `irp` pending and makes it `*current` with `cancel`;
    // false when it was cancelled already (it is then the caller's to complete, and
    // nothing is current).
    bool MakeCurrent(PIRP irp, PIRP* current, PDRIVER_CANCEL cancel);
    // Under the port lock: takes the current request from `*current` when its cancel
    // routine can be taken back (or `given`, whose cancel routine runs); null when a
    // cancellation owns it. The caller completes what it got outside the lock.
    PIRP TakeCurrent(PIRP* current, PIRP given);
    // Completion of the current requests with `irp` null (a time-out, the UART, a
    // purge): only when its cancel routine can be taken back. With `irp` (its cancel
    // routine): that request. The next queued one starts afterwards.
    void CompleteRead(NTSTATUS status, PIRP irp);
    void CompleteWrite(NTSTATUS status, PIRP irp);
    void CompleteBaudChange(NTSTATUS status, PIRP irp);
    void CompleteImmediate(NTSTATUS status, PIRP irp);
    void CompleteWait(NTSTATUS status, PIRP irp);
    // Ends every queued and current request with `status` (reset, removal).
    void EndRequests(NTSTATUS status);

    NTSTATUS InitPort(PIRP irp);
    NTSTATUS ResetPort(PIRP irp);
    // A synchronous device-control request to the board on behalf of `file`, with the
    // port index as its input. PASSIVE_LEVEL.
    NTSTATUS SendBoardIoctl(ULONG code, PFILE_OBJECT file);
    // An open the board accepted but the port then failed: the board hears its close,
    // as no close of the failed open will ever come. PASSIVE_LEVEL.
    void UndoBoardOpen(PFILE_OBJECT file);
    NTSTATUS WaitOnMask(PIRP irp);
    NTSTATUS SetWaitMask(PIRP irp);
    NTSTATUS ImmediateChar(PIRP irp);
    NTSTATUS Purge(PIRP irp);
    // Arms `timer` and records when it is due (under the port lock); a timer that fires
    // for a request no longer current finds its due time cleared or later.
    void ArmTimer(CTimer* timer, ULONGLONG milliseconds, ULONGLONG* due);
    // Whether the timer guarded by `due` is still wanted; clears it if so.
    bool TakeDue(ULONGLONG* due);
    void DeleteComLink();
    NTSTATUS Refuse(PIRP irp);

    CBoardDevice* board_;
    ULONG portIndex_;
    PWSTR comName_ = nullptr; // paged pool, kept until destruction
    KSPIN_LOCK portLock_;
    CSerialPortState state_; // under portLock_, as everything below but the marks
    CSerialQueue baudQueue_;
    CSerialQueue writeQueue_;
    CSerialQueue readQueue_;
    PIRP currentBaud_ = nullptr;
    PIRP currentWrite_ = nullptr;
    PIRP currentImmediate_ = nullptr;
    PIRP currentRead_ = nullptr;
    PIRP currentWait_ = nullptr;
    UCHAR immediateChar_ = 0;
    const UCHAR* writeData_ = nullptr;
    ULONG writeSize_ = 0;
    ULONG writePosition_ = 0;
    PUCHAR readBuffer_ = nullptr;
    ULONG readLength_ = 0;
    ULONG readCount_ = 0;
    bool transmitterIdle_ = true;
    // The UART was set up (InitPort) and not reset since: a write waits for it only then.
    bool setUp_ = false;
    CTimer* writeTimer_ = nullptr;
    CTimer* readTotalTimer_ = nullptr;
    CTimer* readIntervalTimer_ = nullptr;
    ULONGLONG writeDue_ = 0; // interrupt time, 0 when not armed
    ULONGLONG readTotalDue_ = 0;
    ULONGLONG readIntervalDue_ = 0;
    bool open_ = false; // under the device lock
    bool deleteOnClose_ = false; // under the device lock: removed while a handle was open
    bool comLinkCreated_ = false;
    bool serialCommWritten_ = false;
    LONG volatile gone_ = 0;
};

// ---- building, finding and removing a board's ports

// Builds port `index` of `board`: a device named after the board's device and link
// names followed by the index, `extensionSize` bytes for the port object, which
// `construct` builds in the birth's storage; then RegisterComPort. On failure nothing
// of the port is left and `*port` is null: STATUS_UNSUCCESSFUL when the device could
// not be made, else registration's status. PASSIVE_LEVEL.
using SerialPortConstructor
    = CSerialPortDevice* (*)(const KmDeviceBirth& birth, CBoardDevice* board, ULONG index, PVOID context);
NTSTATUS StartSerialPort(CBoardDevice* board, ULONG index, ULONG extensionSize,
    SerialPortConstructor construct, PVOID context, CSerialPortDevice** port);
// The board's Remove: the port's Remove, then the port is deleted, or, while a client
// still has it open, once that handle closes (the board is not asked again). Null does
// nothing.
void RemoveSerialPort(CSerialPortDevice* port);

// ---- the board requests that reach a port

// The port a request names: the first u32 of its input, 0 when shorter than 4 bytes.
ULONG SerialPortIndexOf(PVOID input, ULONG inputLength);
// 0xC09's last step: the IRP becomes internal request 0x222000 to the port, which
// completes it; the IRP is marked passed on.
NTSTATUS PassSerialInit(CSerialPortDevice* port, IoctlIrp& irp);
// 0xC0A / 0xC0B: the IRP becomes a write / read of the request's data buffer (its
// output length) on the port, which completes it. 0xC0B's buffer is the one the port
// writes into: STATUS_INVALID_USER_BUFFER, not passed on, when it cannot be written.
NTSTATUS PassSerialWrite(CSerialPortDevice* port, IoctlIrp& irp);
NTSTATUS PassSerialRead(CSerialPortDevice* port, IoctlIrp& irp);
// 0xC11: internal request 0x222004 to the port, waited for; its status, and the
// board's dispatcher completes the IRP. PASSIVE_LEVEL.
NTSTATUS SendSerialReset(CSerialPortDevice* port, IoctlIrp& irp);

} // namespace fw
