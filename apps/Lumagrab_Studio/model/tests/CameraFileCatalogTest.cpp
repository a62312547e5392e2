// The camera-file catalogue over a folder tree of the test's own: line ends, headers cut
// short, binary and hidden files, the family filter, the order and the letter-case merge.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <testsupport/TempFolder.h>

#include "model/CameraFileCatalog.h"
#include "tools/ToolsException.h"

namespace {

// Makes the parent folders first, because opening a stream for output creates no folder. Binary
// mode keeps the line ends as given, and the unnamed stream closes the file before the function
// returns.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A header of four lines joined by `end`, with a body after it.
std::string Header(const std::string& manufacturer, const std::string& camera,
    const std::string& configuration, const std::string& family, const std::string& end = "\n")
{
    return "; Camera Manufacturer: " + manufacturer + end + "; Camera Model: " + camera + end
        + "; Camera Configuration: " + configuration + end + "; Board Family: " + family + end + "Width=640"
        + end;
}

// The catalogue as text: "manufacturer/camera[configuration,...]" per model.
std::vector<std::string> Describe(const CameraModelList& list)
{
    // Each configuration name is followed by a comma, the last one too, so two of them read
    // Acme/Cam1[Free run,Triggered,] and expected texts must keep that comma.
    std::vector<std::string> models;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        const CameraModel& model = *list.Item(i);
        std::string text = model.GetManufacturer() + "/" + model.GetCamera() + "[";
        for (const CameraConfiguration& configuration : model.GetConfigurations())
            text += configuration.GetName() + ",";
        models.push_back(text + "]");
    }
    return models;
}

// GoogleTest builds a new fixture object and calls SetUp for each test, so a test may add folders
// or change permissions without disturbing the next one.
class CameraFileCatalogTest : public testing::Test {
protected:
    void SetUp() override
    {
        Write("a.cam", Header("Acme", "Cam1", "Free run", "Ferrox"));
        // Differs from a.cam in letter case and line ends, yet has to join the same model. Naming
        // both families, it passes filters 1 and 2, while of those two a.cam passes only 2.
        Write("sub/B.CAM", Header("ACME", "CAM1", "Triggered", "Quarn and Ferrox", "\r\n"));
        Write("alpha.cam", Header("Acme", "Alpha", "Base", "Ferrox Quarn"));
        Write("cr.cam", Header("Kestrin", "K-10", "Default", "Quarn", "\r"));
        // Lines before the marker, spaces around it; a fourth line without a colon.
        Write("deep/er/lead.cam",
            "; generated\nWidth=1\n   ; Camera Manufacturer:   Zeta  \n; Model: Z1\n; Config:\tBase \n; no "
            "family\n");
        // The family line is there but its value is empty, which counts as naming neither family,
        // so no filter drops this file.
        Write("empty4.cam", "; Camera Manufacturer: Orvell\n; M: O-2\n; C: Std\n; Board Family:\n");
        Write("video/Std.Cam", Header("Vidi", "PAL", "Composite", "Standard"));
        // Left out: cut inside the header, no marker, binary.
        Write("cut.cam", "; Camera Manufacturer: Cut\n; Camera Model: C\n; Camera Configuration: X");
        // All four lines are present, but the last has no line end. ReadHeaderLine throws on such
        // a line, and the file is refused like the one cut in its third line.
        Write("cut4.cam",
            "; Camera Manufacturer: Cut\n; Camera Model: C\n; Camera Configuration: X\n; Board: Quarn");
        Write("plain.cam", "Width=640\nHeight=480\n");
        std::string binary;
        // 7 is odd, so i * 7 runs through all 256 byte values before it repeats, zero and both
        // line-end characters included; 4096 bytes make 16 rounds.
        for (int i = 0; i < 4096; ++i)
            binary.push_back(static_cast<char>(i * 7));
        Write("binary.cam", binary);
        // Never listed: hidden, another extension.
        Write(".hidden/h.cam", Header("Acme", "Hidden", "X", ""));
        // The headers of these left-out files are complete and name no family, so only the file or
        // folder name can be the reason they are missing from a list.
        Write(".dot.cam", Header("Acme", "Dot", "X", ""));
        Write("notes.txt", Header("Acme", "Text", "X", ""));
        // A link back to the top of the tree, and a FIFO that must not be opened.
        std::filesystem::create_directory_symlink(folder.Path(), folder.Path() + "/loop");
        ::mkfifo((folder.Path() + "/pipe.cam").c_str(), 0600);
    }

    void Write(const std::string& name, const std::string& bytes)
    {
        WriteFile(folder.Path() + "/" + name, bytes);
    }

    testsupport::TempFolder folder;
};

TEST_F(CameraFileCatalogTest, EachFamilyGetsTheFilesThatSuitItInOrder)
{
    const std::vector<std::string> all { "Acme/Alpha[Base,]", "Acme/Cam1[Free run,Triggered,]",
        "Kestrin/K-10[Default,]", "Orvell/O-2[Std,]", "Vidi/PAL[Composite,]", "Zeta/Z1[Base,]" };
    struct Case {
        // Filter 1 drops files naming Ferrox alone and 2 those naming Quarn alone; 3 and 0 drop
        // nothing. So a.cam is missing for 1, and cr.cam, the one Kestrin file, for 2.
        int32_t family;
        std::vector<std::string> models;
    };
    const Case cases[] = {
        // A file naming only the other Camera Link family is left out; one naming both,
        // or neither, is kept. Only the file of the later path names "CAM1" for family 1.
        { 1,
            { "Acme/Alpha[Base,]", "ACME/CAM1[Triggered,]", "Kestrin/K-10[Default,]", "Orvell/O-2[Std,]",
                "Vidi/PAL[Composite,]", "Zeta/Z1[Base,]" } },
        { 2,
            { "Acme/Alpha[Base,]", "Acme/Cam1[Free run,Triggered,]", "Orvell/O-2[Std,]",
                "Vidi/PAL[Composite,]", "Zeta/Z1[Base,]" } },
        { 3, all },
        { 0, all },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Describe(CameraFileCatalog::Scan(folder.Path(), c.family)), c.models)
            << "family " << c.family;

    const CameraModelList list = CameraFileCatalog::Scan(folder.Path(), 0);
    const CameraModel& merged = *list.Item(1);
    ASSERT_EQ(merged.GetConfigurations().size(), 2u);
    EXPECT_EQ(merged.GetConfigurations()[0].GetPath(), folder.Path() + "/a.cam");
    EXPECT_EQ(merged.GetConfigurations()[1].GetPath(), folder.Path() + "/sub/B.CAM");
    EXPECT_EQ(merged.GetFamily(), 0);
    // Here -1 is merely out of range and gives null; it does not mean the last item.
    EXPECT_EQ(list.Item(-1), nullptr);
    EXPECT_EQ(list.Item(list.GetCount()), nullptr);
}

TEST_F(CameraFileCatalogTest, EmptyMissingAndUnreadableFoldersGiveAnEmptyCatalogue)
{
    EXPECT_EQ(CameraFileCatalog::Scan("", 0).GetCount(), 0);
    EXPECT_EQ(CameraFileCatalog::Scan(folder.Path() + "/missing", 0).GetCount(), 0);
    EXPECT_EQ(CameraFileCatalog::Scan(folder.Path() + "/a.cam", 0).GetCount(), 0) << "a file, not a folder";
    std::filesystem::create_directory(folder.Path() + "/none");
    EXPECT_EQ(CameraFileCatalog::Scan(folder.Path() + "/none", 0).GetCount(), 0);
    if (::geteuid() != 0) { // permissions do not stop the superuser
        ::chmod((folder.Path() + "/sub").c_str(), 0);
        EXPECT_EQ(Describe(CameraFileCatalog::Scan(folder.Path() + "/sub", 0)), std::vector<std::string> {});
        // Still six, because sub holds only B.CAM and its model is also supplied by a.cam: the
        // configuration Triggered is lost, not a model.
        EXPECT_EQ(CameraFileCatalog::Scan(folder.Path(), 0).GetCount(), 6) << "the rest is still read";
        ::chmod((folder.Path() + "/sub").c_str(), 0700);
    }
}

TEST_F(CameraFileCatalogTest, TheHeaderParserReportsWhatItRead)
{
    CameraModel model;
    EXPECT_TRUE(ParseCameraFileHeader(model, folder.Path() + "/deep/er/lead.cam", 2));
    EXPECT_EQ(model.GetManufacturer(), "Zeta");
    EXPECT_EQ(model.GetCamera(), "Z1");
    // The file itself names no family; the 2 is the filter that was passed to the parser.
    EXPECT_EQ(model.GetFamily(), 2);
    ASSERT_EQ(model.GetConfigurations().size(), 1u);
    EXPECT_EQ(model.GetConfigurations()[0].GetName(), "Base");

    // The family test fails after the model was filled.
    model.Reset();
    EXPECT_FALSE(ParseCameraFileHeader(model, folder.Path() + "/cr.cam", 2));
    EXPECT_EQ(model.GetManufacturer(), "Kestrin");

    // pipe.cam has no writer, so an ordinary blocking open for reading would hang the test rather
    // than fail it.
    for (const char* name :
        { "cut.cam", "cut4.cam", "plain.cam", "binary.cam", "pipe.cam", "missing.cam", "sub" }) {
        // A refused file can leave the model filled, as cr.cam did above, so it is emptied before
        // each parse and success is judged by the returned value alone.
        model.Reset();
        EXPECT_FALSE(ParseCameraFileHeader(model, folder.Path() + "/" + name, 0)) << name;
    }
    if (::geteuid() != 0) {
        ::chmod((folder.Path() + "/a.cam").c_str(), 0);
        EXPECT_FALSE(ParseCameraFileHeader(model, folder.Path() + "/a.cam", 0)) << "unreadable";
    }
}

TEST(CameraFileHeader, FamilyTestAndHeaderLineFunctions)
{
    struct FamilyCase {
        int32_t family;
        const char* text;
        bool kept;
    };
    // Only filters 1 and 2 refuse here, and only a text that names the other family without their
    // own. The unlisted filter 7 accepts a file just as 0 and 3 do.
    const FamilyCase families[] = {
        { 1, "Quarn", true },
        { 1, "Ferrox", false },
        { 1, "Ferrox Quarn", true },
        { 1, "", true },
        { 2, "Ferrox", true },
        { 2, "Quarn", false },
        { 2, "Quarn, Ferrox", true },
        { 2, "Other", true },
        { 2, "ferrox", true }, // case-sensitive: names neither family
        { 3, "Quarn", true },
        { 0, "Ferrox", true },
        { 7, "Quarn", true },
    };
    for (const FamilyCase& c : families)
        EXPECT_EQ(IsCameraFileForFamily(c.family, c.text), c.kept) << c.family << " " << c.text;

    EXPECT_EQ(HeaderLineValue("; Camera Model:  X: Y \t"), "X: Y");
    EXPECT_EQ(HeaderLineValue("no colon"), "");
    std::string key, value;
    EXPECT_TRUE(SplitHeaderKeyValue("\t; Board Family : Ferrox \r\n", key, value));
    EXPECT_EQ(key, "; Board Family");
    EXPECT_EQ(value, "Ferrox");
    // value still holds Ferrox from the call above, so the empty text checked next shows that a
    // failed split clears it.
    EXPECT_FALSE(SplitHeaderKeyValue("no colon", key, value));
    EXPECT_EQ(value, "");
    EXPECT_EQ(TrimCharacters("xxaxbxx", "x"), "axb");
    EXPECT_EQ(TrimCharacters("xxx", "x"), "");

    // Ordering without letter case, in C-locale lower case: '_' sorts before 'a'.
    EXPECT_LT(CompareLowerCase("A_", "aa"), 0);
    EXPECT_EQ(CompareLowerCase("ABC", "abc"), 0);
    // By plain character codes ABC would come first, as A is 65 and a is 97. In lower case ab is
    // the start of abc, and the shorter text sorts first.
    EXPECT_LT(CompareLowerCase("ab", "ABC"), 0);
}

TEST(CameraFileHeader, LinesEndAtLfCrOrCrLfAndAnUnendedLineIsTheEnd)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // Read in turn: a ends at LF, b at a lone CR, c at CR LF taken as one end, d at LF, and the
    // next CR ends an empty line. The final e has no end, so the sixth read throws.
    std::fputs("a\nb\rc\r\nd\n\re", file);
    std::rewind(file);
    for (const char* expected : { "a", "b", "c", "d", "" })
        EXPECT_EQ(ReadHeaderLine(file), expected);
    EXPECT_THROW(ReadHeaderLine(file), Corvane::LumagrabStudio::Tools::Exception);
    std::fclose(file);
}

TEST(CameraFileCatalogAdd, ModelsOrderByManufacturerThenCameraAndMergeWithoutCase)
{
    CameraModelList list;
    const auto add = [&](const char* manufacturer, const char* camera, const char* path) {
        CameraModel model;
        model.SetManufacturer(manufacturer);
        model.SetCamera(camera);
        model.AddConfiguration(path, path);
        CameraFileCatalog::Add(list, model);
    };
    add("m", "c", "/2");
    add("b", "z", "/1");
    add("M", "a", "/3");
    add("m", "z", "/4");
    add("x", "y", "/5");
    // Matches m/c in all but letter case: it joins that model, whose first spelling stays, and /0
    // is placed ahead of /2 although it came later.
    add("M", "C", "/0");
    add("m", "b", "/6");
    EXPECT_EQ(Describe(list),
        (std::vector<std::string> {
            "b/z[/1,]", "M/a[/3,]", "m/b[/6,]", "m/c[/0,/2,]", "m/z[/4,]", "x/y[/5,]" }));

    const CameraModelList copy = list;
    // Empties b/z inside the original; a copy that shared its models with the list would lose the
    // entry too.
    list.Item(0)->Reset();
    EXPECT_EQ(Describe(copy).front(), "b/z[/1,]") << "copies are deep";
}

} // namespace
