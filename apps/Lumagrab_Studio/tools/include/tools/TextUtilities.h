// Small text helpers: case-insensitive ordering and category-name spelling.
#pragma once

#include <string>

// -1, 0 or 1 comparing the upper-cased characters; a prefix sorts first.
int CompareNoCase(const std::string& a, const std::string& b);
// Every "_" becomes " ", in place.
void UnderscoresToSpaces(std::string& text);
