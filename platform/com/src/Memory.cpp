// Task memory and BSTRs.
#include <com/Com.h>

#include <cstdlib>
#include <cstring>
#include <limits>

LPVOID CoTaskMemAlloc(SIZE_T size)
{
    // The platform answers a block for a zero size too; malloc(0) may not.
    return std::malloc(size ? size : 1);
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size)
{
    if (!block)
        return CoTaskMemAlloc(size);
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

void CoTaskMemFree(LPVOID block)
{
    std::free(block);
}

namespace {

// The byte length sits in the four bytes before the characters; the block is allocated
// from there.
constexpr size_t kPrefix = sizeof(uint32_t);

uint32_t* LengthField(BSTR text)
{
    return reinterpret_cast<uint32_t*>(reinterpret_cast<BYTE*>(text) - kPrefix);
}

} // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    // The byte length must fit its 32-bit field, terminator and prefix included.
    if (length > (std::numeric_limits<uint32_t>::max() - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR))
        return nullptr;
    const size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
    auto* block = static_cast<BYTE*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    const uint32_t field = static_cast<uint32_t>(bytes);
    std::memcpy(block, &field, kPrefix);
    auto* characters = reinterpret_cast<OLECHAR*>(block + kPrefix);
    if (text)
        std::memcpy(characters, text, bytes);
    else
        std::memset(characters, 0, bytes);
    characters[length] = 0;
    return characters;
}

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    if (length > std::numeric_limits<UINT>::max())
        return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(length));
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(LengthField(text));
}

UINT SysStringByteLen(BSTR text)
{
    return text ? *LengthField(text) : 0;
}

UINT SysStringLen(BSTR text)
{
    return SysStringByteLen(text) / sizeof(OLECHAR);
}
