// GetLocaleInfoA: the country of the locale environment.
#include <gtest/gtest.h>

#include <string>

#include <testsupport/TempFolder.h>
#include <win32/Errors.h>
#include <win32/Locale.h>

namespace {

// Checks the country code that GetLocaleInfoA derives from LC_ALL and LANG, and how it treats
// buffer sizes and bad arguments. The tests set both variables for a scope and then ask. Country
// turns the answer into a string: the returned length counts the terminator, so 3 becomes the two
// characters "33", and a return of 0 becomes "failed", which matches no expected country.
std::string Country(LCID locale = LOCALE_USER_DEFAULT)
{
    char text[8] = {};
    const int length = GetLocaleInfoA(locale, LOCALE_ICOUNTRY, text, sizeof text);
    return length > 0 ? std::string(text, static_cast<size_t>(length - 1)) : "failed";
}

TEST(GetLocaleInfo, CountryComesFromTheTerritoryOfLcAllThenLang)
{
    // An empty LC_ALL counts as unset and lets LANG decide (39), while "C" is a value of its own
    // and hides LANG (1). The territory matches without case, and an unknown one such as QQ falls
    // back to 1.
    struct Case {
        const char* lcAll;
        const char* lang;
        const char* country;
    } cases[] = {
        { nullptr, "en_US.UTF-8", "1" },
        { nullptr, "fr_FR.UTF-8", "33" },
        { nullptr, "en_CA.UTF-8", "2" },
        { nullptr, "zh_TW.UTF-8", "886" },
        { nullptr, "es_PE", "51" },
        { nullptr, "de_de.utf8", "49" },
        { nullptr, "sr_RS@latin", "381" },
        { "de_DE@euro", "en_US.UTF-8", "49" },
        { "", "it_IT.UTF-8", "39" },
        { "C", "fr_FR.UTF-8", "1" },
        { nullptr, "C.UTF-8", "1" },
        { nullptr, "POSIX", "1" },
        { nullptr, nullptr, "1" },
        { nullptr, "xx_QQ.UTF-8", "1" },
    };
    for (const Case& c : cases) {
        testsupport::ScopedEnv lcAll("LC_ALL", c.lcAll);
        testsupport::ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(c.country, Country()) << (c.lcAll ? c.lcAll : "-") << " " << (c.lang ? c.lang : "-");
        EXPECT_EQ(c.country, Country(LOCALE_SYSTEM_DEFAULT));
    }
}

TEST(GetLocaleInfo, SizesAndRefusals)
{
    testsupport::ScopedEnv lcAll("LC_ALL", nullptr);
    testsupport::ScopedEnv lang("LANG", "fr_FR.UTF-8");
    // With size 0 the call only measures: "33" and its terminator make 3.
    EXPECT_EQ(3, GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, nullptr, 0));
    char text[8] = "xxxxxxx";
    SetLastError(0);
    // Two characters are too few for those 3, and the buffer must stay untouched, which the 'x'
    // shows.
    EXPECT_EQ(0, GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, text, 2));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ('x', text[0]);

    DWORD number = 0;
    // The DWORD is stored in the buffer itself, and the result counts characters: 4 of one byte.
    EXPECT_EQ(4,
        GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY | LOCALE_RETURN_NUMBER,
            reinterpret_cast<LPSTR>(&number), sizeof number));
    EXPECT_EQ(33u, number);
    // The invariant locale ignores LANG, which is still French here.
    EXPECT_EQ("1", Country(LOCALE_INVARIANT));

    struct Refusal {
        LCID locale;
        LCTYPE type;
        DWORD error;
    } refusals[] = {
        { LOCALE_USER_DEFAULT, 0x2 /* the language's name */, ERROR_INVALID_FLAGS },
        { 0x040C /* a named locale */, LOCALE_ICOUNTRY, ERROR_INVALID_PARAMETER },
    };
    for (const Refusal& r : refusals) {
        SetLastError(0);
        EXPECT_EQ(0, GetLocaleInfoA(r.locale, r.type, text, sizeof text));
        EXPECT_EQ(r.error, GetLastError());
    }
    // A null buffer is accepted with size 0 alone; with size 4 it is a bad parameter.
    EXPECT_EQ(0, GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, nullptr, 4));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

} // namespace
