// How registry paths are read: case-blind names, path splitting, hive resolution.
#include "RegistryNames.h"

#include <algorithm>

#include "RegistryLimits.h"

namespace win32 {

namespace {

// Folds ASCII only and ignores the C locale. Bytes from 0x80 up pass unchanged, so UTF-8 sequences
// stay whole.
char Fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool SameName(const std::string& a, const std::string& b)
{
    // The sizes must be compared first, since this form of std::equal reads as many characters
    // from b as a has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Fold(x) == Fold(y); });
}

std::string FoldedName(const std::string& name)
{
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), Fold);
    return folded;
}

// Requires pos < text.size(), because the lead byte is read without a check.
size_t Utf8SequenceAt(std::string_view text, size_t pos)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xbf; // the range of the byte after the lead
    // 0x80 to 0xbf can only continue a sequence, and 0xc0 and 0xc1 could only start overlong
    // forms, so all of them fall to the final else.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0; // no overlong forms
        else if (lead == 0xed)
            high = 0x9f; // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // 0xf0 0x90 starts U+10000; anything lower would fit in three bytes.
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f; // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The length test must stay first, as it keeps the reads that follow inside the text when a
    // sequence is cut off.
    if (pos + length > text.size() || byte(pos + 1) < low || byte(pos + 1) > high)
        return 0;
    // Only the second byte has a narrowed range; the third and fourth may be any continuation
    // byte.
    for (size_t i = 2; i < length; ++i) {
        if (byte(pos + i) < 0x80 || byte(pos + i) > 0xbf)
            return 0;
    }
    return length;
}

size_t NameLength(std::string_view name)
{
    size_t units = 0;
    for (size_t pos = 0; pos < name.size();) {
        const size_t length = Utf8SequenceAt(name, pos);
        // A four-byte sequence lies above U+FFFF and takes a surrogate pair in UTF-16. One ASCII
        // letter followed by such a character counts 1 + 2 = 3.
        units += length == 4 ? 2 : 1;
        // A malformed byte advances by one, since adding 0 would loop forever.
        pos += length ? length : 1;
    }
    return units;
}

bool ValidKeyName(const std::string& name)
{
    if (name.empty() || NameLength(name) > kMaxKeyNameLength)
        return false;
    for (size_t pos = 0; pos < name.size();) {
        const size_t length = Utf8SequenceAt(name, pos);
        if (length == 0)
            return false;
        const unsigned char c = static_cast<unsigned char>(name[pos]);
        // Testing the first byte is enough: the lead of a longer sequence is at least 0xc2 and
        // cannot equal any of these.
        if (c < 0x20 || c == '\\' || c == 0x7f)
            return false;
        pos += length;
    }
    return true;
}

std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// Indexed by the Hive enum, so the order must match it.
const char* const kHiveNames[kHiveCount] = { "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS" };

bool ResolveHive(std::vector<std::string>& parts, int& hive)
{
    if (parts.empty())
        return false;
    std::string first = parts[0];
    size_t used = 1;
    // Handles the native form of paths. Registry\User\CurrentUser\Foo becomes HKEY_CURRENT_USER
    // with used = 3, leaving Foo. A lone "Registry" skips this block and is rejected below as an
    // unknown root.
    if (SameName(first, "Registry") && parts.size() >= 2) {
        used = 2;
        if (SameName(parts[1], "Machine")) {
            first = "HKEY_LOCAL_MACHINE";
        } else if (SameName(parts[1], "User")) {
            if (parts.size() >= 3 && SameName(parts[2], "CurrentUser")) {
                first = "HKEY_CURRENT_USER";
                used = 3;
            } else {
                first = "HKEY_USERS";
            }
        } else {
            return false;
        }
    }
    std::vector<std::string> rest;
    if (SameName(first, "HKEY_LOCAL_MACHINE") || SameName(first, "HKLM")) {
        hive = kMachine;
    } else if (SameName(first, "HKEY_CURRENT_USER") || SameName(first, "HKCU")) {
        hive = kCurrentUser;
    } else if (SameName(first, "HKEY_USERS") || SameName(first, "HKU")) {
        hive = kUsers;
    } else if (SameName(first, "HKEY_CLASSES_ROOT") || SameName(first, "HKCR")) {
        hive = kMachine;
        // HKCR\.txt thus becomes SOFTWARE, Classes, .txt in the machine hive.
        rest = { "SOFTWARE", "Classes" };
    } else {
        return false;
    }
    rest.insert(rest.end(), parts.begin() + static_cast<std::ptrdiff_t>(used), parts.end());
    // Replaced only at the end, so parts is unchanged when the root is unknown.
    parts = std::move(rest);
    return true;
}

} // namespace win32
