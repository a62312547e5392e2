// Indentation and boolean names for the text dumps.
#include "imagelib/ZDumpIndent.h"

std::ostream& ZDumpIndent(std::ostream& os, int32_t indent)
{
    for (int32_t i = 0; i < indent; ++i)
        os << ' ';
    return os;
}

const char* ZBoolName(int32_t value)
{
    return value != 0 ? "TRUE" : "FALSE";
}
