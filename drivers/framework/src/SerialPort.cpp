// The serial port's receive ring, parity word, request table and time-out arithmetic.
#include <framework/SerialPort.h>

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

constexpr SerialRequestRule g_serialRequests[] = {
    {IOCTL_SERIAL_SET_BAUD_RATE, K::Set, sizeof(SERIAL_BAUD_RATE)},
    {IOCTL_SERIAL_SET_QUEUE_SIZE, K::NoData, 0},
    {IOCTL_SERIAL_SET_LINE_CONTROL, K::Set, sizeof(SERIAL_LINE_CONTROL)},
    {IOCTL_SERIAL_SET_BREAK_ON, K::NoData, 0},
    {IOCTL_SERIAL_SET_BREAK_OFF, K::NoData, 0},
    {IOCTL_SERIAL_IMMEDIATE_CHAR, K::Special, 1},
    {IOCTL_SERIAL_SET_TIMEOUTS, K::Set, sizeof(SERIAL_TIMEOUTS)},
    {IOCTL_SERIAL_GET_TIMEOUTS, K::Get, sizeof(SERIAL_TIMEOUTS)},
    {IOCTL_SERIAL_SET_DTR, K::NoData, 0},
    {IOCTL_SERIAL_CLR_DTR, K::NoData, 0},
    {IOCTL_SERIAL_RESET_DEVICE, K::NoData, 0},
    {IOCTL_SERIAL_SET_RTS, K::NoData, 0},
    {IOCTL_SERIAL_CLR_RTS, K::NoData, 0},
    {IOCTL_SERIAL_SET_XOFF, K::NoData, 0},
    {IOCTL_SERIAL_SET_XON, K::NoData, 0},
    {IOCTL_SERIAL_GET_WAIT_MASK, K::Get, sizeof(ULONG)},
    {IOCTL_SERIAL_SET_WAIT_MASK, K::Set, sizeof(ULONG)},
    {IOCTL_SERIAL_WAIT_ON_MASK, K::Special, sizeof(ULONG)},
    {IOCTL_SERIAL_PURGE, K::Set, sizeof(ULONG)},
    {IOCTL_SERIAL_GET_BAUD_RATE, K::Get, sizeof(SERIAL_BAUD_RATE)},
    {IOCTL_SERIAL_GET_LINE_CONTROL, K::Get, sizeof(SERIAL_LINE_CONTROL)},
    {IOCTL_SERIAL_GET_CHARS, K::Get, sizeof(SERIAL_CHARS)},
    {IOCTL_SERIAL_SET_CHARS, K::Set, sizeof(SERIAL_CHARS)},
    {IOCTL_SERIAL_GET_HANDFLOW, K::Get, sizeof(SERIAL_HANDFLOW)},
    {IOCTL_SERIAL_SET_HANDFLOW, K::Set, sizeof(SERIAL_HANDFLOW)},
    {IOCTL_SERIAL_GET_MODEMSTATUS, K::Get, sizeof(ULONG)},
    {IOCTL_SERIAL_GET_COMMSTATUS, K::Get, sizeof(SERIAL_STATUS)},
    {IOCTL_SERIAL_XOFF_COUNTER, K::NoData, 0},
    {IOCTL_SERIAL_GET_PROPERTIES, K::Get, sizeof(SERIAL_COMMPROP)},
    {IOCTL_SERIAL_GET_DTRRTS, K::Get, sizeof(ULONG)},
    {IOCTL_SERIAL_LSRMST_INSERT, K::NoData, 0},
    {IOCTL_SERIAL_CONFIG_SIZE, K::Get, sizeof(ULONG)},
    {IOCTL_SERIAL_GET_STATS, K::Get, sizeof(SERIALPERF_STATS)},
    {IOCTL_SERIAL_CLEAR_STATS, K::NoData, 0},
    {kSerialBaudMaskRequest, K::Get, sizeof(ULONG)},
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

NTSTATUS CheckSerialRequest(const SerialRequestRule& rule, ULONG inputLength,
                            ULONG outputLength)
{
    switch (rule.kind) {
    case SerialRequestKind::Set:
        return inputLength < rule.size ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
    case SerialRequestKind::Get:
        return outputLength < rule.size ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
    case SerialRequestKind::Special:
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
    if (!total && !interval) {
        return true;
    }
    if (moved == length) {
        return true;
    }
    if (t.ReadIntervalTimeout == MAXULONG && !total) {
        return true;
    }
    return moved > 0 && t.ReadIntervalTimeout == MAXULONG &&
           t.ReadTotalTimeoutMultiplier == MAXULONG;
}

ULONGLONG SerialReadTotalMs(const SERIAL_TIMEOUTS& t, ULONG remaining)
{
    if (!HasReadTotal(t)) {
        return 0;
    }
    ULONGLONG ms = t.ReadTotalTimeoutConstant;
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
    const ULONGLONG ms = t.WriteTotalTimeoutConstant +
                         static_cast<ULONGLONG>(t.WriteTotalTimeoutMultiplier) * length;
    return Capped(ms);
}

bool SerialTimeoutsValid(const SERIAL_TIMEOUTS& t)
{
    return !(t.ReadIntervalTimeout == MAXULONG && t.ReadTotalTimeoutMultiplier == MAXULONG &&
             t.ReadTotalTimeoutConstant == MAXULONG && t.WriteTotalTimeoutMultiplier == MAXULONG &&
             t.WriteTotalTimeoutConstant == MAXULONG);
}

LONGLONG SerialDueTime(ULONGLONG milliseconds)
{
    return -static_cast<LONGLONG>(Capped(milliseconds) * 10'000);
}
