// Images: own and adopted blocks, sizes, copies and what happens when memory runs out.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "../src/ZImageBlock.h"
#include "LibraryFixture.h"
#include "imagelib/OrtelanException.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZUnit.h"

namespace {

// Allocators the tests install in place of the C heap.
size_t g_lastRequest = 0;
// Only the latest request is kept. OwnBlock() sets it back to 0 first, so an image that asked for
// nothing would report 0 bytes.
void* RecordingAllocator(size_t bytes)
{
    g_lastRequest = bytes;
    return std::malloc(bytes);
}
void* FailingAllocator(size_t)
{
    return nullptr;
}

// Installs an allocator for one scope. SetAllocator answers the allocator it replaces and the
// destructor puts that back, so the hook ends with the test even when an ASSERT returns early.
class ScopedAllocator {
public:
    explicit ScopedAllocator(ZImageBlock::Allocator allocator)
        : m_previous(ZImageBlock::SetAllocator(allocator))
    {
    }
    ~ScopedAllocator() { ZImageBlock::SetAllocator(m_previous); }

private:
    ZImageBlock::Allocator m_previous;
};

using Image = LibraryFixture;

struct Geometry {
    int32_t bitsPerRow;
    size_t blockBytes;
};

// Builds one image under the recording allocator and answers its row length with the bytes it
// asked for. The image is declared after the recorder, so it is destroyed while the recorder is
// still installed.
template <typename Pixel> Geometry OwnBlock(int32_t width, int32_t height)
{
    ScopedAllocator recording(RecordingAllocator);
    g_lastRequest = 0;
    ZImage<Pixel> image;
    image.SetSize(width, height);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image.GetImagePtr(0, 0)) % 32, 0u);
    EXPECT_TRUE(image.HasOwnBlock());
    EXPECT_EQ(image.GetPitch(), image.GetBitsPerRow() / 8);
    return { image.GetBitsPerRow(), g_lastRequest };
}

TEST_F(Image, OwnBlocksArePaddedAndAligned)
{
    struct Case {
        const char* what;
        std::function<Geometry()> make;
        int32_t bitsPerRow;
        size_t blockBytes;
    };
    // Rows are rounded up to a multiple of 24 bytes (192 bits), and the request is row bytes times
    // height plus a fixed 39. 640 BW8 pixels need 27 units of 24, which is 648 bytes or 5184 bits;
    // 24 pixels fit one unit and 25 need two. 100 one-bit pixels fill 13 bytes and one Raw96 pixel
    // 12, so both rows become 24.
    const std::vector<Case> cases = {
        { "BW8 640 x 480", [] { return OwnBlock<ZBW8>(640, 480); }, 5184, 648 * 480 + 39 },
        { "BW8 10 wide", [] { return OwnBlock<ZBW8>(10, 2); }, 192, 24 * 2 + 39 },
        { "BW8 24 wide", [] { return OwnBlock<ZBW8>(24, 1); }, 192, 24 + 39 },
        { "BW8 25 wide", [] { return OwnBlock<ZBW8>(25, 1); }, 384, 48 + 39 },
        { "C24 640 wide", [] { return OwnBlock<ZC24>(640, 2); }, 15360, 1920 * 2 + 39 },
        { "BW1 100 wide", [] { return OwnBlock<ZBW1>(100, 3); }, 192, 24 * 3 + 39 },
        { "Raw96 1 wide", [] { return OwnBlock<ZRaw96>(1, 1); }, 192, 24 + 39 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Geometry g = c.make();
        EXPECT_EQ(g.bitsPerRow, c.bitsPerRow);
        EXPECT_EQ(g.blockBytes, c.blockBytes);
    }
    EXPECT_EQ(ZGetError(), 0);
}

// SetSize must refuse these sizes by arithmetic alone and leave the image as it was. An attempt to
// allocate would show, because the failing allocator leads to Z_ERROR_NO_MEMORY and a width of 0,
// as in FailedAllocationLeavesNoMemory.
TEST_F(Image, SizeLimitsAreCheckedBeforeAllocating)
{
    ZImageBW8 image;
    image.SetSize(4, 4);
    uint8_t* pixels = image.GetImagePtr(0, 0);
    struct Case {
        int32_t width, height;
    };
    // 65536 x 65536 is 2^32 and wraps to 0 in 32 bits; 65536 x 65535 is 4294901760, which fits
    // unsigned but not signed 32 bits. The last case has a pixel count that fits, but at 24 bytes
    // a row it needs over 51 billion bytes.
    for (const Case c : { Case { 65536, 65536 }, Case { 65536, 65535 }, Case { 1, 2147483647 } }) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        Fresh();
        ScopedAllocator failing(FailingAllocator); // nothing may even be asked for
        image.SetSize(c.width, c.height);
        EXPECT_EQ(ZGetError(), Z_ERROR_IMAGE_TOO_BIG);
        EXPECT_EQ(Traced(), Names { "ZImage::SetSize" });
        EXPECT_EQ(image.GetWidth(), 4);
        EXPECT_EQ(image.GetImagePtr(0, 0), pixels);
    }

    // Bits per row beyond the signed 32-bit range.
    ZImage<ZRaw96> raw;
    Fresh();
    // 22369622 pixels of 96 bits make 2147483712 bits, 65 more than an int32_t holds.
    raw.SetSize(22369622, 1);
    EXPECT_EQ(ZGetError(), Z_ERROR_IMAGE_TOO_BIG);
    EXPECT_TRUE(raw.IsVoid());
    // The largest sizes overflow no intermediate value.
    Fresh();
    // A row this wide takes about 25.8 billion bytes, and the whole image about 5.5e19, past the
    // 1.8e19 that 64 unsigned bits hold. A wrapped product could look acceptable, so the limit has
    // to be found without forming it.
    raw.SetSize(2147483647, 2147483647);
    EXPECT_EQ(ZGetError(), Z_ERROR_IMAGE_TOO_BIG);
    EXPECT_EQ(raw.GetWidth(), 0);
}

// SetImagePtr must check its sizes before it lets go of the old block, since pointer, size and row
// length all have to survive. The second Fresh() drops the SetSize box, so that Traced() holds one
// name again.
TEST_F(Image, NegativeSizesChangeNothing)
{
    ZImageBW8 image;
    image.SetSize(4, 4);
    uint8_t* pixels = image.GetImagePtr(0, 0);
    for (auto [w, h] : { std::pair { -1, 4 }, std::pair { 4, -1 }, std::pair { -5, -5 } }) {
        SCOPED_TRACE(::testing::Message() << w << " x " << h);
        Fresh();
        image.SetSize(w, h);
        EXPECT_EQ(ZGetError(), Z_ERROR_PARAMETER_OUT_OF_RANGE);
        EXPECT_EQ(Traced(), Names { "ZImage::SetSize" });
        Fresh();
        uint8_t outside[16] = {};
        image.SetImagePtr(w, h, outside, 0);
        EXPECT_EQ(ZGetError(), Z_ERROR_PARAMETER_OUT_OF_RANGE);
        EXPECT_EQ(Traced(), Names { "ZImage::SetImagePtr" });
        EXPECT_EQ(image.GetWidth(), 4);
        EXPECT_EQ(image.GetHeight(), 4);
        EXPECT_EQ(image.GetImagePtr(0, 0), pixels);
        EXPECT_EQ(image.GetBitsPerRow(), 192);
    }
}

// When the allocation fails the old 50 x 50 image is not kept. The row length shows how far
// SetSize got: 50 pixels had rows of 576 bits and 20 pixels have 192, so the new length is stored
// although there is no block.
TEST_F(Image, FailedAllocationLeavesNoMemory)
{
    ZImageBW8 image;
    image.SetSize(50, 50);
    ZROIBW8 child;
    child.Attach(&image);
    // The region fits in 50 x 50. Against 20 x 20 only 20 - 10 = 10 pixels remain each way, which
    // are the 10 x 10 checked at the end.
    child.SetPlacement(10, 10, 30, 30);
    Fresh();
    {
        ScopedAllocator failing(FailingAllocator);
        image.SetSize(20, 20);
    }
    EXPECT_EQ(ZGetError(), Z_ERROR_NO_MEMORY);
    EXPECT_EQ(Traced(), Names { "ZImage::SetSize" });
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetHeight(), 0);
    EXPECT_TRUE(image.IsVoid());
    EXPECT_FALSE(image.HasOwnBlock());
    EXPECT_EQ(image.GetBitsPerRow(), 192);
    // The child keeps the clipping of the size that was asked for.
    EXPECT_EQ(child.GetWidth(), 10);
    EXPECT_EQ(child.GetHeight(), 10);
}

// Blocks below, at and well above the size from which they are placed on large-page
// boundaries: every pixel row can be written whole, and the blocks go back to the heap
// as they are replaced.
TEST_F(Image, LargeBlocksHoldEveryRow)
{
    struct Case {
        int32_t width, height;
    };
    // 4096 C24 pixels take 12288 bytes, already a multiple of 24, so 2048 rows are exactly 24 MiB
    // of pixels and 2047 stay one row below. 4097 pixels need 12291 bytes and are padded to 12312.
    for (const Case c :
        { Case { 4096, 2047 }, Case { 4096, 2048 }, Case { 4097, 2049 }, Case { 4096, 3072 } }) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        ZImage<ZC24> image;
        image.SetSize(c.width, c.height);
        ASSERT_EQ(ZGetError(), 0);
        ASSERT_TRUE(image.HasOwnBlock());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(image.GetImagePtr(0, 0)) % 32, 0u);
        // Each row is filled over its full pitch, padding included, so a block that is too small
        // is overrun where a memory checker can see it. The last pixel must then hold its own
        // row's value: with 2047 rows, 2046 & 0xFF = 254.
        for (int32_t y = 0; y < c.height; ++y)
            std::memset(image.GetImagePtr(0, y), y & 0xFF, static_cast<size_t>(image.GetPitch()));
        EXPECT_EQ(image.GetPixel(c.width - 1, c.height - 1).un8Red, (c.height - 1) & 0xFF);
        image.SetSize(c.width + 2, c.height);
        ASSERT_EQ(ZGetError(), 0);
        std::memset(image.GetImagePtr(0, c.height - 1), 1, static_cast<size_t>(image.GetPitch()));
        image.SetSize(0, 0);
        EXPECT_FALSE(image.HasOwnBlock());
    }
}

// Either side being 0 makes the image void, but the row length follows the width alone: 0 x 5 has
// 0 bits per row, while 5 x 0 already has 192.
TEST_F(Image, SizeTransitions)
{
    ZImageBW8 image;
    image.SetSize(0, 5);
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetHeight(), 5);
    EXPECT_TRUE(image.IsVoid());
    EXPECT_EQ(image.GetBitsPerRow(), 0);
    image.SetSize(5, 0);
    EXPECT_TRUE(image.IsVoid());
    EXPECT_EQ(image.GetBitsPerRow(), 192);

    // The current size changes nothing, not even the thread's code or an adopted buffer.
    std::vector<uint8_t> outside(640 * 480, 0x5A);
    image.SetImagePtr(640, 480, outside.data(), 0);
    EXPECT_EQ(image.GetBitsPerRow(), 5120);
    EXPECT_FALSE(image.HasOwnBlock());
    // The planted code would reveal a SetSize that clears the code as well as one that sets its
    // own.
    ZSetError(77);
    image.SetSize(640, 480);
    EXPECT_EQ(ZGetError(), 77);
    EXPECT_EQ(image.GetImagePtr(0, 0), outside.data());

    // Another size: an own block; the outside buffer is left as it was.
    image.SetSize(64, 48);
    EXPECT_TRUE(image.HasOwnBlock());
    EXPECT_NE(image.GetImagePtr(0, 0), outside.data());
    std::memset(image.GetImagePtr(0, 0), 0, static_cast<size_t>(image.GetBufferSize()));
    EXPECT_EQ(std::count(outside.begin(), outside.end(), 0x5A), static_cast<ptrdiff_t>(outside.size()));
    image.SetSize(0, 0);
    EXPECT_TRUE(image.IsVoid());
    EXPECT_FALSE(image.HasOwnBlock());
}

// With pitch 0, adopted rows are rounded up to 32 bits, not to the 192 of own blocks: 10 C24
// pixels are 240 bits and get 256, and 33 one-bit pixels get 64. BW1 pixel 13 lies in byte 13 / 8
// = 1 at bit 13 % 8 = 5.
TEST_F(Image, AdoptedPitchesAndAddresses)
{
    uint8_t buffer[256];
    ZImage<ZC24> colour;
    colour.SetImagePtr(10, 2, buffer, 0);
    EXPECT_EQ(colour.GetBitsPerRow(), 256);
    ZImage<ZBW1> bits;
    bits.SetImagePtr(33, 2, buffer, 0);
    EXPECT_EQ(bits.GetBitsPerRow(), 64);
    EXPECT_EQ(bits.GetImagePtr(13, 0), buffer + 1);
    EXPECT_EQ(bits.GetBitOffset(13, 0), 5);
    EXPECT_EQ(bits.GetBitOffset(1, 1), 1);

    // The pitch is given in bits: 384 are 48 bytes, so pixel (3, 2) is at 2 * 48 + 3 * 3 = 105.
    // Row 2 is already outside the two-row image, so GetImagePtr computes the address without
    // clipping.
    colour.SetImagePtr(10, 2, buffer, 384);
    EXPECT_EQ(colour.GetImagePtr(3, 2), buffer + 105);
    EXPECT_EQ(colour.GetBitOffset(3, 2), 0);

    // A null buffer is an image without memory.
    colour.SetImagePtr(10, 2, nullptr, 0);
    EXPECT_TRUE(colour.IsVoid());
    EXPECT_EQ(colour.GetImagePtr(0, 0), nullptr);
    EXPECT_EQ(ZGetError(), 0);
}

// Eight rows of 256 bits cover the 256 canary bytes exactly. The buffer is let go in three ways,
// by adopting it again, by Free() and by destruction, and the attached region must end without a
// parent.
TEST_F(Image, AdoptedMemoryIsNeverTouched)
{
    std::array<uint8_t, 256> canary;
    canary.fill(0xC3);
    {
        auto image = std::make_unique<ZImage<ZC24A>>();
        image->SetImagePtr(8, 8, canary.data(), 256);
        ZROIC24A part;
        part.Attach(image.get());
        image->SetImagePtr(8, 8, canary.data(), 256);
        image->Free();
        EXPECT_TRUE(image->IsVoid());
        image->SetImagePtr(8, 8, canary.data(), 256);
        image.reset(); // destruction must neither free nor write the buffer
        EXPECT_EQ(part.GetParent(), nullptr);
    }
    for (uint8_t b : canary)
        ASSERT_EQ(b, 0xC3);
}

// Whether pixels are copied depends on who owns the source's block. A clone of adopted memory
// points into the same buffer, so that buffer must outlive it. The caller owns the clone, hence
// the unique_ptrs.
TEST_F(Image, CloneCopiesAnOwnBlockAndSharesAnAdoptedOne)
{
    ZImageBW8 own;
    own.SetSize(10, 4);
    const size_t bytes = static_cast<size_t>(own.GetBitsPerRow()) * 4 / 8;
    for (size_t i = 0; i < bytes; ++i)
        own.GetImagePtr(0, 0)[i] = static_cast<uint8_t>(i * 7);
    // The rectangle starts at (2, 1) and is 3 wide and 2 high, which gives one run per row. Run 1
    // is row 2 from pixel 2 up to, but not including, pixel 5.
    own.SetRectangleMask(2, 1, 3, 2);
    own.SetPixelDimensions(0.5f, 2.0f, &ZPredefinedUnit(ZUnitId::Centimetre));

    std::unique_ptr<ZImageBW8> copy(own.Clone(false));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->HasOwnBlock());
    EXPECT_NE(copy->GetImagePtr(0, 0), own.GetImagePtr(0, 0));
    EXPECT_EQ(std::memcmp(copy->GetImagePtr(0, 0), own.GetImagePtr(0, 0), bytes), 0);
    // The mask runs follow the pixels into the copy's memory.
    ASSERT_EQ(copy->GetMask().GetNumElements(), 2u);
    EXPECT_EQ(copy->GetMask()[1].start, reinterpret_cast<uintptr_t>(copy->GetImagePtr(2, 2)));
    EXPECT_EQ(copy->GetMask()[1].end, reinterpret_cast<uintptr_t>(copy->GetImagePtr(5, 2)));
    float w = 0, h = 0;
    const ZUnit* unit = nullptr;
    copy->GetPixelDimensions(&w, &h, &unit);
    EXPECT_FLOAT_EQ(w, 0.5f);
    EXPECT_FLOAT_EQ(h, 2.0f);
    EXPECT_STREQ(unit->GetName(), "cm");

    uint8_t outside[4 * 16] = {};
    ZImageBW8 adopted;
    adopted.SetImagePtr(16, 4, outside, 0);
    adopted.SetRectangleMask(1, 1, 2, 2);
    std::unique_ptr<ZImageBW8> view(adopted.Clone(false));
    EXPECT_FALSE(view->HasOwnBlock());
    EXPECT_EQ(view->GetImagePtr(0, 0), outside);
    EXPECT_EQ(view->GetBitsPerRow(), adopted.GetBitsPerRow());
    EXPECT_EQ(view->GetMask()[0].start, adopted.GetMask()[0].start);

    // Offsets from pixel (0, 0) are valid in any memory: they are not moved.
    own.SetMaskOffsets(true);
    // The rectangle is set again so that its runs are built as offsets. Run 1 starts two rows of
    // 24 bytes and 2 pixels in, at 50.
    own.SetRectangleMask(2, 1, 3, 2);
    std::unique_ptr<ZImageBW8> offsets(own.Clone(false));
    EXPECT_EQ(offsets->GetMask()[1].start, uintptr_t { 2 * 24 + 2 });
    EXPECT_EQ(ZGetError(), 0);
}

TEST_F(Image, CopyToReplacesTheDestinationsMemory)
{
    ZImageBW8 source;
    source.SetSize(6, 3);
    std::memset(source.GetImagePtr(0, 0), 0x42, static_cast<size_t>(source.GetBufferSize()));
    // Copying onto itself must keep the block: releasing the destination's memory first would lose
    // the source's pixels.
    EXPECT_EQ(source.CopyTo(&source, true), &source);
    EXPECT_EQ(source.GetImagePtr(5, 2)[0], 0x42);
    EXPECT_TRUE(source.HasOwnBlock());

    // A destination with its own block ends on the source's adopted buffer; its
    // block is freed (LeakSanitizer sees it otherwise).
    uint8_t outside[8 * 2] = {};
    ZImageBW8 adopted;
    adopted.SetImagePtr(8, 2, outside, 0);
    ZImageBW8 destination;
    destination.SetSize(30, 30);
    ZROIBW8 child;
    child.Attach(&adopted);
    child.SetPlacement(1, 0, 4, 2);
    EXPECT_EQ(adopted.CopyTo(&destination, true), &destination);
    EXPECT_EQ(destination.GetImagePtr(0, 0), outside);
    EXPECT_FALSE(destination.HasOwnBlock());
    ASSERT_NE(destination.GetFirstChild(), nullptr);
    // Takes over the copied region. It is declared after the destination and so destroyed first,
    // and Detach() below unlinks it before that.
    std::unique_ptr<ZGenericROI> childCopy(destination.GetFirstChild());
    EXPECT_EQ(childCopy->GetWidth(), 4);
    EXPECT_EQ(adopted.GetFirstChild(), &child);
    static_cast<ZROIBase*>(childCopy.get())->Detach();
}

// Resolution is the reciprocal of pixel size, so 0 x 2 gives infinity and 0.5. One side may be 0,
// but not both, and a resolution of 0 is refused too. The refused calls leave 0 x 2 in place.
TEST_F(Image, PixelSizeAndResolution)
{
    ZImageBW8 image;
    float w = 0, h = 0, x = 0, y = 0;
    const ZUnit* unit = nullptr;
    image.GetPixelDimensions(&w, &h, &unit);
    EXPECT_EQ(w, 1.0f);
    EXPECT_EQ(h, 1.0f);
    EXPECT_STREQ(unit->GetName(), "None");

    image.SetPixelDimensions(0.0f, 2.0f, nullptr);
    EXPECT_EQ(ZGetError(), 0);
    image.GetResolution(&x, &y, nullptr);
    EXPECT_TRUE(std::isinf(x));
    EXPECT_FLOAT_EQ(y, 0.5f);

    Fresh();
    image.SetPixelDimensions(0.0f, 0.0f, nullptr);
    EXPECT_EQ(ZGetError(), Z_ERROR_PIXEL_SIZE);
    EXPECT_EQ(Traced(), Names { "ZImage::SetPixelDimensions" });
    Fresh();
    image.SetResolution(0.0f, 2.0f, nullptr);
    EXPECT_EQ(ZGetError(), Z_ERROR_PIXEL_SIZE);
    EXPECT_EQ(Traced(), Names { "ZGenericImage::SetResolution" });
    image.GetPixelDimensions(&w, &h, nullptr);
    EXPECT_EQ(w, 0.0f);
    EXPECT_EQ(h, 2.0f);

    image.SetResolution(100.0f, 50.0f, &ZPredefinedUnit(ZUnitId::Inch));
    image.GetPixelDimensions(&w, &h, &unit);
    EXPECT_FLOAT_EQ(w, 0.01f);
    EXPECT_FLOAT_EQ(h, 0.02f);
    EXPECT_STREQ(unit->GetName(), "inch");
}

// Dump reports by throwing, not through ZGetError(). Catching the base type and then casting shows
// that a caller who knows only Corvane::Exception can catch it and still reach the library's code.
TEST_F(Image, DumpThrowsALibraryException)
{
    ZImageBW8 image;
    std::ostringstream os;
    try {
        image.Dump(os, 0);
        ADD_FAILURE() << "Dump returned";
    } catch (const Corvane::Exception& e) {
        const auto* library = dynamic_cast<const Corvane::Ortelan::Exception*>(&e);
        ASSERT_NE(library, nullptr);
        EXPECT_EQ(library->GetErrorCode(), Z_ERROR_INVALID_OPERATION);
        EXPECT_STREQ(e.What(), "Invalid operation - See Reference Manual");
    }
    EXPECT_TRUE(os.str().empty());
}

// Free() deletes a child marked as owned by its parent and only detaches the others. So kept can
// live on the stack, while owned must come from new and dangles after the call.
TEST_F(Image, FreeDestroysOwnedChildrenAndMemory)
{
    ZImageBW8 image;
    image.SetSize(10, 10);
    image.SetRectangleMask(0, 0, 0, 0);
    ZROIBW8 kept;
    kept.Attach(&image);
    auto* owned = new ZROIBW8;
    owned->Attach(&image);
    owned->SetOwnedByParent(true);
    image.Free();
    EXPECT_TRUE(image.IsVoid());
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetFirstChild(), nullptr);
    EXPECT_EQ(kept.GetParent(), nullptr);
    EXPECT_EQ(image.GetMask().GetNumElements(), 0u);
    EXPECT_EQ(image.IsROI(), 0);
    EXPECT_EQ(image.GetTopParent(), &image);
    // These numbers are also the type byte in object stream headers (0x22 and 0x2F), so changing
    // them would affect stored records.
    EXPECT_EQ(image.GetObjectType(), 34);
    EXPECT_EQ(kept.GetObjectType(), 47);
}

} // namespace
