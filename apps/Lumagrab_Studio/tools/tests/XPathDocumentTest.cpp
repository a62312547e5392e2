// Text paths over a descriptor file, a malformed file and missing nodes.
#include <gtest/gtest.h>

#include "tools/XPathDocument.h"

namespace {

// TOOLS_TEST_DATA must be defined by the build as the data folder's path; the tests append names
// that begin with a slash.
const std::string kData = TOOLS_TEST_DATA;

TEST(XPathDocument, ReadsTheThreeDescriptorPaths)
{
    XPathDocument document(kData + "/ArchiveInfo.xml");
    // Stops the test here, since without a loaded document each query below would fail too.
    ASSERT_TRUE(document.IsLoaded());
    struct {
        const char* path;
        const char* expected;
    } cases[] = {
        { "/CamFileArchive/Date/text()", "2026-11-30" },
        { "/CamFileArchive/Size/text()", "1048576" },
        { "/CamFileArchive/Location/text()", "CamFiles/CamFileArchive/v1/CamFileArchive.zip" },
    };
    for (const auto& c : cases) {
        std::string out = "unchanged";
        EXPECT_TRUE(document.QueryString(c.path, out)) << c.path;
        EXPECT_EQ(out, c.expected);
    }
}

TEST(XPathDocument, MissingNodesAndOtherExpressionsAnswerFalseAndLeaveTheText)
{
    XPathDocument document(kData + "/ArchiveInfo.xml");
    // The first three paths have the supported form but find no text. The others are refused for
    // their form, even "//Date/text()", which full XPath would match.
    for (const char* path :
        { "/CamFileArchive/Missing/text()", "/Other/Date/text()", "/CamFileArchive/Empty/text()",
            "/CamFileArchive/Date", "//Date/text()", "/CamFileArchive/*/text()",
            "/CamFileArchive/Date[1]/text()", "count(/CamFileArchive)", "", "/text()" }) {
        // A non-empty start value exposes a failing query that clears the text.
        std::string out = "unchanged";
        EXPECT_FALSE(document.QueryString(path, out)) << path;
        EXPECT_EQ(out, "unchanged") << path;
    }
}

TEST(XPathDocument, MalformedOrMissingFilesAnswerFalse)
{
    for (const char* name : { "/Malformed.xml", "/NoSuchFile.xml" }) {
        XPathDocument document(kData + name);
        EXPECT_FALSE(document.IsLoaded());
        std::string out = "unchanged";
        // This path succeeds on the good descriptor, so the false answer comes from the failed
        // load.
        EXPECT_FALSE(document.QueryString("/CamFileArchive/Date/text()", out));
        EXPECT_EQ(out, "unchanged");
    }
}

} // namespace
