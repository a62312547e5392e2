// Raw records of images and regions: sizes, golden bytes, clipping and short files.
#include <unistd.h>

#include <vector>

#include "LibraryFixture.h"
#include "TempStream.h"
#include "imagelib/ZFilePointerSerializer.h"
#include "imagelib/ZImage.h"

namespace {

using RawRecord = LibraryFixture;

// Pixel (x, y) gets 1 + x + 16 * y, so (3, 2) holds 36. Up to 16 columns, and while the sum stays
// below 256, no two pixels share a value and none is 0, so a shifted row or a pixel left at zero
// shows up in a comparison.
void Ramp(ZImageBW8& image, int32_t width, int32_t height)
{
    image.SetSize(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            *image.GetImagePtr(x, y) = static_cast<uint8_t>(1 + x + 16 * y);
}

TEST_F(RawRecord, SizesOfTheAlignedAndPaddedRecords)
{
    const struct {
        int32_t alignment; // 0: the padded record
        // Whole record: header plus two rows of 10 pixels, each filled up to the alignment.
        // Alignment 4 gives 8 + 2 * 12 = 32, alignment 32 gives 8 + 2 * 32 = 72, alignment 1 gives
        // 8 + 2 * 10 = 28. The padded record has a 12-byte header and rows of 24: 12 + 2 * 24 =
        // 60.
        size_t bytes;
    } cases[] = { { 4, 32 }, { 32, 72 }, { 0, 60 }, { 1, 28 } };
    for (const auto& c : cases) {
        ZImageBW8 image;
        image.SetSize(10, 2);
        TempStream file;
        if (c.alignment == 0)
            image.SerializeRawPaddedFile(file.File(), 1);
        else
            image.SerializeRawFile(file.File(), 1, static_cast<uint32_t>(c.alignment));
        const std::vector<uint8_t> bytes = file.Bytes();
        EXPECT_EQ(bytes.size(), c.bytes) << c.alignment;
        // The size check above does not stop the test, so the length is tested again before the
        // third header word, the pitch, is read.
        if (c.alignment == 0 && bytes.size() >= 12) {
            EXPECT_EQ(GetU32(bytes, 8), 24u);
        }
    }
}

TEST_F(RawRecord, AlignedRecordsRoundTripForEveryAlignment)
{
    ZImageBW8 image;
    Ramp(image, 10, 3);
    // 3, 24 and 100 are not powers of two, so rounding a row up with a bit mask would fail here.
    // The 10-byte rows take 10, 12, 12, 24, 32 and 100 bytes.
    for (uint32_t alignment : { 1u, 3u, 4u, 24u, 32u, 100u }) {
        TempStream file;
        image.SerializeRawFile(file.File(), 1, alignment);
        std::rewind(file.File());
        ZImageBW8 back;
        // The aligned record stores no pitch, so the reader has to be given the alignment used for
        // writing.
        back.SerializeRawFile(file.File(), 0, alignment);
        ASSERT_EQ(ZGetError(), 0);
        // Fatal on purpose: the loops below dereference pixel addresses that exist only if the
        // image was sized.
        ASSERT_EQ(back.GetWidth(), 10);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 10; ++x)
                ASSERT_EQ(*back.GetImagePtr(x, y), *image.GetImagePtr(x, y)) << alignment;
    }
}

TEST_F(RawRecord, PaddedReadWithALongerStoredPitch)
{
    std::vector<uint8_t> bytes;
    PutU32(bytes, 10);
    PutU32(bytes, 2);
    // A pitch of 32 where the library itself writes 24 for this width. The reader must step by the
    // stored value: each payload byte equals its offset, so pixel (3, 1) must be 32 + 3 = 35,
    // while steps of 24 would give 27.
    PutU32(bytes, 32);
    for (int i = 0; i < 64; ++i)
        bytes.push_back(static_cast<uint8_t>(i));
    TempStream file;
    file.Fill(bytes);
    ZImageBW8 back;
    back.SerializeRawPaddedFile(file.File(), 0);
    ASSERT_EQ(ZGetError(), 0);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 10; ++x)
            EXPECT_EQ(*back.GetImagePtr(x, y), 32 * y + x);
}

TEST_F(RawRecord, TruncationInsideARowKeepsTheRowsBefore)
{
    ZImageBW8 image;
    Ramp(image, 10, 3);
    TempStream file;
    image.SerializeRawFile(file.File(), 1, 4);
    std::vector<uint8_t> bytes = file.Bytes();
    // Header, one whole row (10 pixels filled up to 12) and 5 bytes of the second row; the full
    // record is 8 + 3 * 12 = 44 bytes.
    bytes.resize(8 + 12 + 5);
    file.Fill(bytes);
    // A record claiming 3 rows of which one and a bit are there: the size check
    // refuses it before anything is read.
    ZImageBW8 back;
    back.SerializeRawFile(file.File(), 0, 4);
    EXPECT_EQ(ZGetError(), Z_ERROR_FILE_READ);
    EXPECT_EQ(back.GetWidth(), 0);

    // Through a pipe (no length to check first) the rows before the cut are filled.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The 25 bytes fit into the pipe's buffer, so one thread can write them all before anybody
    // reads.
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // With the write end open, the reader would wait for more bytes instead of meeting the end of
    // the data.
    close(fds[1]);
    FILE* in = fdopen(fds[0], "rb");
    // The first read left the same error code; without a reset it would satisfy the check after
    // the second read.
    Fresh();
    back.SerializeRawFile(in, 0, 4);
    // Closes fds[0] as well, since fdopen handed the descriptor to the stream.
    std::fclose(in);
    EXPECT_EQ(ZGetError(), Z_ERROR_FILE_READ);
    ASSERT_EQ(back.GetWidth(), 10);
    for (int32_t x = 0; x < 10; ++x)
        EXPECT_EQ(*back.GetImagePtr(x, 0), *image.GetImagePtr(x, 0));
}

TEST_F(RawRecord, Yuy2RecordsHoldOnlyTheirHeader)
{
    ZImage<ZYUY2> image;
    image.SetSize(8, 2);
    TempStream file;
    image.SerializeRawPaddedFile(file.File(), 1);
    EXPECT_EQ(ZGetError(), Z_ERROR_UNSUPPORTED_TYPE);
    // The header goes out before the pixel address is refused, so its 12 bytes remain in the file;
    // the aligned form below leaves its 8.
    EXPECT_EQ(file.Bytes().size(), 12u);
    Fresh();
    TempStream aligned;
    image.SerializeRawFile(aligned.File(), 1, 4);
    EXPECT_EQ(ZGetError(), Z_ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(aligned.Bytes().size(), 8u);
    EXPECT_EQ(Traced(), (Names { "ZROI::GetImagePtr ( YUY2)" }));
}

TEST_F(RawRecord, RefusedArguments)
{
    ZImageBW8 image;
    Ramp(image, 4, 4);
    // Shared by both refusals, so the emptiness check at the end also shows that alignment 0 wrote
    // no header.
    TempStream file;
    image.SerializeRawFile(file.File(), 1, 0);
    EXPECT_EQ(ZGetError(), Z_ERROR_PARAMETER_OUT_OF_RANGE);
    EXPECT_EQ(Traced(), (Names { "ZImage::SerializeRaw" }));
    Fresh();
    ZImageBW8 hollow;
    hollow.SetImagePtr(4, 4, nullptr, 32);
    hollow.SerializeRawPaddedFile(file.File(), 1);
    EXPECT_EQ(ZGetError(), Z_ERROR_NO_IMAGE_MEMORY);
    EXPECT_TRUE(file.Bytes().empty());
}

TEST_F(RawRecord, AdoptedOddPitchRoundTrips)
{
    std::vector<uint8_t> pixels(7 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(200 - i);
    ZImageBW8 image;
    // The pitch is given in bits: 7 bytes per row for 5 pixels, leaving 2 bytes that belong to no
    // pixel. Pixel (4, 3) is therefore byte 7 * 3 + 4 = 25, with the value 175.
    image.SetImagePtr(5, 4, pixels.data(), 7 * 8);
    TempStream file;
    image.SerializeRawPaddedFile(file.File(), 1);
    std::rewind(file.File());
    ZImageBW8 back;
    back.SerializeRawPaddedFile(file.File(), 0);
    ASSERT_EQ(ZGetError(), 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(*back.GetImagePtr(x, y), pixels[static_cast<size_t>(7 * y + x)]);
}

TEST_F(RawRecord, RegionPlacementGoldenBytesAndClipping)
{
    ZROIBW8 region;
    region.SetPlacement(5, 6, 7, 8);
    TempStream file;
    region.SerializeRawFile(file.File(), 1, 4);
    const std::vector<uint8_t> bytes = file.Bytes();
    EXPECT_EQ(bytes, (std::vector<uint8_t> { 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0 }));

    ZImageBW8 image;
    image.SetSize(10, 10);
    ZROIBW8 back;
    back.Attach(&image);
    // Written by the plain form and read by the padded one: a region's record is just x, y, width
    // and height, with no rows to pad. In the 10 x 10 parent, width 7 from column 5 is cut to 5
    // and height 8 from row 6 to 4.
    back.SerializeRawPaddedFile(file.File(), 0);
    EXPECT_EQ(ZGetError(), 0);
    EXPECT_EQ((std::vector<int32_t> { back.GetOrgX(), back.GetOrgY(), back.GetWidth(), back.GetHeight() }),
        (std::vector<int32_t> { 5, 6, 5, 4 }));

    TempStream shortFile;
    // Ends in the middle of the third field. The failed read must leave the region as it was,
    // hence width 5 afterwards.
    shortFile.Fill(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10));
    back.SerializeRawFile(shortFile.File(), 0, 1);
    EXPECT_EQ(ZGetError(), Z_ERROR_FILE_READ);
    EXPECT_EQ(back.GetWidth(), 5);
}

} // namespace
