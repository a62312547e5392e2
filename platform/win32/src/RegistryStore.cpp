#include <win32/RegistryStore.h>
#include <win32/Text.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <win32/Errors.h>
#include <win32/FileSystem.h>
#include <win32/Registry.h>

#include "RegistryNode.h"

namespace win32 {

namespace {

constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Fold(x) == Fold(y);
           });
}

bool ValidKeyName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxKeyNameLength)
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == 0x7f;
    });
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

// The hives that have files. HKEY_CLASSES_ROOT lives inside HKEY_LOCAL_MACHINE.
enum Hive { kMachine, kCurrentUser, kUsers, kHiveCount };
const char* const kHiveNames[kHiveCount] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS"};

// Resolves the leading components of a path to a hive and the components that stay
// below it (HKEY_CLASSES_ROOT gains SOFTWARE\Classes). False for an unknown root.
bool ResolveHive(std::vector<std::string>& parts, int& hive)
{
    if (parts.empty())
        return false;
    std::string first = parts[0];
    size_t used = 1;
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
        rest = {"SOFTWARE", "Classes"};
    } else {
        return false;
    }
    rest.insert(rest.end(), parts.begin() + static_cast<std::ptrdiff_t>(used), parts.end());
    parts = std::move(rest);
    return true;
}

void MarkDeleted(RegistryNode& node)
{
    node.deleted = true;
    for (auto& child : node.children)
        MarkDeleted(*child);
}

void MarkLive(RegistryNode& node)
{
    node.deleted = false;
    for (auto& child : node.children)
        MarkLive(*child);
}

size_t IndexOfChild(const RegistryNode& parent, const std::string& name)
{
    for (size_t i = 0; i < parent.children.size(); ++i) {
        if (SameName(parent.children[i]->name, name))
            return i;
    }
    return SIZE_MAX;
}

size_t IndexOfValue(const RegistryNode& node, const std::string& name)
{
    for (size_t i = 0; i < node.values.size(); ++i) {
        if (SameName(node.values[i].first, name))
            return i;
    }
    return SIZE_MAX;
}

// ---- Text form of the hive files ------------------------------------------------------

std::string Quote(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string HexBytes(const std::vector<uint8_t>& data)
{
    std::string out;
    char hex[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(hex, sizeof hex, i ? ",%02x" : "%02x", data[i]);
        out += hex;
    }
    return out;
}

// A string value written as text when its bytes are exactly text plus one terminator.
bool AsText(const std::vector<uint8_t>& data, std::string& text)
{
    if (data.empty() || data.back() != 0)
        return false;
    if (std::find(data.begin(), data.end() - 1, 0) != data.end() - 1)
        return false;
    text.assign(data.begin(), data.end() - 1);
    return true;
}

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
        std::snprintf(number, sizeof number, "hex(%x):", static_cast<unsigned>(value.type));
        line += number + HexBytes(value.data);
    }
    return line;
}

void WriteKey(std::string& out, const RegistryNode& node, const std::string& path, bool isRoot)
{
    if (!isRoot || !node.values.empty()) {
        out += "\n[" + path + "]\n";
        for (const auto& [name, value] : node.values)
            out += FormatValue(name, value) + "\n";
    }
    for (const auto& child : node.children)
        WriteKey(out, *child, path + "\\" + child->name, false);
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
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= text.size())
            break;
        char e = text[pos++];
        switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            if (pos + 2 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[pos])) ||
                !std::isxdigit(static_cast<unsigned char>(text[pos + 1]))) {
                reason = "bad \\x escape";
                return false;
            }
            out += static_cast<char>(std::stoi(text.substr(pos, 2), nullptr, 16));
            pos += 2;
            break;
        }
        default: reason = std::string("unknown escape \\") + e; return false;
        }
    }
    reason = "unterminated string";
    return false;
}

bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out, std::string& reason)
{
    out.clear();
    if (text.empty())
        return true;
    size_t pos = 0;
    for (;;) {
        if (pos + 2 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[pos])) ||
            !std::isxdigit(static_cast<unsigned char>(text[pos + 1]))) {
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
        while (p < data.size()) {
            std::string text;
            if (!ParseQuoted(data, p, text, reason))
                return false;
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
        const std::string digits = type.substr(4, type.size() - 5);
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

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool MakeFolders(const std::string& path)
{
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            partial = path.substr(0, i);
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// ---- Values ---------------------------------------------------------------------------

RegistryValue RegistryValue::String(const std::string& text, DWORD type)
{
    RegistryValue value;
    value.type = type;
    value.data.assign(text.begin(), text.end());
    value.data.push_back(0);
    return value;
}

RegistryValue RegistryValue::Dword(DWORD v)
{
    RegistryValue value;
    value.type = REG_DWORD;
    value.data.resize(4);
    std::memcpy(value.data.data(), &v, 4);
    return value;
}

RegistryValue RegistryValue::Qword(ULONGLONG v)
{
    RegistryValue value;
    value.type = REG_QWORD;
    value.data.resize(8);
    std::memcpy(value.data.data(), &v, 8);
    return value;
}

RegistryValue RegistryValue::Binary(const void* data, size_t size)
{
    RegistryValue value;
    value.type = REG_BINARY;
    if (size)
        value.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return value;
}

RegistryValue RegistryValue::MultiString(const std::vector<std::string>& texts)
{
    RegistryValue value;
    value.type = REG_MULTI_SZ;
    for (const auto& text : texts) {
        value.data.insert(value.data.end(), text.begin(), text.end());
        value.data.push_back(0);
    }
    value.data.push_back(0);
    return value;
}

namespace {

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

RegistryValue RegistryValue::FromUtf16Data(DWORD type, const void* data, size_t size)
{
    RegistryValue value;
    value.type = type;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!IsStringType(type)) {
        if (size)
            value.data.assign(bytes, bytes + size);
        return value;
    }
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    const std::string utf8 = RegistryStore::ToUtf8(text);
    value.data.assign(utf8.begin(), utf8.end());
    return value;
}

std::string RegistryValue::Text() const
{
    std::string text(data.begin(), data.end());
    const size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

std::vector<uint8_t> RegistryValue::Utf16Data() const
{
    if (!IsStringType(type))
        return data;
    const std::u16string text = RegistryStore::ToUtf16(std::string(data.begin(), data.end()));
    std::vector<uint8_t> out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xff));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

std::string RegistryStore::ToUtf8(const std::u16string& text)
{
    return Utf16ToUtf8(text);
}

std::u16string RegistryStore::ToUtf16(const std::string& text)
{
    return Utf8ToUtf16(text);
}

// ---- The store ------------------------------------------------------------------------

class RegistryStore::Impl {
public:
    std::mutex mutex;
    bool rootChosen = false;
    std::string root;
    std::vector<std::string> loadErrors;
    bool writeFault = false;
    RegistryNodeRef hives[kHiveCount];
    unsigned tempCounter = 0;

    void EnsureRoot()
    {
        if (rootChosen)
            return;
        Load(DataRoot());
    }

    std::string Folder() const { return root + "/registry"; }
    std::string FileOf(int hive) const { return Folder() + "/" + kHiveNames[hive] + ".reg"; }

    void Load(const std::string& newRoot)
    {
        for (auto& hive : hives) {
            if (hive)
                MarkDeleted(*hive);
        }
        root = newRoot;
        rootChosen = true;
        loadErrors.clear();
        for (int h = 0; h < kHiveCount; ++h) {
            hives[h] = std::make_shared<RegistryNode>();
            hives[h]->name = kHiveNames[h];
            hives[h]->hive = h;
            LoadHive(h);
        }
    }

    void Report(const std::string& path, size_t line, const std::string& reason)
    {
        std::string text = path + ":" + std::to_string(line) + ": " + reason;
        std::fprintf(stderr, "registry: %s\n", text.c_str());
        loadErrors.push_back(std::move(text));
    }

    void LoadHive(int h)
    {
        const std::string path = FileOf(h);
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            if (errno != ENOENT && ::access(path.c_str(), F_OK) == 0)
                Report(path, 0, std::string("cannot read: ") + std::strerror(errno));
            return;
        }
        std::string line;
        size_t number = 0;
        size_t errors = 0;
        RegistryNode* current = nullptr;
        while (std::getline(in, line)) {
            ++number;
            if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
                line.erase(0, 3);  // a byte-order mark left by an editor
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty() || line[0] == ';')
                continue;
            std::string reason;
            if (line[0] == '[') {
                current = nullptr;
                if (line.back() != ']') {
                    reason = "a key line must end with ']'";
                } else {
                    auto parts = SplitPath(line.substr(1, line.size() - 2));
                    int hive = -1;
                    if (!ResolveHive(parts, hive) || hive != h) {
                        reason = std::string("key outside ") + kHiveNames[h];
                    } else if (!std::all_of(parts.begin(), parts.end(), ValidKeyName)) {
                        reason = "invalid key name";
                    } else {
                        bool created = false;
                        current = Walk(hives[h], parts, true, created).get();
                    }
                }
            } else if (!current) {
                reason = "value outside a key";
            } else {
                std::string name;
                RegistryValue value;
                if (ParseValueLine(line, name, value, reason)) {
                    if (name.size() > kMaxValueNameLength) {
                        reason = "value name too long";
                    } else {
                        const size_t index = IndexOfValue(*current, name);
                        if (index == SIZE_MAX)
                            current->values.emplace_back(name, std::move(value));
                        else
                            current->values[index].second = std::move(value);
                    }
                }
            }
            if (!reason.empty()) {
                Report(path, number, reason);
                ++errors;
            }
        }
        in.close();
        if (errors > 0) {
            // Keep the hand-edited file for its author, and write what could be read.
            for (unsigned n = 1;; ++n) {
                const std::string aside = path + ".broken-" + std::to_string(n);
                if (::access(aside.c_str(), F_OK) != 0) {
                    if (::rename(path.c_str(), aside.c_str()) == 0) {
                        std::fprintf(stderr, "registry: %s kept as %s\n", path.c_str(), aside.c_str());
                        Save(h);
                    } else {
                        Report(path, 0, std::string("cannot keep the broken file aside: ") + std::strerror(errno));
                    }
                    break;
                }
            }
        }
    }

    // Writes hive h through a temporary file; false (old file untouched) on any failure.
    bool Save(int h)
    {
        std::string text = std::string("; Registry hive ") + kHiveNames[h] +
                           ". Keys in [brackets]; values as \"name\"=type:data, @ is the default value.\n";
        WriteKey(text, *hives[h], kHiveNames[h], true);
        if (!MakeFolders(Folder())) {
            std::fprintf(stderr, "registry: cannot create %s: %s\n", Folder().c_str(), std::strerror(errno));
            return false;
        }
        const std::string path = FileOf(h);
        const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++tempCounter);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::fprintf(stderr, "registry: cannot create %s: %s\n", temp.c_str(), std::strerror(errno));
            return false;
        }
        bool ok;
        if (writeFault) {
            writeFault = false;
            WriteAll(fd, text.data(), text.size() / 2);
            ok = false;
        } else {
            ok = WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
        }
        ok = (::close(fd) == 0) && ok;
        if (ok && ::rename(temp.c_str(), path.c_str()) != 0)
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "registry: cannot write %s\n", path.c_str());
            ::unlink(temp.c_str());
            return false;
        }
        const int dir = ::open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }

    // Follows parts below node; with create, makes missing keys (created tells whether
    // the last one is new). Null when a key is missing and create is false.
    RegistryNodeRef Walk(const RegistryNodeRef& node, const std::vector<std::string>& parts, bool create, bool& created,
                         RegistryNodeRef* firstCreated = nullptr)
    {
        RegistryNodeRef current = node;
        created = false;
        for (const auto& part : parts) {
            const size_t index = IndexOfChild(*current, part);
            if (index != SIZE_MAX) {
                current = current->children[index];
                created = false;
                continue;
            }
            if (!create)
                return nullptr;
            auto child = std::make_shared<RegistryNode>();
            child->name = part;
            child->parent = current.get();
            child->hive = current->hive;
            current->children.push_back(child);
            if (firstCreated && !*firstCreated)
                *firstCreated = child;
            current = child;
            created = true;
        }
        return current;
    }

    // Removes a freshly created branch again after a failed write.
    static void Detach(const RegistryNodeRef& node)
    {
        if (!node || !node->parent)
            return;
        auto& siblings = node->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
        node->parent = nullptr;
        MarkDeleted(*node);
    }

    LONG ResolvePath(const std::string& path, RegistryNodeRef& hive, std::vector<std::string>& parts)
    {
        parts = SplitPath(path);
        int h = -1;
        if (!ResolveHive(parts, h))
            return ERROR_INVALID_PARAMETER;
        EnsureRoot();
        hive = hives[h];
        return ERROR_SUCCESS;
    }

    LONG Find(const std::string& path, RegistryNodeRef& node)
    {
        RegistryNodeRef hive;
        std::vector<std::string> parts;
        if (LONG status = ResolvePath(path, hive, parts))
            return status;
        bool created;
        node = Walk(hive, parts, false, created);
        return node ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }

    LONG Create(const RegistryNodeRef& base, const std::string& relative, RegistryNodeRef& result, bool& created)
    {
        if (base->deleted)
            return ERROR_KEY_DELETED;
        const auto parts = SplitPath(relative);
        if (!std::all_of(parts.begin(), parts.end(), ValidKeyName))
            return ERROR_INVALID_PARAMETER;
        RegistryNodeRef firstCreated;
        result = Walk(base, parts, true, created, &firstCreated);
        if (firstCreated && !Save(base->hive)) {
            Detach(firstCreated);
            result.reset();
            return ERROR_CANTWRITE;
        }
        return ERROR_SUCCESS;
    }

    LONG Open(const RegistryNodeRef& base, const std::string& relative, RegistryNodeRef& result)
    {
        if (base->deleted)
            return ERROR_KEY_DELETED;
        bool created;
        result = Walk(base, SplitPath(relative), false, created);
        return result ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }

    LONG GetValue(const RegistryNodeRef& node, const std::string& name, RegistryValue& value)
    {
        if (node->deleted)
            return ERROR_KEY_DELETED;
        const size_t index = IndexOfValue(*node, name);
        if (index == SIZE_MAX)
            return ERROR_FILE_NOT_FOUND;
        value = node->values[index].second;
        return ERROR_SUCCESS;
    }

    LONG SetValue(const RegistryNodeRef& node, const std::string& name, const RegistryValue& value)
    {
        if (node->deleted)
            return ERROR_KEY_DELETED;
        if (name.size() > kMaxValueNameLength)
            return ERROR_INVALID_PARAMETER;
        const size_t index = IndexOfValue(*node, name);
        if (index == SIZE_MAX) {
            node->values.emplace_back(name, value);
            if (!Save(node->hive)) {
                node->values.pop_back();
                return ERROR_CANTWRITE;
            }
        } else {
            RegistryValue old = std::move(node->values[index].second);
            node->values[index].second = value;
            if (!Save(node->hive)) {
                node->values[index].second = std::move(old);
                return ERROR_CANTWRITE;
            }
        }
        return ERROR_SUCCESS;
    }

    LONG DeleteValue(const RegistryNodeRef& node, const std::string& name)
    {
        if (node->deleted)
            return ERROR_KEY_DELETED;
        const size_t index = IndexOfValue(*node, name);
        if (index == SIZE_MAX)
            return ERROR_FILE_NOT_FOUND;
        auto old = std::move(node->values[index]);
        node->values.erase(node->values.begin() + static_cast<std::ptrdiff_t>(index));
        if (!Save(node->hive)) {
            node->values.insert(node->values.begin() + static_cast<std::ptrdiff_t>(index), std::move(old));
            return ERROR_CANTWRITE;
        }
        return ERROR_SUCCESS;
    }

    LONG DeleteKey(const RegistryNodeRef& base, const std::string& relative, bool recursive)
    {
        if (base->deleted)
            return ERROR_KEY_DELETED;
        bool created;
        RegistryNodeRef node = Walk(base, SplitPath(relative), false, created);
        if (!node)
            return ERROR_FILE_NOT_FOUND;
        if (!node->parent)
            return ERROR_ACCESS_DENIED;  // a hive's root stays
        if (!recursive && !node->children.empty())
            return ERROR_ACCESS_DENIED;
        RegistryNode* parent = node->parent;
        auto& siblings = parent->children;
        const auto at = std::find(siblings.begin(), siblings.end(), node);
        const auto position = at - siblings.begin();
        siblings.erase(at);
        MarkDeleted(*node);
        if (!Save(parent->hive)) {
            siblings.insert(siblings.begin() + position, node);
            MarkLive(*node);
            return ERROR_CANTWRITE;
        }
        node->parent = nullptr;
        return ERROR_SUCCESS;
    }

    LONG ClearKey(const RegistryNodeRef& node)
    {
        if (node->deleted)
            return ERROR_KEY_DELETED;
        auto children = std::move(node->children);
        auto values = std::move(node->values);
        node->children.clear();
        node->values.clear();
        for (auto& child : children)
            MarkDeleted(*child);
        if (!Save(node->hive)) {
            node->children = std::move(children);
            node->values = std::move(values);
            for (auto& child : node->children)
                MarkLive(*child);
            return ERROR_CANTWRITE;
        }
        for (auto& child : children)
            child->parent = nullptr;
        return ERROR_SUCCESS;
    }

    LONG QueryInfo(const RegistryNodeRef& node, RegistryKeyInfo& info)
    {
        if (node->deleted)
            return ERROR_KEY_DELETED;
        info = {};
        info.subKeys = static_cast<DWORD>(node->children.size());
        info.values = static_cast<DWORD>(node->values.size());
        for (const auto& child : node->children)
            info.maxSubKeyLength = std::max(info.maxSubKeyLength, static_cast<DWORD>(child->name.size()));
        for (const auto& [name, value] : node->values) {
            info.maxValueNameLength = std::max(info.maxValueNameLength, static_cast<DWORD>(name.size()));
            info.maxValueLength = std::max(info.maxValueLength, static_cast<DWORD>(value.data.size()));
        }
        return ERROR_SUCCESS;
    }

    RegistryNodeRef Hive(const std::string& name)
    {
        std::vector<std::string> parts{name};
        auto split = SplitPath(name);
        if (!split.empty())
            parts = split;
        int h = -1;
        if (!ResolveHive(parts, h))
            return nullptr;
        EnsureRoot();
        if (parts.empty())
            return hives[h];
        // HKEY_CLASSES_ROOT: its key is made the first time it is asked for.
        bool created = false;
        RegistryNodeRef firstCreated;
        RegistryNodeRef node = Walk(hives[h], parts, true, created, &firstCreated);
        if (firstCreated)
            Save(h);
        return node;
    }
};

RegistryStore& RegistryStore::Instance()
{
    // Never destroyed: key handles may be closed by threads still running at exit.
    static RegistryStore* store = new RegistryStore;
    return *store;
}

RegistryStore::RegistryStore() : impl_(std::make_unique<Impl>()) {}

void RegistryStore::SetRoot(const std::string& root)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->Load(root);
}

std::string RegistryStore::Root()
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->EnsureRoot();
    return impl_->root;
}

std::vector<std::string> RegistryStore::LoadErrors()
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->loadErrors;
}

void RegistryStore::SetWriteFaultForTest(bool fail)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->writeFault = fail;
}

LONG RegistryStore::CreateKey(const std::string& path, bool* created)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef hive;
    std::vector<std::string> parts;
    if (LONG status = impl_->ResolvePath(path, hive, parts))
        return status;
    std::string relative;
    for (const auto& part : parts)
        relative += part + "\\";
    RegistryNodeRef node;
    bool isNew = false;
    LONG status = impl_->Create(hive, relative, node, isNew);
    if (created)
        *created = isNew;
    return status;
}

bool RegistryStore::KeyExists(const std::string& path)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    return impl_->Find(path, node) == ERROR_SUCCESS;
}

LONG RegistryStore::GetValue(const std::string& path, const std::string& name, RegistryValue& value)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    if (LONG status = impl_->Find(path, node))
        return status;
    return impl_->GetValue(node, name, value);
}

LONG RegistryStore::SetValue(const std::string& path, const std::string& name, const RegistryValue& value)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    if (LONG status = impl_->Find(path, node))
        return status;
    return impl_->SetValue(node, name, value);
}

LONG RegistryStore::DeleteValue(const std::string& path, const std::string& name)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    if (LONG status = impl_->Find(path, node))
        return status;
    return impl_->DeleteValue(node, name);
}

LONG RegistryStore::DeleteKey(const std::string& path)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    if (LONG status = impl_->Find(path, node))
        return status;
    if (!node->parent)
        return ERROR_ACCESS_DENIED;
    return impl_->DeleteKey(node, {}, false);
}

LONG RegistryStore::DeleteTree(const std::string& path)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    if (LONG status = impl_->Find(path, node))
        return status;
    if (!node->parent)
        return impl_->ClearKey(node);
    return impl_->DeleteKey(node, {}, true);
}

LONG RegistryStore::EnumerateSubkeys(const std::string& path, std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    if (LONG status = impl_->Find(path, node))
        return status;
    names.clear();
    for (const auto& child : node->children)
        names.push_back(child->name);
    return ERROR_SUCCESS;
}

LONG RegistryStore::EnumerateValues(const std::string& path, std::vector<std::pair<std::string, RegistryValue>>& values)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    if (LONG status = impl_->Find(path, node))
        return status;
    values = node->values;
    return ERROR_SUCCESS;
}

LONG RegistryStore::QueryInfo(const std::string& path, RegistryKeyInfo& info)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    if (LONG status = impl_->Find(path, node))
        return status;
    return impl_->QueryInfo(node, info);
}

LONG RegistryStore::CreateKey(const std::u16string& path, bool* created) { return CreateKey(ToUtf8(path), created); }

bool RegistryStore::KeyExists(const std::u16string& path) { return KeyExists(ToUtf8(path)); }

LONG RegistryStore::GetValue(const std::u16string& path, const std::u16string& name, RegistryValue& value)
{
    return GetValue(ToUtf8(path), ToUtf8(name), value);
}

LONG RegistryStore::SetValue(const std::u16string& path, const std::u16string& name, const RegistryValue& value)
{
    return SetValue(ToUtf8(path), ToUtf8(name), value);
}

LONG RegistryStore::DeleteValue(const std::u16string& path, const std::u16string& name)
{
    return DeleteValue(ToUtf8(path), ToUtf8(name));
}

LONG RegistryStore::DeleteKey(const std::u16string& path) { return DeleteKey(ToUtf8(path)); }

LONG RegistryStore::EnumerateSubkeys(const std::u16string& path, std::vector<std::u16string>& names)
{
    std::vector<std::string> utf8;
    const LONG status = EnumerateSubkeys(ToUtf8(path), utf8);
    names.clear();
    for (const auto& name : utf8)
        names.push_back(ToUtf16(name));
    return status;
}

LONG RegistryStore::Open(const RegistryNodeRef& node, const std::string& relative, RegistryNodeRef& result)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->Open(node, relative, result);
}

LONG RegistryStore::Create(const RegistryNodeRef& node, const std::string& relative, RegistryNodeRef& result,
                           bool& created)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->Create(node, relative, result, created);
}

LONG RegistryStore::GetValue(const RegistryNodeRef& node, const std::string& name, RegistryValue& value)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->GetValue(node, name, value);
}

LONG RegistryStore::SetValue(const RegistryNodeRef& node, const std::string& name, const RegistryValue& value)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->SetValue(node, name, value);
}

LONG RegistryStore::DeleteValue(const RegistryNodeRef& node, const std::string& name)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->DeleteValue(node, name);
}

LONG RegistryStore::DeleteKey(const RegistryNodeRef& node, const std::string& relative, bool recursive)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->DeleteKey(node, relative, recursive);
}

LONG RegistryStore::ClearKey(const RegistryNodeRef& node)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->ClearKey(node);
}

LONG RegistryStore::SubkeyAt(const RegistryNodeRef& node, size_t index, std::string& name)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (node->deleted)
        return ERROR_KEY_DELETED;
    if (index >= node->children.size())
        return ERROR_NO_MORE_ITEMS;
    name = node->children[index]->name;
    return ERROR_SUCCESS;
}

LONG RegistryStore::ValueAt(const RegistryNodeRef& node, size_t index, std::string& name, RegistryValue& value)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (node->deleted)
        return ERROR_KEY_DELETED;
    if (index >= node->values.size())
        return ERROR_NO_MORE_ITEMS;
    name = node->values[index].first;
    value = node->values[index].second;
    return ERROR_SUCCESS;
}

LONG RegistryStore::QueryInfo(const RegistryNodeRef& node, RegistryKeyInfo& info)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->QueryInfo(node, info);
}

RegistryNodeRef RegistryStore::Hive(const std::string& name)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->Hive(name);
}

void SetRegistryRoot(const std::string& root) { RegistryStore::Instance().SetRoot(root); }

std::vector<std::string> RegistryLoadErrors() { return RegistryStore::Instance().LoadErrors(); }

void SetRegistryWriteFaultForTest(bool fail) { RegistryStore::Instance().SetWriteFaultForTest(fail); }

}  // namespace win32
