// Image records: the object-stream body and the padded and aligned raw records.
#include <algorithm>
#include <concepts>
#include <cstring>
#include <limits>
#include <vector>

#include "ZRawFile.h"
#include "ZStreamBudget.h"
#include "imagelib/OrtelanException.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZLibraryLock.h"
#include "imagelib/ZSerializer.h"

namespace {

// The pixel bytes of one row of `width` pixels (a bilevel row packs its bits).
template <typename Pixel> int64_t RowBytes(int32_t width)
{
    // Ten pixels of 1 bit take 2 bytes. The other types round each pixel up to whole bytes first,
    // so 15 bits count as 2 bytes.
    if constexpr (std::same_as<Pixel, ZBW1>)
        return (int64_t { Pixel::BitsPerPixel } * width + 7) / 8;
    else
        return int64_t { (Pixel::BitsPerPixel + 7) / 8 } * width;
}

// Dimensional values follow the record's object version.
int32_t DimensionalVersion(int32_t objectVersion)
{
    // Versions up to 2 give 1, version 3 gives 2 and later ones give 3, the number that Serialize
    // uses when writing.
    if (objectVersion <= 2)
        return 1;
    return objectVersion == 3 ? 2 : 3;
}

// Transfers `bytes` through a scratch row: a stored row longer than the image's is
// read whole and its first `keep` bytes kept; written rows are padded with zeros.
class ScratchRow {
public:
    // The row grows but never shrinks, and is zeroed only when it grows. A larger request may move
    // it, so a pointer from an earlier call must not be kept.
    uint8_t* Get(int64_t bytes)
    {
        if (m_Bytes.size() < static_cast<size_t>(bytes))
            m_Bytes.assign(static_cast<size_t>(bytes), 0);
        return m_Bytes.data();
    }

private:
    std::vector<uint8_t> m_Bytes;
};

} // namespace

// Reading and writing must keep the same order: the base part, depth, pitch, pixels, then the
// pixel height before the pixel width. Failures of the image itself are thrown here, while the raw
// records report them and return.
template <typename Pixel> void ZImage<Pixel>::Serialize(ZSerializer& serializer, int32_t version)
{
    ZLibraryLockGuard lock;
    const int32_t width = this->m_n32Width;
    const int32_t height = this->m_n32Height;
    const int64_t rowBytes = RowBytes<Pixel>(width);

    if (serializer.IsWriting()) {
        // Checked before the first transfer, so that a refused image leaves no partial record in
        // the stream.
        if (width > 0 && height > 0 && m_pImagePtr == nullptr)
            throw Corvane::Ortelan::Exception(Z_ERROR_NO_IMAGE_MEMORY);
        // Memory whose rows lie one pitch apart, far enough to hold a row, goes in
        // one transfer; adopted memory with a negative or short pitch row by row,
        // stored with the pitch of its pixel bytes.
        const bool regular = m_pImagePtr != nullptr && m_n32BitsPerRow > 0 && m_n32BitsPerRow % 8 == 0
            && m_n32BitsPerRow / 8 >= rowBytes;
        // The pitch is stored as a 32-bit number of bits, so a row packed anew must fit that too.
        if (!regular && rowBytes * 8 > std::numeric_limits<int32_t>::max())
            throw Corvane::Ortelan::Exception(Z_ERROR_IMAGE_TOO_BIG);
        int32_t bitsPerPixel = m_n32BitsPerPixel;
        // The stored pitch can differ from the member, hence the local copy: a row of 30 pixel
        // bytes with a negative pitch is stored with 240 bits.
        int32_t bitsPerRow = regular ? m_n32BitsPerRow : static_cast<int32_t>(rowBytes * 8);
        ZROIBase::Serialize(serializer, version);
        serializer.Transfer(&bitsPerPixel, sizeof bitsPerPixel, "m_n32BitsPerPixel");
        serializer.Transfer(&bitsPerRow, sizeof bitsPerRow, "m_n32BitsPerRow");
        if (regular) {
            serializer.Transfer(
                m_pImagePtr, static_cast<size_t>(int64_t { m_n32BitsPerRow / 8 } * height), "m_pImagePtr");
        } else if (m_pImagePtr != nullptr) {
            for (int32_t y = 0; y < height; ++y)
                serializer.Transfer(GetImagePtr(0, y), static_cast<size_t>(rowBytes), "m_pImagePtr");
        }
        m_PixelHeight.Serialize(serializer, 3);
        m_PixelWidth.Serialize(serializer, 3);
        return;
    }

    // The old pixels and regions go before the base part brings in new fields.
    Free();
    ZROIBase::Serialize(serializer, version);
    int32_t bitsPerPixel = 0;
    int32_t bitsPerRow = 0;
    serializer.Transfer(&bitsPerPixel, sizeof bitsPerPixel, "m_n32BitsPerPixel");
    serializer.Transfer(&bitsPerRow, sizeof bitsPerRow, "m_n32BitsPerRow");
    const int32_t storedWidth = this->m_n32Width;
    const int32_t storedHeight = this->m_n32Height;
    // The depth is fixed by the pixel type, so a record of another depth cannot be read into this
    // image.
    if (bitsPerPixel != Pixel::BitsPerPixel)
        throw Corvane::Ortelan::Exception(Z_ERROR_BAD_FILE_FORMAT);
    const int64_t storedPitch = bitsPerRow / 8;
    // Negative sizes skip these checks; SetSize refuses them, and the test after it throws.
    if (storedWidth >= 0 && storedHeight >= 0) {
        const int64_t storedRow = RowBytes<Pixel>(storedWidth);
        // A stored row must hold at least its pixels. A record without rows is excused, since its
        // pitch is never used.
        if (storedHeight > 0 && storedPitch < storedRow)
            throw Corvane::Ortelan::Exception(Z_ERROR_BAD_FILE_FORMAT);
        // Checked before SetSize, so that a size the stream cannot back up causes no allocation.
        ZRequireBytes(serializer, static_cast<uint64_t>(storedPitch) * static_cast<uint64_t>(storedHeight));
    }
    // The base part has already stored the new size. Left in place, it would make SetSize return
    // at once without a block.
    this->m_n32Width = 0;
    this->m_n32Height = 0;
    SetSize(storedWidth, storedHeight);
    // SetSize answers nothing, so its success is read from the state it leaves. An empty image
    // rightly has no pointer.
    const bool sized = this->m_n32Width == storedWidth && this->m_n32Height == storedHeight
        && (storedWidth == 0 || storedHeight == 0 || m_pImagePtr != nullptr);
    if (!sized) {
        // The pending code is passed on when it is at least 1000 and not Z_ERROR_NO_CONTEXT;
        // otherwise the failure counts as lack of memory.
        const int32_t code = ZGetError();
        throw Corvane::Ortelan::Exception(
            code >= 1000 && code != Z_ERROR_NO_CONTEXT ? code : Z_ERROR_NO_MEMORY);
    }
    const int64_t ownPitch = m_n32BitsPerRow / 8;
    if (m_pImagePtr != nullptr && storedPitch == ownPitch) {
        serializer.Transfer(m_pImagePtr, static_cast<size_t>(ownPitch * storedHeight), "m_pImagePtr");
    } else if (m_pImagePtr != nullptr) {
        // Another writer's pitch: its pixel bytes land in this image's rows.
        ScratchRow scratch;
        // With 320 stored bytes and an own pitch of 312, each row takes 312 directly and 8 go to
        // the scratch row. With 304 stored bytes, the last 8 of each own row are not written.
        const int64_t direct = std::min(storedPitch, ownPitch);
        for (int32_t y = 0; y < storedHeight; ++y) {
            serializer.Transfer(GetImagePtr(0, y), static_cast<size_t>(direct), "m_pImagePtr");
            if (storedPitch > direct)
                serializer.Transfer(scratch.Get(storedPitch - direct),
                    static_cast<size_t>(storedPitch - direct), "m_pImagePtr");
        }
    }
    m_PixelHeight.Serialize(serializer, DimensionalVersion(version));
    m_PixelWidth.Serialize(serializer, DimensionalVersion(version));
}

// The record is width, height and pitch in bytes, then the rows at that pitch. Since the pitch is
// stored, a reader needs no alignment from its caller.
template <typename Pixel> void ZImage<Pixel>::SerializeRawPadded(ZSerializer& serializer)
{
    ZLibraryLockGuard lock;
    const bool writing = serializer.IsWriting();
    int32_t width = writing ? this->m_n32Width : 0;
    int32_t height = writing ? this->m_n32Height : 0;
    int64_t rowBytes = RowBytes<Pixel>(width);
    uint32_t pitch = 0;
    if (writing) {
        if (width > 0 && height > 0 && m_pImagePtr == nullptr) {
            ZReport(Z_ERROR_NO_IMAGE_MEMORY, "ZImage::SerializeRawPadded");
            return;
        }
        // Adopted memory with a negative or short pitch is stored at its bare row size. The loop
        // below finds each row through GetImagePtr, so the direction in memory does not matter.
        const bool regular = m_n32BitsPerRow > 0 && m_n32BitsPerRow / 8 >= rowBytes;
        pitch = static_cast<uint32_t>(regular ? m_n32BitsPerRow / 8 : rowBytes);
    }
    serializer.Transfer(&width, sizeof width, "n32Width");
    serializer.Transfer(&height, sizeof height, "n32Height");
    serializer.Transfer(&pitch, sizeof pitch, "numberOfBytesPerRowPadded");
    if (!writing) {
        // The rows the record claims, and the image they size, must fit what the
        // stream holds (a short stored pitch does not make a large image cheap).
        if (width >= 0 && height >= 0) {
            // A stored pitch of 1 with rows of 3000 bytes is counted as 3000 per row.
            const int64_t perRow = std::max<int64_t>(pitch, RowBytes<Pixel>(width));
            ZRequireBytes(serializer, static_cast<uint64_t>(perRow) * static_cast<uint64_t>(height));
        }
        SetSize(width, height);
        // A refused size was reported by SetSize. An empty image also ends here, having no rows to
        // read.
        if (this->m_n32Width != width || this->m_n32Height != height || m_pImagePtr == nullptr)
            return;
        // The value from the start was computed for a width of 0.
        rowBytes = RowBytes<Pixel>(width);
    }
    if constexpr (std::same_as<Pixel, ZYUY2>) {
        ZReport(Z_ERROR_UNSUPPORTED_TYPE, "ZROI::GetImagePtr ( YUY2)");
        return;
    } else {
        if (m_pImagePtr == nullptr)
            return;
        const int64_t ownPitch = m_n32BitsPerRow / 8;
        ScratchRow scratch;
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = GetImagePtr(0, y);
            // A stored row longer than the own pitch would run into the next row, and behind the
            // last one out of the block, so it is read aside and only its pixel bytes are kept.
            if (!writing && int64_t { pitch } > ownPitch) {
                uint8_t* stored = scratch.Get(pitch);
                serializer.Transfer(stored, pitch, "m_pImagePtr");
                std::memcpy(row, stored, static_cast<size_t>(rowBytes));
            } else {
                serializer.Transfer(row, pitch, "m_pImagePtr");
            }
        }
    }
}

// Stores width and height but no pitch, so a reader must pass the same alignment, in bytes, as the
// writer did. Zero is refused because the row size is divided by it.
template <typename Pixel> void ZImage<Pixel>::SerializeRaw(ZSerializer& serializer, uint32_t rowAlignment)
{
    ZLibraryLockGuard lock;
    if (rowAlignment == 0) {
        ZReport(Z_ERROR_PARAMETER_OUT_OF_RANGE, "ZImage::SerializeRaw");
        return;
    }
    const bool writing = serializer.IsWriting();
    int32_t width = writing ? this->m_n32Width : 0;
    int32_t height = writing ? this->m_n32Height : 0;
    if (writing && width > 0 && height > 0 && m_pImagePtr == nullptr) {
        ZReport(Z_ERROR_NO_IMAGE_MEMORY, "ZImage::SerializeRaw");
        return;
    }
    serializer.Transfer(&width, sizeof width, "n32Width");
    serializer.Transfer(&height, sizeof height, "n32Height");
    // A negative width from the stream counts as an empty row, which keeps the sizes below from
    // going negative until SetSize refuses it.
    const int64_t rowBytes = width > 0 ? RowBytes<Pixel>(width) : 0;
    // 30 pixel bytes at an alignment of 8 become 32.
    const int64_t stored = (rowBytes + rowAlignment - 1) / rowAlignment * rowAlignment;
    if (!writing) {
        if (width >= 0 && height >= 0)
            ZRequireBytes(serializer, static_cast<uint64_t>(stored) * static_cast<uint64_t>(height));
        SetSize(width, height);
        if (this->m_n32Width != width || this->m_n32Height != height || m_pImagePtr == nullptr)
            return;
    }
    if constexpr (std::same_as<Pixel, ZYUY2>) {
        ZReport(Z_ERROR_UNSUPPORTED_TYPE, "ZROI::GetImagePtr ( YUY2)");
        return;
    } else {
        if (m_pImagePtr == nullptr)
            return;
        const int64_t ownPitch = m_n32BitsPerRow / 8;
        // Own rows are padded to 24 bytes, but a small alignment alone is not enough: a row of 24
        // bytes at an alignment of 23 takes 46 and would overrun its pitch. A direct write also
        // stores whatever the row's padding holds.
        const bool direct = rowAlignment <= 24 && stored <= ownPitch;
        ScratchRow scratch;
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = GetImagePtr(0, y);
            if (direct) {
                serializer.Transfer(row, static_cast<size_t>(stored), "m_pImagePtr");
                continue;
            }
            // Only the pixel bytes are ever copied in when writing, so the rest of the scratch row
            // keeps its zeros and the stored padding is the same every time.
            uint8_t* buffer = scratch.Get(stored);
            if (writing)
                std::memcpy(buffer, row, static_cast<size_t>(rowBytes));
            serializer.Transfer(buffer, static_cast<size_t>(stored), "m_pImagePtr");
            if (!writing)
                std::memcpy(row, buffer, static_cast<size_t>(rowBytes));
        }
    }
}

template <typename Pixel>
void ZImage<Pixel>::SerializeRawFile(FILE* file, int32_t writing, uint32_t rowAlignment)
{
    ZLibraryLockGuard lock;
    // The lambda runs within this call, so capturing the alignment by reference holds.
    // SerializeRaw takes the lock a second time.
    ZRunOnFile(file, writing, [&](ZSerializer& serializer) { SerializeRaw(serializer, rowAlignment); });
}

template <typename Pixel> void ZImage<Pixel>::SerializeRawPaddedFile(FILE* file, int32_t writing)
{
    ZLibraryLockGuard lock;
    ZRunOnFile(file, writing, [&](ZSerializer& serializer) { SerializeRawPadded(serializer); });
}

// Instantiates just the five members defined here; the rest of the class is instantiated in
// ZImage.cpp. The last line has no semicolon, so each use supplies it.
#define Z_IMAGE_RECORDS(Pixel)                                                                               \
    template void ZImage<Pixel>::Serialize(ZSerializer&, int32_t);                                           \
    template void ZImage<Pixel>::SerializeRaw(ZSerializer&, uint32_t);                                       \
    template void ZImage<Pixel>::SerializeRawPadded(ZSerializer&);                                           \
    template void ZImage<Pixel>::SerializeRawFile(FILE*, int32_t, uint32_t);                                 \
    template void ZImage<Pixel>::SerializeRawPaddedFile(FILE*, int32_t)

// The list has to match the one in ZImage.cpp: a pixel type missing here compiles, but calls to
// its record methods do not link.
Z_IMAGE_RECORDS(ZBW1);
Z_IMAGE_RECORDS(ZBW8);
Z_IMAGE_RECORDS(ZBW16);
Z_IMAGE_RECORDS(ZBW32);
Z_IMAGE_RECORDS(ZC15);
Z_IMAGE_RECORDS(ZC16);
Z_IMAGE_RECORDS(ZC24);
Z_IMAGE_RECORDS(ZC24A);
Z_IMAGE_RECORDS(ZSubPixel64);
Z_IMAGE_RECORDS(ZComplex64);
Z_IMAGE_RECORDS(ZRaw32);
Z_IMAGE_RECORDS(ZRaw96);
Z_IMAGE_RECORDS(ZYUY2);
