// The firmware container's check and walk.
#include <framework/Kpx.h>

namespace fw {

// Builds the value from the highest byte down, so the image is read as little-endian at any
// alignment: bytes 78 56 34 12 give 0x12345678. The range is not checked here; callers must have
// proved that at + 4 lies inside the image.
ULONG KpxImage::U32(ULONGLONG at) const
{
    ULONG value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | image_[at + static_cast<ULONGLONG>(i)];
    return value;
}

KpxEntry KpxImage::Entry(ULONG index) const
{
    return EntryAt(U32(kKpxOffsetsAt + 4ull * index));
}

// Reads header fields without a bounds check, so Check or ReadKpxEntry has to vouch for the offset
// first. The payload is a pointer into the image, not a copy, and lasts only as long as the image
// does.
KpxEntry KpxImage::EntryAt(ULONG at) const
{
    KpxEntry entry {};
    entry.offset = at;
    entry.payloadSize = U32(at);
    entry.pciIds = U32(at + 68ull);
    entry.subsystemIds = U32(at + 72ull);
    entry.variant = U32(at + 76ull);
    entry.kind = U32(at + 92ull);
    entry.configRegister = U32(at + 100ull);
    entry.waitMicroseconds = U32(at + 104ull);
    entry.doneWindow = U32(at + 108ull);
    entry.doneOffset = U32(at + 112ull);
    entry.doneMask = U32(at + 116ull);
    entry.doneValue = U32(at + 120ull);
    entry.payload = image_ + at + kKpxPayloadAt;
    return entry;
}

bool ReadKpxEntry(const UCHAR* bytes, ULONG length, KpxEntry* entry)
{
    if (bytes == nullptr || length < kKpxPayloadAt)
        return false;
    const KpxImage view(bytes, length);
    *entry = view.EntryAt(0);
    // Summed in 64 bits so that a huge payloadSize cannot wrap round and pass. The entry has been
    // filled in even when this returns false.
    return kKpxPayloadAt + static_cast<ULONGLONG>(entry->payloadSize) <= length;
}

bool KpxImage::IsFor(const KpxEntry& entry, const CKpxBoard& board)
{
    return entry.pciIds == board.KpxPciIds() && entry.subsystemIds == board.KpxSubsystemIds()
        && entry.variant == board.KpxVariant();
}

KpxCheck KpxImage::Check(const CKpxBoard& board) const
{
    if (length_ < 100)
        return KpxCheck::Truncated;
    // Compared before the size and the table, so an image of another version is reported as such,
    // which is the one result ApplyKpxImage prints.
    if (Version() != kKpxVersion)
        return KpxCheck::Version;
    if (length_ < kKpxOffsetsAt + 4)
        return KpxCheck::Truncated;
    if (U32(0) != length_)
        return KpxCheck::SizeMismatch;
    const ULONG count = Count();
    if (count == 0)
        return KpxCheck::NoEntries;
    // The 64-bit product matters: a count of 0x40000000 times 4 would be 0 in 32 bits.
    if (kKpxOffsetsAt + 4ull * count > length_)
        return KpxCheck::OffsetsOutside;
    bool any = false;
    for (ULONG i = 0; i < count; ++i) {
        const ULONGLONG at = U32(kKpxOffsetsAt + 4ull * i);
        // The left test proves that the header is inside the image before the right one reads the
        // payload size from it. Entries for other boards must pass this too.
        if (at + kKpxPayloadAt > length_ || at + kKpxPayloadAt + U32(at) > length_)
            return KpxCheck::EntryOutside;
        const KpxEntry entry = Entry(i);
        if (!IsFor(entry, board))
            continue;
        any = true;
        if (!board.KpxEntryFits(entry, image_ + at))
            return KpxCheck::EntryRefused;
        if (entry.kind != kKpxKindFpga)
            continue;
        // The window number is checked before it is used to ask for a length. Adding 4 keeps the
        // whole register inside: a window of 0x1000 bytes admits offsets up to 0xFFC.
        if (entry.doneWindow >= kKpxWindows
            || entry.doneOffset + 4ull > board.KpxWindowLength(entry.doneWindow))
            return KpxCheck::DoneRegisterOutside;
        if (entry.configRegister + 4ull > board.KpxWindowLength(1))
            return KpxCheck::ConfigRegisterOutside;
    }
    return any ? KpxCheck::Ok : KpxCheck::NoEntryForBoard;
}

bool ApplyKpxImage(CKpxBoard& board, const void* image, ULONG length)
{
    const KpxImage kpx(image, length);
    const KpxCheck check = kpx.Check(board);
    if (check == KpxCheck::Version)
        DbgPrint("KPX version %i does not match driver (version %i)\n", static_cast<int>(kpx.Version()),
            static_cast<int>(kKpxVersion));
    if (check != KpxCheck::Ok)
        return false;
    // Reached only after the whole image has passed, so a refused image causes no reset. If an
    // entry fails later, the board stays reset with the earlier entries applied.
    board.KpxResetBoard();
    bool applied = false;
    for (ULONG i = 0; i < kpx.Count(); ++i) {
        const KpxEntry entry = kpx.Entry(i);
        if (!KpxImage::IsFor(entry, board))
            continue;
        if (!board.ApplyKpxEntry(entry))
            return false;
        applied = true;
    }
    return applied;
}

} // namespace fw
