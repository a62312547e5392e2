// The PSoC programmer: HEX reader, pin port and the ISSP engine.
#include <framework/Issp.h>

#include <chips/IsspRegisters.h>
#include <framework/Support.h>

namespace fw {

namespace {

// Programs a PSoC microcontroller over its three ISSP pins from an Intel HEX text. CHexImage
// checks the text and locates blocks, security data and checksum in it without copying it;
// CIsspPins drives reset, clock and data through one register; CIsspProgrammer sends bit vectors
// over the pins and waits for the part. Program runs the sequence: validate, enter programming
// mode, check the silicon id, erase, program, verify, secure, compare checksums, leave. GetBlock
// and GetSecurity give data only after Validate has succeeded.
constexpr ULONG HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<ULONG>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<ULONG>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<ULONG>(c - 'A' + 10);
    return 0;
}

// A vector of the protocol, its bits packed from the hex text at compile time.
template <size_t N> struct IsspVector {
    // Two digits fill a byte, the first in its high half, to match SendVector, which starts at the
    // top bit. N counts the text's terminating zero.
    UCHAR bytes[N / 2 + 1] {};
    ULONG bits = 0;
    consteval IsspVector(const char (&hex)[N], ULONG count)
        : bits(count)
    {
        // The text must hold just enough digits: 286 bits need 72, whose last two bits are not
        // sent. A throw reached in a consteval constructor stops the build.
        if ((N - 1) * 4 < count || (N - 1) * 4 >= count + 4)
            throw "the vector's hex text and its bit count disagree";
        for (size_t i = 0; i + 1 < N; ++i)
            bytes[i / 2] = static_cast<UCHAR>(bytes[i / 2] | HexValue(hex[i]) << (i % 2 == 0 ? 4 : 0));
    }
};

constexpr IsspVector kInitialise1 {
    "CA0000000000000000000000000000000DEE01F7B0079F075E7C81FDEA01F7A01F9F701F7C98"
    "7DF481F7804FDF001F7F897",
    396
};
constexpr IsspVector kInitialise2 {
    "DEE01F7B0079F075E7C81FDEA01F7A01F9F701F7C987DF481E7D00FDE00DF7C007DFE25C", 286
};
constexpr IsspVector kInitialise3Mode0 {
    "DEE01F7A01FDEA01F7B047DF0A3F7CFC7DF461F7F8970000037B807DE807F7A807DEC1"
    "1F7C307DF3D5F7D187DEE21F7F8970000037B807DE807F7A807DEC11F7C28FDF3F3F7D"
    "187DFE25C00000DEE01F7A01FDEA01F7B047DF0C1F7CF47DF461F7B887DFE25C00000",
    836
};
constexpr IsspVector kInitialise3Mode1 {
    "DEE01F7A01FDEA01F7B047DF0A3F7CFE7DF461F7F8970000037B807DE807F7A807DEC1"
    "1F7C307DF3D5F7D187DEE21F7F8970000037B807DE807F7A807DEC11F7C28FDF3FBF7D"
    "187DFE25C00000DEE01F7A01FDEA01F7B047DF0C1F7CF47DF461F7B887DFE25C00000",
    836
};
constexpr IsspVector kIdSetup {
    "DEE21F70017DEE01F7B0079F075E7C81FDEA01F7A01F9F701F7C987DF481E7D007DE00DF7C007D"
    "FE25C",
    330
};
constexpr IsspVector kBulkErase {
    "9F82BE7F2B7DEE01F7B0079F075E7C81FDEA01F7A01F9F701F7C987DF481F7802FDF001F7F897", 308
};
constexpr IsspVector kProgramBlock {
    "9F8A9E7F2B7DEE01F7B0079F075E7C81FDEA01F7A01F9F701F7C987DF481F78017DF001F7F8"
    "97",
    308
};
constexpr IsspVector kVerifySetup { "DEE01F7B0079F075E7C81FDEA01F7A01F9F701F7C987DF481F7800FDF001F7F897",
    264 };
constexpr IsspVector kSecure {
    "9F8A9E7F2B7DEE01F7B0079F075E7C81FDEA01F7A01F9F701F7C987DF481F78027DF001F7F897", 308
};
constexpr IsspVector kChecksumSetup {
    "DEE01F7B0079F075E7C81FDEA01F7A01F9F701F7C987DF481E7D207DE00FF7C007DFE25C", 286
};
constexpr IsspVector kChecksumSetupBanked {
    "DEE01F7B0079F075E7C81FDEA01F7A01F9F601F7C987DF481E7D407DE00FF7C007DFE25C", 286
};

// The silicon ids the engine programs.
constexpr UCHAR kSiliconIds[] = { 0x14, 0x34, 0x59 };
// A poll's bound in reads, each 1 µs apart.
constexpr ULONG kPollLimit = 1'000'001;

} // namespace

ULONG HexDigitValue(char c)
{
    return HexValue(c);
}

// ---------------------------------------------------------------- HEX text

CHexImage::CHexImage(const char* text, ULONGLONG length)
    : text_(text)
    , length_(text != nullptr ? length : 0)
{
}

// High digit first: '3' and 'F' give 0x3F. A character that is no hex digit counts as 0. The
// caller keeps at + 1 inside the text.
UCHAR CHexImage::ByteAt(ULONGLONG at) const
{
    return static_cast<UCHAR>(HexDigitValue(text_[at]) << 4 | HexDigitValue(text_[at + 1]));
}

bool CHexImage::Validate()
{
    valid_ = false;
    // Comes first because the later walks step by each record's own count and rely on its having
    // been checked against the text.
    if (!ValidateRecords())
        return false;
    blockCount_ = CountBlocks();
    if (!FindRecords())
        return false;
    valid_ = true;
    return true;
}

// An empty or null text passes here with no records and is then refused by FindRecords.
bool CHexImage::ValidateRecords()
{
    ULONGLONG at = 0;
    while (at < length_) {
        const ULONGLONG left = length_ - at;
        // Thirteen characters surround the data: colon 1, count 2, address 4, type 2, checksum 2,
        // line end 2. A record of 2 data bytes thus takes 17.
        if (left < 13 || text_[at] != ':')
            return false;
        const ULONG n = ByteAt(at + 1);
        const ULONGLONG size = 2ull * n + 13;
        if (size > left)
            return false;
        const char last = text_[at + size - 1];
        if (last != '\r' && last != '\n')
            return false;
        ULONG sum = 0;
        for (ULONG i = 0; i < n + 4; ++i)
            sum += ByteAt(at + 1 + 2ull * i);
        // Count, address, type, data and checksum must add up to 0 modulo 256: 00 00 00 01 with
        // checksum FF gives 0x100.
        if (static_cast<UCHAR>(sum + ByteAt(at + 9 + 2ull * n)) != 0)
            return false;
        at += size;
    }
    return true;
}

// Counts the run of full-size data records at the head of the text. Their equal length lets
// GetBlock find one by index; the first different record ends the run.
ULONG CHexImage::CountBlocks()
{
    ULONG count = 0;
    for (ULONGLONG at = 0; at + kBlockRecordChars <= length_; at += kBlockRecordChars) {
        if (text_[at] != ':' || ByteAt(at + 1) != kBlockBytes || ByteAt(at + 7) != 0)
            break;
        ++count;
    }
    return count;
}

// Passes over records until one of type 4 (extended linear address) has been seen, then returns
// the position of the first data digit of the next data record with exactly this many bytes; ~0
// means none.
ULONGLONG CHexImage::FindDataAfterExtended(ULONG length) const
{
    bool extended = false;
    for (ULONGLONG at = 0; at + 13 <= length_;) {
        const ULONG n = ByteAt(at + 1);
        const ULONG type = ByteAt(at + 7);
        if (type == 4)
            extended = true;
        else if (extended && type == 0 && n == length)
            return at + 9;
        at += 2ull * n + 13;
    }
    return ~0ull;
}

bool CHexImage::FindSecurity()
{
    security_ = FindDataAfterExtended(kBlockBytes);
    return security_ != ~0ull;
}

bool CHexImage::FindChecksum()
{
    const ULONGLONG at = FindDataAfterExtended(2);
    if (at == ~0ull)
        return false;
    // High byte first: the digits 1234 give 0x1234.
    checksum_ = static_cast<USHORT>(ByteAt(at) << 8 | ByteAt(at + 2));
    return true;
}

bool CHexImage::FindRecords()
{
    const bool security = FindSecurity();
    const bool checksum = FindChecksum();
    return security && checksum;
}

bool CHexImage::GetSecurity(UCHAR out[kBlockBytes]) const
{
    if (!valid_)
        return false;
    for (ULONG k = 0; k < kBlockBytes; ++k)
        out[k] = ByteAt(security_ + 2ull * k);
    return true;
}

// The index counts records from the start of the text; the address is the record's own 16-bit
// field, high byte first.
bool CHexImage::GetBlock(ULONG index, USHORT* address, UCHAR out[kBlockBytes]) const
{
    if (!valid_ || index >= blockCount_)
        return false;
    const ULONGLONG at = static_cast<ULONGLONG>(index) * kBlockRecordChars;
    *address = static_cast<USHORT>(ByteAt(at + 3) << 8 | ByteAt(at + 5));
    for (ULONG k = 0; k < kBlockBytes; ++k)
        out[k] = ByteAt(at + 9 + 2ull * k);
    return true;
}

// ---------------------------------------------------------------- pins

void CIsspPins::SetHigh(ULONG pin)
{
    // A pin number of 3 or more is ignored, since the table is read for pins 0 to 2 only.
    if (pin < 3)
        WRITE_REGISTER_ULONG(reg_, issp::ISSP_SET_HIGH[pin]);
}

void CIsspPins::SetLow(ULONG pin)
{
    if (pin < 3)
        WRITE_REGISTER_ULONG(reg_, issp::ISSP_SET_LOW[pin]);
}

void CIsspPins::Release(ULONG pin)
{
    if (pin < 3)
        WRITE_REGISTER_ULONG(reg_, issp::ISSP_RELEASE[pin]);
}

ULONG CIsspPins::ReadData()
{
    return (READ_REGISTER_ULONG(reg_) & issp::ISSP_SDATA_LEVEL) != 0 ? 1 : 0;
}

// ---------------------------------------------------------------- engine

using issp::ISSP_PIN_RESET;
using issp::ISSP_PIN_SCLK;
using issp::ISSP_PIN_SDATA;

// mode picks the third initialisation vector; blocksPerBank is 0 for a part programmed without
// bank switching.
CIsspProgrammer::CIsspProgrammer(CIsspPins* pins, ULONG mode, ULONG blocksPerBank)
    : pins_(pins)
    , mode_(mode)
    , blocksPerBank_(blocksPerBank)
{
}

// One bit time of at least 2 µs. It ends with the clock low, and SendVector sets the next data bit
// then.
void CIsspProgrammer::ClockPulse()
{
    pins_->SetHigh(ISSP_PIN_SCLK);
    KeStallExecutionProcessor(1);
    pins_->SetLow(ISSP_PIN_SCLK);
    KeStallExecutionProcessor(1);
}

bool CIsspProgrammer::SendVector(const UCHAR* bits, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        if ((bits[i / 8] >> (7 - i % 8)) & 1)
            pins_->SetHigh(ISSP_PIN_SDATA);
        else
            pins_->SetLow(ISSP_PIN_SDATA);
        ClockPulse();
    }
    return true;
}

// One character per bit; anything but '1' is sent as 0.
void CIsspProgrammer::SendPattern(const char* pattern)
{
    for (; *pattern != 0; ++pattern)
        SendBits(*pattern == '1' ? 1 : 0, 1);
}

// Sends the low bits of value, highest first: 0x16 with count 5 goes out as 10110, packed into a
// first byte of 0xB0. The buffer limits count to 32.
void CIsspProgrammer::SendBits(ULONG value, ULONG count)
{
    UCHAR bits[4] = {};
    for (ULONG i = 0; i < count; ++i)
        if ((value >> (count - 1 - i)) & 1)
            bits[i / 8] = static_cast<UCHAR>(bits[i / 8] | 0x80 >> (i % 8));
    SendVector(bits, count);
}

// Waits until the part has raised SDATA and lowered it again. The line is released first so that
// the part can drive it; on a timeout the method returns with it still released.
bool CIsspProgrammer::WaitAndPoll()
{
    pins_->Release(ISSP_PIN_SDATA);
    KeStallExecutionProcessor(2);
    ClockPulse();
    // The first pass waits for 1, the second for 0. Each has its own bound, about a second of busy
    // waiting, as the processor is stalled and not given up.
    for (ULONG wanted = 1;; wanted = 0) {
        ULONG polls = 0;
        while (pins_->ReadData() != wanted) {
            if (++polls >= kPollLimit)
                return false;
            KeStallExecutionProcessor(1);
        }
        if (wanted == 0)
            break;
    }
    pins_->SetLow(ISSP_PIN_SDATA);
    for (int i = 0; i < 40; ++i)
        ClockPulse();
    return true;
}

// Ten clocks: one before the data, eight each followed by a sample with the highest bit first, and
// one after. SDATA stays released until the next bit is sent.
UCHAR CIsspProgrammer::ReadByte()
{
    pins_->Release(ISSP_PIN_SDATA);
    ClockPulse();
    ULONG value = 0;
    for (int i = 0; i < 8; ++i) {
        ClockPulse();
        value = value << 1 | pins_->ReadData();
    }
    ClockPulse();
    return static_cast<UCHAR>(value);
}

UCHAR CIsspProgrammer::ReadByteAt(ULONG address)
{
    SendBits(0x16, 5); // 10110
    SendBits(address & 0x3F, 6);
    const UCHAR value = ReadByte();
    SendBits(1, 1);
    return value;
}

// Sends 22 bits: opcode 5, address 6, data 8 and three ones. The address wraps at 64.
bool CIsspProgrammer::WriteByteAt(ULONG address, UCHAR value)
{
    SendBits(0x12, 5); // 10010
    SendBits(address & 0x3F, 6);
    SendBits(value, 8);
    SendBits(7, 3);
    return true;
}

// Only the low 8 bits are sent, so blocks past 255 are reached through SetBank and a number within
// the bank.
bool CIsspProgrammer::SetBlockNumber(ULONG block)
{
    SendBits(0x4FA, 11); // 10011111010
    SendBits(block & 0xFF, 8);
    SendBits(7, 3);
    return true;
}

bool CIsspProgrammer::SetBank(ULONG bank)
{
    SendPattern("110111101110001000011111011111010000000");
    SendBits(bank & 3, 2);
    SendPattern("1111101111011100000000111");
    return true;
}

// The reset pulse comes right before the first vector, and both of the first two vectors need
// their poll before the next one goes out. It starts from a reset, so Program can call it again
// after a failure.
bool CIsspProgrammer::EnterProgramMode()
{
    pins_->SetLow(ISSP_PIN_RESET);
    pins_->SetLow(ISSP_PIN_SCLK);
    pins_->SetLow(ISSP_PIN_SDATA);
    pins_->SetHigh(ISSP_PIN_RESET);
    KeStallExecutionProcessor(15);
    pins_->SetLow(ISSP_PIN_RESET);
    KeStallExecutionProcessor(10);
    SendVector(kInitialise1.bytes, kInitialise1.bits);
    if (!WaitAndPoll())
        return false;
    SendVector(kInitialise2.bytes, kInitialise2.bits);
    if (!WaitAndPoll())
        return false;
    if (mode_ == 0)
        SendVector(kInitialise3Mode0.bytes, kInitialise3Mode0.bits);
    else
        SendVector(kInitialise3Mode1.bytes, kInitialise3Mode1.bits);
    return true;
}

bool CIsspProgrammer::VerifySiliconId()
{
    SendVector(kIdSetup.bytes, kIdSetup.bits);
    if (!WaitAndPoll())
        return false;
    SendBits(0x5F8, 11); // 10111111000
    const UCHAR first = ReadByte();
    // The single 1 that closes the first read and the 11-bit command of the second in one: 0xDF9
    // is 0x800 | 0x5F9. ReadChecksum joins its two reads the same way.
    SendBits(0xDF9, 12); // 110111111001
    const UCHAR second = ReadByte();
    SendBits(1, 1);
    // Judged only after both bytes and the closing bit, so the part has seen a complete exchange
    // whatever the answer is.
    if (first != 0)
        return false;
    for (UCHAR id : kSiliconIds)
        if (second == id)
            return true;
    return false;
}

bool CIsspProgrammer::EraseAll()
{
    SendVector(kBulkErase.bytes, kBulkErase.bits);
    return WaitAndPoll();
}

bool CIsspProgrammer::EraseAndProgram(CHexImage& image)
{
    return EraseAll() && ProgramAll(image);
}

// Loads the bytes into the part, selects the block, then sends the vector that acts on both. Only
// the low six bits of the address count here; the block number selects the block.
bool CIsspProgrammer::ProgramBlock(USHORT address, const UCHAR* bytes, ULONG block)
{
    for (ULONG k = 0; k < CHexImage::kBlockBytes; ++k)
        WriteByteAt((address + k) & 0x3F, bytes[k]);
    SetBlockNumber(block);
    SendVector(kProgramBlock.bytes, kProgramBlock.bits);
    return WaitAndPoll();
}

bool CIsspProgrammer::ProgramAll(CHexImage& image)
{
    ULONG bank = 0;
    for (ULONG i = 0; i < image.GetBlockCount(); ++i) {
        // Each multiple of blocksPerBank_ starts a bank: with 128 blocks per bank, block 130 goes
        // to bank 1 as block 2.
        if (blocksPerBank_ != 0 && i % blocksPerBank_ == 0)
            SetBank(bank++);
        USHORT address = 0;
        UCHAR bytes[CHexImage::kBlockBytes];
        if (!image.GetBlock(i, &address, bytes))
            return false;
        if (!ProgramBlock(address, bytes, blocksPerBank_ != 0 ? i % blocksPerBank_ : i))
            return false;
        SleepMs(0);
    }
    return true;
}

// The block is selected and set up before its bytes are read one at a time; the first difference
// ends the check.
bool CIsspProgrammer::VerifyBlock(const UCHAR* bytes, ULONG block)
{
    SetBlockNumber(block);
    SendVector(kVerifySetup.bytes, kVerifySetup.bits);
    if (!WaitAndPoll())
        return false;
    for (ULONG k = 0; k < CHexImage::kBlockBytes; ++k)
        if (ReadByteAt(k) != bytes[k])
            return false;
    return true;
}

bool CIsspProgrammer::VerifyAll(CHexImage& image)
{
    ULONG bank = 0;
    for (ULONG i = 0; i < image.GetBlockCount(); ++i) {
        // Has to split the blocks as ProgramAll does, or data would be compared with the wrong
        // block.
        if (blocksPerBank_ != 0 && i % blocksPerBank_ == 0)
            SetBank(bank++);
        USHORT address = 0;
        UCHAR bytes[CHexImage::kBlockBytes];
        if (!image.GetBlock(i, &address, bytes)
            || !VerifyBlock(bytes, blocksPerBank_ != 0 ? i % blocksPerBank_ : i))
            return false;
    }
    return true;
}

bool CIsspProgrammer::WriteBytes(const UCHAR* bytes, ULONG first, ULONG count)
{
    for (ULONG k = 0; k < count; ++k)
        WriteByteAt(first + k, bytes[k]);
    return true;
}

bool CIsspProgrammer::Secure(CHexImage& image)
{
    UCHAR security[CHexImage::kBlockBytes];
    if (!image.GetSecurity(security))
        return false;
    if (blocksPerBank_ == 0) {
        WriteBytes(security, 0, CHexImage::kBlockBytes);
    } else {
        // Each of the two banks gets 32 bytes, written from address 0: bank 0 takes bytes 0 to 31,
        // bank 1 bytes 32 to 63.
        for (ULONG bank = 0; bank < 2; ++bank) {
            SetBank(bank);
            WriteBytes(security + 32 * bank, 0, 32);
        }
    }
    SendVector(kSecure.bytes, kSecure.bits);
    return WaitAndPoll();
}

// 0 can be a real checksum, so a timeout is reported through valid, which turns true only when
// both bytes have been read.
USHORT CIsspProgrammer::ReadChecksum(const UCHAR* setup, ULONG setupBits, bool* valid)
{
    *valid = false;
    SendVector(setup, setupBits);
    if (!WaitAndPoll())
        return 0;
    SendBits(0x5F9, 11); // 10111111001
    const UCHAR high = ReadByte();
    SendBits(0xDF8, 12); // 110111111000
    const UCHAR low = ReadByte();
    SendBits(1, 1);
    *valid = true;
    return static_cast<USHORT>(high << 8 | low);
}

// Adds the checksums of two banks modulo 65536: 0x9000 and 0x8000 give 0x1000. A failed read ends
// the loop with valid false, and the sum then means nothing.
USHORT CIsspProgrammer::ReadChecksumBanked(bool* valid)
{
    ULONG sum = 0;
    *valid = true;
    for (ULONG bank = 0; bank < 2 && *valid; ++bank) {
        SetBank(bank);
        sum += ReadChecksum(kChecksumSetupBanked.bytes, kChecksumSetupBanked.bits, valid);
    }
    return static_cast<USHORT>(sum);
}

bool CIsspProgrammer::VerifyChecksum(CHexImage& image)
{
    bool valid = false;
    const USHORT checksum = blocksPerBank_ == 0
        ? ReadChecksum(kChecksumSetup.bytes, kChecksumSetup.bits, &valid)
        : ReadChecksumBanked(&valid);
    return valid && checksum == image.GetChecksum();
}

// Resets the part and gives it a second before the pins are released. Program calls it after
// success and failure alike.
void CIsspProgrammer::Exit()
{
    pins_->SetHigh(ISSP_PIN_RESET);
    KeStallExecutionProcessor(15);
    pins_->SetLow(ISSP_PIN_RESET);
    SleepMs(1000);
    pins_->Release(ISSP_PIN_RESET);
    pins_->Release(ISSP_PIN_SCLK);
    pins_->Release(ISSP_PIN_SDATA);
}

bool CIsspProgrammer::Program(CHexImage& image)
{
    // A bad image is refused before a pin is touched, so the part keeps what it holds.
    if (pins_ == nullptr || !image.Validate())
        return false;
    bool result = EnterProgramMode() && VerifySiliconId();
    if (result) {
        // VerifyAll has to come before Secure, as the protection set there may bar blocks from
        // being read back.
        result = EraseAndProgram(image) && VerifyAll(image) && Secure(image) && VerifyChecksum(image);
        // After a failure past the id check the part may hold half a program, so programming mode
        // is entered afresh and the part erased. A failed id check erases nothing.
        if (!result && EnterProgramMode())
            EraseAll();
    }
    Exit();
    return result;
}

// The image points into the caller's text, which must stay valid during the call; length bounds
// it, so no terminator is needed.
bool CIsspProgrammer::ProgramHexText(const char* text, ULONGLONG length)
{
    CHexImage image(text, length);
    return Program(image);
}

} // namespace fw
