// The pieces of a Camera Link serial port that hold no IRP: the receive ring, the
// ninth-bit parity word, the serial request table with its length rules and the
// time-out arithmetic. The port device keeps them under its port lock.
#pragma once

#include <ntddk.h>
#include <ntddser.h>

#include <lumaproto/BoardProtocol.h>

namespace fw {

// Received bytes kept while no read is current. 256 slots, one always free, so a full
// ring holds 255 bytes and the indices alone tell full from empty.
class CSerialRing {
public:
    static constexpr ULONG kSlots = 256;
    static constexpr ULONG kCapacity = kSlots - 1;

    // False when the ring is full: the byte is not kept.
    bool Put(UCHAR byte);
    // Moves up to `length` bytes into `out`; returns how many.
    ULONG Take(UCHAR* out, ULONG length);
    void Clear();
    ULONG Count() const { return count_; }

private:
    UCHAR bytes_[kSlots] = {};
    ULONG writeIndex_ = 0;
    ULONG readIndex_ = 0;
    ULONG count_ = 0;
};

// The 9-bit word sent for `byte` under a SERIAL_LINE_CONTROL Parity value (NO_PARITY 0,
// ODD_PARITY 1, EVEN_PARITY 2, MARK_PARITY 3, SPACE_PARITY 4); bit 8 is the parity bit.
// Unknown values send no parity bit. A received word whose low 9 bits differ from this
// for its low 8 bits is a parity error.
USHORT EncodeWithParity(UCHAR parity, UCHAR byte);

// How a serial request's buffers are checked before its handler runs.
enum class SerialRequestKind : UCHAR {
    NoData, // any buffers; Information 0
    Set, // input of at least `size` bytes; Information 0
    Get, // output of at least `size` bytes; Information = size
    Special, // the handler checks its own buffers (immediate character, wait on mask)
};

struct SerialRequestRule {
    ULONG code;
    SerialRequestKind kind;
    ULONG size;
};

// The 35 codes a port answers, in the order of its dispatch table; null for any other.
const SerialRequestRule* FindSerialRequest(ULONG code);
ULONG SerialRequestCount();
// STATUS_SUCCESS when the buffers fit the rule, else STATUS_BUFFER_TOO_SMALL.
NTSTATUS CheckSerialRequest(const SerialRequestRule& rule, ULONG inputLength, ULONG outputLength);

// Time-outs are milliseconds in 32 bits, but constant + multiplier x length is not:
// it is worked in 64 bits and capped at this, so a long time-out never wraps short.
constexpr ULONGLONG kSerialTimeoutCapMs = 0x7FFFFFFFFFFFull / 10'000;

// When a read of `length` bytes that found `moved` in the ring completes at once.
bool SerialReadCompletesAtOnce(const SERIAL_TIMEOUTS& t, ULONG length, ULONG moved);
// The read total timer in milliseconds for the `remaining` bytes; 0 when none is set.
ULONGLONG SerialReadTotalMs(const SERIAL_TIMEOUTS& t, ULONG remaining);
// The read interval timer in milliseconds; 0 when none is set.
ULONG SerialReadIntervalMs(const SERIAL_TIMEOUTS& t);
// The write timer in milliseconds for a write of `length` bytes; 0 when none is set.
ULONGLONG SerialWriteTotalMs(const SERIAL_TIMEOUTS& t, ULONG length);
// SET_TIMEOUTS refuses all five values MAXULONG.
bool SerialTimeoutsValid(const SERIAL_TIMEOUTS& t);
// A 100-ns relative due time for KeSetTimer, capped like the milliseconds.
LONGLONG SerialDueTime(ULONGLONG milliseconds);

// What a port keeps between requests: settings, error flags, statistics and the ring.
// Not locked: the port device calls every operation under its port lock.
class CSerialPortState {
public:
    CSerialPortState();

    // On every open: flags, statistics, error word and ring cleared; time-outs back to
    // "return what the ring holds" (interval MAXULONG, the others 0). Characters, flow
    // control, wait mask and rate survive.
    void ResetState();
    // The events to report for the wait mask; every flag is consumed, masked or not.
    ULONG TakeWaitEvents();
    // The error word, read and zeroed.
    ULONG TakeErrors();

    // A received 9-bit word. Stored into the current read (when `read` is set) only while
    // `*readCount` < `readLength`, else into the ring; a full ring drops it as a queue
    // overrun. True when the byte went into the read.
    bool Receive(USHORT word, UCHAR* read, ULONG readLength, ULONG* readCount);
    // Line errors the UART reports (its receive FIFO overran, a stop bit was missing).
    void NoteUartOverrun();
    void NoteFraming();
    void NoteTransmitted() { ++stats_.TransmittedCount; }
    void NoteWriteDone() { transmitEmpty_ = true; }

    // The requests that only read or change settings, after the length check: fills
    // `*information`; STATUS_INVALID_PARAMETER for values refused. Requests that move
    // IRPs (rate, immediate character, waits, purge aborts) are not served here.
    NTSTATUS Settings(ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
        ULONG_PTR* information);

    CSerialRing& Ring() { return ring_; }
    const SERIAL_TIMEOUTS& Timeouts() const { return timeouts_; }
    ULONG WaitMask() const { return waitMask_; }
    // SET_WAIT_MASK: the device stores it and completes a pending wait with 0.
    void SetWaitMask(ULONG mask) { waitMask_ = mask; }
    UCHAR Parity() const { return lineControl_.Parity; }
    const SERIAL_LINE_CONTROL& LineControl() const { return lineControl_; }
    // A port class whose UART runs other line formats stores the one it accepted.
    void SetLineControl(const SERIAL_LINE_CONTROL& control) { lineControl_ = control; }
    void ClearRing() { ring_.Clear(); }
    ULONG BaudRate() const { return baudRate_; }
    void SetBaudRate(ULONG rate) { baudRate_ = rate; }
    void SetWaitForImmediate(bool pending) { waitForImmediate_ = pending; }
    const SERIALPERF_STATS& Stats() const { return stats_; }

    // The rates the port class accepts, as bits of the baud-mask request.
    ULONG baudMask = 63;

private:
    CSerialRing ring_;
    SERIALPERF_STATS stats_ = {};
    SERIAL_CHARS chars_ = {};
    SERIAL_HANDFLOW handflow_ = {};
    SERIAL_TIMEOUTS timeouts_ = {};
    SERIAL_LINE_CONTROL lineControl_ = {};
    ULONG baudRate_ = 9600;
    ULONG waitMask_ = 0;
    ULONG errors_ = 0;
    bool received_ = false;
    bool overrun_ = false;
    bool framing_ = false;
    bool parity_ = false;
    bool transmitEmpty_ = false;
    bool waitForImmediate_ = false;
};

} // namespace fw
