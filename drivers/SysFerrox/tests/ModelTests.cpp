// The module list the build reads agrees with the build table, line for row.
#include <ferrox1g/Ferrox1gRegisters.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(Fx1gModules, TheListNamesEachBuildRowInItsOrder)
{
    std::ifstream list(FX1G_MODULE_LIST);
    ASSERT_TRUE(list) << FX1G_MODULE_LIST;
    std::vector<std::string> lines;
    for (std::string line; std::getline(list, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    std::vector<std::string> rows;
    for (const fx1g::BuildRow& row : fx1g::FX1G_BUILDS)
        rows.emplace_back(row.driver);
    EXPECT_EQ(lines, rows);
}

} // namespace
