// A value snapshot that panels hand to persistence and to Parameter::ApplyValue.
#pragma once

#include <cstdint>
#include <string>

struct ParameterValue {
    std::string name;
    uint32_t id = 0;
    // 1 integer, 2 enumerated, 7 floating point; other types are not stored.
    int32_t type = 0;
    int32_t intValue = 0;
    double floatValue = 0.0;
    // The value goes to every element of an indexed parameter (count of them).
    bool allIndices = false;
    uint32_t count = 0;
};
