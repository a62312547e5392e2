// The module list beside the build table names the table's rows, in order: the build
// makes one module per line, and a row without a module would never be tested.
#include <videobridge/VideoBridgeRegisters.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(VideoBridgeBuilds, TheModuleListIsTheBuildTablesDriverNames)
{
    std::ifstream list(VB_MODULE_LIST);
    ASSERT_TRUE(list.good()) << VB_MODULE_LIST;
    std::vector<std::string> modules;
    for (std::string line; std::getline(list, line);)
        if (!line.empty() && line[0] != '#')
            modules.push_back(line);
    std::vector<std::string> rows;
    for (const vbr::BuildRow& row : vbr::VB_BUILDS)
        rows.emplace_back(row.driver);
    EXPECT_EQ(modules, rows);
}

} // namespace
