// The board's configuration EEPROM (256 bytes at I2C address 0x50 on the primary
// decoder's bus), kept in a pool cache read at the board's start. Reads come from the
// cache; writes go to the chip byte by byte and reach the cache only when the chip
// took them, so the cache and the checksum always say what the chip holds.
#pragma once

#include <kernel/ntddk.h>

namespace tp {

class CI2CQueue;

class CI2cEeprom {
public:
    static constexpr ULONG kRead = 1;
    static constexpr ULONG kWrite = 2;

    CI2cEeprom();
    ~CI2cEeprom();
    CI2cEeprom(const CI2cEeprom&) = delete;
    CI2cEeprom& operator=(const CI2cEeprom&) = delete;

    // Reads the chip into the cache and validates it (again at the slow rate when the
    // first reading does not). PASSIVE_LEVEL.
    void Initialise(CI2CQueue* queue, ULONG boardType);
    bool Valid() const { return valid_; }
    bool HasCache() const { return cache_ != nullptr; }

    // Whether [offset, offset + count) lies inside the readable or writable span, in
    // 64 bits.
    bool CheckRange(LONGLONG offset, ULONGLONG count, ULONG kind) const;
    bool ReadBlock(ULONG offset, PUCHAR out, ULONG count);
    // Elements of 2 or 4 bytes from `offset` on; nothing when the range leaves the cache.
    bool ReadWords(LONG offset, USHORT* out, ULONG count);
    bool ReadDwords(LONG offset, ULONG* out, ULONG count);
    bool GetByte(ULONG offset, PUCHAR out) const;
    // One byte to the chip, then to the cache; false when the chip refused it.
    bool WriteByte(ULONG offset, UCHAR value);
    // Bytes through to the chip, then the checksum over what it holds; false at the
    // first byte it refused (those before it stay written). PASSIVE_LEVEL.
    bool WriteBlock(ULONG offset, const UCHAR* data, ULONG count);
    bool WriteChecksum(ULONG value);
    ULONG Checksum() const;

private:
    void LoadCache();
    bool Validate() const;
    ULONG DwordAt(ULONG offset) const;

    CI2CQueue* queue_ = nullptr;
    PUCHAR cache_ = nullptr;
    ULONG boardType_ = 0;
    ULONG expectedMagic_ = 0;
    bool valid_ = false;
    KMUTEX mutex_;
};

} // namespace tp
