// The TIFF writer: bilevel, gray and RGB strips, uncompressed or PackBits.
#include <algorithm>
#include <cstring>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "ZImageWriters.h"
#include "ZPackBits.h"
#include "ZSimd.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZFileOutput.h"
#include "imagelib/ZGenericROI.h"

namespace {

// Field types and tags, in the order the directory lists them.
constexpr uint16_t kAscii = 2;
// A SHORT takes two bytes, a LONG four and a RATIONAL eight (two LONGs), which sets what fits in
// an entry's 4-byte value field.
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;

constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kCompression = 259;
constexpr uint16_t kPhotometric = 262;
constexpr uint16_t kDocumentName = 269;
constexpr uint16_t kImageDescription = 270;
constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kRowsPerStrip = 278;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kXResolution = 282;
constexpr uint16_t kYResolution = 283;
constexpr uint16_t kResolutionUnit = 296;
constexpr uint16_t kDateTime = 306;
constexpr uint16_t kArtist = 315;

constexpr uint16_t kCompressionNone = 1;
constexpr uint16_t kCompressionPackBits = 32773;
// Byte order mark (2), the number 42 (2) and the offset of the directory (4).
constexpr uint32_t kHeaderBytes = 8;
// Tag (2), type (2), count (4) and value or offset (4).
constexpr uint32_t kEntryBytes = 12;
constexpr uint64_t kLargestOffset = 0xFFFFFFFFull;

// Low byte first, to match the 'II' mark in the header; bits above the sixteenth are dropped. The
// vector must already reach past the bytes written.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    // 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The settings a format code gives.
struct TiffKind {
    uint32_t bitsPerSample;
    uint32_t samplesPerPixel;
    uint16_t compression;
    // 1 means that zero is black, 2 means RGB.
    uint16_t photometric;
    // Set when samples must be thresholded to single bits. The depth alone cannot tell, since
    // plain gray takes its depth from the context.
    bool bilevel;
};

TiffKind KindOf(const ImageFileContext& context, int16_t format)
{
    switch (format) {
    case Z_FILE_TIFF_BILEVEL:
        return { 1, 1, kCompressionNone, 1, true };
    case Z_FILE_TIFF_BILEVEL_PACKBITS:
        return { 1, 1, kCompressionPackBits, 1, true };
    case Z_FILE_TIFF_COLOR:
        return { 8, 3, kCompressionNone, 2, false };
    case Z_FILE_TIFF_GRAY_PACKBITS:
        return { 8, 1, kCompressionPackBits, 1, false };
    default:
        // Plain gray keeps the depth given by the context, and its rows are copied unchanged.
        return { context.un32Bits[0], 1, kCompressionNone, 1, false };
    }
}

// One stored text: its tag and the source's 8-bit form.
struct TiffText {
    uint16_t tag;
    const char* text;
};

// Directory and data area, built in memory and written in one piece.
class TiffLayout {
public:
    // Keeps a reference to the context and the source's own text pointers, so both must outlive
    // the layout. Texts that are null get no entry.
    TiffLayout(const ImageFileContext& context, const TiffKind& kind, uint32_t rowsPerStrip, uint32_t strips)
        : m_Context(context)
        , m_Kind(kind)
        , m_RowsPerStrip(rowsPerStrip)
        , m_Strips(strips)
    {
        const ZGenericROI& source = *context.pSource;
        // Directory order is tag order; the data area keeps its own order below.
        for (const TiffText& text : { TiffText { kDocumentName, source.GetTitle() },
                 TiffText { kImageDescription, source.GetComment() },
                 TiffText { kDateTime, source.GetDate() }, TiffText { kArtist, source.GetAuthor() } })
            if (text.text != nullptr)
                m_Texts.push_back(text);
    }

    // Twelve entries are written whatever the image. This number must match the Entry calls in
    // Build, because it sizes the directory and so places everything behind it.
    uint32_t EntryCount() const { return 12 + static_cast<uint32_t>(m_Texts.size()); }

    // Builds header, directory and data area; answers where the strips begin.
    uint64_t Build()
    {
        // The entry count (2), the entries and the offset of a next directory (4). Without texts
        // this is 2 + 144 + 4 = 150 bytes, and the data area starts at 158.
        const uint32_t directoryBytes = 2 + kEntryBytes * EntryCount() + 4;
        uint64_t data = kHeaderBytes + directoryBytes;
        const uint64_t bitsAt = data;
        // Three 16-bit depths take 6 bytes and do not fit in the entry's value field.
        if (m_Kind.samplesPerPixel == 3)
            data += 6;
        m_ArraysAt = data;
        // Four bytes of offset and four of length per strip. A single strip needs no arrays, as
        // both values fit in their entries.
        if (m_Strips > 1)
            data += 8ull * m_Strips;
        const uint64_t xAt = data;
        const uint64_t yAt = data + 8;
        data += 16;
        std::vector<std::pair<uint16_t, uint64_t>> textAt;
        // Places are handed out here in data area order and noted by tag, so that TextEntry can
        // find them when it runs in directory order.
        for (uint16_t tag : { kDocumentName, kArtist, kDateTime, kImageDescription }) {
            for (const TiffText& text : m_Texts) {
                // The size counts the closing zero. A text of up to three characters fits in its
                // entry and gets no room here; TextEntry must use the same limit.
                const uint64_t size = std::strlen(text.text) + 1;
                if (text.tag == tag && size > 4) {
                    textAt.emplace_back(tag, data);
                    data += size;
                }
            }
        }
        // The size is final from here on, and the zero fill covers value bytes that no Put call
        // sets.
        m_Bytes.assign(static_cast<size_t>(data), 0);
        m_Bytes[0] = 'I';
        m_Bytes[1] = 'I';
        Put16(m_Bytes, 2, 42);
        Put32(m_Bytes, 4, kHeaderBytes);
        Put16(m_Bytes, kHeaderBytes, EntryCount());
        m_Next = kHeaderBytes + 2;

        Entry(kImageWidth, kLong, 1, m_Context.un32Width);
        Entry(kImageLength, kLong, 1, m_Context.un32Height);
        if (m_Kind.samplesPerPixel == 3) {
            Entry(kBitsPerSample, kShort, 3, static_cast<uint32_t>(bitsAt));
            for (int i = 0; i < 3; ++i)
                Put16(m_Bytes, bitsAt + 2 * i, m_Kind.bitsPerSample);
        } else {
            Entry(kBitsPerSample, kShort, 1, m_Kind.bitsPerSample);
        }
        Entry(kCompression, kShort, 1, m_Kind.compression);
        Entry(kPhotometric, kShort, 1, m_Kind.photometric);
        for (const TiffText& text : m_Texts) {
            if (text.tag == kDocumentName || text.tag == kImageDescription)
                TextEntry(text, textAt);
        }
        // Remembered so that SetStrips can fill in the values once the strips have been written.
        m_StripOffsetsEntry = m_Next;
        // With a single strip this value is only a placeholder, which SetStrips replaces by the
        // strip's own offset.
        Entry(kStripOffsets, kLong, m_Strips, static_cast<uint32_t>(m_ArraysAt));
        Entry(kSamplesPerPixel, kShort, 1, m_Kind.samplesPerPixel);
        // Fits a SHORT because ZWriteTiff clamps the number of rows to 65535.
        Entry(kRowsPerStrip, kShort, 1, m_RowsPerStrip);
        m_StripByteCountsEntry = m_Next;
        Entry(kStripByteCounts, kLong, m_Strips, static_cast<uint32_t>(m_ArraysAt + 4ull * m_Strips));
        Entry(kXResolution, kRational, 1, static_cast<uint32_t>(xAt));
        Entry(kYResolution, kRational, 1, static_cast<uint32_t>(yAt));
        const ZResolutionKind unitKind = ZResolutionKindOf(m_Context.Unit);
        // 1 stands for no absolute unit, 2 for inch and 3 for centimetre.
        Entry(kResolutionUnit, kShort, 1,
            unitKind == ZResolutionKind::None ? 1 : (unitKind == ZResolutionKind::Inch ? 2 : 3));
        for (const TiffText& text : m_Texts) {
            if (text.tag == kDateTime || text.tag == kArtist)
                TextEntry(text, textAt);
        }
        // A next directory offset of zero ends the list: the file holds one image.
        Put32(m_Bytes, m_Next, 0);

        uint32_t numerator = 0;
        uint32_t denominator = 0;
        TiffMakeRational(ZTiffResolution(m_Context.f32ResolutionX, m_Context.Unit), &numerator, &denominator);
        Put32(m_Bytes, xAt, numerator);
        Put32(m_Bytes, xAt + 4, denominator);
        TiffMakeRational(ZTiffResolution(m_Context.f32ResolutionY, m_Context.Unit), &numerator, &denominator);
        Put32(m_Bytes, yAt, numerator);
        Put32(m_Bytes, yAt + 4, denominator);
        // The strips follow the data area directly, so its end is the first strip's offset.
        return data;
    }

    // Fills StripOffsets and StripByteCounts: in the data area when there are
    // several strips, in the entries' value fields when there is one.
    void SetStrips(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts)
    {
        // Build reserved no arrays in this case, so writing at m_ArraysAt would overwrite the
        // resolutions.
        if (m_Strips == 1) {
            Put32(m_Bytes, m_StripOffsetsEntry + 8, offsets[0]);
            Put32(m_Bytes, m_StripByteCountsEntry + 8, counts[0]);
            return;
        }
        for (uint32_t i = 0; i < m_Strips; ++i) {
            // All offsets come first, then all lengths: with 3 strips the offsets lie at +0, +4
            // and +8, the lengths at +12, +16 and +20.
            Put32(m_Bytes, m_ArraysAt + 4ull * i, offsets[i]);
            Put32(m_Bytes, m_ArraysAt + 4ull * (m_Strips + i), counts[i]);
        }
    }

    // The bytes that hold the strip table (the two entries, or the two arrays).
    std::pair<size_t, size_t> StripTableSpan() const
    {
        // Covers the two entries and the two between them, 48 bytes in all; those in between are
        // rewritten with the values they already have.
        if (m_Strips == 1)
            return { m_StripOffsetsEntry, m_StripByteCountsEntry + kEntryBytes - m_StripOffsetsEntry };
        return { static_cast<size_t>(m_ArraysAt), 8ull * m_Strips };
    }

    const std::vector<uint8_t>& Bytes() const { return m_Bytes; }

private:
    void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
    {
        Put16(m_Bytes, m_Next, tag);
        Put16(m_Bytes, m_Next + 2, type);
        Put32(m_Bytes, m_Next + 4, count);
        // A single SHORT occupies the first two bytes of the value field, and the other two stay
        // zero.
        if (type == kShort && count == 1)
            Put16(m_Bytes, m_Next + 8, value);
        else
            Put32(m_Bytes, m_Next + 8, value);
        m_Next += kEntryBytes;
    }

    void TextEntry(const TiffText& text, const std::vector<std::pair<uint16_t, uint64_t>>& textAt)
    {
        const size_t size = std::strlen(text.text) + 1;
        const size_t entry = m_Next;
        Entry(text.tag, kAscii, static_cast<uint32_t>(size), 0);
        if (size <= 4) {
            std::memcpy(&m_Bytes[entry + 8], text.text, size);
            return;
        }
        for (const auto& [tag, at] : textAt) {
            if (tag == text.tag) {
                Put32(m_Bytes, entry + 8, static_cast<uint32_t>(at));
                std::memcpy(&m_Bytes[at], text.text, size);
            }
        }
    }

    const ImageFileContext& m_Context;
    TiffKind m_Kind;
    uint32_t m_RowsPerStrip;
    uint32_t m_Strips;
    std::vector<TiffText> m_Texts;
    std::vector<uint8_t> m_Bytes;
    size_t m_Next = 0;
    uint64_t m_ArraysAt = 0;
    size_t m_StripOffsetsEntry = 0;
    size_t m_StripByteCountsEntry = 0;
};

#if defined(__x86_64__) || defined(__i386__)
// Blue, green, red to red, green, blue, five pixels a step: each 16-byte store
// carries one byte too many, which the next step overwrites. Answers the pixels done.
__attribute__((target("avx2"))) uint32_t SwapRedBlueWide(const uint8_t* in, uint8_t* out, uint32_t width)
{
    // Reverses the three bytes of five pixels; byte 15 passes through as the surplus byte.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    uint32_t x = 0;
    // A load takes 16 bytes but a step advances 15, so a sixth pixel must exist to stay inside the
    // row. With a width of 12 the steps start at 0 and 5, and the last two pixels are left to the
    // plain loop.
    for (; x + 6 <= width; x += 5)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * static_cast<size_t>(x)),
            _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * static_cast<size_t>(x))), order));
    return x;
}
#else
uint32_t SwapRedBlueWide(const uint8_t*, uint8_t*, uint32_t)
{
    return 0;
}
#endif

void SwapRedBlue(const uint8_t* in, uint8_t* out, uint32_t width, bool wide)
{
    // `wide` may be true only on a processor with AVX2. The plain loop takes over at the first
    // pixel not yet done, or does the whole row.
    for (uint32_t x = wide ? SwapRedBlueWide(in, out, width) : 0; x < width; ++x) {
        out[3 * x] = in[3 * x + 2];
        out[3 * x + 1] = in[3 * x + 1];
        out[3 * x + 2] = in[3 * x];
    }
}

// The unencoded bytes of row y into `out`: the source row copied, reordered or
// thresholded (the source is never written).
void UnencodedRow(const ImageFileContext& context, const TiffKind& kind, uint32_t y, size_t rowBytes,
    bool wide, uint8_t* out)
{
    const uint8_t* row = ZSourceRow(context, y);
    const uint32_t width = context.un32Width;
    if (kind.bilevel) {
        const uint8_t threshold = context.un8Threshold;
        // Bits are only ever set below, so what an earlier row left in the buffer has to go first.
        std::memset(out, 0, rowBytes);
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in out[1]. A sample equal to the
        // threshold counts as white.
        for (uint32_t x = 0; x < width; ++x)
            if (row[x] >= threshold)
                out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    } else if (kind.samplesPerPixel == 3) {
        SwapRedBlue(row, out, width, wide);
    } else {
        std::memcpy(out, row, rowBytes);
    }
}

// The strips' bytes gathered and written a large piece at a time: the file is the
// same as with a write per row, in a small part of the calls.
class StripOutput {
public:
    StripOutput(FILE* file, size_t largestRow)
        : m_File(file)
    {
        // At least twice the largest row, so a request of one row fits once the buffer has been
        // emptied.
        m_Bytes.resize(std::max(kPiece, 2 * largestRow));
    }

    // Room for `size` more bytes, writing out what is gathered when they would not fit.
    uint8_t* Room(size_t size)
    {
        // The pointer answered holds until the next call, and `size` must not exceed the largest
        // row given to the constructor.
        if (m_Used + size > m_Bytes.size())
            Flush();
        return m_Bytes.data() + m_Used;
    }
    void Used(size_t size) { m_Used += size; }

    // Writes what is gathered; false (and stays false) once a write failed.
    bool Flush()
    {
        if (m_Used > 0 && m_Good)
            m_Good = ZFileWrite(m_Bytes.data(), 1, m_Used, m_File) == m_Used;
        // Reset even after a failure: the bytes are dropped, but Room still hands out memory
        // inside the buffer until the caller looks at Good.
        m_Used = 0;
        return m_Good;
    }
    bool Good() const { return m_Good; }

private:
    static constexpr size_t kPiece = size_t { 1 } << 18;
    FILE* m_File;
    std::vector<uint8_t> m_Bytes;
    size_t m_Used = 0;
    bool m_Good = true;
};

bool Write(const void* data, size_t size, FILE* file)
{
    return size == 0 || ZFileWrite(data, 1, size, file) == size;
}

} // namespace

int32_t ZWriteTiff(ImageFileContext& context, int16_t format)
{
    const TiffKind kind = KindOf(context, format);
    // Rounded up to whole bytes: a bilevel row of 10 pixels takes (10 + 7) / 8 = 2. The width must
    // not be zero, as the strip size is divided by this; SaveImageFile refuses such a source.
    const uint64_t rowBytes
        = (uint64_t { kind.bitsPerSample } * kind.samplesPerPixel * context.un32Width + 7) / 8;
    // A size of zero or less becomes 1, which the clamp below turns into strips of one row.
    const uint64_t stripSize = context.n32StripSize > 0 ? static_cast<uint64_t>(context.n32StripSize) : 1;
    // RowsPerStrip is a SHORT.
    const uint32_t rowsPerStrip = static_cast<uint32_t>(std::clamp<uint64_t>(stripSize / rowBytes, 1, 65535));
    // Rounded up, so the last strip may be shorter. A strip size of 8192 with rows of 3000 bytes
    // gives 2 rows per strip, and a height of 101 gives 51 strips, the last with one row.
    const uint32_t strips = (context.un32Height + rowsPerStrip - 1) / rowsPerStrip;

    TiffLayout layout(context, kind, rowsPerStrip, strips);
    const bool packBits = kind.compression == kCompressionPackBits;
    // The encoded size is unknown beforehand, so both the size check and the output buffer reckon
    // with the largest a row can become.
    const uint64_t encodedRow = packBits ? ZPackBitsWorstCase(static_cast<size_t>(rowBytes)) : rowBytes;
    uint64_t position = layout.Build();
    // Every offset is a LONG: a file that could pass 4 GiB is refused before writing.
    if (position + encodedRow * context.un32Height > kLargestOffset)
        return Z_ERROR_TIFF_FORMAT;

    std::vector<uint32_t> offsets(strips);
    std::vector<uint32_t> counts(strips);
    std::vector<uint8_t> scratch(packBits ? static_cast<size_t>(rowBytes) : 0);
    FILE* file = context.pFile;
    // Written with the strip table still unfilled, to hold its place ahead of the strips; the
    // table is written again at the end.
    if (!Write(layout.Bytes().data(), layout.Bytes().size(), file))
        return Z_ERROR_FILE_WRITE;

    const bool wide = ZGetSimdLevel() == ZSimdLevel::Avx2;
    const size_t row = static_cast<size_t>(rowBytes);
    StripOutput output(file, static_cast<size_t>(encodedRow));
    for (uint32_t strip = 0; strip < strips; ++strip) {
        const uint32_t first = strip * rowsPerStrip;
        const uint32_t last = std::min(first + rowsPerStrip, context.un32Height);
        size_t stripBytes = 0;
        for (uint32_t y = first; y < last; ++y) {
            if (packBits) {
                // Gray rows are encoded from the source itself.
                const uint8_t* unencoded = ZSourceRow(context, y);
                // Thresholded bits must exist as a row before they can be encoded, hence the
                // scratch row.
                if (kind.bilevel) {
                    UnencodedRow(context, kind, y, row, wide, scratch.data());
                    unencoded = scratch.data();
                }
                // Encoding starts afresh with each row, so no run crosses from one row into the
                // next.
                const size_t size
                    = ZPackBitsEncode(unencoded, row, output.Room(static_cast<size_t>(encodedRow)));
                // Only the bytes produced are claimed; the rest of the worst-case room goes to the
                // next row.
                output.Used(size);
                stripBytes += size;
            } else {
                // The row is built straight in the output buffer, which spares a second copy.
                UnencodedRow(context, kind, y, row, wide, output.Room(row));
                output.Used(row);
                stripBytes += row;
            }
            // Catches a failed write made by Room. Bytes still gathered are checked by the Flush
            // after the loop.
            if (!output.Good())
                return Z_ERROR_FILE_WRITE;
        }
        // Places are summed from the sizes rather than asked of the file. The check before writing
        // keeps them within 32 bits.
        offsets[strip] = static_cast<uint32_t>(position);
        counts[strip] = static_cast<uint32_t>(stripBytes);
        position += stripBytes;
    }
    // Must come before the seek below, or the last gathered rows would land on the strip table.
    if (!output.Flush())
        return Z_ERROR_FILE_WRITE;

    // The strip table, now that every strip's place and length are known.
    layout.SetStrips(offsets, counts);
    const auto [at, size] = layout.StripTableSpan();
    // Only the table's own bytes are replaced, at the same length, so nothing behind them moves.
    if (ZFileSeek(file, static_cast<int32_t>(at), SEEK_SET) != 0
        || !Write(layout.Bytes().data() + at, size, file))
        return Z_ERROR_FILE_WRITE;
    // Brings out errors of writes that stdio was still holding back, before success is reported.
    if (ZFileFlush(file) != 0 || ZFileError(file) != 0)
        return Z_ERROR_FILE_WRITE;
    return Z_OK;
}
