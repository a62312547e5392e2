// The KPX firmware container: its layout read by byte copy (little-endian), the check
// of the whole container against the board it is for, and the walk that applies the
// board's entries. A container refused by the check changes nothing on the board.
#pragma once

#include <kernel/ntddk.h>

namespace fw {

inline constexpr ULONG kKpxVersion = 1;
inline constexpr ULONG kKpxOffsetsAt = 120; // u32 offset of each entry from here
inline constexpr ULONG kKpxPayloadAt = 152; // in an entry
inline constexpr ULONG kKpxKindFpga = 1;
inline constexpr ULONG kKpxKindPsoc = 4;
inline constexpr ULONG kKpxWindows = 3;

// An entry's fields, copied out of the container; `payload` points into it.
struct KpxEntry {
    ULONG offset;
    ULONG payloadSize;
    ULONG pciIds; // device | vendor << 16
    ULONG subsystemIds; // subsystem | subsystem vendor << 16
    ULONG variant;
    ULONG kind;
    ULONG configRegister; // FPGA: the configuration data register in window 1
    ULONG waitMicroseconds; // FPGA: after the last byte
    ULONG doneWindow; // FPGA: the window of the done register
    ULONG doneOffset;
    ULONG doneMask;
    ULONG doneValue; // FPGA: register & mask; PSoC: the firmware id it must report
    const UCHAR* payload;
};

// Decodes an entry from its bytes (`length` of them from the entry's start): false when
// its header or payload does not fit. `entry->offset` is left 0.
bool ReadKpxEntry(const UCHAR* bytes, ULONG length, KpxEntry* entry);

// What the container's check and walk ask of the board they run on.
class CKpxBoard {
public:
    virtual ULONG KpxPciIds() const = 0;
    virtual ULONG KpxSubsystemIds() const = 0;
    virtual ULONG KpxVariant() const = 0;
    // The mapped length of register window `window` (0 when it is not mapped).
    virtual ULONGLONG KpxWindowLength(ULONG window) const = 0;
    // Puts the board back to its state before any firmware (once the check passed).
    virtual void KpxResetBoard() = 0;
    // Applies one entry of the board's; false ends the walk.
    virtual bool ApplyKpxEntry(const KpxEntry& entry) = 0;
    // The family's own check of one of its entries (fields of its kinds), run by the
    // container's check before anything reaches the board: false refuses the container.
    // `entryBytes` is the entry's header and payload, inside the container.
    virtual bool KpxEntryFits(const KpxEntry& entry, const UCHAR* entryBytes) const
    {
        (void)entry;
        (void)entryBytes;
        return true;
    }

protected:
    ~CKpxBoard() = default;
};

// Why a container was refused.
enum class KpxCheck {
    Ok,
    Truncated, // shorter than a header with one entry offset
    Version,
    SizeMismatch, // the size field is not the length delivered
    NoEntries,
    OffsetsOutside, // the offset table runs past the end
    EntryOutside, // an entry's header or payload runs past the end
    NoEntryForBoard,
    DoneRegisterOutside, // an FPGA entry's done window or offset
    ConfigRegisterOutside, // an FPGA entry's configuration register
    EntryRefused, // the family's own check of an entry (CKpxBoard::KpxEntryFits)
};

class KpxImage {
public:
    KpxImage(const void* image, ULONG length)
        : image_(static_cast<const UCHAR*>(image))
        , length_(image != nullptr ? length : 0)
    {
    }

    // The whole container checked, every entry inside it, and the entries for `board`
    // (at least one) with registers inside their windows. Reads nothing outside.
    KpxCheck Check(const CKpxBoard& board) const;
    // After a passed check: fields of the header and of entry `index`.
    ULONG Version() const { return U32(96); }
    ULONG Count() const { return U32(116); }
    KpxEntry Entry(ULONG index) const;
    // The entry whose header starts at `at` (header inside the image: the caller checked).
    KpxEntry EntryAt(ULONG at) const;
    // Whether an entry is addressed to the board.
    static bool IsFor(const KpxEntry& entry, const CKpxBoard& board);

private:
    // The u32 at `at`, which the caller keeps inside the image.
    ULONG U32(ULONGLONG at) const;

    const UCHAR* image_;
    ULONG length_;
};

// Checks the container, then resets the board and applies the board's entries in
// container order, stopping at the first that fails. True when at least one entry
// was applied and none failed. A version other than 1 prints the version message.
// PASSIVE_LEVEL.
bool ApplyKpxImage(CKpxBoard& board, const void* image, ULONG length);

} // namespace fw
