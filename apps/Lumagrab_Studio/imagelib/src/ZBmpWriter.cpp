// The BMP writer: 8-bit gray with a palette, 24- and 32-bit colour, 16-bit bit fields.
#include <cstring>
#include <vector>

#include "ZImageWriters.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZFileOutput.h"

namespace {

// Writes an image to an already open file as a BMP. KindOf picks the stored layout, ZWriteBmp
// builds all headers in memory through Put, and the pixel rows follow from last to first. Pixels
// are copied byte for byte, so source rows must already have the layout KindOf names. Failures
// come back as error codes, and the file is left open either way.
constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kCompressionRgb = 0;
constexpr uint32_t kCompressionBitFields = 3;

// What a pixel type stores: bytes per pixel, bit count, compression, and what
// follows the info header (a gray palette or three masks).
struct BmpKind {
    uint32_t bytesPerPixel;
    uint32_t bitCount;
    uint32_t compression;
    bool palette;
    uint32_t masks[3];
};

// The tests run in order and nothing is rejected: a single plane that is not 8 bits deep becomes
// 32-bit colour, and whatever passes all tests is stored as 5-5-5. A 6-bit second plane selects
// 5-6-5, whose middle mask 0x07E0 has six bits.
BmpKind KindOf(const ImageFileContext& context)
{
    if (context.un32Planes == 1 && context.un32Bits[0] == 8)
        return { 1, 8, kCompressionRgb, true, {} };
    if (context.un32Planes == 1)
        return { 4, 32, kCompressionRgb, false, {} };
    if (context.un32Bits[0] == 8)
        return { 3, 24, kCompressionRgb, false, {} };
    if (context.un32Bits[1] == 6)
        return { 2, 16, kCompressionBitFields, false, { 0xF800, 0x07E0, 0x001F } };
    return { 2, 16, kCompressionBitFields, false, { 0x7C00, 0x03E0, 0x001F } };
}

// Appends the low byte first whatever the host's byte order: 1078 (0x0436) in 4 bytes becomes 36
// 04 00 00.
void Put(std::vector<uint8_t>& bytes, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace

int32_t ZWriteBmp(ImageFileContext& context)
{
    const BmpKind kind = KindOf(context);
    const uint64_t rowBytes = uint64_t { kind.bytesPerPixel } * context.un32Width;
    // BMP rows fill whole 32-bit words: 5 pixels of 3 bytes make 15 bytes, padded to 16, while 16
    // stays 16.
    const uint64_t paddedRow = (rowBytes + 3) / 4 * 4;
    // Must match what is appended to the header below: 1078 with the palette, 66 with the masks,
    // 54 with neither.
    const uint32_t dataOffset = kFileHeaderBytes + kInfoHeaderBytes + (kind.palette ? 1024 : 0)
        + (kind.compression == kCompressionBitFields ? 12 : 0);
    const uint64_t imageBytes = paddedRow * context.un32Height;
    // Sizes and dimensions are 32-bit fields.
    if (dataOffset + imageBytes > 0xFFFFFFFFull || context.un32Width > 0x7FFFFFFF
        || context.un32Height > 0x7FFFFFFF)
        return Z_ERROR_BMP_FORMAT;

    std::vector<uint8_t> header;
    header.push_back('B');
    header.push_back('M');
    Put(header, static_cast<uint32_t>(dataOffset + imageBytes), 4); // bfSize
    Put(header, 0, 2); // bfReserved1
    Put(header, 0, 2); // bfReserved2
    Put(header, dataOffset, 4); // bfOffBits
    Put(header, kInfoHeaderBytes, 4); // biSize
    Put(header, context.un32Width, 4); // biWidth
    Put(header, context.un32Height, 4); // biHeight: rows bottom-up
    Put(header, 1, 2); // biPlanes
    Put(header, kind.bitCount, 2); // biBitCount
    Put(header, kind.compression, 4); // biCompression
    Put(header, static_cast<uint32_t>(imageBytes), 4); // biSizeImage
    Put(header, static_cast<uint32_t>(ZBmpPixelsPerMetre(context.f32ResolutionX, context.Unit)), 4);
    Put(header, static_cast<uint32_t>(ZBmpPixelsPerMetre(context.f32ResolutionY, context.Unit)), 4);
    Put(header, 0, 4); // biClrUsed
    Put(header, 0, 4); // biClrImportant
    if (kind.palette) {
        // Equal blue, green and red with a zero fourth byte, so level 200 is stored as 200, 200,
        // 200, 0.
        for (uint32_t i = 0; i < 256; ++i)
            Put(header, i | i << 8 | i << 16, 4);
    }
    if (kind.compression == kCompressionBitFields) {
        for (uint32_t mask : kind.masks)
            Put(header, mask, 4);
    }
    // Done before the first write, so the context has the file header even when writing fails.
    std::memcpy(context.un8Header, header.data(), kFileHeaderBytes);

    FILE* file = context.pFile;
    if (ZFileWrite(header.data(), 1, header.size(), file) != header.size())
        return Z_ERROR_FILE_WRITE;
    // The padding bytes stay 0.
    std::vector<uint8_t> row(static_cast<size_t>(paddedRow), 0);
    for (uint32_t i = 0; i < context.un32Height; ++i) {
        std::memcpy(
            row.data(), ZSourceRow(context, context.un32Height - 1 - i), static_cast<size_t>(rowBytes));
        if (ZFileWrite(row.data(), 1, row.size(), file) != row.size())
            return Z_ERROR_FILE_WRITE;
    }
    // Buffered data may fail only when it is flushed, so success is not reported before this
    // check.
    if (ZFileFlush(file) != 0 || ZFileError(file) != 0)
        return Z_ERROR_FILE_WRITE;
    return Z_OK;
}
