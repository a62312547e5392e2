// The model table's rows as test parameters, each test named after its driver.
#pragma once

#include <ferrox2g/Ferrox2gRegisters.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fxb2::test {

inline std::vector<const fx2g::ModelRow*> AllRows()
{
    std::vector<const fx2g::ModelRow*> rows;
    for (const fx2g::ModelRow& row : fx2g::FX2G_MODELS)
        rows.push_back(&row);
    return rows;
}

inline std::string RowName(const ::testing::TestParamInfo<const fx2g::ModelRow*>& info)
{
    return std::string(info.param->driver);
}

} // namespace fxb2::test
