// The library's contract with its loaders: its header compiles as C, and it defines
// exactly the thirteen entry points and DllMain, nothing else of ours.
#include <win32/Library.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

extern "C" int ClserluxHeaderSeenFromC(void);

namespace {

TEST(Exports, TheHeaderIsC)
{
    EXPECT_EQ(ClserluxHeaderSeenFromC(), 1);
}

TEST(Exports, TheDynamicSymbolsAreTheThirteenAndDllMain)
{
    const std::string library = win32::ExecutableFolder() + "/libclserlux.so";
    const std::string command = "nm -D --defined-only '" + library + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name)
            names.insert(name.substr(0, name.find('@')));
    }
    const std::set<std::string> expected { "DllMain", "clSerialInit", "clSerialRead", "clSerialWrite",
        "clSerialClose", "clGetNumSerialPorts", "clGetSerialPortIdentifier", "clGetManufacturerInfo",
        "clGetErrorText", "clGetNumBytesAvail", "clFlushPort", "clFlushInputBuffer",
        "clGetSupportedBaudRates", "clSetBaudRate" };
    EXPECT_EQ(names, expected);
}

} // namespace
