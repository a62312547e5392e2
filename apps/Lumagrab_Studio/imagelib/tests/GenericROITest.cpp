// The generic region's behaviours on a minimal concrete node.
#include <cctype>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <win32/MessageBox.h>

#include "RecordingDrawAdapter.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZGenericROI.h"
#include "imagelib/ZThreadContext.h"

namespace {

// The smallest concrete object over the generic region: a node that is an image
// when it has no parent, with a settable depth, so the base behaviours can be seen
// on their own.
class Node : public ZGenericROI {
public:
    // Depth in bits and depth mask are set independently and need not agree, so a test can make
    // one check fail while the other passes. The node starts without a parent and is therefore an
    // image until LinkTo is called.
    Node(int32_t x, int32_t y, int32_t width, int32_t height, int32_t bits = 8, uint16_t depthMask = 0x02)
        : m_bits(bits)
        , m_depthMask(depthMask)
    {
        // Written straight into the inherited fields because the SetSize overrides below do
        // nothing.
        m_n32OrgX = x;
        m_n32OrgY = y;
        m_n32Width = width;
        m_n32Height = height;
    }

    // Links the node at the end of the parent's chain.
    void LinkTo(Node& parent)
    {
        // Link a node once only. Its own m_pSibling is not reset here, and linking it a second
        // time as the last child would make it its own sibling, so that a walk along the chain
        // would not end. The parent is only pointed to, not owned.
        m_pParent = &parent;
        // Points at the link to be filled rather than at a node, so an empty chain needs no
        // special case: for the first child it is the parent's m_pFirstChild, for the next one the
        // m_pSibling of the child before it.
        ZGenericROI** link = &parent.m_pFirstChild;
        // The cast in the loop requires each child in the chain to be a Node.
        while (*link != nullptr)
            link = &static_cast<Node*>(*link)->m_pSibling;
        *link = this;
    }

    // Climbs the parents recursively; a node without one is its own top, unless MakeTopless was
    // called, in which case the result is null for it and for all its descendants.
    const ZGenericROI* GetTopParent() const override
    {
        return m_pParent != nullptr ? m_pParent->GetTopParent() : (m_topless ? nullptr : this);
    }
    ZGenericROI* GetTopParent() override
    {
        // The cast to const Node selects the const overload; without it this method would call
        // itself without end.
        return const_cast<ZGenericROI*>(static_cast<const Node*>(this)->GetTopParent());
    }
    // Most overrides from here on do nothing or return a fixed value, which is enough to create
    // the object. The answers that vary come from the parent link, m_bits and the two masks.
    void ResetMask() override { }
    void SetRectangleMask(int32_t, int32_t, int32_t, int32_t) override { }
    void SetEllipseMask(int32_t, int32_t, int32_t, int32_t) override { }
    void IgnoreArgument(int32_t) override { }
    void ResetColorSystem() override { }
    void GetPixelDimensions(float*, float*, const ZUnit**) const override { }
    void GetResolution(float*, float*, const ZUnit**) const override { }
    void SetPixelDimensions(float, float, const ZUnit*) override { }
    void SetResolution(float, float, const ZUnit*) override { }
    // Follows the parent link alone: linking turns an image into a region, whatever its size or
    // origin.
    int32_t IsROI() const override { return m_pParent != nullptr ? 1 : 0; }
    int32_t GetDataType() const override { return 1; }
    int32_t GetBitsPerPixel() const override { return m_bits; }
    int32_t GetPlanesPerPixel() const override { return 1; }
    bool IsVoid() const override { return true; }
    void SetSize(const ZGenericROI&) override { }
    void SetSize(const ZGenericROI*) override { }
    void SetSize(int32_t, int32_t) override { }
    uint8_t* GetImagePtr(int32_t, int32_t) override { return nullptr; }
    uint8_t* GetImagePtr(int32_t, int32_t) const override { return nullptr; }
    int32_t GetBytesPerPixel() const override { return m_bits / 8; }
    int32_t GetPitch() const override { return 0; }
    int64_t GetBufferSize() const override { return 0; }
    void SerializeRaw(ZSerializer&, uint32_t) override { }
    void SerializeRawFile(FILE*, int32_t, uint32_t) override { }
    void SerializeRawPadded(ZSerializer&) override { }
    void SerializeRawPaddedFile(FILE*, int32_t) override { }
    void Serialize(ZSerializer& serializer, int32_t version) override
    {
        ZGenericROI::Serialize(serializer, version);
    }
    int32_t GetObjectType() const override { return 47; }
    void DrawMask(Corvane::DrawAdapter&, float, float, float, float) override { }
    void DrawMaskDC(HDC, float, float, float, float) override { }
    void DrawDC(HDC, float, float) override { }
    int32_t GetBitOffset(int32_t, int32_t) const override { return 0; }
    void CheckImageMemory() const override { }
    int32_t GetSkip() const override { return 0; }
    uint16_t GetDepthMask() const override { return m_depthMask; }
    uint16_t GetDataTypeMask() const override { return m_dataTypeMask; }

    void SetDataTypeMask(uint16_t mask) { m_dataTypeMask = mask; }
    void MakeTopless() { m_topless = true; }

private:
    int32_t m_bits;
    uint16_t m_depthMask;
    // Bit 0 is set by default, so a permitted mask of 0x01 accepts a node whose type was not
    // changed.
    uint16_t m_dataTypeMask = 1;
    bool m_topless = false;
};

class GenericROI : public ::testing::Test {
protected:
    // Runs before each test. Setting the trace mode here matters because one test below switches
    // it to 1 and does not switch it back.
    void SetUp() override
    {
        ZProcessEntry(Z_PROCESS_ATTACH);
        ZSetTraceMode(0);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the library is terminated while the process is still attached.
        ZTerminate();
        ZProcessEntry(Z_PROCESS_DETACH);
    }
    // As a member it exists before SetUp and until after TearDown, so it covers the library's
    // start and end as well. The tests read from it which functions reported an error.
    win32::ScopedMessageBoxRecorder boxes;
};

// Takes the name out of a box text that starts with the prefix and ends its first line after the
// name: "Function: ZROI::SameDepth\n..." gives "ZROI::SameDepth". The prefix is assumed, not
// checked. Without a newline the rest of the text is returned, and a text shorter than the prefix
// makes substr throw.
std::string FunctionOfBox(const win32::MessageBoxCall& call)
{
    const std::string prefix = "Function: ";
    const size_t end = call.text.find('\n');
    return call.text.substr(prefix.size(), end - prefix.size());
}

TEST_F(GenericROI, TextsKeepBothFormsApart)
{
    Node node(0, 0, 4, 4);
    // The type of the literal picks the overload: char goes to the ASCII field, char16_t to the
    // Unicode one. No conversion takes place between them, so a text set in one form reads as null
    // in the other.
    node.SetTitle("scene");
    node.SetTitle(u"sc\u00e8ne");
    node.SetAuthor("me");
    node.SetComment(u"\u03bb");
    node.SetDate("2024-01-02");
    EXPECT_STREQ(node.GetTitle(), "scene");
    EXPECT_EQ(std::u16string(node.GetTitleUnicode()), u"sc\u00e8ne");
    EXPECT_STREQ(node.GetAuthor(), "me");
    EXPECT_EQ(node.GetAuthorUnicode(), nullptr);
    EXPECT_EQ(node.GetCommentUnicode(), std::u16string(u"\u03bb"));
    EXPECT_EQ(node.GetComment(), nullptr);
    EXPECT_STREQ(node.GetDate(), "2024-01-02");

    // Setting the ASCII title leaves the Unicode one alone.
    node.SetTitle("other");
    EXPECT_STREQ(node.GetTitle(), "other");
    EXPECT_EQ(std::u16string(node.GetTitleUnicode()), u"sc\u00e8ne");

    // The very string the field holds: nothing is freed or copied.
    const char* held = node.GetTitle();
    node.SetTitle(held);
    EXPECT_EQ(node.GetTitle(), held);
    const char16_t* heldUnicode = node.GetTitleUnicode();
    node.SetTitle(heldUnicode);
    EXPECT_EQ(node.GetTitleUnicode(), heldUnicode);

    // A copy, not the caller's buffer.
    char buffer[] = "buffer";
    node.SetComment(buffer);
    buffer[0] = 'X';
    EXPECT_STREQ(node.GetComment(), "buffer");

    // A bare nullptr would fit both overloads, so the cast chooses the ASCII one. Null clears the
    // field.
    node.SetTitle(static_cast<const char*>(nullptr));
    EXPECT_EQ(node.GetTitle(), nullptr);
    // All eight fields must read as null afterwards, not as pointers to freed memory.
    node.FreeStrings();
    for (const void* text : { static_cast<const void*>(node.GetAuthor()),
             static_cast<const void*>(node.GetComment()), static_cast<const void*>(node.GetDate()),
             static_cast<const void*>(node.GetTitle()), static_cast<const void*>(node.GetAuthorUnicode()),
             static_cast<const void*>(node.GetCommentUnicode()),
             static_cast<const void*>(node.GetDateUnicode()),
             static_cast<const void*>(node.GetTitleUnicode()) })
        EXPECT_EQ(text, nullptr);
    EXPECT_EQ(ZGetError(), 0);
}

// The chain is image, outer, inner. For inner the sums are 10 + 5 = 15 and 4 + 3 = 7; the image's
// own 7 and 9 are left out, also when the image itself is asked.
TEST_F(GenericROI, TotalOriginsCountEveryAncestorButTheTop)
{
    Node image(7, 9, 200, 100);
    Node outer(5, 3, 100, 50);
    Node inner(10, 4, 20, 20);
    outer.LinkTo(image);
    inner.LinkTo(outer);
    EXPECT_EQ(image.GetTotalOrgX(), 0);
    EXPECT_EQ(image.GetTotalOrgY(), 0);
    EXPECT_EQ(outer.GetTotalOrgX(), 5);
    EXPECT_EQ(inner.GetTotalOrgX(), 15);
    EXPECT_EQ(inner.GetTotalOrgY(), 7);
    // The total height is that of the top object, 100, not the 50 of the direct parent.
    EXPECT_EQ(inner.GetTotalHeight(), 100);
    EXPECT_EQ(image.GetFirstChild(), &outer);
    EXPECT_EQ(outer.GetParent(), &image);
    EXPECT_EQ(outer.GetFirstChild(), &inner);
    EXPECT_EQ(ZGetError(), 0);

    Node loose(0, 0, 5, 5);
    // A parentless node normally counts as its own top, so this switch is what makes the lookup
    // fail. The height is then 0 and the error is set.
    loose.MakeTopless();
    ZSetTraceMode(1);
    EXPECT_EQ(loose.GetTotalHeight(), 0);
    EXPECT_EQ(ZGetError(), Z_ERROR_ROI_NO_PARENT);
}

TEST_F(GenericROI, ComparisonsClearOrReport)
{
    Node a(0, 0, 10, 20, 8, 0x02);
    // Another origin but equal extents: position plays no part in SameSize.
    Node same(3, 3, 10, 20, 8, 0x02);
    Node wider(0, 0, 11, 20, 8, 0x02);
    Node deeper(0, 0, 10, 20, 16, 0x04);

    // Leaves an old error in place, so the 0 read after the next call shows that a successful
    // comparison clears it.
    ZSetError(Z_ERROR_NO_IMAGE_MEMORY);
    EXPECT_EQ(a.SameSize(same), 0);
    EXPECT_EQ(ZGetError(), 0);
    EXPECT_EQ(a.SameSize(wider), Z_ERROR_NOT_SAME_SIZE);
    EXPECT_EQ(ZGetError(), Z_ERROR_NOT_SAME_SIZE);
    EXPECT_EQ(boxes.Count(), 0u) << "SameSize reports without trace";

    EXPECT_EQ(a.SameDepth(deeper), Z_ERROR_NOT_SAME_DEPTH);
    EXPECT_EQ(a.SameDepth(same), 0);
    // One common bit is enough: 0x06 contains the node's 0x02, while 0x04 shares none with it.
    EXPECT_EQ(a.PermittedDepth(0x06), 0);
    EXPECT_EQ(a.PermittedDepth(0x10004), Z_ERROR_INVALID_DEPTH) << "only the low 16 bits count";
    EXPECT_EQ(a.PermittedDataType(0x01), 0);
    EXPECT_EQ(a.PermittedDataType(0x02), Z_ERROR_INVALID_DATA_TYPE);
    Node otherType(0, 0, 10, 20);
    otherType.SetDataTypeMask(2);
    EXPECT_EQ(a.SameDataType(otherType), Z_ERROR_INVALID_DATA_TYPE);
    EXPECT_EQ(a.SameDataType(same), 0);

    // Four boxes for the four failures after SameSize, in call order. The successful calls in
    // between add none.
    const auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(FunctionOfBox(calls[0]), "ZROI::SameDepth");
    EXPECT_EQ(FunctionOfBox(calls[1]), "ZROI::PermittedDepth");
    EXPECT_EQ(FunctionOfBox(calls[2]), "ZROI::PermittedDataType");
    EXPECT_EQ(FunctionOfBox(calls[3]), "ZROI::SameDataType");
}

// The order shown by the cases is size, bits per pixel, permitted depth, permitted data type. Each
// later check runs only if the earlier ones passed.
TEST_F(GenericROI, SameSizeDepthTypeStopsAtTheFirstFailure)
{
    // The two masks are the permitted ones passed to the call, not properties of the other node.
    // The traces list the boxes in order: the inner check reports first, then the combined one. A
    // size failure has only the outer entry, since SameSize shows no box.
    struct Case {
        int32_t width, bits, depthMask, dataTypeMask;
        int32_t code;
        std::vector<std::string> traces;
    };
    // The last case breaks every condition at once and must report the size alone.
    const Case cases[] = {
        { 10, 8, 0x02, 0x01, 0, {} },
        { 11, 8, 0x02, 0x01, Z_ERROR_NOT_SAME_SIZE, { "ZROI::SameSizeDepthType" } },
        { 10, 16, 0x02, 0x01, Z_ERROR_NOT_SAME_DEPTH, { "ZROI::SameDepth", "ZROI::SameSizeDepthType" } },
        { 10, 8, 0x04, 0x01, Z_ERROR_INVALID_DEPTH, { "ZROI::PermittedDepth", "ZROI::SameSizeDepthType" } },
        { 10, 8, 0x02, 0x02, Z_ERROR_INVALID_DATA_TYPE,
            { "ZROI::PermittedDataType", "ZROI::SameSizeDepthType" } },
        { 11, 16, 0x04, 0x02, Z_ERROR_NOT_SAME_SIZE, { "ZROI::SameSizeDepthType" } },
    };
    Node a(0, 0, 10, 20, 8, 0x02);
    for (const Case& c : cases) {
        // The recorder lives for the whole test, so without this each case would also see the
        // boxes of the earlier ones.
        boxes.Clear();
        Node other(0, 0, c.width, 20, c.bits, 0x02);
        EXPECT_EQ(a.SameSizeDepthType(other, c.depthMask, c.dataTypeMask), c.code);
        EXPECT_EQ(ZGetError(), c.code);
        std::vector<std::string> traces;
        for (const auto& call : boxes.Calls())
            traces.push_back(FunctionOfBox(call));
        EXPECT_EQ(traces, c.traces) << "case with code " << c.code;
    }
}

TEST_F(GenericROI, ObjectVersionIsFour)
{
    Node node(0, 0, 1, 1);
    // Node does not override this, so the number comes from the base.
    EXPECT_EQ(node.GetObjectVersion(), 4);
}

// Makes dumps comparable with fixed text. For example "( 0x7f10) : " becomes "( @) : ", while a
// null pointer printed as plain "0" has no prefix and stays, so the expected texts can still tell
// null from set.
std::string NormalisedDump(const ZGenericROI& object, int32_t indent)
{
    std::ostringstream os;
    object.Dump(os, indent);
    // Addresses differ from run to run: each "0x..." becomes "@".
    const std::string text = os.str();
    std::string normalised;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "0x") == 0) {
            normalised += '@';
            i += 2;
            // Takes hex digits greedily, so an address must be followed by something that is not
            // one, as the bracket and the newline in the dump are. The cast is needed because
            // isxdigit is undefined for negative char values.
            while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])))
                ++i;
        } else {
            normalised += text[i++];
        }
    }
    return normalised;
}

TEST_F(GenericROI, DumpWithoutChildren)
{
    Node node(3, 4, 30, 40);
    node.SetColorSystem(Z_COLOR_SYSTEM_RGB);
    node.SetTitle("frame");
    // Set after the ASCII title to show that the dump still prints "frame".
    node.SetTitle(u"unicode is not dumped");
    EXPECT_EQ(NormalisedDump(node, 2),
        "  Dumping ZGenericROI( @) : \n"
        "  m_pszAuthorASCII = NULL\n"
        "  m_pszCommentASCII = NULL\n"
        "  m_pszDateASCII = NULL\n"
        "  m_pszTitleASCII = frame\n"
        "  m_pParent = 0\n"
        "  m_pSibling = 0\n"
        "  Dumping children :  <NO CHILDREN TO DUMP>\n"
        "  m_n32OrgX = 3\n"
        "  m_n32OrgY = 4\n"
        "  m_n32Height = 40\n"
        "  m_n32Width = 30\n"
        "  m_eColorSystem = Z_COLOR_SYSTEM_RGB\n");
}

TEST_F(GenericROI, DumpNestsChildrenByThree)
{
    Node image(0, 0, 100, 80);
    Node first(1, 2, 10, 10);
    Node second(5, 6, 7, 8);
    first.LinkTo(image);
    second.LinkTo(image);
    // No enumerator name exists for 99, so the dump falls back to the "<UNKNOWN>" text. The second
    // child has the value that is really named UNKNOWN, and the two must print differently.
    first.SetColorSystem(static_cast<ZColorSystem>(99));
    second.SetColorSystem(Z_COLOR_SYSTEM_UNKNOWN);

    std::ostringstream os;
    image.Dump(os, 0);
    const std::string text = os.str();
    // Despite its name this holds the address of second, which is what first must print as its
    // sibling. The raw text is searched because the normalised dump shows only that some address
    // is there, not whose.
    std::ostringstream firstAddress;
    firstAddress << static_cast<const void*>(&second);
    EXPECT_NE(text.find("   m_pSibling = " + firstAddress.str() + "\n"), std::string::npos);

    const std::string dump = NormalisedDump(image, 0);
    // The children stand in the middle of the parent's block, before its origin, size and colour
    // system, and in the order they were linked. Each of their lines is indented by three more,
    // and the last child has sibling 0.
    const std::string expected = "Dumping ZGenericROI( @) : \n"
                                 "m_pszAuthorASCII = NULL\n"
                                 "m_pszCommentASCII = NULL\n"
                                 "m_pszDateASCII = NULL\n"
                                 "m_pszTitleASCII = NULL\n"
                                 "m_pParent = 0\n"
                                 "m_pSibling = 0\n"
                                 "Dumping children : \n"
                                 "   Dumping ZGenericROI( @) : \n"
                                 "   m_pszAuthorASCII = NULL\n"
                                 "   m_pszCommentASCII = NULL\n"
                                 "   m_pszDateASCII = NULL\n"
                                 "   m_pszTitleASCII = NULL\n"
                                 "   m_pParent = @\n"
                                 "   m_pSibling = @\n"
                                 "   Dumping children :  <NO CHILDREN TO DUMP>\n"
                                 "   m_n32OrgX = 1\n"
                                 "   m_n32OrgY = 2\n"
                                 "   m_n32Height = 10\n"
                                 "   m_n32Width = 10\n"
                                 "   m_eColorSystem = Z_COLOR_SYSTEM : <UNKNOWN>\n"
                                 "   Dumping ZGenericROI( @) : \n"
                                 "   m_pszAuthorASCII = NULL\n"
                                 "   m_pszCommentASCII = NULL\n"
                                 "   m_pszDateASCII = NULL\n"
                                 "   m_pszTitleASCII = NULL\n"
                                 "   m_pParent = @\n"
                                 "   m_pSibling = 0\n"
                                 "   Dumping children :  <NO CHILDREN TO DUMP>\n"
                                 "   m_n32OrgX = 5\n"
                                 "   m_n32OrgY = 6\n"
                                 "   m_n32Height = 8\n"
                                 "   m_n32Width = 7\n"
                                 "   m_eColorSystem = Z_COLOR_SYSTEM_UNKNOWN\n"
                                 "m_n32OrgX = 0\n"
                                 "m_n32OrgY = 0\n"
                                 "m_n32Height = 80\n"
                                 "m_n32Width = 100\n"
                                 "m_eColorSystem = Z_COLOR_SYSTEM_NONE\n";
    EXPECT_EQ(dump, expected);
}

TEST_F(GenericROI, BaseDrawHandsTheObjectToTheAdapter)
{
    Node node(0, 0, 10, 10);
    RecordingDrawAdapter adapter;
    // Pans are rounded to whole pixels with halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    // In the second call 1.49 gives 1 and -0.5 gives -1.
    node.Draw(adapter, 2.0f, 0.5f, 2.5f, -2.5f);
    node.Draw(adapter, 1.0f, 1.0f, 1.49f, -0.5f);
    ASSERT_EQ(adapter.images.size(), 2u);
    EXPECT_EQ(adapter.images[0].object, &node);
    EXPECT_FLOAT_EQ(adapter.images[0].zoomX, 2.0f);
    EXPECT_FLOAT_EQ(adapter.images[0].zoomY, 0.5f);
    EXPECT_EQ(adapter.images[0].panX, 3);
    EXPECT_EQ(adapter.images[0].panY, -3);
    EXPECT_DOUBLE_EQ(adapter.images[0].opacity, 1.0);
    EXPECT_TRUE(adapter.images[0].tint.IsCurrent());
    EXPECT_EQ(adapter.images[1].panX, 1);
    EXPECT_EQ(adapter.images[1].panY, -1);
}

// A position mode with the corners expected for the region at (10, 20), size 100 by 50, and a pen
// 3 wide.
struct FrameCase {
    int32_t mode;
    int32_t left, top, right, bottom;
};

// Derives from the fixture above, so each parameter also gets the attach, the terminate and the
// box recorder.
class DrawFrame : public GenericROI, public ::testing::WithParamInterface<FrameCase> { };

TEST_P(DrawFrame, LinesAndHandlesByPositionMode)
{
    const FrameCase c = GetParam();
    Node image(0, 0, 640, 480);
    Node region(10, 20, 100, 50);
    region.LinkTo(image);
    RecordingDrawAdapter adapter(3);
    region.DrawFrame(adapter, c.mode, 1, 1.0f, 1.0f, 0.0f, 0.0f);

    using Line = RecordingDrawAdapter::Line;
    const Corvane::DrawColor current = Corvane::DrawColor::Current();
    // The outline runs top, right, bottom, left, each line starting where the one before ended.
    // Order and direction are part of the comparison.
    const std::vector<Line> lines = {
        { c.left, c.top, c.right, c.top, current },
        { c.right, c.top, c.right, c.bottom, current },
        { c.right, c.bottom, c.left, c.bottom, current },
        { c.left, c.bottom, c.left, c.top, current },
    };
    EXPECT_EQ(adapter.lines, lines);

    // Integer division drops the half: for mode 0, (10 + 109) / 2 = 59 and (20 + 69) / 2 = 44.
    const int32_t midX = (c.left + c.right) / 2;
    const int32_t midY = (c.top + c.bottom) / 2;
    const int32_t centres[8][2] = { { c.left, c.top }, { midX, c.top }, { c.right, c.top }, { c.left, midY },
        { c.right, midY }, { c.left, c.bottom }, { midX, c.bottom }, { c.right, c.bottom } };
    ASSERT_EQ(adapter.boxes.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        // A handle reaches 4 to each side of its centre, with the current colour as outline and
        // white as fill.
        const RecordingDrawAdapter::Box expected { centres[i][0] - 4, centres[i][1] - 4, 8, 8, current,
            Corvane::DrawColor::White() };
        EXPECT_EQ(adapter.boxes[i], expected) << "handle " << i;
    }
    // The lines come first, so the handles are painted over them.
    EXPECT_EQ(adapter.log.front(), "DrawLine");
    EXPECT_EQ(adapter.log.back(), "FillRectangle");
}

// Mode 0 ends on the last pixel inside, 10 + 100 - 1 = 109. Mode 1 moves each edge of that inward
// by 1, mode 2 outward by 2. Mode 5 takes the plain sum, 10 + 100 = 110, without regard to the
// pen.
INSTANTIATE_TEST_SUITE_P(PenWidthThree, DrawFrame,
    ::testing::Values(FrameCase { 0, 10, 20, 109, 69 }, FrameCase { 1, 11, 21, 108, 68 },
        FrameCase { 2, 8, 18, 111, 71 }, FrameCase { 5, 10, 20, 110, 70 }));

TEST_F(GenericROI, DrawFrameZoomsPansAndRounds)
{
    Node image(0, 0, 640, 480);
    Node outer(4, 6, 200, 200);
    Node region(1, 1, 10, 5);
    outer.LinkTo(image);
    region.LinkTo(outer);
    RecordingDrawAdapter adapter(1);
    // zoomY 0 follows zoomX; the total origin is (5, 7); halves round away from zero.
    region.DrawFrame(adapter, 3, 0, 1.5f, 0.0f, 0.0f, -0.5f);
    ASSERT_EQ(adapter.lines.size(), 4u);
    // The argument after the mode is 0 here, which turns the handles off.
    EXPECT_TRUE(adapter.boxes.empty());
    // left 5 * 1.5 = 7.5 -> 8; top 6.5 * 1.5 = 9.75 -> 10; right 15 * 1.5 = 22.5 -> 23;
    // bottom 11.5 * 1.5 = 17.25 -> 17.
    EXPECT_EQ(
        adapter.lines[0], (RecordingDrawAdapter::Line { 8, 10, 23, 10, Corvane::DrawColor::Current() }));
    // The bottom shows that the pan is added before zooming: (12 - 0.5) * 1.5 = 17.25 gives 17,
    // whereas 12 * 1.5 - 0.5 = 17.5 would round to 18.
    EXPECT_EQ(
        adapter.lines[1], (RecordingDrawAdapter::Line { 23, 10, 23, 17, Corvane::DrawColor::Current() }));

    // A top-level object draws from its own origin 0, 0 whatever its fields say.
    RecordingDrawAdapter top(1);
    // Left is -0.5, rounded to -1, and right is 640 - 0.5 = 639.5, rounded to 640.
    image.DrawFrame(top, 3, 0, 1.0f, 1.0f, -0.5f, 0.0f);
    EXPECT_EQ(top.lines[0], (RecordingDrawAdapter::Line { -1, 0, 640, 0, Corvane::DrawColor::Current() }));
}

TEST_F(GenericROI, DrawFrameStaysFiniteForWildArguments)
{
    Node image(0, 0, 640, 480);
    Node region(10, 20, 100, 50);
    region.LinkTo(image);
    // The largest 32-bit pen width, so widening the frame by it in mode 2 would overflow plain int
    // arithmetic. The zooms and pans add NaN and values far beyond int, whose direct conversion is
    // undefined in C++.
    RecordingDrawAdapter adapter(2147483647);
    region.DrawFrame(adapter, 2, 1, 1e30f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f);
    region.DrawFrame(adapter, 1, 1, -1e30f, 1e30f, 1e30f, -1e30f);
    // Both calls must still draw everything, 2 * 4 lines and 2 * 8 handles; the coordinates
    // themselves are left open.
    EXPECT_EQ(adapter.lines.size(), 8u);
    EXPECT_EQ(adapter.boxes.size(), 16u);
}

// A plain TEST, because the lookup works without the attach done by the fixture. Names run from -1
// to 15; 16 and -2 lie just outside and get the fallback text, which differs from the name of -1.
TEST(ColorSystemNames, AllValues)
{
    EXPECT_STREQ(ZColorSystemName(0), "Z_COLOR_SYSTEM_NONE");
    EXPECT_STREQ(ZColorSystemName(2), "Z_COLOR_SYSTEM_GRAY_LEVEL");
    EXPECT_STREQ(ZColorSystemName(7), "Z_COLOR_SYSTEM_YUV");
    EXPECT_STREQ(ZColorSystemName(14), "Z_COLOR_SYSTEM_LABELIZED");
    EXPECT_STREQ(ZColorSystemName(15), "Z_COLOR_SYSTEM_GRADIENT");
    EXPECT_STREQ(ZColorSystemName(-1), "Z_COLOR_SYSTEM_UNKNOWN");
    EXPECT_STREQ(ZColorSystemName(16), "Z_COLOR_SYSTEM : <UNKNOWN>");
    EXPECT_STREQ(ZColorSystemName(-2), "Z_COLOR_SYSTEM : <UNKNOWN>");
}

} // namespace
