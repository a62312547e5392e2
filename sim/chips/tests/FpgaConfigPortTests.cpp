// The FPGA configuration port on its own: what opens and closes a configuration,
// what the check refuses, and the fault knobs.
#include <simchips/FpgaConfigPort.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using simchips::FpgaConfigPort;

// Runs one whole configuration: the program pulse, the end line low, the bytes, then the end line
// high, which is when the check gives its verdict. The order matters, because bytes sent before
// the pulse or while the end line is high count as stray. It can be called again on the same part,
// since the pulse starts afresh.
void Feed(FpgaConfigPort& part, const std::vector<std::uint8_t>& stream)
{
    part.Program();
    part.SetEndLine(false);
    for (std::uint8_t byte : stream)
        part.WriteByte(byte);
    part.SetEndLine(true);
}

TEST(FpgaConfigPort, AWholeValidStreamEndedByTheEndLineConfiguresThePart)
{
    FpgaConfigPort part;
    EXPECT_FALSE(part.Done());
    Feed(part, FpgaConfigPort::MakeBitstream(0xD351, { 0xFF, 0x00, 0x42 }));
    EXPECT_TRUE(part.Done());
    EXPECT_EQ(part.DesignId(), 0xD351u);
    EXPECT_EQ(part.LastError(), "");
    EXPECT_EQ(part.Configurations(), 1u);

    part.Program();
    EXPECT_FALSE(part.Done()) << "the program pulse blanks it at once";
    EXPECT_EQ(part.DesignId(), 0u);
}

TEST(FpgaConfigPort, ChecksFramingLengthAndChecksum)
{
    const std::vector<std::uint8_t> good = FpgaConfigPort::MakeBitstream(7, { 1, 2, 3, 4 });
    // Copies the good stream and replaces one byte, so each case built with it differs in a single
    // place. The index is not checked and must lie inside the stream.
    auto changed = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> stream = good;
        stream[at] = value;
        return stream;
    };
    // Offset 8 lies in the length field: 5 claims one data byte more than the four present, and
    // this is reported as a length error, not as a bad checksum. Offset 13 is past the framing, so
    // the checksum has to catch it.
    const struct {
        std::vector<std::uint8_t> stream;
        const char* error;
    } cases[] = {
        { { 'F', 'X', 'B' }, "stream too short" }, { changed(0, 'Y'), "no stream header" },
        { changed(8, 5), "stream length differs from its header" }, { changed(13, 9), "checksum mismatch" },
        { changed(4, 8), "checksum mismatch" }, // the design id is covered too
    };
    for (const auto& c : cases) {
        // A new part for each case keeps an earlier case's error from passing for this one's.
        FpgaConfigPort part;
        Feed(part, c.stream);
        EXPECT_FALSE(part.Done()) << c.error;
        EXPECT_EQ(part.LastError(), c.error);
    }
}

TEST(FpgaConfigPort, BytesOutsideAConfigurationAreStrayAndChangeNothing)
{
    FpgaConfigPort part;
    const std::vector<std::uint8_t> stream = FpgaConfigPort::MakeBitstream(3, { 9 });
    part.WriteByte(0x11); // never programmed
    part.Program();
    part.WriteByte(0x22); // the end line is still high
    part.SetEndLine(false);
    for (std::uint8_t byte : stream)
        part.WriteByte(byte);
    // The strays are 0x11 and 0x22. BytesReceived leaves them out, so they do not shift the stream
    // that follows them.
    EXPECT_EQ(part.StrayBytes(), 2u);
    EXPECT_EQ(part.BytesReceived(), stream.size());
    part.SetEndLine(true);
    EXPECT_TRUE(part.Done());
    part.SetEndLine(false);
    part.SetEndLine(true);
    EXPECT_TRUE(part.Done()) << "another end line without a program pulse checks nothing";
    EXPECT_EQ(part.Configurations(), 1u);
    part.Blank();
    EXPECT_FALSE(part.Done());
    EXPECT_FALSE(part.Listening());
}

TEST(FpgaConfigPort, FaultKnobsKeepAGoodStreamFromConfiguring)
{
    const std::vector<std::uint8_t> stream = FpgaConfigPort::MakeBitstream(3, { 9, 8, 7 });
    FpgaConfigPort corrupt;
    // Set before Feed, so the knob has to outlast the program pulse that Feed begins with.
    corrupt.SetCorruptByte(12);
    Feed(corrupt, stream);
    EXPECT_FALSE(corrupt.Done());
    EXPECT_EQ(corrupt.LastError(), "checksum mismatch");

    FpgaConfigPort never;
    never.SetNeverDone(true);
    Feed(never, stream);
    EXPECT_FALSE(never.Done());
    // Clearing the knob is followed by a complete new feed; the stream sent while it was on is not
    // what configures the part.
    never.SetNeverDone(false);
    Feed(never, stream);
    EXPECT_TRUE(never.Done()) << "the knob off again, the part recovers";
}

// A part without an end line: the stream's own length closes it, so the last byte of
// a whole valid stream configures the part and not one byte earlier; the end line
// does nothing; a stream that is not whole or not valid never configures it.
TEST(FpgaConfigPort, WithoutAnEndLineTheLastByteOfAWholeValidStreamConfiguresThePart)
{
    const std::vector<std::uint8_t> stream = FpgaConfigPort::MakeBitstream(0x2B, { 5, 6, 7, 8, 9 });
    FpgaConfigPort part(FpgaConfigPort::Ending::WholeStream);
    part.Program();
    // Stops before the last byte; writing the bound as i + 1 avoids the unsigned wrap that size()
    // - 1 would give on an empty stream.
    for (std::size_t i = 0; i + 1 < stream.size(); ++i) {
        part.WriteByte(stream[i]);
        // High after even bytes and low after odd ones, so both levels and both edges occur in the
        // middle of the stream.
        part.SetEndLine(i % 2 == 0); // ignored
    }
    EXPECT_FALSE(part.Done()) << "one byte short";
    EXPECT_TRUE(part.Listening());
    part.WriteByte(stream.back());
    EXPECT_TRUE(part.Done());
    EXPECT_EQ(part.DesignId(), 0x2Bu);
    EXPECT_FALSE(part.Listening());
    part.WriteByte(0x11);
    EXPECT_EQ(part.StrayBytes(), 1u) << "a byte after the stream is stray";
    EXPECT_TRUE(part.Done());

    const std::vector<std::uint8_t> headerless(16, 0xAB);
    std::vector<std::uint8_t> badSum = stream;
    // Flipping one bit of the last byte keeps the header and the length right, so the stream still
    // closes by itself and fails at the checksum.
    badSum.back() ^= 1;
    // The cases point at the vectors above, which must outlive the loop.
    const struct {
        const std::vector<std::uint8_t>* bytes;
        const char* error;
    } refused[] = { { &headerless, "no stream header" }, { &badSum, "checksum mismatch" } };
    for (const auto& c : refused) {
        FpgaConfigPort other(FpgaConfigPort::Ending::WholeStream);
        other.Program();
        for (std::uint8_t byte : *c.bytes)
            other.WriteByte(byte);
        EXPECT_FALSE(other.Done()) << c.error;
        EXPECT_EQ(other.LastError(), c.error);
        EXPECT_FALSE(other.Listening()) << "a refused stream closes the configuration too";
    }

    FpgaConfigPort unprogrammed(FpgaConfigPort::Ending::WholeStream);
    for (std::uint8_t byte : stream)
        unprogrammed.WriteByte(byte);
    EXPECT_FALSE(unprogrammed.Done()) << "bytes before a program pulse are stray";
    EXPECT_EQ(unprogrammed.StrayBytes(), stream.size());
}

} // namespace
