// Registry values: how each type is built from and read back into its bytes.
#include <win32/RegistryStore.h>

#include <cstring>

#include <win32/Registry.h>
#include <win32/Text.h>

namespace win32 {

// Builds registry values from C++ data and converts them to and from UTF-16 bytes. String types
// are held as UTF-8 with their zeros kept inside the data, while other types keep their bytes
// unchanged. FromUtf16Data and Utf16Data are the two directions of that conversion and go through
// RegistryStore's converters; Text reads a value as one plain string.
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
    // This zero closes the list after each text's own: "a" and "bc" become a 0 b c 0 0, and an
    // empty list is a single zero.
    value.data.push_back(0);
    return value;
}

namespace {

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

} // namespace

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
    // Units are read low byte first, so the bytes 41 00 give U+0041; an odd last byte has no
    // partner and is dropped.
    for (size_t i = 0; i + 1 < size; i += 2)
        text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    const std::string utf8 = RegistryStore::ToUtf8(text);
    value.data.assign(utf8.begin(), utf8.end());
    return value;
}

std::string RegistryValue::Text() const
{
    std::string text(data.begin(), data.end());
    // Cuts at the first zero, so a REG_MULTI_SZ value yields its first string, and a value without
    // a zero yields all its bytes.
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
        // Low byte first, the order FromUtf16Data reads.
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
} // namespace win32
