// Paths of camera and boards files echoed by error texts: quoted, with control
// characters, quotes and backslashes escaped, so that a path cannot forge a message.
#include <stdlib.h>
#include <unistd.h>

#include "LuTestSupport.h"

namespace lutest {
namespace {

// A file of `text` whose name holds characters an error text must not carry raw.
class OddlyNamedFile {
public:
    OddlyNamedFile(const std::string& name, const std::string& text)
    {
        // The array must be writable, because mkdtemp replaces the six X in place. Each object
        // gets a folder of its own, so equal names cannot collide.
        char folder[] = "/tmp/lupathXXXXXX";
        folder_ = mkdtemp(folder);
        path_ = folder_ + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test hands its path to the driver.
        std::ofstream(path_) << text;
    }
    ~OddlyNamedFile()
    {
        // The file goes first, because rmdir removes only an empty folder.
        std::remove(path_.c_str());
        rmdir(folder_.c_str());
    }
    const std::string& Path() const { return path_; }
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
    std::string path_;
};

void ExpectPrintable(const std::string& text)
{
    // A plain char may be signed. Without the cast, a byte of 0x80 or more would turn negative and
    // fail as if it were a control character.
    for (char ch : text)
        EXPECT_GE(static_cast<unsigned char>(ch), 0x20u) << "no raw control character: " << text;
}

using QuotedPaths = DriverTest;

TEST_F(QuotedPaths, CameraFilePathsAreQuotedWithWhatTheyCarryEscaped)
{
    const OddlyNamedFile badValue("cam\x1b[2J\"x\\.txt", "Width = wide\n");
    const OddlyNamedFile tooLarge("big\"cam.txt", "Width = 8192\nHeight = 8192\nColorFormat = RGB24\n");
    // An escaped byte reads as \x and two uppercase hex digits: ESC becomes \x1B, the quote \x22,
    // the backslash \x5C. The value error also names its line, the size error only the file.
    struct Case {
        std::string path;
        std::string echoed; // the path as the text must show it, quotes included
        const char* reason;
    } cases[] = {
        { "/nonexistent/a\tb\"c.txt", "\"/nonexistent/a\\x09b\\x22c.txt\"", "Cannot read" },
        { badValue.Path(), "\"" + badValue.Folder() + "/cam\\x1B[2J\\x22x\\x5C.txt\" line 1", "Width" },
        { tooLarge.Path(), "\"" + tooLarge.Folder() + "/big\\x22cam.txt\"", "too large" },
    };
    const LUHANDLE channel = NewChannel(0);
    for (const Case& c : cases) {
        EXPECT_EQ(LuSetParamStr(channel, LU_PARAM_CAMERA_FILE, c.path.c_str()), LU_ERR_CAMERA_FILE) << c.path;
        const std::string text = StatusText(LU_ERR_CAMERA_FILE);
        EXPECT_NE(text.find(c.echoed), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        ExpectPrintable(text);
    }
}

TEST(QuotedBoardsPath, ABoardsFilePathIsQuotedWithWhatItCarriesEscaped)
{
    LuTestReset();
    const OddlyNamedFile unknownKind("boards\r\n\".txt", "Ferrox\nFerox\n");
    struct Case {
        std::string path;
        std::string echoed;
    } cases[] = {
        { "/nonexistent/b\x07oards.txt", "\"/nonexistent/b\\x07oards.txt\": cannot read" },
        { unknownKind.Path(), "\"" + unknownKind.Folder() + "/boards\\x0D\\x0A\\x22.txt\" line 2" },
    };
    for (const Case& c : cases) {
        // The variable must be set before the open, which reads it. The last argument, 1,
        // overwrites the path of the case before.
        setenv("LUMAGRAB_BOARDS", c.path.c_str(), 1);
        EXPECT_EQ(LuOpenDriver(nullptr), LU_ERR_BOARDS_FILE) << c.path;
        const std::string text = StatusText(LU_ERR_BOARDS_FILE);
        EXPECT_NE(text.find(c.echoed), std::string::npos) << text;
        ExpectPrintable(text);
    }
    unsetenv("LUMAGRAB_BOARDS");
    LuTestReset();
}

} // namespace
} // namespace lutest
