/*
 * Keeps a memory copy of a board's I2C EEPROM and serves reads from it. Initialise has to run
 * first: it fills the copy and accepts it only if the magic and checksum match. Writes go to the
 * chip byte by byte and reach the copy only when the chip took them, after which the checksum is
 * renewed. One mutex covers loading, block reads and block writes; the byte-level helpers do not
 * take it themselves.
 */
#include "systavelpro/Eeprom.h"

#include "systavelpro/I2cQueue.h"

#include <framework/Pool.h>
#include <framework/Support.h>
#include <tavelpro/TavelModels.h>

namespace tp {

using namespace tavel;

namespace {

// Holds the mutex for a scope, so early returns release it too. Copying is deleted because a
// second destructor would release it again. The endless wait requires an IRQL below
// DISPATCH_LEVEL.
class CMutexHold {
public:
    explicit CMutexHold(KMUTEX* mutex)
        : mutex_(mutex)
    {
        KeWaitForSingleObject(mutex_, Executive, KernelMode, FALSE, nullptr);
    }
    ~CMutexHold() { KeReleaseMutex(mutex_, FALSE); }
    CMutexHold(const CMutexHold&) = delete;
    CMutexHold& operator=(const CMutexHold&) = delete;

private:
    KMUTEX* mutex_;
};

constexpr ULONG kWriteSettleMs = 20;

} // namespace

CI2cEeprom::CI2cEeprom()
{
    KeInitializeMutex(&mutex_, 0);
}

CI2cEeprom::~CI2cEeprom()
{
    if (cache_ != nullptr)
        fw::FreePool(cache_);
}

void CI2cEeprom::Initialise(CI2CQueue* queue, ULONG boardType)
{
    valid_ = false;
    if (queue == nullptr || FindModel(boardType) == nullptr)
        return;
    queue_ = queue;
    boardType_ = boardType;
    expectedMagic_ = boardType == TAVEL_TYPE_VASKEL ? TAVEL_EEPROM_MAGIC_VASKEL : TAVEL_EEPROM_MAGIC;
    if (cache_ == nullptr)
        cache_ = static_cast<PUCHAR>(fw::AllocatePool(TAVEL_EEPROM_SIZE, false));
    if (cache_ == nullptr)
        return;
    RtlZeroMemory(cache_, TAVEL_EEPROM_SIZE);
    LoadCache();
    valid_ = Validate();
    // A failed check gets one more full load at the slow rate. The rate is put back before
    // validating, which touches only the copy.
    if (!valid_) {
        queue_->SetRate(TAVEL_EEPROM_SLOW_RATE);
        LoadCache();
        queue_->SetRate(TAVEL_EEPROM_RESTORED_RATE);
        valid_ = Validate();
    }
}

// Each byte takes two transfers, one to set the offset and one to read. Their results are not
// looked at here; Validate judges the copy as a whole.
void CI2cEeprom::LoadCache()
{
    CMutexHold hold(&mutex_);
    for (ULONG offset = 0; offset < TAVEL_EEPROM_SIZE; ++offset) {
        queue_->WriteSync(TAVEL_I2C_EEPROM, static_cast<UCHAR>(offset), 0, 1, nullptr, 0);
        queue_->ReadSync(TAVEL_I2C_EEPROM, 1, &cache_[offset]);
    }
}

// Little-endian: bytes 78 56 34 12 give 0x12345678. The caller must ensure that the cache exists
// and offset + 3 lies inside it.
ULONG CI2cEeprom::DwordAt(ULONG offset) const
{
    return static_cast<ULONG>(cache_[offset]) | static_cast<ULONG>(cache_[offset + 1]) << 8
        | static_cast<ULONG>(cache_[offset + 2]) << 16 | static_cast<ULONG>(cache_[offset + 3]) << 24;
}

bool CI2cEeprom::Validate() const
{
    return cache_ != nullptr && DwordAt(TAVEL_EEPROM_MAGIC_OFFSET) == expectedMagic_
        && Checksum() == DwordAt(TAVEL_EEPROM_CHECKSUM);
}

// XOR of the dwords below the checksum field, so the field does not count itself: 1 and 3 give 2.
ULONG CI2cEeprom::Checksum() const
{
    if (cache_ == nullptr)
        return 0;
    ULONG sum = 0;
    for (ULONG offset = 0; offset < TAVEL_EEPROM_CHECKSUM; offset += 4)
        sum ^= DwordAt(offset);
    return sum;
}

bool CI2cEeprom::CheckRange(LONGLONG offset, ULONGLONG count, ULONG kind) const
{
    ULONGLONG limit = 0;
    if (kind == kRead)
        limit = TAVEL_EEPROM_SIZE;
    else if (kind == kWrite)
        limit = TAVEL_EEPROM_WRITABLE;
    else
        return false;
    // Comparing with limit - count avoids an overflowing sum. With a limit of 256, offset 250
    // passes with count 6 (250 <= 250) and fails with 7 (250 > 249).
    return offset >= 0 && count <= limit && static_cast<ULONGLONG>(offset) <= limit - count;
}

bool CI2cEeprom::GetByte(ULONG offset, PUCHAR out) const
{
    if (cache_ == nullptr || out == nullptr || offset >= TAVEL_EEPROM_SIZE)
        return false;
    *out = cache_[offset];
    return true;
}

bool CI2cEeprom::ReadBlock(ULONG offset, PUCHAR out, ULONG count)
{
    if (!CheckRange(offset, count, kRead))
        return false;
    CMutexHold hold(&mutex_);
    for (ULONG i = 0; i < count; ++i)
        if (!GetByte(offset + i, &out[i]))
            return false;
    return true;
}

bool CI2cEeprom::ReadWords(LONG offset, USHORT* out, ULONG count)
{
    // The 64-bit product matters: a count of 0x80000000 doubled in 32 bits would wrap to 0 and
    // pass.
    if (!CheckRange(offset, 2ull * count, kRead))
        return false;
    CMutexHold hold(&mutex_);
    for (ULONG i = 0; i < count; ++i) {
        const ULONG at = static_cast<ULONG>(offset) + 2 * i;
        out[i] = cache_ == nullptr ? 0 : static_cast<USHORT>(cache_[at] | cache_[at + 1] << 8);
    }
    return true;
}

bool CI2cEeprom::ReadDwords(LONG offset, ULONG* out, ULONG count)
{
    if (!CheckRange(offset, 4ull * count, kRead))
        return false;
    CMutexHold hold(&mutex_);
    for (ULONG i = 0; i < count; ++i)
        out[i] = cache_ == nullptr ? 0 : DwordAt(static_cast<ULONG>(offset) + 4 * i);
    return true;
}

bool CI2cEeprom::WriteByte(ULONG offset, UCHAR value)
{
    // Bounded by the full size, not the writable part, because WriteChecksum also writes through
    // here.
    if (cache_ == nullptr || queue_ == nullptr || offset >= TAVEL_EEPROM_SIZE)
        return false;
    UCHAR bytes[2] = { static_cast<UCHAR>(offset), value };
    const UCHAR ok
        = queue_->WriteSync(static_cast<UCHAR>(TAVEL_I2C_EEPROM | ((offset >> 8) & 7)), 0, 0, 2, bytes, 0);
    // The pause comes before the result is tested, so a refused byte waits as well.
    fw::SleepMs(kWriteSettleMs);
    if (!ok)
        return false;
    cache_[offset] = value;
    return true;
}

bool CI2cEeprom::WriteChecksum(ULONG value)
{
    for (ULONG i = 0; i < 4; ++i)
        if (!WriteByte(TAVEL_EEPROM_CHECKSUM + i, static_cast<UCHAR>(value >> (8 * i))))
            return false;
    return true;
}

// Stops at the first refused byte. At 20 ms a byte, 100 bytes plus 4 for the checksum hold the
// mutex for over two seconds, and readers wait that long.
bool CI2cEeprom::WriteBlock(ULONG offset, const UCHAR* data, ULONG count)
{
    if (!CheckRange(offset, count, kWrite))
        return false;
    CMutexHold hold(&mutex_);
    bool ok = true;
    for (ULONG i = 0; i < count && ok; ++i)
        ok = WriteByte(offset + i, data[i]);
    // The checksum follows what the chip took, even when it refused a byte.
    const bool summed = WriteChecksum(Checksum());
    return ok && summed;
}

} // namespace tp
