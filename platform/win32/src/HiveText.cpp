// The text form of a hive file, printed and parsed.
#include "HiveText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <win32/Registry.h>

#include "RegistryLimits.h"
#include "RegistryNames.h"

namespace win32 {

namespace {

// Bytes that are not UTF-8 are escaped, so that a hive file is always UTF-8 text.
std::string Quote(const std::string& text)
{
    std::string out = "\"";
    for (size_t pos = 0; pos < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        // Zero here means that no valid sequence starts at pos; the default case and the step at
        // the end of the loop both rely on that.
        const size_t length = Utf8SequenceAt(text, pos);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Control bytes, DEL and bytes outside any valid sequence become four characters: 0x1b
            // prints as \x1b, a stray 0xff as \xff. Other text is copied one whole sequence at a
            // time, so a multi-byte character is never split.
            if (c < 0x20 || c == 0x7f || length == 0) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out.append(text, pos, length);
            }
        }
        // An invalid byte is stepped over singly; adding its length of 0 would loop forever.
        pos += length ? length : 1;
    }
    return out + "\"";
}

// Two lowercase digits per byte with commas between, so 0x0a 0xff gives "0a,ff". No bytes give an
// empty string, which ParseHexBytes reads back as no bytes.
std::string HexBytes(const std::vector<uint8_t>& data)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 3);
    for (size_t i = 0; i < data.size(); ++i) {
        if (i)
            out += ',';
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

// A string value written as text when its bytes are exactly text plus one terminator.
bool AsText(const std::vector<uint8_t>& data, std::string& text)
{
    // Data without a terminator is refused here, so FormatValue prints its bytes in hex and the
    // missing terminator is not lost.
    if (data.empty() || data.back() != 0)
        return false;
    // A zero before the last byte also refuses: the text form has no way to show where the string
    // was cut.
    if (std::find(data.begin(), data.end() - 1, 0) != data.end() - 1)
        return false;
    text.assign(data.begin(), data.end() - 1);
    return true;
}

// Splits the list at its zero bytes, leaving the last byte, the list's own terminator, out of the
// loop. For "a\0b\0\0" the index runs from 0 to 3 and pushes "a" at 1 and "b" at 3. An empty
// string inside the list, as in "\0\0", returns false. texts may then be partly filled, so it
// counts only when the result is true.
bool AsMultiText(const std::vector<uint8_t>& data, std::vector<std::string>& texts)
{
    // "a\0b\0\0", or "\0" for an empty list.
    if (data.size() == 1 && data[0] == 0)
        return true;
    if (data.size() < 2 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0)
        return false;
    std::string current;
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == 0) {
            if (current.empty())
                return false;
            texts.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    return true;
}

// Picks the readable notation only when the bytes fit it exactly, and otherwise falls through to
// hex with the type number, so odd data is kept as it is. An empty name prints as a bare @, while
// a value really named @ is quoted and stays distinct.
std::string FormatValue(const std::string& name, const RegistryValue& value)
{
    std::string line = name.empty() ? "@" : Quote(name);
    line += "=";
    std::string text;
    std::vector<std::string> texts;
    char number[32];
    if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ) && AsText(value.data, text)) {
        line += (value.type == REG_SZ ? "sz:" : "expand_sz:") + Quote(text);
    } else if (value.type == REG_MULTI_SZ && AsMultiText(value.data, texts)) {
        line += "multi_sz:";
        for (size_t i = 0; i < texts.size(); ++i)
            line += (i ? "," : "") + Quote(texts[i]);
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        uint32_t v;
        // Copied in the machine's own byte order: on a little-endian machine the bytes 01 00 00 00
        // print as dword:00000001.
        std::memcpy(&v, value.data.data(), 4);
        std::snprintf(number, sizeof number, "dword:%08x", v);
        line += number;
    } else if (value.type == REG_QWORD && value.data.size() == 8) {
        uint64_t v;
        std::memcpy(&v, value.data.data(), 8);
        std::snprintf(number, sizeof number, "qword:%016llx", static_cast<unsigned long long>(v));
        line += number;
    } else if (value.type == REG_BINARY) {
        line += "hex:" + HexBytes(value.data);
    } else {
        // Takes other types and typed values of unexpected shape. A REG_SZ holding "ab" without a
        // terminator becomes hex(1):61,62.
        std::snprintf(number, sizeof number, "hex(%x):", static_cast<unsigned>(value.type));
        line += number + HexBytes(value.data);
    }
    return line;
}

// Reads what Quote wrote, from text[pos] (the opening quote) on; pos ends after the
// closing quote. False with a reason on malformed input.
bool ParseQuoted(const std::string& text, size_t& pos, std::string& out, std::string& reason)
{
    if (pos >= text.size() || text[pos] != '"') {
        reason = "expected '\"'";
        return false;
    }
    ++pos;
    out.clear();
    while (pos < text.size()) {
        char c = text[pos++];
        if (c == '"')
            return true;
        // Bytes of multi-byte characters pass through one by one; in UTF-8 none of them can equal
        // a quote or a backslash.
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the very last character leaves the loop and is reported as an
        // unterminated string.
        if (pos >= text.size())
            break;
        char e = text[pos++];
        switch (e) {
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            // Exactly two digits belong to the escape, so \x41b is "A" followed by "b". They are
            // checked first because std::stoi would accept a sign or a space, and would throw when
            // it finds no digit.
            if (pos + 2 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[pos]))
                || !std::isxdigit(static_cast<unsigned char>(text[pos + 1]))) {
                reason = "bad \\x escape";
                return false;
            }
            out += static_cast<char>(std::stoi(text.substr(pos, 2), nullptr, 16));
            pos += 2;
            break;
        }
        default:
            reason = std::string("unknown escape \\") + e;
            return false;
        }
    }
    reason = "unterminated string";
    return false;
}

// Expects a byte at each turn and then either the end or a comma. After the comma in "0a," there
// is no room for two digits, so a trailing comma fails as a bad hex byte.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out, std::string& reason)
{
    out.clear();
    if (text.empty())
        return true;
    // n bytes take 3n - 1 characters, so this reserves exactly n: five characters give 5 / 3 + 1 =
    // 2.
    out.reserve(text.size() / 3 + 1);
    size_t pos = 0;
    for (;;) {
        if (pos + 2 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[pos]))
            || !std::isxdigit(static_cast<unsigned char>(text[pos + 1]))) {
            reason = "bad hex byte";
            return false;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(pos, 2), nullptr, 16)));
        pos += 2;
        if (pos == text.size())
            return true;
        if (text[pos] != ',') {
            reason = "expected ',' between hex bytes";
            return false;
        }
        ++pos;
    }
}

// The digit count must match exactly, so "dword:1" is refused rather than padded. The callers ask
// for 8 or 16 digits, which always fit in 64 bits, so std::stoull cannot overflow.
bool ParseFixedHex(const std::string& text, size_t digits, uint64_t& value, std::string& reason)
{
    if (text.size() != digits || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        reason = "expected " + std::to_string(digits) + " hex digits";
        return false;
    }
    value = std::stoull(text, nullptr, 16);
    return true;
}

// Needs a line that is not empty, which ParseHive ensures by skipping blank ones. On false, name
// and value may already be partly filled and must not be used.
bool ParseValueLine(const std::string& line, std::string& name, RegistryValue& value, std::string& reason)
{
    size_t pos = 0;
    if (line[0] == '@') {
        name.clear();
        pos = 1;
    } else if (!ParseQuoted(line, pos, name, reason)) {
        return false;
    }
    if (pos >= line.size() || line[pos] != '=') {
        reason = "expected '=' after the value name";
        return false;
    }
    ++pos;
    // Searched from behind the '=', so a colon in the name does no harm, and the first one found
    // ends the type: "a:b"=sz:"c:d" has type sz and data "c:d" in its quotes.
    const size_t colon = line.find(':', pos);
    if (colon == std::string::npos) {
        reason = "expected type: before the data";
        return false;
    }
    const std::string type = line.substr(pos, colon - pos);
    const std::string data = line.substr(colon + 1);
    value = {};
    if (type == "sz" || type == "expand_sz") {
        std::string text;
        size_t p = 0;
        if (!ParseQuoted(data, p, text, reason))
            return false;
        if (p != data.size()) {
            reason = "text after the closing quote";
            return false;
        }
        value = RegistryValue::String(text, type == "sz" ? REG_SZ : REG_EXPAND_SZ);
    } else if (type == "multi_sz") {
        std::vector<std::string> texts;
        size_t p = 0;
        // Empty data skips the loop and gives an empty list, which is how FormatValue prints one.
        while (p < data.size()) {
            std::string text;
            if (!ParseQuoted(data, p, text, reason))
                return false;
            // In the stored bytes an empty string would look like the end of the list. AsMultiText
            // refuses such data too, so it is printed in hex instead.
            if (text.empty()) {
                reason = "empty string in a multi_sz list";
                return false;
            }
            texts.push_back(text);
            if (p < data.size()) {
                if (data[p] != ',') {
                    reason = "expected ',' between strings";
                    return false;
                }
                ++p;
                // Without this check a comma at the end of the line would simply end the loop and
                // be accepted.
                if (p == data.size()) {
                    reason = "expected a string after ','";
                    return false;
                }
            }
        }
        value = RegistryValue::MultiString(texts);
    } else if (type == "dword") {
        uint64_t v;
        if (!ParseFixedHex(data, 8, v, reason))
            return false;
        value = RegistryValue::Dword(static_cast<DWORD>(v));
    } else if (type == "qword") {
        uint64_t v;
        if (!ParseFixedHex(data, 16, v, reason))
            return false;
        value = RegistryValue::Qword(v);
    } else if (type == "hex") {
        value.type = REG_BINARY;
        if (!ParseHexBytes(data, value.data, reason))
            return false;
    } else if (type.size() > 5 && type.compare(0, 4, "hex(") == 0 && type.back() == ')') {
        // Drops the four characters of "hex(" and the closing parenthesis: "hex(7)" has six
        // characters, leaving the one digit "7".
        const std::string digits = type.substr(4, type.size() - 5);
        // Eight digits at most keep the number within the 32 bits of a DWORD.
        if (digits.empty() || digits.size() > 8 || !std::all_of(digits.begin(), digits.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) != 0;
            })) {
            reason = "bad type number in hex(...)";
            return false;
        }
        value.type = static_cast<DWORD>(std::stoul(digits, nullptr, 16));
        if (!ParseHexBytes(data, value.data, reason))
            return false;
    } else {
        reason = "unknown value type '" + type + "'";
        return false;
    }
    return true;
}

// A line is read only when it is UTF-8 without NUL bytes: the store writes nothing else,
// and a crash may leave a block of zeros behind.
bool CheckLineBytes(std::string_view line, std::string& reason)
{
    for (size_t pos = 0; pos < line.size();) {
        // Only raw NUL bytes are refused; one written as the escape \x00 is plain text at this
        // point.
        if (line[pos] == '\0') {
            reason = "NUL byte in the line";
            return false;
        }
        const size_t length = Utf8SequenceAt(line, pos);
        if (length == 0) {
            reason = "invalid UTF-8 in the line";
            return false;
        }
        pos += length;
    }
    return true;
}

// Reads one [key] line into the tree below root; the key it names, or null with a reason.
RegistryNode* ReadKeyLine(const std::string& line, int hive, RegistryNode& root, std::string& reason)
{
    // This also stops a line that is just "[", so at least two characters remain and size() - 2
    // below cannot wrap around.
    if (line.back() != ']') {
        reason = "a key line must end with ']'";
        return nullptr;
    }
    auto parts = SplitPath(line.substr(1, line.size() - 2));
    int named = -1;
    if (!ResolveHive(parts, named) || named != hive) {
        reason = std::string("key outside ") + kHiveNames[hive];
        return nullptr;
    }
    // Depth and names are checked before the first AddChild, so a refused line leaves no half-made
    // keys in the tree.
    if (parts.size() > kMaxKeyDepth) {
        reason = "key deeper than " + std::to_string(kMaxKeyDepth) + " levels";
        return nullptr;
    }
    if (!std::all_of(parts.begin(), parts.end(), ValidKeyName)) {
        reason = "invalid key name";
        return nullptr;
    }
    // Existing keys are reused and missing parents are made on the way. A key line that comes
    // twice therefore continues the same key, and PrintHive may leave out keys that have only
    // subkeys.
    RegistryNode* current = &root;
    for (const auto& part : parts) {
        const size_t index = current->ChildIndex(part);
        current = index == SIZE_MAX ? current->AddChild(part).get() : current->Children()[index].get();
    }
    return current;
}

} // namespace

// Walks with its own stack instead of recursion. The first line starts with ';', so ParseHive
// skips it. The root gets a [key] line only when it has values, so an empty hive prints as that
// first line alone.
std::string PrintHive(const RegistryNode& root, int hive)
{
    std::string out = std::string("; Registry hive ") + kHiveNames[hive]
        + ". Keys in [brackets]; values as \"name\"=type:data, @ is the default value.\n";
    // Depth first, with the path of the key on top of the stack in one string that
    // grows and shrinks. A key is printed when it has values or no subkeys: a key with
    // subkeys only is made again, in the same place, by the first line below it. So a
    // file is never larger than the paths and values it has to hold.
    struct Frame {
        // Borrowed from the tree, which must not change during the walk.
        const RegistryNode* node;
        // The length of this key's own path, to which path is cut back before the next child's
        // name is added.
        size_t pathLength;
        size_t next; // the next child to visit
    };
    std::string path = kHiveNames[hive];
    std::vector<Frame> stack { { &root, path.size(), 0 } };
    if (!root.Values().empty()) {
        out += "\n[" + path + "]\n";
        for (const auto& [name, value] : root.Values())
            out += FormatValue(name, value) + "\n";
    }
    while (!stack.empty()) {
        // This reference is dead after the push_back below, which may move the frames; child
        // refers into the tree and is not affected.
        Frame& top = stack.back();
        if (top.next == top.node->Children().size()) {
            stack.pop_back();
            continue;
        }
        const RegistryNode& child = *top.node->Children()[top.next++];
        // Removes what the previous child's subtree left behind. With root H holding a\b and c,
        // path grows to H\a\b, is cut back to length 1 at the root, and becomes H\c.
        path.resize(top.pathLength);
        path += '\\';
        path += child.name;
        if (!child.Values().empty() || child.Children().empty()) {
            out += "\n[";
            out += path;
            out += "]\n";
            for (const auto& [name, value] : child.Values())
                out += FormatValue(name, value) + "\n";
        }
        stack.push_back({ &child, path.size(), 0 });
    }
    return out;
}

// Goes line by line, with current carrying the key from its [key] line to the values after it. A
// refused key line sets current to null, so the values below it are reported one by one instead of
// landing in another key.
void ParseHive(std::string_view text, int hive, RegistryNode& root, std::vector<HiveProblem>& problems)
{
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.remove_prefix(3); // a byte-order mark left by an editor
    RegistryNode* current = nullptr;
    size_t number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view view = text.substr(start, end - start);
        // For a last line without a newline this lies one past the size, which ends the loop.
        start = end + 1;
        // Blank and comment lines are counted too, so the reported number matches what an editor
        // shows.
        ++number;
        if (!view.empty() && view.back() == '\r')
            view.remove_suffix(1);
        std::string reason;
        // Tested before everything else, so no overlong line is scanned or copied; even an
        // overlong comment is reported.
        if (view.size() > kMaxHiveLineLength) {
            reason = "line longer than " + std::to_string(kMaxHiveLineLength) + " bytes";
            if (view[0] == '[')
                current = nullptr; // its values must not land in the key before it
        } else if (view.empty() || view[0] == ';') {
            continue;
        } else if (!CheckLineBytes(view, reason)) {
            // As with an overlong key line, the key is unknown, so the values that follow must not
            // go to the previous one.
            if (view[0] == '[')
                current = nullptr;
        } else if (view[0] == '[') {
            current = ReadKeyLine(std::string(view), hive, root, reason);
        } else if (!current) {
            reason = "value outside a key";
        } else {
            std::string name;
            RegistryValue value;
            if (ParseValueLine(std::string(view), name, value, reason)) {
                // The limits apply to the decoded name and data, not to their longer escaped or
                // hex form in the file. Of two values with the same name in a key, the first stays
                // and the later one is reported, even when the key is opened again further down.
                if (NameLength(name) > kMaxValueNameLength)
                    reason = "value name longer than " + std::to_string(kMaxValueNameLength) + " characters";
                else if (value.data.size() > kMaxValueSize)
                    reason = "value data larger than " + std::to_string(kMaxValueSize) + " bytes";
                else if (current->ValueIndex(name) != SIZE_MAX)
                    reason = "duplicate value \"" + name + "\"";
                else
                    current->AddValue(std::move(name), std::move(value));
            }
        }
        // An empty reason means that the line was taken; each refused line adds one problem and
        // reading goes on.
        if (!reason.empty())
            problems.push_back({ number, std::move(reason) });
    }
}

} // namespace win32
