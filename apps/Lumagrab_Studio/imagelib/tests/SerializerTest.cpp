// Serializers: byte transfer, positions, saved positions and failures.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "imagelib/OrtelanException.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZFilePointerSerializer.h"
#include "imagelib/ZThreadContext.h"

namespace {

// Drives a file serializer over an unnamed temporary file that the fixture opens for each test,
// and over a full device and a pipe where failures are wanted. SetUp attaches the process first;
// TearDown closes the file, then terminates and detaches. The tests build a serializer on a C
// stream, move bytes through it and check content, position and length. Failures show in two ways:
// as a thrown exception, which CodeOf turns into a number, or as the thread's error code read with
// ZGetError.
class Serializer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZProcessEntry(Z_PROCESS_ATTACH);
        ZSetTraceMode(1);
        file = std::tmpfile();
        ASSERT_NE(file, nullptr);
    }
    void TearDown() override
    {
        // TearDown runs even after a fatal failure in SetUp, so the file may still be null here.
        if (file != nullptr)
            std::fclose(file);
        ZTerminate();
        ZProcessEntry(Z_PROCESS_DETACH);
    }

    // Ends at the start, because a serializer begins where the stream stands; the rewind is also
    // what allows reading after writing.
    void Fill(const char* bytes, size_t size)
    {
        std::fwrite(bytes, 1, size, file);
        std::rewind(file);
    }

    FILE* file = nullptr;
};

// Returns 0 when nothing was thrown. An exception of another type passes through and fails the
// test.
int32_t CodeOf(auto&& action)
{
    try {
        action();
    } catch (const Corvane::Ortelan::Exception& e) {
        return e.GetErrorCode();
    }
    return 0;
}

TEST_F(Serializer, TransfersBytesAsTheyLieInMemory)
{
    {
        ZFilePointerSerializer out(file, true);
        EXPECT_TRUE(out.IsWriting());
        EXPECT_FALSE(out.IsReading());
        EXPECT_FALSE(out.AtEnd());
        EXPECT_EQ(out.GetFileLength(), 0);
        // On a little-endian machine the lowest byte, 1, lies first in memory and 4 last.
        int32_t value = 0x04030201;
        EXPECT_EQ(out.Transfer(&value, 4, "n32Value"), 4u);
        EXPECT_EQ(out.Tell(), 4);
    }
    std::rewind(file);
    unsigned char bytes[4] = {};
    ASSERT_EQ(std::fread(bytes, 1, 4, file), 4u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
}

TEST_F(Serializer, ShortReadAndWriteThrowTheirCodes)
{
    Fill("abc", 3);
    ZFilePointerSerializer in(file, false);
    char buffer[8];
    EXPECT_EQ(CodeOf([&] { in.Transfer(buffer, 4, "n32Value"); }), Z_ERROR_FILE_READ);

    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // Without a buffer the write fails inside Transfer; buffered, four bytes would be accepted and
    // fail later, at the flush.
    std::setvbuf(full, nullptr, _IONBF, 0);
    {
        ZFilePointerSerializer out(full, true);
        EXPECT_EQ(CodeOf([&] { out.Transfer(buffer, 4, "n32Value"); }), Z_ERROR_FILE_WRITE);
    }
    std::fclose(full);
    EXPECT_EQ(ZGetError(), 0) << "the serializer throws, it does not set the code";
}

TEST_F(Serializer, PushPopAndRestore)
{
    Fill("0123456789", 10);
    ZFilePointerSerializer in(file, false);
    EXPECT_EQ(in.GetFileLength(), 10);
    char buffer[4];
    // Saved positions form a stack. It holds 0, 3 and 7 after the third push; the pop drops 7
    // without moving, and the two restores go to 3 and then to 0.
    in.PushPosition();
    in.Transfer(buffer, 3, "a");
    in.PushPosition();
    in.Transfer(buffer, 4, "b");
    EXPECT_EQ(in.Tell(), 7);
    in.PushPosition();
    in.PopPosition();
    EXPECT_EQ(in.GetPositionDepth(), 2u);
    in.RestorePosition();
    EXPECT_EQ(in.Tell(), 3);
    in.Transfer(buffer, 1, "c");
    EXPECT_EQ(buffer[0], '3');
    in.RestorePosition();
    EXPECT_EQ(in.Tell(), 0);
    EXPECT_EQ(in.GetPositionDepth(), 0u);
    // Popping an empty stack does nothing, while restoring from one throws and leaves the position
    // alone.
    in.PopPosition();
    EXPECT_EQ(CodeOf([&] { in.RestorePosition(); }), Z_ERROR_FILE_ACCESS);
    EXPECT_EQ(in.Tell(), 0);

    // The base forwards to the target, a concrete serializer being its own.
    ZSerializer& base = in;
    EXPECT_EQ(base.GetTarget(), &in);
    base.PushPosition();
    base.Transfer(buffer, 2, "d");
    base.RestorePosition();
    EXPECT_EQ(in.Tell(), 0);
    EXPECT_TRUE(base.IsReading());
}

TEST_F(Serializer, AtEndFollowsTheMeasuredLength)
{
    Fill("01234567", 8);
    std::fseek(file, 2, SEEK_SET);
    ZFilePointerSerializer in(file, false);
    EXPECT_EQ(in.Tell(), 2) << "measuring the length keeps the position";
    EXPECT_EQ(in.GetFileLength(), 8);
    char buffer[8];
    // From 2, five bytes lead to 7 and one more to the length, 8.
    in.Transfer(buffer, 5, "a");
    EXPECT_FALSE(in.AtEnd());
    in.Transfer(buffer, 1, "b");
    EXPECT_TRUE(in.AtEnd());
}

TEST_F(Serializer, UnsupportedOperationsAndConstants)
{
    ZFilePointerSerializer in(file, false);
    ZSerializer& base = in;
    EXPECT_EQ(base.GetKind(), 1);
    base.Synchronize();
    EXPECT_EQ(ZGetError(), 0);
    // Seek reports through the error code and returns 0; it does not throw.
    EXPECT_EQ(base.Seek(4, SEEK_SET), 0);
    EXPECT_EQ(ZGetError(), Z_ERROR_INVALID_OPERATION);
}

// A pipe cannot seek: restoring a position on it fails, and AtEnd still answers.
TEST_F(Serializer, FailedSeekOnAPipe)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "xyz", 3), 3);
    // With the writing end closed, the reader meets the end of the file after three bytes instead
    // of waiting for more.
    close(fds[1]);
    FILE* pipeFile = fdopen(fds[0], "rb");
    ASSERT_NE(pipeFile, nullptr);
    {
        ZFilePointerSerializer in(pipeFile, false);
        EXPECT_EQ(in.GetFileLength(), -1);
        EXPECT_FALSE(in.AtEnd());
        in.PushPosition();
        char buffer[3];
        in.Transfer(buffer, 3, "abc");
        EXPECT_EQ(std::memcmp(buffer, "xyz", 3), 0);
        EXPECT_TRUE(in.AtEnd());
        EXPECT_EQ(CodeOf([&] { in.RestorePosition(); }), Z_ERROR_FILE_ACCESS);
        EXPECT_EQ(in.GetPositionDepth(), 0u) << "the position is dropped before the throw";
    }
    std::fclose(pipeFile);
}

// Positions and the length are 64-bit: a record beyond 4 GiB is found again.
TEST_F(Serializer, PositionsBeyondFourGibibytes)
{
    // Cut to 32 bits this position would be 1000, so a narrowed offset shows up at once.
    const int64_t far = (int64_t { 1 } << 32) + 1000;
    ASSERT_EQ(fseeko(file, far, SEEK_SET), 0);
    const int32_t marker = 0x5A5A1234;
    ASSERT_EQ(std::fwrite(&marker, 4, 1, file), 1u);
    std::fflush(file);
    std::rewind(file);

    ZFilePointerSerializer in(file, false);
    EXPECT_EQ(in.GetFileLength(), far + 4);
    ASSERT_EQ(fseeko(file, far, SEEK_SET), 0);
    EXPECT_FALSE(in.AtEnd());
    in.PushPosition();
    int32_t read = 0;
    in.Transfer(&read, 4, "marker");
    EXPECT_EQ(read, marker);
    EXPECT_TRUE(in.AtEnd());
    in.RestorePosition();
    EXPECT_EQ(in.Tell(), far);
}

} // namespace
