/* The public headers are C: a C client sees the same record layout as the library. */
#include <stddef.h>

#include "Lumagrab/Lumagrab.h"
#include "Lumagrab/LumagrabTesting.h"

size_t LuSignalRecordSizeSeenFromC(void)
{
    return sizeof(LuSignalInfo);
}

size_t LuParamInfoSizeSeenFromC(void)
{
    return sizeof(ParamInfo);
}

size_t LuParamInfoIdentifierOffsetSeenFromC(void)
{
    return offsetof(ParamInfo, identifier);
}
