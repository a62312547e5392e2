// UTF-8 and UTF-16 conversions of well-formed and malformed text.
#include <win32/Text.h>

#include <gtest/gtest.h>

namespace {

struct Utf16Case {
    std::u16string utf16;
    std::string utf8;
};

// Well-formed text crosses both ways unchanged, including characters outside the
// basic plane that take a surrogate pair.
TEST(Text, WellFormedTextRoundTrips)
{
    const Utf16Case cases[] = {
        { u"", "" },
        { u"Lumagrab", "Lumagrab" },
        { u"\u00B5s", "\xC2\xB5s" },
        { u"\u20AC", "\xE2\x82\xAC" },
        { u"\U0001F4F7", "\xF0\x9F\x93\xB7" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32::Utf16ToUtf8(c.utf16), c.utf8);
        EXPECT_EQ(win32::Utf8ToUtf16(c.utf8), c.utf16);
    }
}

TEST(Text, MalformedInputBecomesReplacementCharacters)
{
    EXPECT_EQ(win32::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(win32::Utf16ToUtf8(std::u16string { char16_t(0xDC00), u'a' }),
        "\xEF\xBF\xBD"
        "a");
    EXPECT_EQ(win32::Utf8ToUtf16("\x80"), u"\uFFFD");
    EXPECT_EQ(win32::Utf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD");
    EXPECT_EQ(win32::Utf8ToUtf16("a\xC2"
                                 "b"),
        u"a\uFFFDb");
}

} // namespace
