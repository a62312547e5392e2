// In-system programming of a board's PSoC from Intel HEX text: the reader of the
// text (`CHexImage`), the three pins of the programming port (`CIsspPins`) and the
// bit-banged engine that erases, programs, verifies, secures and checks the part
// (`CIsspProgrammer`). PASSIVE_LEVEL: the bit timing busy-waits, the resets sleep.
#pragma once

#include <kernel/ntddk.h>

#include <framework/Pool.h>

namespace fw {

// A hex digit's value; anything that is not a hex digit counts as 0.
ULONG HexDigitValue(char c);

// Intel HEX text as the PSoC images come: 64-byte data records first (record i at
// character 141 * i), then after an extended-address record the 64 security bytes
// and the 2-byte device checksum. Reads the caller's text, which it does not own;
// nothing outside it is ever read.
class CHexImage {
public:
    static constexpr ULONG kBlockBytes = 64;
    static constexpr ULONG kBlockRecordChars = 2 * kBlockBytes + 13;

    CHexImage(const char* text, ULONGLONG length);
    virtual ~CHexImage() = default;

    // Every record well formed and checked, the blocks counted, security and checksum
    // found. The other operations answer only after a true Validate.
    virtual bool Validate();
    virtual ULONG GetBlockCount() const { return blockCount_; }
    virtual USHORT GetChecksum() const { return checksum_; }
    virtual bool GetSecurity(UCHAR out[kBlockBytes]) const;
    virtual bool GetBlock(ULONG index, USHORT* address, UCHAR out[kBlockBytes]) const;

protected:
    virtual bool ValidateRecords();
    virtual ULONG CountBlocks();
    virtual bool FindSecurity();
    virtual bool FindChecksum();
    virtual bool FindRecords();

private:
    // The byte of two hex digits at `at` (inside the text: the callers checked).
    UCHAR ByteAt(ULONGLONG at) const;
    // The data of the first record of `length` bytes and type 00 that follows an
    // extended-address record; ~0 when there is none.
    ULONGLONG FindDataAfterExtended(ULONG length) const;

    const char* text_;
    ULONGLONG length_;
    USHORT checksum_ = 0;
    ULONG blockCount_ = 0;
    ULONGLONG security_ = ~0ull; // character offset of the security bytes
    bool valid_ = false;
};

// The programming port over one 32-bit register (chips/IsspRegisters.h): each
// operation one write of the register, `ReadData` one read. Pins: 0 RESET, 1 SDATA,
// 2 SCLK; another number does nothing.
class CIsspPins : public CPoolObject {
public:
    explicit CIsspPins(volatile ULONG* reg)
        : reg_(reg)
    {
    }
    ~CIsspPins() override = default;

    virtual void SetHigh(ULONG pin);
    virtual void SetLow(ULONG pin);
    virtual ULONG ReadData();
    virtual void Release(ULONG pin);

private:
    volatile ULONG* reg_;
};

// The engine. `mode` picks the third initialisation vector, `blocksPerBank` 0 for a
// part without banks (both 0 on the Ferrox boards).
class CIsspProgrammer : public CPoolObject {
public:
    CIsspProgrammer(CIsspPins* pins, ULONG mode, ULONG blocksPerBank);
    ~CIsspProgrammer() override = default;

    // Programs and verifies the part from HEX text; a text failing Validate is refused
    // before any pin moves. A failure after the erase leaves the part erased.
    virtual bool ProgramHexText(const char* text, ULONGLONG length);
    virtual bool Program(CHexImage& image);
    virtual void Exit();
    virtual bool EnterProgramMode();
    virtual bool VerifySiliconId();
    virtual bool EraseAndProgram(CHexImage& image);
    virtual bool EraseAll();
    virtual bool VerifyAll(CHexImage& image);
    virtual bool Secure(CHexImage& image);
    virtual bool VerifyChecksum(CHexImage& image);
    // Sends `count` bits of `bits`, first bit the most significant of byte 0.
    virtual bool SendVector(const UCHAR* bits, ULONG count);
    virtual bool WaitAndPoll();
    virtual UCHAR ReadByte();
    virtual UCHAR ReadByteAt(ULONG address);
    virtual bool WriteByteAt(ULONG address, UCHAR value);
    virtual bool SetBlockNumber(ULONG block);
    virtual bool SetBank(ULONG bank);
    virtual bool ProgramAll(CHexImage& image);
    virtual bool ProgramBlock(USHORT address, const UCHAR* bytes, ULONG block);
    virtual bool VerifyBlock(const UCHAR* bytes, ULONG block);
    virtual USHORT ReadChecksum(const UCHAR* setup, ULONG setupBits, bool* valid);
    virtual USHORT ReadChecksumBanked(bool* valid);
    virtual bool WriteBytes(const UCHAR* bytes, ULONG first, ULONG count);

private:
    void ClockPulse();
    // Sends the low `count` bits of `value`, most significant first.
    void SendBits(ULONG value, ULONG count);
    // Sends a text of '0' and '1' characters.
    void SendPattern(const char* pattern);

    CIsspPins* pins_;
    ULONG mode_;
    ULONG blocksPerBank_;
};

} // namespace fw
