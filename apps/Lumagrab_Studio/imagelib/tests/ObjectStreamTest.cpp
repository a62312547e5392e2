// Object streams: headers, round trips with children and texts, and bad streams.
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "LibraryFixture.h"
#include "TempStream.h"
#include "imagelib/OrtelanException.h"
#include "imagelib/ZFilePointerSerializer.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZObjectStream.h"

namespace {

// Gives each test one temporary file. The serializer's second argument chooses writing (true) or
// reading (false), and a position depth of 0 afterwards shows that the positions it saved were
// given back. Write() leaves the file at the end of the record, so a test that reads on must
// rewind or go through Read().
class ObjectStream : public LibraryFixture {
protected:
    // Does not check the thread's code, so a test can use it for a write that is meant to fail and
    // look at the code itself.
    void Write(ZGenericROI& object)
    {
        ZFilePointerSerializer out(stream.File(), true);
        object.WriteObject(out);
        EXPECT_EQ(out.GetPositionDepth(), 0u);
    }
    // Reads into `object` from the start; answers the code and checks the position
    // went back to `rollback` on failure.
    int32_t Read(ZGenericROI& object, const std::vector<uint8_t>& bytes)
    {
        stream.Fill(bytes);
        // Clearing after the file is filled makes the code answered below the result of the read
        // alone.
        Fresh();
        ZFilePointerSerializer in(stream.File(), false);
        object.ReadObject(in);
        EXPECT_EQ(in.GetPositionDepth(), 0u);
        if (ZGetError() != 0) {
            EXPECT_EQ(stream.Tell(), 0);
        }
        return ZGetError();
    }

    TempStream stream;
};

// A header is the signature 0x5A, the object type, the version and a check byte that is the XOR of
// the first three: 0x5A ^ 0x22 ^ 0x04 = 0x7C for the image and 0x5A ^ 0x2F ^ 0x04 = 0x71 for the
// region. A change to these bytes would make stored records unreadable.
TEST_F(ObjectStream, HeadersAreGolden)
{
    ZImageBW8 image;
    ZROIBW8 region;
    Write(image);
    std::vector<uint8_t> bytes = stream.Bytes();
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
        (std::vector<uint8_t> { 0x5A, 0x22, 0x04, 0x7C }));
    TempStream second;
    ZFilePointerSerializer out(second.File(), true);
    region.WriteObject(out);
    bytes = second.Bytes();
    // Header, eight empty texts, no children, placement, colour system, flag, cursor.
    ASSERT_EQ(bytes.size(), 4u + 32 + 4 + 20 + 12);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
        (std::vector<uint8_t> { 0x5A, 0x2F, 0x04, 0x71 }));
}

TEST_F(ObjectStream, ImageWithChildrenAndTextsRoundTrips)
{
    ZImageBW8 image;
    image.SetSize(20, 10);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 20; ++x)
            *image.GetImagePtr(x, y) = static_cast<uint8_t>(x * 7 + y);
    image.SetTitle("title");
    image.SetComment(u"k\u00e9y");
    image.SetAuthor("");
    // In a record the children come before the colour system, so the image being read gets this
    // value only after its children are made. That is why the first child is expected to be grey
    // level at the end.
    image.SetColorSystem(Z_COLOR_SYSTEM_RGB);
    image.SetPixelDimensions(0.5f, 0.25f, &ZPredefinedUnit(ZUnitId::Millimetre));
    ZROIBW8 first;
    first.Attach(&image);
    first.SetPlacement(1, 2, 5, 6);
    first.SetDate("2026");
    // Its pixel type differs from the image's, so the reader has to build each child from the type
    // in its own header (47 and 48). It is not marked as owned by the image, so the test deletes
    // it.
    auto* second = new ZROI<ZBW16>;
    second->Attach(&image);
    second->SetPlacement(3, 4, 7, 3);
    Write(image);
    const std::vector<uint8_t> bytes = stream.Bytes();

    ZImageBW8 back;
    ASSERT_EQ(Read(back, bytes), 0);
    // The position must be at the very end: a field left unread would shift whatever record
    // follows.
    EXPECT_EQ(stream.Tell(), static_cast<long>(bytes.size()));
    EXPECT_EQ(back.GetWidth(), 20);
    EXPECT_EQ(back.GetHeight(), 10);
    EXPECT_TRUE(back.HasOwnBlock());
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 20; ++x)
            ASSERT_EQ(*back.GetImagePtr(x, y), static_cast<uint8_t>(x * 7 + y));
    EXPECT_STREQ(back.GetTitle(), "title");
    EXPECT_EQ(std::u16string(back.GetCommentUnicode()), u"k\u00e9y");
    EXPECT_EQ(back.GetAuthor(), nullptr) << "an empty text comes back as none";
    EXPECT_EQ(back.GetColorSystem(), Z_COLOR_SYSTEM_RGB);
    float pw = 0, ph = 0;
    const ZUnit* unit = nullptr;
    back.GetPixelDimensions(&pw, &ph, &unit);
    EXPECT_EQ(pw, 0.5f);
    EXPECT_EQ(ph, 0.25f);
    EXPECT_STREQ(unit->GetName(), ZPredefinedUnit(ZUnitId::Millimetre).GetName());

    ZGenericROI* c1 = back.GetFirstChild();
    ASSERT_NE(c1, nullptr);
    ZGenericROI* c2 = c1->GetNextSibling();
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(c2->GetNextSibling(), nullptr);
    EXPECT_EQ(c1->GetObjectType(), 47);
    EXPECT_EQ(c2->GetObjectType(), 48);
    // The regions written were not owned by their parent, but those a read creates are, because
    // nobody else holds a pointer to them.
    EXPECT_TRUE(c1->IsOwnedByParent() && c2->IsOwnedByParent());
    EXPECT_EQ(c1->GetParent(), &back);
    EXPECT_EQ((std::vector<int32_t> { c1->GetOrgX(), c1->GetOrgY(), c1->GetWidth(), c1->GetHeight() }),
        (std::vector<int32_t> { 1, 2, 5, 6 }));
    EXPECT_STREQ(c1->GetDate(), "2026");
    // Each child takes the colour system the image had when the child was read.
    EXPECT_EQ(c1->GetColorSystem(), Z_COLOR_SYSTEM_GRAY_LEVEL);
    delete second;
}

// One bad stream per row: what was changed in a good image record, and the code.
TEST_F(ObjectStream, BadStreamsRollBackWithTheirCode)
{
    ZImageBW8 image;
    image.SetSize(4, 2);
    image.SetTitle("t");
    Write(image);
    const std::vector<uint8_t> good = stream.Bytes();
    // Recomputes the check byte for the new type and version, so a row with delta 0 fails on the
    // field it changed and not on the checksum. A delta of 1 spoils only the check byte, 0x7C
    // becoming 0x7D.
    auto withHeader = [&](uint8_t type, uint8_t version, int checkDelta) {
        std::vector<uint8_t> bytes = good;
        bytes[1] = type;
        bytes[2] = version;
        bytes[3] = static_cast<uint8_t>((0x5A ^ type ^ version) + checkDelta);
        return bytes;
    };
    std::vector<uint8_t> badSignature = good;
    badSignature[0] = 'Y';
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t code;
    } cases[] = {
        { "region record", withHeader(47, 4, 0), Z_ERROR_ARCHIVE_OBJECT_TYPE },
        { "newer version", withHeader(34, 5, 0), Z_ERROR_FILE_VERSION },
        { "checksum off by one", withHeader(34, 4, 1), Z_ERROR_BAD_FILE_FORMAT },
        { "signature", badSignature, Z_ERROR_BAD_FILE_FORMAT },
        { "truncated in the pixels", std::vector<uint8_t>(good.begin(), good.end() - 40), Z_ERROR_FILE_READ },
        { "truncated in a text", std::vector<uint8_t>(good.begin(), good.begin() + 9), Z_ERROR_FILE_READ },
        { "empty", {}, Z_ERROR_FILE_READ },
    };
    for (const auto& c : cases) {
        // A new image for each row keeps a failed read from influencing the next. Read() also
        // checks that the position went back to 0.
        ZImageBW8 back;
        EXPECT_EQ(Read(back, c.bytes), c.code) << c.name;
    }
}

// Builds the old layout by hand, because Write() produces version 4. The record is a 1 x 1 image:
// 4 header bytes, 32 for texts, 4 for children, 32 for region fields, 8 for the pixel format, one
// padded row of 24 and two dimensional values, 160 bytes in all.
TEST_F(ObjectStream, VersionThreeReadsItsDimensionalValues)
{
    // A version-3 image: dimensional values of format 2 (value, flag, magnitude, name).
    std::vector<uint8_t> bytes = { 0x5A, 34, 3, static_cast<uint8_t>(0x5A ^ 34 ^ 3) };
    for (int i = 0; i < 8; ++i)
        PutU32(bytes, 0);
    PutU32(bytes, 0); // children
    for (uint32_t v : { 0u, 0u, 1u, 1u, 2u, 0u, 0u, 0u }) // org, size, colour, flag, cursor
        PutU32(bytes, v);
    PutU32(bytes, 8);
    PutU32(bytes, 192);
    for (int i = 0; i < 24; ++i)
        bytes.push_back(static_cast<uint8_t>(i));
    // One pass for the width and one for the height, each 4 + 4 + 4 + 16 = 28 bytes. memcpy takes
    // the float's bit pattern, which a cast to uint32_t would turn into the number 2.
    for (int k = 0; k < 2; ++k) {
        float value = 2.0f;
        uint32_t raw;
        std::memcpy(&raw, &value, 4);
        PutU32(bytes, raw);
        PutU32(bytes, 0);
        PutU32(bytes, raw);
        for (int i = 0; i < 16; ++i)
            bytes.push_back(i == 0 ? 'u' : 0);
    }
    ZImageBW8 back;
    ASSERT_EQ(Read(back, bytes), 0);
    EXPECT_EQ(*back.GetImagePtr(0, 0), 0);
    float pw = 0;
    back.GetPixelDimensions(&pw, nullptr, nullptr);
    EXPECT_EQ(pw, 2.0f);
    EXPECT_EQ(stream.Tell(), static_cast<long>(bytes.size()));
}

// Neither peeking nor the factory consumes the header: ReadObject() on the new object still finds
// the whole record. At the end of the file a peek answers 0 and keeps the position, while the
// factory throws, so callers need not expect a null object there.
TEST_F(ObjectStream, PeekAtTheEndAnswersZeroAndTheFactoryRefuses)
{
    ZROIBW8 region;
    Write(region);
    std::rewind(stream.File());
    ZFilePointerSerializer in(stream.File(), false);
    EXPECT_EQ(in.PeekObjectType(), 47);
    EXPECT_EQ(stream.Tell(), 0);
    std::unique_ptr<ZGenericROI> made(ZCreateObjectFromStream(in));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->IsROI(), 1);
    made->ReadObject(in);
    EXPECT_EQ(ZGetError(), 0);
    const long end = stream.Tell();
    EXPECT_EQ(in.PeekObjectType(), 0);
    EXPECT_EQ(stream.Tell(), end);
    EXPECT_EQ(in.GetPositionDepth(), 0u);
    try {
        ZCreateObjectFromStream(in);
        ADD_FAILURE() << "no object at the end";
    } catch (const Corvane::Ortelan::Exception& e) {
        EXPECT_EQ(e.GetErrorCode(), Z_ERROR_ARCHIVE_OBJECT_TYPE);
    }
}

// The wrong direction is reported through the thread's code, not by an exception, and before the
// file position moves.
TEST_F(ObjectStream, ReadingThroughAWritingSerializerIsRefused)
{
    ZROIBW8 region;
    ZFilePointerSerializer out(stream.File(), true);
    region.ReadObject(out);
    EXPECT_EQ(ZGetError(), Z_ERROR_ARCHIVE_NOT_READING);
    EXPECT_EQ(stream.Tell(), 0);
}

// Hostile counts and children: each ends at once with a code, rolled back, and
// leaves nothing behind for the leak checker.
TEST_F(ObjectStream, CraftedCountsAndChildrenEndWithACode)
{
    const std::vector<uint8_t> header = { 0x5A, 47, 4, static_cast<uint8_t>(0x5A ^ 47 ^ 4) };
    // Builds a region record with a chosen first text count and child count. The tail stands where
    // the children belong, and the eight zero words after it are the region's own fields:
    // placement, colour system, flag and cursor.
    auto region = [&](uint32_t textCount, uint32_t children, const std::vector<uint8_t>& tail) {
        std::vector<uint8_t> bytes = header;
        PutU32(bytes, textCount);
        for (int i = 0; i < 7; ++i)
            PutU32(bytes, 0);
        PutU32(bytes, children);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        for (int i = 0; i < 8; ++i)
            PutU32(bytes, 0);
        return bytes;
    };
    // A child whose signature is wrong, then the parent's own fields.
    std::vector<uint8_t> badChild = header;
    badChild[0] = 'Q';
    // Children nested deeper than any stream needs.
    std::vector<uint8_t> deep;
    // Each level is 40 bytes: header, eight empty texts and a count of one child. The expected
    // code shows that depth itself is limited below 300; a reader without a limit would reach the
    // end of the file, where the factory reports Z_ERROR_ARCHIVE_OBJECT_TYPE.
    for (int i = 0; i < 300; ++i) {
        deep.insert(deep.end(), header.begin(), header.end());
        for (int k = 0; k < 8; ++k)
            PutU32(deep, 0);
        PutU32(deep, 1);
    }
    // A child that is an image: nothing can hold an image below it.
    std::vector<uint8_t> imageChild = { 0x5A, 34, 4, static_cast<uint8_t>(0x5A ^ 34 ^ 4) };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t code;
    } cases[] = {
        { "text count 0xFFFFFFFF", region(0xFFFFFFFFu, 0, {}), Z_ERROR_FILE_READ },
        { "numChildren 0xFFFFFFFF", region(0, 0xFFFFFFFFu, {}), Z_ERROR_FILE_READ },
        // The factory cannot peek a type there.
        { "failing child", region(0, 1, badChild), Z_ERROR_ARCHIVE_OBJECT_TYPE },
        { "nesting", deep, Z_ERROR_BAD_FILE_FORMAT },
        { "image child", region(0, 1, imageChild), Z_ERROR_ARCHIVE_OBJECT_TYPE },
    };
    for (const auto& c : cases) {
        ZROIBW8 back;
        EXPECT_EQ(Read(back, c.bytes), c.code) << c.name;
        // A failed read must not leave a half-built child attached.
        EXPECT_EQ(back.GetFirstChild(), nullptr) << c.name;
    }
}

TEST_F(ObjectStream, ImageRecordsCheckWhatTheyAllocate)
{
    ZImageBW8 image;
    image.SetSize(10, 2);
    Write(image);
    const std::vector<uint8_t> good = stream.Bytes();
    // Offsets in this record: size at 48 and 52, bits per pixel at 72, per row at 76.
    auto patched = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
        return bytes;
    };
    // Guards the offsets: if the layout shifts, the test stops here instead of patching the wrong
    // fields. 48 is 4 + 32 + 4 bytes of header, texts and child count plus 8 for the origin.
    ASSERT_EQ(GetU32(good, 48), 10u);
    ASSERT_EQ(GetU32(good, 76), 192u);
    // A height of 0x7FFFFFFF at 24 bytes a row would need over 51 billion bytes, so it has to fail
    // as a short file, not by allocating. 0xFFFFFFF0 reads as -16. A pitch of 72 bits holds 9 BW8
    // pixels, one fewer than the row's 10.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t code;
    } cases[] = {
        { "height beyond the file", patched(52, 0x7FFFFFFF), Z_ERROR_FILE_READ },
        { "negative width", patched(48, 0xFFFFFFF0u), Z_ERROR_PARAMETER_OUT_OF_RANGE },
        { "bits per pixel", patched(72, 16), Z_ERROR_BAD_FILE_FORMAT },
        { "pitch shorter than a row", patched(76, 72), Z_ERROR_BAD_FILE_FORMAT },
    };
    for (const auto& c : cases) {
        ZImageBW8 back;
        EXPECT_EQ(Read(back, c.bytes), c.code) << c.name;
    }
}

// 13 bytes is neither a multiple of 4 nor of 24, so the writer cannot rely on the library's own
// row padding. Only 11 of the 13 bytes are pixels.
TEST_F(ObjectStream, AdoptedMemoryWithAnyPitchRoundTrips)
{
    // Rows 13 bytes apart, then the same rows bottom-up (a negative pitch).
    std::vector<uint8_t> pixels(13 * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 3 + 1);
    for (int32_t pitch : { 13, -13 }) {
        ZImageBW8 image;
        // With a negative pitch the first row is the last in memory: it starts at 2 * 13 = 26, and
        // row 2 is back at 0. Starting at 0 would put rows 1 and 2 before the buffer.
        uint8_t* first = pitch > 0 ? pixels.data() : pixels.data() + 26;
        image.SetImagePtr(11, 3, first, pitch * 8);
        TempStream file;
        {
            ZFilePointerSerializer out(file.File(), true);
            image.WriteObject(out);
        }
        ASSERT_EQ(ZGetError(), 0);
        ZImageBW8 back;
        std::rewind(file.File());
        {
            ZFilePointerSerializer in(file.File(), false);
            back.ReadObject(in);
        }
        ASSERT_EQ(ZGetError(), 0) << pitch;
        // Compares pixel by pixel through GetImagePtr, because the image read back may have
        // another pitch than the source.
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 11; ++x)
                ASSERT_EQ(*back.GetImagePtr(x, y), *image.GetImagePtr(x, y)) << pitch << " " << x << "," << y;
    }
}

// The check must come before the header is written, or a failed write would leave a partial
// record. An image that was never given a size is different: HeadersAreGolden writes one.
TEST_F(ObjectStream, AnImageWithoutMemoryWritesNothing)
{
    ZImageBW8 image;
    image.SetImagePtr(4, 4, nullptr, 32);
    Write(image);
    EXPECT_EQ(ZGetError(), Z_ERROR_NO_IMAGE_MEMORY);
    EXPECT_TRUE(stream.Bytes().empty());
}

// Reading into an attached region takes it off its parent. The 10 x 11 placement is larger than
// the 5 x 5 parent it had, so finding it intact shows that it was not clipped to that image.
TEST_F(ObjectStream, RegionRecordKeepsItsFieldsAndEndsUnattached)
{
    ZImageBW8 image;
    image.SetSize(30, 30);
    ZROIBW8 region;
    region.Attach(&image);
    region.SetPlacement(2, 3, 10, 11);
    region.SetMaskOffsets(true);
    region.SetTitle("r");
    Write(region);
    const std::vector<uint8_t> bytes = stream.Bytes();
    ZROIBW8 back;
    ZImageBW8 other;
    other.SetSize(5, 5);
    back.Attach(&other);
    ASSERT_EQ(Read(back, bytes), 0);
    EXPECT_EQ(back.GetParent(), nullptr);
    EXPECT_EQ(other.GetFirstChild(), nullptr);
    EXPECT_EQ((std::vector<int32_t> { back.GetOrgX(), back.GetOrgY(), back.GetWidth(), back.GetHeight() }),
        (std::vector<int32_t> { 2, 3, 10, 11 }));
    EXPECT_TRUE(back.GetMaskOffsets());
    EXPECT_STREQ(back.GetTitle(), "r");
    EXPECT_EQ(back.GetMask().GetNumElements(), 0u);
}

// Children a stream made belong to their parent; a copy onto that parent detaches
// them without destroying them, so a pointer taken from the chain stays valid and
// its holder deletes the region.
TEST_F(ObjectStream, CopyOntoAParentDetachesTheChildrenItOwned)
{
    ZImageBW8 image;
    image.SetSize(8, 8);
    ZROIBW8 child;
    child.Attach(&image);
    child.SetPlacement(1, 1, 2, 2);
    Write(image);
    // Takes the original off the source image once it is written. The region followed from here on
    // is the one the read creates.
    child.Detach();
    ZImageBW8 back;
    ASSERT_EQ(Read(back, stream.Bytes()), 0);
    // Holds a region that back still owns at this point. Both would delete it if CopyTo did not
    // detach it and clear the ownership, which is what the checks below establish.
    std::unique_ptr<ZGenericROI> held(back.GetFirstChild());
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(held->IsOwnedByParent());
    ZImageBW8 other;
    other.SetSize(4, 4);
    EXPECT_EQ(other.CopyTo(&back, false), &back);
    EXPECT_EQ(back.GetFirstChild(), nullptr);
    EXPECT_EQ(held->GetParent(), nullptr);
    EXPECT_FALSE(held->IsOwnedByParent());
    // Reading the width through the held pointer shows that the region outlived the copy with its
    // placement intact.
    EXPECT_EQ(held->GetWidth(), 2);
}

// Only the end of the dump is pinned, so the lines before it may change freely. The fields run
// together without separators, and the comparison expects exactly that.
TEST_F(ObjectStream, RegionDumpEndsWithItsTail)
{
    ZROIBW8 region;
    std::ostringstream os;
    region.Dump(os, 2);
    std::ostringstream address;
    // The dump contains the region's address, which differs from run to run, so the expected text
    // is built with the same stream formatting.
    address << static_cast<const void*>(&region);
    const std::string tail
        = "  ( ZROI<Pixel>( " + address.str() + ") : m_bMaskOffsets = FALSEm_n32CursorX = 0m_n32CursorY = 0)";
    const std::string text = os.str();
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text[text.size() - tail.size() - 1], '\n');
}

} // namespace
