// Where OutputDebugStringA's texts go: a test's sink first, then the file the environment
// names, then stderr.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <testsupport/TempFolder.h>
#include <win32/DebugOutput.h>

namespace {

std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DebugOutputTest, GoesToTheSinkThenTheNamedFileThenStderr)
{
    testsupport::TempFolder folder;
    const std::string file = folder.Path() + "/debug.txt";
    testsupport::ScopedEnv env("LUMAGRAB_DEBUG_OUTPUT", file.c_str());

    std::vector<std::string> seen;
    auto previous = win32::SetDebugOutputSink([&](const std::string& text) { seen.push_back(text); });
    OutputDebugStringA("to the sink\n");
    OutputDebugStringA(nullptr);
    win32::SetDebugOutputSink(previous);
    EXPECT_EQ(seen, std::vector<std::string> { "to the sink\n" });

    OutputDebugStringA("first\n");
    OutputDebugStringA("second\n");
    EXPECT_EQ(FileText(file), "first\nsecond\n");

    // A file that cannot be written: the text still reaches stderr.
    testsupport::ScopedEnv folderInstead("LUMAGRAB_DEBUG_OUTPUT", folder.Path().c_str());
    testing::internal::CaptureStderr();
    OutputDebugStringA("to stderr\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
}

} // namespace
