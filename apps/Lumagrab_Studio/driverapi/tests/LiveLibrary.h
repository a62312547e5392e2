// Helpers of the tests that run the layer over the driver library itself.
#pragma once

// Helpers of the tests that run the studio's build of the layer over the driver
// library itself. The test program is linked to the library only for its test
// entry points; the layer still loads it by name, from the program's folder,
// which is the same library in the same process.

#include "Lumagrab/LumagrabTesting.h"

#include "driverapi/Exception.h"

#include <testsupport/Caught.h>

#include <string>

namespace DriverApiTests {

// The driver's own text of a status.
inline std::string DriverText(int32_t code)
{
    char text[256] = {};
    if (LuGetParamStr(
            LU_CONFIGURATION_HANDLE, LU_PARAM_ERROR_TEXT - static_cast<uint32_t>(code), text, sizeof text)
        != LU_OK)
        return "?";
    return text;
}

template <typename Raise> Corvane::Lumagrab::Exception Caught(Raise raise)
{
    return testsupport::Caught(raise, Corvane::Lumagrab::Exception(0, "nothing was raised"));
}

} // namespace DriverApiTests
