// The serial port's receive ring, parity word, request table and time-out arithmetic.
#include <framework/SerialPort.h>

#include <cstring>

namespace fw {

// Keeps the software side of a serial port: received bytes, events, errors, settings and
// time-outs. Receive checks a word's parity and hands its byte to the pending read or else to the
// ring, noting events and errors that TakeWaitEvents and TakeErrors later collect and clear.
// Settings looks a request up in the table, checks its buffer lengths and answers it from the
// stored state, or leaves it to the device. Nothing here takes a lock, so callers must serialize
// access to a port's state.
bool CSerialRing::Put(UCHAR byte)
{
    if (count_ >= kCapacity) {
        return false;
    }
    bytes_[writeIndex_] = byte;
    writeIndex_ = (writeIndex_ + 1) % kSlots;
    ++count_;
    return true;
}

// Takes the oldest bytes first and stops early when the ring runs empty, so the result can be less
// than length, down to 0.
ULONG CSerialRing::Take(UCHAR* out, ULONG length)
{
    ULONG n = 0;
    while (n < length && count_ > 0) {
        out[n++] = bytes_[readIndex_];
        readIndex_ = (readIndex_ + 1) % kSlots;
        --count_;
    }
    return n;
}

void CSerialRing::Clear()
{
    writeIndex_ = 0;
    readIndex_ = 0;
    count_ = 0;
}

// Puts the parity bit into bit 8 above the byte. 0x07 has three ones, so even parity gives 0x107
// and odd parity leaves 0x007.
USHORT EncodeWithParity(UCHAR parity, UCHAR byte)
{
    const bool oddOnes = (__builtin_popcount(byte) & 1) != 0;
    bool bit8 = false;
    switch (parity) {
    case ODD_PARITY:
        bit8 = !oddOnes;
        break;
    case EVEN_PARITY:
        bit8 = oddOnes;
        break;
    case MARK_PARITY:
        bit8 = true;
        break;
    default: // none, space and anything unknown
        break;
    }
    return static_cast<USHORT>(byte | (bit8 ? 0x100 : 0));
}

namespace {

using K = SerialRequestKind;

// Each row gives the code, which buffer is checked and the least number of bytes it must hold.
// Settings answers a code without a row with STATUS_NOT_IMPLEMENTED, so a new request needs a row
// here before a case there can take effect.
constexpr SerialRequestRule g_serialRequests[] = {
    { IOCTL_SERIAL_SET_BAUD_RATE, K::Set, sizeof(SERIAL_BAUD_RATE) },
    { IOCTL_SERIAL_SET_QUEUE_SIZE, K::NoData, 0 },
    { IOCTL_SERIAL_SET_LINE_CONTROL, K::Set, sizeof(SERIAL_LINE_CONTROL) },
    { IOCTL_SERIAL_SET_BREAK_ON, K::NoData, 0 },
    { IOCTL_SERIAL_SET_BREAK_OFF, K::NoData, 0 },
    { IOCTL_SERIAL_IMMEDIATE_CHAR, K::Special, 1 },
    { IOCTL_SERIAL_SET_TIMEOUTS, K::Set, sizeof(SERIAL_TIMEOUTS) },
    { IOCTL_SERIAL_GET_TIMEOUTS, K::Get, sizeof(SERIAL_TIMEOUTS) },
    { IOCTL_SERIAL_SET_DTR, K::NoData, 0 },
    { IOCTL_SERIAL_CLR_DTR, K::NoData, 0 },
    { IOCTL_SERIAL_RESET_DEVICE, K::NoData, 0 },
    { IOCTL_SERIAL_SET_RTS, K::NoData, 0 },
    { IOCTL_SERIAL_CLR_RTS, K::NoData, 0 },
    { IOCTL_SERIAL_SET_XOFF, K::NoData, 0 },
    { IOCTL_SERIAL_SET_XON, K::NoData, 0 },
    { IOCTL_SERIAL_GET_WAIT_MASK, K::Get, sizeof(ULONG) },
    { IOCTL_SERIAL_SET_WAIT_MASK, K::Set, sizeof(ULONG) },
    { IOCTL_SERIAL_WAIT_ON_MASK, K::Special, sizeof(ULONG) },
    { IOCTL_SERIAL_PURGE, K::Set, sizeof(ULONG) },
    { IOCTL_SERIAL_GET_BAUD_RATE, K::Get, sizeof(SERIAL_BAUD_RATE) },
    { IOCTL_SERIAL_GET_LINE_CONTROL, K::Get, sizeof(SERIAL_LINE_CONTROL) },
    { IOCTL_SERIAL_GET_CHARS, K::Get, sizeof(SERIAL_CHARS) },
    { IOCTL_SERIAL_SET_CHARS, K::Set, sizeof(SERIAL_CHARS) },
    { IOCTL_SERIAL_GET_HANDFLOW, K::Get, sizeof(SERIAL_HANDFLOW) },
    { IOCTL_SERIAL_SET_HANDFLOW, K::Set, sizeof(SERIAL_HANDFLOW) },
    { IOCTL_SERIAL_GET_MODEMSTATUS, K::Get, sizeof(ULONG) },
    { IOCTL_SERIAL_GET_COMMSTATUS, K::Get, sizeof(SERIAL_STATUS) },
    { IOCTL_SERIAL_XOFF_COUNTER, K::NoData, 0 },
    { IOCTL_SERIAL_GET_PROPERTIES, K::Get, sizeof(SERIAL_COMMPROP) },
    { IOCTL_SERIAL_GET_DTRRTS, K::Get, sizeof(ULONG) },
    { IOCTL_SERIAL_LSRMST_INSERT, K::NoData, 0 },
    { IOCTL_SERIAL_CONFIG_SIZE, K::Get, sizeof(ULONG) },
    { IOCTL_SERIAL_GET_STATS, K::Get, sizeof(SERIALPERF_STATS) },
    { IOCTL_SERIAL_CLEAR_STATS, K::NoData, 0 },
    { lumaproto::kCodeSerialBaudMask, K::Get, sizeof(ULONG) },
};

} // namespace

const SerialRequestRule* FindSerialRequest(ULONG code)
{
    for (const SerialRequestRule& rule : g_serialRequests) {
        if (rule.code == code) {
            return &rule;
        }
    }
    return nullptr;
}

ULONG SerialRequestCount()
{
    return sizeof(g_serialRequests) / sizeof(g_serialRequests[0]);
}

// The sizes are minimums, so a longer buffer passes. Only the side that carries the data is
// checked: the input for Set, the output for Get.
NTSTATUS CheckSerialRequest(const SerialRequestRule& rule, ULONG inputLength, ULONG outputLength)
{
    switch (rule.kind) {
    case SerialRequestKind::Set:
        return inputLength < rule.size ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
    case SerialRequestKind::Get:
        return outputLength < rule.size ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
    case SerialRequestKind::Special:
        // The two special requests differ in direction: the immediate character comes in, while a
        // wait on the mask gives its events back through the output.
        if (rule.code == IOCTL_SERIAL_IMMEDIATE_CHAR) {
            return inputLength < rule.size ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
        }
        return outputLength < rule.size ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
    case SerialRequestKind::NoData:
        break;
    }
    return STATUS_SUCCESS;
}

namespace {

ULONGLONG Capped(ULONGLONG ms)
{
    return ms > kSerialTimeoutCapMs ? kSerialTimeoutCapMs : ms;
}

bool HasReadTotal(const SERIAL_TIMEOUTS& t)
{
    return t.ReadTotalTimeoutConstant != 0 || t.ReadTotalTimeoutMultiplier != 0;
}

} // namespace

bool SerialReadCompletesAtOnce(const SERIAL_TIMEOUTS& t, ULONG length, ULONG moved)
{
    const bool total = HasReadTotal(t);
    const bool interval = SerialReadIntervalMs(t) != 0;
    // An interval of 0 and one of MAXULONG both count as no interval here. Without a total
    // time-out, either one ends the read with whatever has moved, even nothing.
    if (!total && !interval) {
        return true;
    }
    if (moved == length) {
        return true;
    }
    if (t.ReadIntervalTimeout == MAXULONG && !total) {
        return true;
    }
    // With the interval and the multiplier both at MAXULONG, a read waits for its first bytes and
    // ends as soon as it has some, full or not.
    return moved > 0 && t.ReadIntervalTimeout == MAXULONG && t.ReadTotalTimeoutMultiplier == MAXULONG;
}

// Returns 0 when no total time-out is set. With a constant of 100, a multiplier of 2 and 50 bytes
// remaining, the result is 200 ms.
ULONGLONG SerialReadTotalMs(const SERIAL_TIMEOUTS& t, ULONG remaining)
{
    if (!HasReadTotal(t)) {
        return 0;
    }
    ULONGLONG ms = t.ReadTotalTimeoutConstant;
    // A multiplier of MAXULONG is a marker and not a factor, so the constant alone sets the time.
    if (t.ReadTotalTimeoutMultiplier != MAXULONG) {
        ms += static_cast<ULONGLONG>(t.ReadTotalTimeoutMultiplier) * remaining;
    }
    return Capped(ms);
}

ULONG SerialReadIntervalMs(const SERIAL_TIMEOUTS& t)
{
    return t.ReadIntervalTimeout == MAXULONG ? 0 : t.ReadIntervalTimeout;
}

ULONGLONG SerialWriteTotalMs(const SERIAL_TIMEOUTS& t, ULONG length)
{
    // The cast keeps the product in 64 bits: a multiplier of 100,000 and a length of 100,000 make
    // 10,000,000,000, which does not fit in 32.
    const ULONGLONG ms
        = t.WriteTotalTimeoutConstant + static_cast<ULONGLONG>(t.WriteTotalTimeoutMultiplier) * length;
    return Capped(ms);
}

bool SerialTimeoutsValid(const SERIAL_TIMEOUTS& t)
{
    // Only the combination of all five fields at MAXULONG is refused. In single fields that value
    // is allowed, and the read functions above give it a meaning.
    return !(t.ReadIntervalTimeout == MAXULONG && t.ReadTotalTimeoutMultiplier == MAXULONG
        && t.ReadTotalTimeoutConstant == MAXULONG && t.WriteTotalTimeoutMultiplier == MAXULONG
        && t.WriteTotalTimeoutConstant == MAXULONG);
}

LONGLONG SerialDueTime(ULONGLONG milliseconds)
{
    // Kernel timers take a negative due time as relative, in units of 100 ns. One millisecond is
    // 10,000 units, so 5 ms become -50,000.
    return -static_cast<LONGLONG>(Capped(milliseconds) * 10'000);
}

CSerialPortState::CSerialPortState()
{
    // The characters and the line control are set here and not in ResetState, so a reset keeps
    // them.
    chars_.XonChar = 17;
    chars_.XoffChar = 19;
    lineControl_.WordLength = 8;
    ResetState();
}

void CSerialPortState::ResetState()
{
    received_ = overrun_ = framing_ = parity_ = transmitEmpty_ = false;
    stats_ = {};
    timeouts_ = {};
    // This interval with all other time-outs at zero makes reads complete at once with what is
    // there, until a caller sets its own time-outs.
    timeouts_.ReadIntervalTimeout = MAXULONG;
    errors_ = 0;
    ring_.Clear();
}

// The flags are cleared whether or not the wait mask selects them, so an event that occurs while
// masked out is not reported after the mask changes.
ULONG CSerialPortState::TakeWaitEvents()
{
    ULONG events = 0;
    if (overrun_ || framing_ || parity_) {
        events |= EV_ERR;
        overrun_ = framing_ = parity_ = false;
    }
    if (received_) {
        events |= EV_RXCHAR;
        received_ = false;
    }
    if (transmitEmpty_) {
        events |= EV_TXEMPTY;
        transmitEmpty_ = false;
    }
    return events & waitMask_;
}

ULONG CSerialPortState::TakeErrors()
{
    const ULONG errors = errors_;
    errors_ = 0;
    return errors;
}

// True means the byte went into the caller's read and *readCount was advanced. False means it went
// to the ring or was dropped because the ring was full; a null read always takes that way.
bool CSerialPortState::Receive(USHORT word, UCHAR* read, ULONG readLength, ULONG* readCount)
{
    received_ = true;
    ++stats_.ReceivedCount;
    const UCHAR byte = static_cast<UCHAR>(word);
    // The parity is computed afresh from the low 8 bits and compared over 9. With even parity,
    // byte 0x07 must arrive as 0x107, so 0x007 counts as an error. The byte is still delivered.
    if ((word & 0x1FF) != EncodeWithParity(lineControl_.Parity, byte)) {
        parity_ = true;
        errors_ |= SERIAL_ERROR_PARITY;
        ++stats_.ParityErrorCount;
    }
    // A read being cancelled may already be full; its buffer ends at its length.
    if (read != nullptr && *readCount < readLength) {
        read[(*readCount)++] = byte;
        return true;
    }
    // A full ring loses the new byte, not the older ones; the byte has by then been counted as
    // received.
    if (!ring_.Put(byte)) {
        overrun_ = true;
        errors_ |= SERIAL_ERROR_QUEUEOVERRUN;
        ++stats_.BufferOverrunErrorCount;
    }
    return false;
}

void CSerialPortState::NoteUartOverrun()
{
    // Reported as a queue overrun, as callers have always seen it.
    overrun_ = true;
    errors_ |= SERIAL_ERROR_QUEUEOVERRUN;
    ++stats_.BufferOverrunErrorCount;
}

void CSerialPortState::NoteFraming()
{
    framing_ = true;
    errors_ |= SERIAL_ERROR_FRAMING;
    ++stats_.FrameErrorCount;
}

namespace {

// The output must hold sizeof(T) bytes, which Settings has checked against the table's size before
// it calls this. The byte copy puts no demand on the buffer's alignment.
template <typename T> NTSTATUS Give(const T& value, void* output, ULONG_PTR* information)
{
    std::memcpy(output, &value, sizeof(T));
    *information = sizeof(T);
    return STATUS_SUCCESS;
}

template <typename T> T Taken(const void* input)
{
    T value;
    std::memcpy(&value, input, sizeof(T));
    return value;
}

} // namespace

NTSTATUS CSerialPortState::Settings(ULONG code, const void* input, ULONG inputLength, void* output,
    ULONG outputLength, ULONG_PTR* information)
{
    *information = 0;
    // An unknown code or a short buffer returns before either buffer is touched, with the
    // information count already at zero.
    const SerialRequestRule* rule = FindSerialRequest(code);
    if (rule == nullptr) {
        return STATUS_NOT_IMPLEMENTED;
    }
    const NTSTATUS fits = CheckSerialRequest(*rule, inputLength, outputLength);
    if (!NT_SUCCESS(fits)) {
        return fits;
    }
    switch (code) {
    case IOCTL_SERIAL_SET_TIMEOUTS: {
        const auto t = Taken<SERIAL_TIMEOUTS>(input);
        // The new values are checked in a local copy first, so a refused request leaves the old
        // time-outs in force.
        if (!SerialTimeoutsValid(t)) {
            return STATUS_INVALID_PARAMETER;
        }
        timeouts_ = t;
        return STATUS_SUCCESS;
    }
    case IOCTL_SERIAL_GET_TIMEOUTS:
        return Give(timeouts_, output, information);
    case IOCTL_SERIAL_SET_LINE_CONTROL: {
        const auto l = Taken<SERIAL_LINE_CONTROL>(input);
        // Only 8 data bits, no parity and one stop bit are accepted. Nothing is stored, and the
        // line control given back by the matching get request stays as it was.
        return l.StopBits == 0 && l.Parity == 0 && l.WordLength == 8 ? STATUS_SUCCESS
                                                                     : STATUS_INVALID_PARAMETER;
    }
    case IOCTL_SERIAL_GET_LINE_CONTROL:
        return Give(lineControl_, output, information);
    case IOCTL_SERIAL_GET_WAIT_MASK:
        return Give(waitMask_, output, information);
    case IOCTL_SERIAL_GET_BAUD_RATE:
        return Give(SERIAL_BAUD_RATE { baudRate_ }, output, information);
    case IOCTL_SERIAL_GET_CHARS:
        return Give(chars_, output, information);
    case IOCTL_SERIAL_SET_CHARS:
        chars_ = Taken<SERIAL_CHARS>(input);
        return STATUS_SUCCESS;
    case IOCTL_SERIAL_GET_HANDFLOW:
        return Give(handflow_, output, information);
    case IOCTL_SERIAL_SET_HANDFLOW:
        handflow_ = Taken<SERIAL_HANDFLOW>(input);
        return STATUS_SUCCESS;
    case IOCTL_SERIAL_GET_MODEMSTATUS:
    case IOCTL_SERIAL_GET_DTRRTS:
    case IOCTL_SERIAL_CONFIG_SIZE:
        // These three share a fixed answer of zero; no state stands behind it.
        return Give(ULONG { 0 }, output, information);
    case IOCTL_SERIAL_GET_COMMSTATUS: {
        SERIAL_STATUS s = {};
        // Reading the status also clears the errors, so each query reports those noted since the
        // one before.
        s.Errors = TakeErrors();
        s.AmountInInQueue = ring_.Count();
        s.WaitForImmediate = waitForImmediate_ ? 1 : 0;
        return Give(s, output, information);
    }
    case IOCTL_SERIAL_GET_STATS:
        return Give(stats_, output, information);
    case IOCTL_SERIAL_CLEAR_STATS:
        stats_ = {};
        return STATUS_SUCCESS;
    case lumaproto::kCodeSerialBaudMask:
        return Give(baudMask, output, information);
    default:
        break;
    }
    // Requests without data that have no case above, such as setting DTR, succeed here without
    // changing any state.
    if (rule->kind == SerialRequestKind::NoData) {
        return STATUS_SUCCESS;
    }
    // Rate, immediate character, wait mask, waits and purges move IRPs: the device's.
    return STATUS_NOT_SUPPORTED;
}

} // namespace fw
