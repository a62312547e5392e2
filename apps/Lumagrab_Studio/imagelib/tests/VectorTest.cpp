// The vector templates: capacity, elements and serialization.
#include <unistd.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <win32/MessageBox.h>

#include "imagelib/GenericRoiExtentBroadcastingVector.h"
#include "imagelib/OrtelanException.h"
#include "imagelib/ZC24Vector.h"
#include "imagelib/ZDimensionalValue.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZFilePointerSerializer.h"
#include "imagelib/ZThreadContext.h"
#include "imagelib/ZUnit.h"
#include "imagelib/ZVectorTemplate.h"

namespace {

// Checks growable element vectors, their stored form, units with dimensional values, and a vector
// of owned items that tells listeners when it is cut. The fixture attaches the process around a
// test so that the thread has an error code to read; tests without the fixture either need none or
// check what happens without it. Most storage tests write a record to a temporary file, rewind and
// read it into a second object, or build a damaged record by hand. Vectors report failures through
// ZGetError, while the file serializer and the broadcasting vector throw.
class Vectors : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZProcessEntry(Z_PROCESS_ATTACH);
        ZSetTraceMode(1);
    }
    void TearDown() override
    {
        ZTerminate();
        ZProcessEntry(Z_PROCESS_DETACH);
    }
};

using RunVector = ZVectorTemplate<ZRun>;

TEST_F(Vectors, AddElementDoublesFromOne)
{
    ZC24Vector colours(0);
    EXPECT_EQ(colours.GetMaxElements(), 0u);
    // Entry i is the capacity once i + 1 elements are in: the fifth element finds 4 places full
    // and doubles them to 8, the ninth doubles 8 to 16.
    const uint32_t expected[] = { 1, 2, 4, 4, 8, 8, 8, 8, 16 };
    for (uint32_t i = 0; i < 9; ++i) {
        // The factor keeps the three colour bytes apart: for i = 2 the value is 0x00030609, so
        // blue, the lowest byte, is 9.
        colours.AddElement(0x00010203u * (i + 1));
        EXPECT_EQ(colours.GetNumElements(), i + 1);
        EXPECT_EQ(colours.GetMaxElements(), expected[i]) << "after element " << i + 1;
    }
    // The top byte, 0xFF, has no place in a three-byte colour and is dropped.
    colours.AddElement(0xFF123456u);
    const ZC24& last = colours[9];
    EXPECT_EQ(last.un8Blue, 0x56);
    EXPECT_EQ(last.un8Green, 0x34);
    EXPECT_EQ(last.un8Red, 0x12);
    EXPECT_EQ(colours[2].un8Blue, 9);
    EXPECT_EQ(ZGetError(), 0);
}

TEST_F(Vectors, CapacityAndCountRules)
{
    // Starting capacity and count, then the count asked for and the capacity expected. In { 3, 2,
    // 5, 5 } doubling would have given 6; in { 4, 4, 0, 4 } the count falls to 0 but the storage
    // stays.
    struct Case {
        uint32_t capacity;
        uint32_t count;
        uint32_t request;
        uint32_t capacityAfter;
    };
    // SetNumElements grows to exactly what is asked, never more, and never shrinks.
    for (const Case& c :
        { Case { 8, 2, 5, 8 }, Case { 3, 2, 5, 5 }, Case { 0, 0, 1, 1 }, Case { 4, 4, 0, 4 } }) {
        RunVector runs;
        runs.SetMaxElements(c.capacity, false);
        runs.SetNumElements(c.count);
        runs.SetNumElements(c.request);
        EXPECT_EQ(runs.GetNumElements(), c.request);
        EXPECT_EQ(runs.GetMaxElements(), c.capacityAfter);
    }

    RunVector runs;
    runs.SetNumElements(5);
    for (uint32_t i = 0; i < 5; ++i)
        runs[i] = ZRun { i, i + 10, static_cast<int16_t>(i), static_cast<int16_t>(-1) };
    // With true the elements that still fit are kept: of five, the first two remain, and
    // runs[1].end is still 1 + 10.
    runs.SetMaxElements(2, true);
    EXPECT_EQ(runs.GetNumElements(), 2u);
    EXPECT_EQ(runs.GetMaxElements(), 2u);
    EXPECT_EQ(runs[1].end, 11u);
    // With false the content is dropped even though the new capacity has room for it.
    runs.SetMaxElements(6, false);
    EXPECT_EQ(runs.GetNumElements(), 0u);
    EXPECT_EQ(runs.GetMaxElements(), 6u);
    runs.SetNumElements(3);
    runs.Clear();
    EXPECT_EQ(runs.GetNumElements(), 0u);
    EXPECT_EQ(runs.GetMaxElements(), 6u);
    // A capacity of zero leaves no array at all, so the element pointer is null.
    runs.SetMaxElements(0, true);
    EXPECT_EQ(runs.GetElements(), nullptr);
    EXPECT_EQ(ZGetError(), 0);
}

TEST_F(Vectors, OutOfRangeGivesAFreshDummyPerThread)
{
    win32::ScopedMessageBoxRecorder boxes;
    // In this mode the bad access below raises a message box, which the recorder declared above
    // takes in for the checks.
    ZSetTraceMode(0);
    RunVector runs;
    runs.SetNumElements(2);
    runs[0] = ZRun { 1, 2, 3, 4 };
    runs[1] = ZRun { 5, 6, 7, 8 };

    // Index 2 is one past the end. The operator still returns a usable reference, to a dummy
    // outside the array, so the write below leaves both runs as they were.
    ZRun& dummy = runs[2];
    EXPECT_EQ(ZGetError(), Z_ERROR_PARAMETER_OUT_OF_RANGE);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(
        boxes.Last().text, "Function: ZVector::operator[]\nParameter 1 out of range - See Reference Manual");
    dummy = ZRun { 99, 99, 99, 99 };
    EXPECT_EQ(runs[0].start, 1u);
    EXPECT_EQ(runs[1].y, 8);
    // The next bad access sees zeros, not what the last caller wrote.
    const ZRun& again = runs[static_cast<uint32_t>(-1)];
    EXPECT_EQ(again.start, 0u);
    EXPECT_EQ(again.end, 0u);
    EXPECT_EQ(again.x, 0);
    EXPECT_EQ(again.y, 0);

    const ZRun* otherThreads = nullptr;
    // The bad access runs in a second thread to get that thread's dummy. The join comes before the
    // comparison, so the pointer is set by then, and just its address is used, never what it
    // points to.
    std::thread([&] {
        ZSetTraceMode(1);
        otherThreads = &runs[7];
    }).join();
    EXPECT_NE(otherThreads, &dummy);
}

TEST_F(Vectors, CopyAndAssign)
{
    RunVector source;
    source.SetNumElements(3);
    for (uint32_t i = 0; i < 3; ++i)
        source[i] = ZRun { 100 + i, 200 + i, static_cast<int16_t>(i), static_cast<int16_t>(2 * i) };

    RunVector target;
    target.SetNumElements(7);
    // Assignment replaces the larger target: count and capacity both drop from 7 to 3, and the
    // elements go into an array of its own.
    target = source;
    EXPECT_EQ(target.GetNumElements(), 3u);
    EXPECT_EQ(target.GetMaxElements(), 3u);
    EXPECT_EQ(target[2].start, 102u);
    EXPECT_NE(target.GetElements(), source.GetElements());

    // Given no target, CopyTo makes a new vector, which the caller must delete.
    RunVector* made = source.CopyTo(nullptr, false);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ((*made)[1].y, 2);
    delete made;

    RunVector reset;
    reset.SetNumElements(9);
    EXPECT_EQ(source.CopyTo(&reset, true), &reset);
    EXPECT_EQ(reset.GetNumElements(), 3u);
    // Copying a vector onto itself must not clear the source before it is read.
    EXPECT_EQ(source.CopyTo(&source, true), &source);
    EXPECT_EQ(source.GetNumElements(), 3u);
}

// Owns the stream and closes it at the end of the scope, which also removes the temporary file.
// The pointer is null if none could be opened.
struct TempFile {
    TempFile()
        : file(std::tmpfile())
    {
    }
    ~TempFile()
    {
        if (file != nullptr)
            std::fclose(file);
    }
    FILE* file;
};

TEST_F(Vectors, SerializeFileRoundTripAndShortFiles)
{
    TempFile temp;
    ASSERT_NE(temp.file, nullptr);
    ZC24Vector colours;
    for (uint32_t value : { 0x010203u, 0x040506u, 0x070809u })
        colours.AddElement(value);
    // The second argument chooses the direction: 1 writes, 0 reads.
    colours.SerializeFile(temp.file, 1);
    EXPECT_EQ(ZGetError(), 0);
    // A 32-bit count comes first, then three packed bytes per colour: 4 + 9 = 13.
    EXPECT_EQ(std::ftell(temp.file), 4 + 3 * 3);

    std::rewind(temp.file);
    ZC24Vector back;
    back.SerializeFile(temp.file, 0);
    EXPECT_EQ(ZGetError(), 0);
    ASSERT_EQ(back.GetNumElements(), 3u);
    EXPECT_EQ(back[2].un8Red, 0x07);
    EXPECT_EQ(back[0].un8Blue, 0x03);

    // A count the file cannot hold is refused before anything is allocated.
    TempFile lying;
    // So many twelve-byte runs would need about 48 GiB, yet three bytes follow the count.
    const uint32_t huge = 0xFFFFFFF0u;
    std::fwrite(&huge, sizeof huge, 1, lying.file);
    std::fwrite("abc", 1, 3, lying.file);
    std::rewind(lying.file);
    RunVector runs;
    runs.SerializeFile(lying.file, 0);
    EXPECT_EQ(ZGetError(), Z_ERROR_FILE_READ);
    EXPECT_EQ(runs.GetMaxElements(), 0u);

    // A file that ends inside the count.
    TempFile cut;
    std::fwrite("ab", 1, 2, cut.file);
    std::rewind(cut.file);
    // The refused read above left its code behind; clearing it makes the next check prove the new
    // failure.
    ZClearError();
    back.SerializeFile(cut.file, 0);
    EXPECT_EQ(ZGetError(), Z_ERROR_FILE_READ);
    // The read failed before a count was known, so the earlier three colours are still there.
    EXPECT_EQ(back.GetNumElements(), 3u);

    // Writing into a full device.
    FILE* full = std::fopen("/dev/full", "wb");
    // The device does not exist on every system; without it this part is skipped.
    if (full != nullptr) {
        // Unbuffered, so that the error appears during SerializeFile and not at the close.
        std::setvbuf(full, nullptr, _IONBF, 0);
        ZClearError();
        colours.SerializeFile(full, 1);
        EXPECT_EQ(ZGetError(), Z_ERROR_FILE_WRITE);
        std::fclose(full);
    }
}

// Stored runs keep their 12-byte layout (32-bit start and end, 16-bit x and y)
// whatever the width of a pointer.
TEST_F(Vectors, StoredRunsAreTwelveBytes)
{
    TempFile temp;
    RunVector runs;
    runs.AddElement(ZRun { 0x10, 0x2A, 3, -1 });
    runs.AddElement(ZRun { 0x01020304, 0x0A0B0C0D, -2, 7 });
    runs.SerializeFile(temp.file, 1);
    ASSERT_EQ(ZGetError(), 0);
    ASSERT_EQ(std::ftell(temp.file), 4 + 2 * 12);
    std::rewind(temp.file);
    uint8_t bytes[28] = {};
    ASSERT_EQ(std::fread(bytes, 1, sizeof bytes, temp.file), sizeof bytes);
    // Count 2, then two runs with the low byte first: 0x01020304 is stored as 04 03 02 01, the y
    // of -1 as FF FF and the x of -2 as FE FF.
    const uint8_t expected[28] = { 2, 0, 0, 0, 0x10, 0, 0, 0, 0x2A, 0, 0, 0, 3, 0, 0xFF, 0xFF, 0x04, 0x03,
        0x02, 1, 0x0D, 0x0C, 0x0B, 0x0A, 0xFE, 0xFF, 7, 0 };
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 28), std::vector<uint8_t>(expected, expected + 28));

    std::rewind(temp.file);
    RunVector back;
    back.SerializeFile(temp.file, 0);
    ASSERT_EQ(back.GetNumElements(), 2u);
    EXPECT_EQ(back[1].start, 0x01020304u);
    EXPECT_EQ(back[1].end, 0x0A0B0C0Du);
    EXPECT_EQ(back[1].x, -2);
    EXPECT_EQ(back[0].y, -1);
}

TEST_F(Vectors, SerializeFileFromAPipeGrowsAsElementsArrive)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A pipe has no length to hold this count against, so the reader cannot refuse it beforehand.
    // Six bytes follow, enough for two colours.
    const uint32_t claimed = 0x7FFFFFFFu;
    ASSERT_EQ(write(fds[1], &claimed, 4), 4);
    const unsigned char colours[6] = { 1, 2, 3, 4, 5, 6 };
    ASSERT_EQ(write(fds[1], colours, 6), 6);
    close(fds[1]);
    FILE* in = fdopen(fds[0], "rb");
    ASSERT_NE(in, nullptr);
    ZC24Vector back;
    back.SerializeFile(in, 0);
    std::fclose(in);
    EXPECT_EQ(ZGetError(), Z_ERROR_FILE_READ);
    // Elements that arrived before the data ran out are kept, along with the error code.
    ASSERT_EQ(back.GetNumElements(), 2u);
    // Reserving for the claimed count would take gigabytes; growing by doubling stays within 4.
    EXPECT_LE(back.GetMaxElements(), 4u);
    EXPECT_EQ(back[1].un8Red, 6);
}

// Outside attach and detach the thread has no context and ZGetError answers a code
// at every step; the vectors grow and append all the same.
TEST(VectorsWithoutContext, GrowAndAppend)
{
    // Holds as long as the fixture tests run earlier have detached again; a context left over
    // would make this fail.
    ASSERT_EQ(ZGetError(), Z_ERROR_NO_CONTEXT);
    ZC24Vector colours(0);
    colours.AddElement(0x00010203u);
    colours.AddElement(0x00040506u);
    ASSERT_EQ(colours.GetNumElements(), 2u);
    EXPECT_EQ(colours[1].un8Red, 4);

    RunVector runs;
    runs.SetNumElements(5);
    EXPECT_EQ(runs.GetNumElements(), 5u);

    // A stream without length appends element by element.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const uint32_t count = 2;
    ASSERT_EQ(write(fds[1], &count, 4), 4);
    const unsigned char bytes[6] = { 1, 2, 3, 4, 5, 6 };
    ASSERT_EQ(write(fds[1], bytes, 6), 6);
    close(fds[1]);
    FILE* in = fdopen(fds[0], "rb");
    ASSERT_NE(in, nullptr);
    ZC24Vector back;
    back.SerializeFile(in, 0);
    std::fclose(in);
    ASSERT_EQ(back.GetNumElements(), 2u);
    EXPECT_EQ(back[1].un8Red, 6);
}

TEST(Units, Ratio)
{
    struct Case {
        ZUnitId unit;
        ZUnitId other;
        float ratio;
    };
    // The ratio says how many of the second unit make one of the first: an inch is 2.54
    // centimetres, a yard 3 feet. Against None the ratio is 1.
    const Case cases[] = {
        { ZUnitId::Centimetre, ZUnitId::Metre, 0.01f },
        { ZUnitId::Inch, ZUnitId::Centimetre, 2.54f },
        { ZUnitId::Metre, ZUnitId::None, 1.0f },
        { ZUnitId::Mile, ZUnitId::Kilometre, 1.609344f },
        { ZUnitId::Micrometre, ZUnitId::Millimetre, 0.001f },
        { ZUnitId::Feet, ZUnitId::Inch, 12.0f },
        { ZUnitId::Yard, ZUnitId::Feet, 3.0f },
        { ZUnitId::Mil, ZUnitId::Inch, 0.001f },
    };
    // The tolerance scales with the expected value, one part in a million, so small and large
    // ratios are held to the same relative precision.
    for (const Case& c : cases)
        EXPECT_NEAR(ZPredefinedUnit(c.unit).Ratio(ZPredefinedUnit(c.other)), c.ratio, c.ratio * 1e-6f)
            << ZPredefinedUnit(c.unit).GetName();

    // A copy, so that zeroing the magnitude leaves the shared table entry unchanged.
    ZUnit nothing = ZPredefinedUnit(ZUnitId::Metre);
    nothing.f32Magnitude = 0.0f;
    // A zero magnitude gives FLT_MAX, not the 0 that plain division by the metre would yield.
    EXPECT_EQ(nothing.Ratio(ZPredefinedUnit(ZUnitId::Metre)), FLT_MAX);
}

TEST(Units, TableNames)
{
    // The order must match the values of ZUnitId, since the loop turns its index into one. The
    // micro sign is written as an escape to keep it a single byte whatever the encoding of the
    // source.
    const char* names[]
        = { "None", "\xB5m", "mm", "cm", "dm", "m", "Dm", "Hm", "Km", "mil", "inch", "feet", "yard", "mile" };
    for (int32_t i = 0; i < Z_PREDEFINED_UNIT_COUNT; ++i) {
        const ZUnit& unit = ZPredefinedUnit(static_cast<ZUnitId>(i));
        EXPECT_STREQ(unit.GetName(), names[i]);
        EXPECT_EQ(unit.n32Reserved0, 0);
        EXPECT_EQ(unit.n32Reserved1, 0);
    }
    // The cast matters where char is signed: there the byte would compare as -75.
    EXPECT_EQ(static_cast<unsigned char>(ZPredefinedUnit(ZUnitId::Micrometre).pszName[0]), 0xB5);
}

TEST_F(Vectors, DimensionalValueVersionThreeRoundTrip)
{
    TempFile temp;
    ZDimensionalValue written;
    written.SetUnit(2.5f, &ZPredefinedUnit(ZUnitId::Centimetre));
    {
        ZFilePointerSerializer out(temp.file, true);
        written.Serialize(out, -1);
    }
    // Value, flag, magnitude and a 16-byte name: 28 bytes. Writing with version -1 gives the
    // layout that is read back below as version 3.
    EXPECT_EQ(std::ftell(temp.file), 4 + 4 + 4 + 16);

    std::rewind(temp.file);
    ZDimensionalValue read;
    // The reserved fields are not stored. These marks show that reading leaves them as they were.
    read.GetUnit().n32Reserved0 = 7;
    read.GetUnit().n32Reserved1 = 9;
    ZFilePointerSerializer in(temp.file, false);
    read.Serialize(in, 3);
    EXPECT_EQ(ZGetError(), 0);
    EXPECT_FLOAT_EQ(read.GetValue(), 2.5f);
    EXPECT_FLOAT_EQ(read.GetUnit().f32Magnitude, 0.01f);
    EXPECT_STREQ(read.GetUnit().GetName(), "cm");
    EXPECT_EQ(read.GetUnit().n32Reserved0, 7);
    EXPECT_EQ(read.GetUnit().n32Reserved1, 9);
    EXPECT_TRUE(in.AtEnd());
}

TEST_F(Vectors, DimensionalValueWithAPredefinedUnitFlag)
{
    // The record is written by hand in the order value, flag, magnitude, name, with the flag set
    // to 1.
    TempFile temp;
    const float value = 3.0f;
    const int32_t flag = 1;
    const float magnitude = 0.0254f;
    char name[16] = "inch";
    std::fwrite(&value, 4, 1, temp.file);
    std::fwrite(&flag, 4, 1, temp.file);
    std::fwrite(&magnitude, 4, 1, temp.file);
    std::fwrite(name, 16, 1, temp.file);

    std::rewind(temp.file);
    win32::ScopedMessageBoxRecorder boxes;
    ZSetTraceMode(0);
    ZDimensionalValue read;
    ZFilePointerSerializer in(temp.file, false);
    // Version 3 does not accept the set flag: it stops after value and flag, 8 bytes in, so the
    // value is taken but the unit stays None.
    read.Serialize(in, 3);
    EXPECT_EQ(ZGetError(), Z_ERROR_INTERNAL);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text,
        "Function: ZDimensionalValue::Serialize\nInternal error - Contact Technical Support");
    EXPECT_FLOAT_EQ(read.GetValue(), 3.0f);
    EXPECT_STREQ(read.GetUnit().GetName(), "None");
    EXPECT_EQ(in.Tell(), 8);

    // Version 2 reads past the flag; version 1 has no flag at all.
    std::rewind(temp.file);
    ZClearError();
    ZDimensionalValue two;
    ZFilePointerSerializer again(temp.file, false);
    // The same bytes read as version 2: the flag is passed over without effect and the whole
    // record of 28 bytes is consumed.
    two.Serialize(again, 2);
    EXPECT_EQ(ZGetError(), 0);
    EXPECT_STREQ(two.GetUnit().GetName(), "inch");
    EXPECT_EQ(again.Tell(), 28);
}

TEST_F(Vectors, DimensionalValueNameIsAlwaysTerminated)
{
    TempFile temp;
    const float values[2] = { 1.0f, 5.0f };
    std::fwrite(&values[0], 4, 1, temp.file);
    std::fwrite(&values[1], 4, 1, temp.file);
    // Sixteen letters fill the name field and leave no room for a terminator. After reading, the
    // last one, P, has given way to it and fifteen remain. The record has no flag, as version 1
    // expects.
    std::fwrite("ABCDEFGHIJKLMNOP", 16, 1, temp.file);
    std::rewind(temp.file);
    ZDimensionalValue read;
    ZFilePointerSerializer in(temp.file, false);
    read.Serialize(in, 1);
    EXPECT_STREQ(read.GetUnit().GetName(), "ABCDEFGHIJKLMNO");
    EXPECT_FLOAT_EQ(read.GetUnit().f32Magnitude, 5.0f);
}

TEST_F(Vectors, DimensionalValueShortReadThrows)
{
    TempFile temp;
    // These four bytes are 1.0f in little-endian order, '?' being 0x3F. The value can be read, but
    // the file ends where the flag should start.
    std::fwrite("\0\0\x80?", 4, 1, temp.file);
    std::rewind(temp.file);
    ZDimensionalValue read;
    ZFilePointerSerializer in(temp.file, false);
    try {
        read.Serialize(in, 3);
        FAIL() << "a short read must throw";
    } catch (const Corvane::Ortelan::Exception& e) {
        EXPECT_EQ(e.GetErrorCode(), Z_ERROR_FILE_READ);
    }
    EXPECT_STREQ(read.GetUnit().GetName(), "None");
}

// An item that counts its own destruction.
class CountedItem : public Corvane::GenericRoiExtent {
public:
    // Keeps a reference to the counter, so the counter must outlive the item. The tests declare it
    // before the vector that owns the items.
    explicit CountedItem(int& destroyed)
        : m_destroyed(destroyed)
    {
    }
    ~CountedItem() override { ++m_destroyed; }

private:
    int& m_destroyed;
};

class CountingListener : public Corvane::IListener {
public:
    void OnChange(Corvane::IBroadcaster* broadcaster) override
    {
        ++calls;
        from = broadcaster;
        // Leaves while the broadcaster is still walking its list, so the list shrinks under the
        // loop that made this call.
        if (leaveOnChange)
            broadcaster->RemoveListener(this);
    }
    int calls = 0;
    Corvane::IBroadcaster* from = nullptr;
    bool leaveOnChange = false;
};

TEST(BroadcastingVector, TruncateDestroysAndNotifiesOnce)
{
    int destroyed = 0;
    CountingListener a, b;
    Corvane::GenericRoiExtentBroadcastingVector vector(0);
    vector.AddListener(&a);
    vector.AddListener(&b);

    vector.Truncate(0);
    EXPECT_EQ(a.calls, 0) << "nothing went away";

    // The vector takes ownership: Truncate and the destructor delete the items, and the test never
    // does.
    vector.AddItem(new CountedItem(destroyed));
    vector.AddItem(new CountedItem(destroyed));
    vector.AddItem(new CountedItem(destroyed));
    vector.Truncate(3);
    EXPECT_EQ(a.calls, 0);
    // Two items go, yet each listener is called once: the message is sent per cut, not per item.
    vector.Truncate(1);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(vector.GetItemCount(), 1);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    // The listener receives the base pointer, so the vector's address is converted to the same
    // type before comparing.
    EXPECT_EQ(a.from, static_cast<Corvane::IBroadcaster*>(&vector));
    vector.Truncate(0);
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(b.calls, 2);
    vector.RemoveListener(&a);
    vector.RemoveListener(&b);
}

TEST(BroadcastingVector, ListenerLeavingDuringNotify)
{
    int destroyed = 0;
    CountingListener leaver, second, third;
    leaver.leaveOnChange = true;
    {
        Corvane::GenericRoiExtentBroadcastingVector vector(0);
        vector.AddListener(&leaver);
        vector.AddListener(&second);
        vector.AddListener(&third);
        vector.AddItem(new CountedItem(destroyed));
        // With the leaver gone from place 0, second slides into 0 and third into 1, which is the
        // place the loop visits next.
        vector.Truncate(0);
        // The count is read again at every step: the leaver is called once and gone,
        // the listener that moved into its place is passed over this time, the last
        // one is reached, and nothing is read past the array.
        EXPECT_EQ(leaver.calls, 1);
        EXPECT_EQ(second.calls, 0);
        EXPECT_EQ(third.calls, 1);
        EXPECT_EQ(vector.GetListeners().GetCount(), 2);
        EXPECT_EQ(vector.GetListeners().Find(&leaver), -1);

        // This item stays in the vector so that the destructor has something to destroy; the
        // remaining listeners are taken off first.
        vector.AddItem(new CountedItem(destroyed));
        vector.RemoveListener(&second);
        vector.RemoveListener(&third);
    }
    // The destructor destroyed the last item without anybody to tell.
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(third.calls, 1);
}

TEST(BroadcastingVector, BadIndexesThrowAndChangesPassOn)
{
    int destroyed = 0;
    Corvane::GenericRoiExtentBroadcastingVector vector(0);
    vector.AddItem(new CountedItem(destroyed));
    // The vector holds one item, so 1 is just past the end and -1 just before the start.
    for (int32_t bad : { 1, -1 }) {
        try {
            vector.GetItem(bad);
            ADD_FAILURE() << bad;
        } catch (const Corvane::Ortelan::Exception& e) {
            EXPECT_EQ(e.GetErrorCode(), Z_ERROR_PARAMETER_OUT_OF_RANGE);
        }
    }
    // A negative count is refused before any item is touched, as the two checks below confirm.
    EXPECT_THROW(vector.Truncate(-1), Corvane::Ortelan::Exception);
    EXPECT_EQ(vector.GetItemCount(), 1);
    EXPECT_EQ(destroyed, 0);

    // A vector that listens to another passes its changes on.
    Corvane::GenericRoiExtentBroadcastingVector upstream(0);
    CountingListener downstream;
    upstream.AddListener(&vector);
    vector.AddListener(&downstream);
    vector.AddListener(&downstream);
    // The call reaches vector as a listener, and it in turn notifies its own list, where
    // downstream stands twice.
    upstream.Notify();
    EXPECT_EQ(downstream.calls, 2) << "a listener added twice is called twice";
    // Removes one registration per call, so the count goes from 2 to 1 and a second call is
    // needed.
    vector.RemoveListener(&downstream);
    EXPECT_EQ(vector.GetListeners().GetCount(), 1);
    vector.RemoveListener(&downstream);
    upstream.RemoveListener(&vector);
}

} // namespace
