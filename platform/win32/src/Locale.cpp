// GetLocaleInfoA over the POSIX locale environment.
#include <win32/Locale.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <win32/Errors.h>

namespace {

// Territory (ISO 3166 alpha-2) to the country code Windows gives for it: the
// international calling code, except Canada, which Windows numbers 2 apart from the
// United States. Unlisted territories fall back to the default.
struct Country {
    // Two letters and the terminating NUL, so a row can be compared as a C string.
    char territory[3];
    int code;
};

// CountryCode scans this from the top and stops at the first match, so the order of rows does not
// affect the result while each territory appears once. Territories must be in capitals:
// Territory() gives capitals and the comparison is exact. Codes may repeat, as 1 and 7 do.
constexpr Country kCountries[] = {
    { "AE", 971 },
    { "AF", 93 },
    { "AL", 355 },
    { "AM", 374 },
    { "AR", 54 },
    { "AT", 43 },
    { "AU", 61 },
    { "AZ", 994 },
    { "BA", 387 },
    { "BD", 880 },
    { "BE", 32 },
    { "BG", 359 },
    { "BH", 973 },
    { "BN", 673 },
    { "BO", 591 },
    { "BR", 55 },
    { "BY", 375 },
    { "BZ", 501 },
    { "CA", 2 },
    { "CH", 41 },
    { "CL", 56 },
    { "CN", 86 },
    { "CO", 57 },
    { "CR", 506 },
    { "CY", 357 },
    { "CZ", 420 },
    { "DE", 49 },
    { "DK", 45 },
    { "DO", 1 },
    { "DZ", 213 },
    { "EC", 593 },
    { "EE", 372 },
    { "EG", 20 },
    { "ES", 34 },
    { "ET", 251 },
    { "FI", 358 },
    { "FO", 298 },
    { "FR", 33 },
    { "GB", 44 },
    { "GE", 995 },
    { "GR", 30 },
    { "GT", 502 },
    { "HK", 852 },
    { "HN", 504 },
    { "HR", 385 },
    { "HU", 36 },
    { "ID", 62 },
    { "IE", 353 },
    { "IL", 972 },
    { "IN", 91 },
    { "IQ", 964 },
    { "IR", 98 },
    { "IS", 354 },
    { "IT", 39 },
    { "JM", 1 },
    { "JO", 962 },
    { "JP", 81 },
    { "KE", 254 },
    { "KG", 996 },
    { "KH", 855 },
    { "KR", 82 },
    { "KW", 965 },
    { "KZ", 7 },
    { "LB", 961 },
    { "LI", 423 },
    { "LK", 94 },
    { "LT", 370 },
    { "LU", 352 },
    { "LV", 371 },
    { "LY", 218 },
    { "MA", 212 },
    { "MC", 377 },
    { "MD", 373 },
    { "ME", 382 },
    { "MK", 389 },
    { "MN", 976 },
    { "MO", 853 },
    { "MT", 356 },
    { "MX", 52 },
    { "MY", 60 },
    { "NG", 234 },
    { "NI", 505 },
    { "NL", 31 },
    { "NO", 47 },
    { "NP", 977 },
    { "NZ", 64 },
    { "OM", 968 },
    { "PA", 507 },
    { "PE", 51 },
    { "PH", 63 },
    { "PK", 92 },
    { "PL", 48 },
    { "PR", 1 },
    { "PT", 351 },
    { "PY", 595 },
    { "QA", 974 },
    { "RO", 40 },
    { "RS", 381 },
    { "RU", 7 },
    { "RW", 250 },
    { "SA", 966 },
    { "SE", 46 },
    { "SG", 65 },
    { "SI", 386 },
    { "SK", 421 },
    { "SN", 221 },
    { "SV", 503 },
    { "SY", 963 },
    { "TH", 66 },
    { "TJ", 992 },
    { "TM", 993 },
    { "TN", 216 },
    { "TR", 90 },
    { "TT", 1 },
    { "TW", 886 },
    { "UA", 380 },
    { "US", 1 },
    { "UY", 598 },
    { "UZ", 998 },
    { "VE", 58 },
    { "VN", 84 },
    { "YE", 967 },
    { "ZA", 27 },
    { "ZW", 263 },
};

// Serves three cases: no locale in the environment, a territory missing from the table, and
// LOCALE_INVARIANT.
constexpr int kDefaultCountry = 1;

// "ll_TT.codeset@modifier" gives "TT"; anything without one gives "".
std::string Territory(std::string_view name)
{
    // Names such as "C" and "POSIX" have no underscore. The empty result matches no row of the
    // table, so they end up with the default country.
    const size_t underscore = name.find('_');
    if (underscore == std::string_view::npos)
        return "";
    std::string territory;
    // The codeset and the modifier are both optional, so either mark ends the territory:
    // "de_at.UTF-8@euro" gives "AT". The cast to unsigned char is needed because toupper is
    // undefined for negative char values.
    for (size_t i = underscore + 1; i < name.size() && name[i] != '.' && name[i] != '@'; ++i)
        territory.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(name[i]))));
    return territory;
}

// Reads the environment afresh on each call, so a later change of the variables shows in the next
// result.
int CountryCode()
{
    // LC_ALL overrides everything; LANG is the default of every category.
    const char* name = std::getenv("LC_ALL");
    // An LC_ALL that is set but empty counts as unset, so LANG still gets its turn.
    if (!name || !*name)
        name = std::getenv("LANG");
    // Only a missing LANG has to be caught here, since a std::string_view cannot be made from
    // null. An empty one passes through Territory() and reaches the default at the end.
    if (!name)
        return kDefaultCountry;
    const std::string territory = Territory(name);
    for (const Country& country : kCountries)
        if (territory == country.territory)
            return country.code;
    return kDefaultCountry;
}

} // namespace

// Returns the number of characters written, or needed when cchData is 0. A return of 0 means
// failure, with the reason in the last error.
int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int cchData)
{
    // A null buffer is accepted only together with cchData 0, which asks for the size.
    if (cchData < 0 || (cchData > 0 && !data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (locale != LOCALE_USER_DEFAULT && locale != LOCALE_SYSTEM_DEFAULT && locale != LOCALE_INVARIANT
        && locale != 0) {
        std::fprintf(stderr, "win32: GetLocaleInfoA: locale 0x%X is not offered, only the defaults\n",
            static_cast<unsigned>(locale));
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // LOCALE_RETURN_NUMBER is masked out first, so the text form and the number form of
    // LOCALE_ICOUNTRY both pass. Any other bit in type leads to the refusal.
    if ((type & ~LOCALE_RETURN_NUMBER) != LOCALE_ICOUNTRY) {
        std::fprintf(stderr, "win32: GetLocaleInfoA: locale information 0x%X is not offered\n",
            static_cast<unsigned>(type));
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // The invariant locale must not depend on the user's settings, so the environment is not
    // consulted for it.
    const int code = locale == LOCALE_INVARIANT ? kDefaultCountry : CountryCode();
    if (type & LOCALE_RETURN_NUMBER) {
        // The number itself, in a DWORD's worth of characters.
        constexpr int kNumberSize = static_cast<int>(sizeof(DWORD) / sizeof(char));
        // The number form answers a size query with sizeof(DWORD), however many digits the code
        // has.
        if (cchData == 0)
            return kNumberSize;
        if (cchData < kNumberSize) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        const DWORD number = static_cast<DWORD>(code);
        // Copied bytewise because data is a char buffer and need not be aligned for a DWORD.
        std::memcpy(data, &number, sizeof number);
        return kNumberSize;
    }
    char text[16];
    // The added 1 counts the terminating NUL: code 49 prints as "49" and gives length 3.
    const int length = std::snprintf(text, sizeof text, "%d", code) + 1;
    if (cchData == 0)
        return length;
    // The NUL has to fit too, so "49" needs cchData of at least 3. On failure the buffer is left
    // untouched.
    if (cchData < length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(data, text, static_cast<size_t>(length));
    return length;
}
