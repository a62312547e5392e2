// The PSoC HEX reader on texts made to show each rule: records checked whole, blocks
// counted only while 64-byte data records lead, security and checksum found after an
// extended-address record, and nothing handed out before the text validated.
#include <framework/Issp.h>
#include <simchips/KpxBuilder.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fw;

namespace framework::test {
namespace {

using simchips::HexRecord;

// Builds HEX texts record by record and checks what CHexImage accepts and hands out. Data makes a
// data record whose bytes count up from a seed, and Tail adds the records a complete text ends
// with. The table test joins these, or damages a good text, then calls Validate before reading
// blocks and security; only valid texts go on to those reads. The seeds let the test tell which
// record a returned block came from.
std::string Data(std::uint16_t address, std::size_t n, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i);
    return HexRecord(address, 0, bytes.data(), n);
}

// Type 4 records set the extended address and type 1 ends the text. The 64 security bytes follow
// the first type 4 record, and the two checksum bytes follow the second, high byte first: 0xBEEF
// goes out as BE EF.
std::string Tail(std::uint16_t checksum)
{
    const std::uint8_t page1[] = { 0x00, 0x10 };
    const std::uint8_t page2[] = { 0x00, 0x20 };
    const std::uint8_t sum[]
        = { static_cast<std::uint8_t>(checksum >> 8), static_cast<std::uint8_t>(checksum) };
    return HexRecord(0, 4, page1, 2) + Data(0, 64, 0x90) + HexRecord(0, 4, page2, 2) + HexRecord(0, 0, sum, 2)
        + HexRecord(0, 1, nullptr, 0);
}

TEST(HexImage, RecordsBlocksSecurityAndChecksum)
{
    const std::string twoBlocks = Data(0, 64, 1) + Data(64, 64, 2) + Tail(0xBEEF);
    std::string lfOnly = twoBlocks;
    // The replacement is as long as what it replaces, so every record keeps its position in the
    // text.
    for (std::size_t at; (at = lfOnly.find("\r\n")) != std::string::npos;)
        lfOnly.replace(at, 2, "\n\n");
    std::string badSum = twoBlocks;
    // A 64-byte record is 1 + 2 + 4 + 2 + 128 + 2 = 139 characters, so index 138 is its last
    // checksum digit. Picking the other of '0' and '1' guarantees a change.
    badSum[140 - 2] = badSum[140 - 2] == '0' ? '1' : '0'; // first record's checksum digit
    std::string noLineEnd = twoBlocks;
    // Indexes 139 and 140 hold the first record's CR and LF; only the LF is overwritten.
    noLineEnd[140] = ' ';
    const struct {
        const char* name;
        std::string text;
        bool valid;
        ULONG blocks;
    } cases[] = {
        { "two blocks", twoBlocks, true, 2 },
        { "line ends of LF", lfOnly, true, 2 },
        { "a 16-byte record after the first block",
            Data(0, 64, 1) + Data(64, 16, 2) + Data(80, 64, 3) + Tail(1), true, 1 },
        { "no leading block", Data(0, 16, 1) + Tail(1), true, 0 },
        { "a wrong record checksum", badSum, false, 0 },
        { "a record without its line end", noLineEnd, false, 0 },
        { "text cut inside a record", twoBlocks.substr(0, twoBlocks.size() - 3), false, 0 },
        { "no security record", Data(0, 64, 1) + HexRecord(0, 1, nullptr, 0), false, 0 },
        { "a checksum before any extended record",
            Data(0, 64, 1) + Data(0, 2, 7) + HexRecord(0, 1, nullptr, 0), false, 0 },
        { "empty", "", false, 0 },
        { "trailing junk", twoBlocks + "x", false, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CHexImage image(c.text.data(), c.text.size());
        UCHAR bytes[64];
        USHORT address = 0;
        EXPECT_FALSE(image.GetBlock(0, &address, bytes)) << "nothing before Validate";
        ASSERT_EQ(image.Validate(), c.valid);
        // The block count given for an invalid text is a filler that is not compared.
        if (!c.valid)
            continue;
        EXPECT_EQ(image.GetBlockCount(), c.blocks);
        for (ULONG i = 0; i < c.blocks; ++i) {
            ASSERT_TRUE(image.GetBlock(i, &address, bytes));
            EXPECT_EQ(address, 64 * i);
            // Blocks were built with seeds 1, 2 and so on, so block i starts with i + 1.
            EXPECT_EQ(bytes[0], i + 1);
            EXPECT_EQ(bytes[63], static_cast<UCHAR>(i + 1 + 63));
        }
        // One past the last block is refused; with no leading block this is index 0, even though
        // the text is valid.
        EXPECT_FALSE(image.GetBlock(c.blocks, &address, bytes));
        ASSERT_TRUE(image.GetSecurity(bytes));
        EXPECT_EQ(bytes[0], 0x90);
        EXPECT_EQ(bytes[63], static_cast<UCHAR>(0x90 + 63));
    }
    CHexImage twice(twoBlocks.data(), twoBlocks.size());
    ASSERT_TRUE(twice.Validate());
    EXPECT_EQ(twice.GetChecksum(), 0xBEEF);
}

TEST(HexImage, DigitValues)
{
    // Both letter cases count. Other characters give 0, the same as '0', so the value alone cannot
    // tell a bad digit.
    const struct {
        char c;
        ULONG value;
    } cases[] = { { '0', 0 }, { '9', 9 }, { 'a', 10 }, { 'F', 15 }, { 'g', 0 }, { ' ', 0 }, { ':', 0 } };
    for (const auto& c : cases)
        EXPECT_EQ(HexDigitValue(c.c), c.value) << c.c;
}

} // namespace
} // namespace framework::test
