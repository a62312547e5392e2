// The Microwire routines: start bit, 2 opcode and 8 address bits, words most
// significant bit first; no delay between pin changes beyond the bus access itself.
#include <framework/SerialEeprom.h>

#include <chips/SerialEepromRegisters.h>

namespace fw {

using namespace seeprom;

namespace {

// Reads and writes a serial EEPROM by moving its pins one at a time through a callback. A
// CSerialEepromTransaction holds the mutex and installs the pin routine and port for its lifetime.
// The transfer functions use these shared globals without locking, so they belong inside a
// transaction, and InitializeSerialEeprom has to run before the first one.
KMUTEX g_serialEepromLock;
SerialEepromPinRoutine g_pinRoutine;
PVOID g_pinPort;

// With no routine installed the answer is -1: a read then fails at its first check, and a write
// runs out of polls.
LONG Pin(ULONG operation, ULONG level = 0)
{
    if (g_pinRoutine == nullptr)
        return -1;
    return g_pinRoutine(SerialEepromPinOperation { operation, g_pinPort, level });
}

void ClockPulse()
{
    Pin(kEepromPinClock, 1);
    Pin(kEepromPinClock, 0);
}

void SendBit(ULONG bit)
{
    // The level has to be set before the pulse, since the part takes the bit on the rising clock
    // edge.
    SerialEepromSetDi(bit);
    ClockPulse();
}

// Chip select, the start bit and the command's 10 bits.
void SendCommand(ULONG command)
{
    SerialEepromSetCs(1);
    SendBit(1);
    for (int bit = SEEPROM_COMMAND_BITS - 1; bit >= 0; --bit)
        SendBit((command >> bit) & 1);
}

void Deselect()
{
    SerialEepromSetDi(0);
    SerialEepromSetCs(0);
}

} // namespace

void InitializeSerialEeprom()
{
    KeInitializeMutex(&g_serialEepromLock, 0);
    g_pinRoutine = nullptr;
    g_pinPort = nullptr;
}

CSerialEepromTransaction::CSerialEepromTransaction(SerialEepromPinRoutine routine, PVOID port)
{
    KeWaitForSingleObject(&g_serialEepromLock, Executive, KernelMode, FALSE, nullptr);
    SerialEepromSetPinCallback(routine, port);
}

CSerialEepromTransaction::~CSerialEepromTransaction()
{
    // The routine is cleared while the mutex is still held; done later, it could wipe out the one
    // the next holder installed.
    SerialEepromSetPinCallback(nullptr, nullptr);
    KeReleaseMutex(&g_serialEepromLock, FALSE);
}

void SerialEepromSetPinCallback(SerialEepromPinRoutine routine, PVOID port)
{
    g_pinRoutine = routine;
    g_pinPort = port;
}

void SerialEepromSetCs(ULONG level)
{
    Pin(kEepromPinChipSelect, level);
}

void SerialEepromSetDi(ULONG level)
{
    Pin(kEepromPinDataIn, level);
}

bool SerialEepromReadAll(PUCHAR image, ULONG bytes, ULONG firstWord)
{
    Pin(kEepromPinBegin);
    // The mask keeps the word number out of the opcode bits: firstWord 0x105 addresses word 5.
    SendCommand(SEEPROM_OP_READ | (firstWord & 0xFF));
    // After the last address bit the part drives a 0 ahead of the data. Any other level means it
    // did not answer.
    if (Pin(kEepromPinDataOut) != 0) {
        SerialEepromSetCs(0);
        Pin(kEepromPinEnd);
        return false;
    }
    // One command serves all words, because the part steps to the next address while it stays
    // selected. An odd last byte is not filled.
    for (ULONG n = 0; n < bytes / 2; ++n) {
        ULONG word = 0;
        for (int bit = 0; bit < 16; ++bit) {
            ClockPulse();
            word = word << 1 | (Pin(kEepromPinDataOut) & 1);
        }
        // Low byte first: the word 0x1234 is stored as 0x34, 0x12. The write routine joins its
        // bytes in the same order.
        image[2 * n] = static_cast<UCHAR>(word);
        image[2 * n + 1] = static_cast<UCHAR>(word >> 8);
    }
    Deselect();
    Pin(kEepromPinEnd);
    return true;
}

bool SerialEepromWrite(const UCHAR* data, ULONG bytes, ULONG firstWord)
{
    Pin(kEepromPinBegin);
    // The part ignores writes until this command enables them.
    SendCommand(SEEPROM_OP_EWEN);
    Deselect();
    for (ULONG i = 0; i < bytes / 2; ++i) {
        const ULONG word = data[2 * i] | data[2 * i + 1] << 8;
        SendCommand(SEEPROM_OP_WRITE | ((firstWord + i) & 0xFF));
        for (int bit = 15; bit >= 0; --bit)
            SendBit((word >> bit) & 1);
        Deselect();
        // Selected again, the part shows whether the self-timed write finished.
        SerialEepromSetCs(1);
        ULONG polls = 0;
        // A part that is ready at the first look leaves polls at 0. Only kSerialEepromReadyPolls
        // looks without a 1 bring it to the limit, which the test below takes as failure.
        while (Pin(kEepromPinDataOut) != 1 && ++polls < kSerialEepromReadyPolls) { }
        SerialEepromSetCs(0);
        if (polls == kSerialEepromReadyPolls) {
            Pin(kEepromPinEnd);
            return false;
        }
    }
    SendCommand(SEEPROM_OP_EWDS);
    Deselect();
    Pin(kEepromPinEnd);
    return true;
}

} // namespace fw
