// Case-insensitive comparison and underscore replacement.
#include "tools/TextUtilities.h"

#include <algorithm>
#include <cctype>

int CompareNoCase(const std::string& a, const std::string& b)
{
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        int ca = std::toupper(static_cast<unsigned char>(a[i]));
        int cb = std::toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

void UnderscoresToSpaces(std::string& text)
{
    std::replace(text.begin(), text.end(), '_', ' ');
}
