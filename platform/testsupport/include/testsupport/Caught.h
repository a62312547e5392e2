// What a call throws, caught so a test can look at it.
#pragma once

#include <gtest/gtest.h>

#include <utility>

namespace testsupport {

// The Error `raise` throws; a test failure, and `nothing`, when it throws none.
template <typename Error, typename Raise> Error Caught(Raise&& raise, Error nothing)
{
    try {
        std::forward<Raise>(raise)();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "nothing was raised";
    return nothing;
}

} // namespace testsupport
