// The user-settings file with the real XML library in folders of the test's own: entries,
// names, load and save, files that cannot be read, saves cut short or refused.
#include "VirtualBoards.h"
#include "XmlFixtures.h"

#include "driverapi/Board.h"
#include "driverapi/Channel.h"
#include "model/BoardCatalog.h"
#include "model/LumagrabObjectRef.h"
#include "model/Parameter.h"
#include "model/ProjectSource.h"
#include "model/UserSettings.h"
#include "shell_services/SettingsStore.h"

#include <testsupport/RegistryRoot.h>
#include <testsupport/TempFolder.h>
#include <win32/MessageBox.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace ModelTests;
using Corvane::Lumagrab::BoardCollection;
using Corvane::Lumagrab::Channel;
using xercesc::DOMElement;

// Exercises UserSettings on real files in a temporary folder and judges it by the DOM elements,
// the bytes on disk, the folder's listing and the message boxes recorded. The fixture opens the
// default virtual boards and makes one channel reference and one board reference, from which
// AddSource and AddSourceGroup build entries. LoadFrom puts a file path in the SettingsStore and
// loads the singleton from it. A test that needs a second run calls UserSettings::DestroyInstance
// before the next LoadFrom, because the instance otherwise lives on until TearDown.
std::string ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteAll(const std::string& path, const std::string& text)
{
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before a test loads it.
    std::ofstream(path, std::ios::binary) << text;
}

bool Exists(const std::string& path)
{
    struct stat info { };
    // True for a folder as well as for a file.
    return ::stat(path.c_str(), &info) == 0;
}

// The names in the folder, sorted.
std::vector<std::string> Listing(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives names in no set order; sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Attribute(DOMElement* element, const char* name)
{
    std::string text;
    // An absent attribute comes back as "", so the result cannot tell absent from empty.
    XmlDocument(element->getOwnerDocument()).GetAttribute(element, name, text);
    return text;
}

// Entry 0 is a single source with a config, entry 1 a group of two sources without one. The
// "opened" states sit both on a top-level source and on a group's second member, so clearing them
// has to reach into groups.
constexpr const char* kTwoSources = R"x(<usersettings name="x" version="1">)x"
                                    R"x(<source name="one (A)" state="opened"><config>)x"
                                    R"x(<param name="BoardIdentifier" paramid="49152">NONE</param>)x"
                                    R"x(<param name="CamFile" paramid="180224">a.cam</param>)x"
                                    R"x(<param name="Connector" paramid="11173888">A</param>)x"
                                    R"x(</config><parameters/></source>)x"
                                    R"x(<sourcegroup name="two (MOSAIC)"><source name="two (A)"/>)x"
                                    R"x(<source name="plain" state="opened"/></sourcegroup>)x"
                                    R"x(</usersettings>)x";

class UserSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // UseBoards empties the board collection, so it has to run before the catalog, the channel
        // and the references take anything from that collection.
        UseBoards(nullptr);
        BoardCatalog::Get().Enumerate();
        channel = std::make_unique<Channel>(*BoardCollection::GetInstance().GetBoard(0), "A");
        channelRef.Reset(channel.get(), false);
        boardRef.Reset(BoardCollection::GetInstance().GetBoard(0), false);
        path = dataFolder.Path() + "/mine/LumagrabStudio.settings";
        // Only the folder is made: LoadFrom(path) in a test that writes nothing first is a run
        // whose settings file is missing.
        std::filesystem::create_directories(dataFolder.Path() + "/mine");
    }
    void TearDown() override
    {
        // All of this is reached through static calls and outlives the fixture, so it is undone
        // here. GoogleTest runs TearDown even after a failed ASSERT in the test body.
        UserSettings::DestroyInstance();
        SettingsStore::Clear();
        Project::SetBeforeRenameHook(nullptr);
        BoardCatalog::Destroy();
        // The references let go before the channel that one of them points to is destroyed.
        channelRef.Release();
        boardRef.Release();
        channel.reset();
        // Ends scripted driver failures, such as the one set with LU_TEST_ALWAYS in the last test,
        // before another test starts.
        LuTestReset();
    }

    // Starts a run whose "UserSettingsFile" names the file.
    UserSettings& LoadFrom(const std::string& file)
    {
        // Load takes the path from this setting, so it must be stored first.
        SettingsStore::WriteString("", "UserSettingsFile", file, 0);
        UserSettings::GetInstance()->Load();
        return *UserSettings::GetInstance();
    }

    testsupport::TemporaryRegistryRoot registry;
    testsupport::TempFolder dataFolder;
    // Declared after dataFolder because it is initialised from that folder's path. It brings
    // UserSettings::DefaultPath inside the test's own folder.
    testsupport::ScopedEnv dataHome { "XDG_DATA_HOME", dataFolder.Path().c_str() };
    win32::ScopedMessageBoxRecorder boxes;
    std::unique_ptr<Channel> channel;
    LumagrabObjectRef channelRef;
    LumagrabObjectRef boardRef;
    std::string path;
};

TEST_F(UserSettingsTest, EntriesAreAddressedByEntryAndMember)
{
    UserSettings& settings = LoadFrom(path);
    EXPECT_FALSE(settings.HasSources());
    std::string name;
    bool group = false, present = false, opened = false;
    EXPECT_FALSE(settings.GetSourceSummary(0, name, group, present, opened));

    DOMElement* single = settings.AddSource(channelRef, false);
    ASSERT_NE(single, nullptr);
    DOMElement* mosaic = settings.AddSourceGroup(boardRef, channelRef, false);
    ASSERT_NE(mosaic, nullptr);
    // The board's own list of connectors tells how many members the group must have and what their
    // names end with.
    Parameter connectorParameter(&boardRef, LU_PARAM_CONNECTOR, true, "");
    ASSERT_TRUE(connectorParameter.Refresh());
    const std::vector<std::string> connectors = connectorParameter.itemNames;
    ASSERT_GE(connectors.size(), 1u);
    EXPECT_TRUE(settings.HasSources());

    DOMElement* first = settings.GetSourceElement(1, 0);
    ASSERT_NE(first, nullptr);
    struct Case {
        int32_t entry, member;
        DOMElement* expected;
    };
    // Member -1 is the entry itself. A single source is also its own member 0. Entry -1 is the
    // last entry, here the group, while -2 and 2 lie outside the two entries. The group has one
    // member per connector: with three connectors, members 0 to 2 exist and 3 gives null.
    const Case cases[] = {
        { 0, -1, single },
        { 0, 0, single },
        { 0, 1, nullptr },
        { 1, -1, mosaic },
        { 1, 0, first },
        { -1, -1, mosaic },
        { -1, 0, first },
        { 2, -1, nullptr },
        { 2, 0, nullptr },
        { -2, -1, nullptr },
        { 0, -2, nullptr },
        { 1, static_cast<int32_t>(connectors.size()), nullptr },
    };
    for (const Case& c : cases)
        EXPECT_EQ(settings.GetSourceElement(c.entry, c.member), c.expected) << c.entry << "," << c.member;

    // The entry's config, in its order, and its name.
    const std::string board = channelRef.GetParamString(LU_PARAM_BOARD_IDENTIFIER);
    const std::string camFile = channelRef.GetParamString(LU_PARAM_CAMERA_FILE);
    std::string value;
    XmlDocument xml(settings.GetDocument());
    DOMElement* config = nullptr;
    ASSERT_TRUE(xml.FindChildElementByTag(single, config, "config", 0));
    EXPECT_TRUE(xml.GetParamValueByName(config, "BoardIdentifier", value));
    EXPECT_EQ(value, board);
    EXPECT_TRUE(xml.GetParamValueByName(config, "Connector", value));
    EXPECT_EQ(value, "A");
    EXPECT_EQ(Attribute(single, "name"), Project::DisplayName(camFile, board, "A"));
    EXPECT_EQ(Attribute(first, "name"), Project::DisplayName(camFile, board, connectors[0]));
    // The group's name is derived from its first member's, with the connector replaced by MOSAIC.
    EXPECT_EQ(Attribute(mosaic, "name"), Project::GroupName(Attribute(first, "name")));

    ASSERT_TRUE(settings.GetSourceSummary(1, name, group, present, opened));
    EXPECT_EQ(name, Attribute(mosaic, "name"));
    EXPECT_TRUE(group);
    EXPECT_TRUE(present);
    EXPECT_TRUE(opened);
    // A freshly added entry counts as opened, as the group has just shown, until the states are
    // cleared.
    settings.ClearSourceStates();
    ASSERT_TRUE(settings.GetSourceSummary(0, name, group, present, opened));
    EXPECT_FALSE(group);
    EXPECT_FALSE(opened);

    // The flag is reset so that the check after the rename can only see what the rename did.
    settings.SetModified(false);
    EXPECT_TRUE(settings.RenameSource(1, "Wide"));
    EXPECT_TRUE(settings.IsModified());
    EXPECT_EQ(Attribute(mosaic, "name"), "Wide");
    // Renaming a group also renames its members, each keeping its connector: for connector A the
    // first member becomes "Wide (A)".
    EXPECT_EQ(Attribute(first, "name"), "Wide (" + connectors[0] + ")");
    EXPECT_FALSE(settings.RenameSource(5, "Nothing"));

    EXPECT_TRUE(settings.RemoveSource(0));
    // Removal shifts later entries down: the group moves from index 1 to 0, and index 1 is then
    // refused.
    EXPECT_EQ(settings.GetSourceElement(0, -1), mosaic);
    EXPECT_FALSE(settings.RemoveSource(1));
}

TEST_F(UserSettingsTest, SummariesAndRenamesOfHandWrittenEntries)
{
    UserSettings& settings = *UserSettings::GetInstance();
    // release() gives up the pointer's ownership, so the document passes to the settings. Nothing
    // is loaded from disk in this test.
    settings.AdoptDocument(ParseXml(kTwoSources).release());
    std::string name;
    // present and opened start as the opposite of the expected values, so the checks below pass
    // only if the call writes them.
    bool group = false, present = true, opened = false;
    ASSERT_TRUE(settings.GetSourceSummary(0, name, group, present, opened));
    EXPECT_EQ(name, "one (A)");
    EXPECT_FALSE(present) << "no board of that identifier";
    EXPECT_TRUE(opened);
    // A group whose first member has no config has no summary, and so no new name.
    EXPECT_FALSE(settings.GetSourceSummary(1, name, group, present, opened));
    EXPECT_FALSE(settings.RenameSource(1, "New"));
    EXPECT_EQ(settings.GetSourceElement(5, -1), nullptr);
    // The group has members 0 and 1, so member 2 is refused, while entry -1 with member 1 reaches
    // the source named "plain".
    EXPECT_EQ(settings.CreateParameterPersistence(1, 2), nullptr);
    EXPECT_NE(settings.CreateParameterPersistence(-1, 1), nullptr);
}

TEST(ProjectNames, DisplayAndGroupNames)
{
    struct Case {
        const char* camFile;
        const char* expected;
    };
    // The camera part is what follows the last slash of either kind, cut at its last dot:
    // "y8.v2.cam" gives "y8.v2". A file name without a dot gives an empty part, and the dot in the
    // folder "cams.d" does not count.
    const Case cases[] = {
        { "C:\\Cameras\\y8.cam", "y8 on FX-1 (A)" },
        { "/opt/cameras/y8.v2.cam", "y8.v2 on FX-1 (A)" },
        { "C:\\mixed/and\\last.cam", "last on FX-1 (A)" },
        { "/cams.d/noextension", " on FX-1 (A)" },
        { "", " on FX-1 (A)" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Project::DisplayName(c.camFile, "FX-1", "A"), c.expected) << c.camFile;
    // A bracketed connector is replaced; a name without one gets "(MOSAIC)" appended with no
    // space.
    EXPECT_EQ(Project::GroupName("y8 on FX-1 (A)"), "y8 on FX-1 (MOSAIC)");
    EXPECT_EQ(Project::GroupName("plain"), "plain(MOSAIC)");
}

TEST_F(UserSettingsTest, AFileLeftOpenedIsClearedAndWrittenAtOnce)
{
    WriteAll(path, kTwoSources);
    UserSettings& settings = LoadFrom(path);
    EXPECT_TRUE(settings.IsModified()) << "always written at close";
    // Read before Close, so this is what the load itself wrote.
    const std::string written = ReadAll(path);
    EXPECT_EQ(written.find("state="), std::string::npos) << written;
    EXPECT_NE(written.find("one (A)"), std::string::npos);
    settings.Close();
    // kTwoSources names its root "x"; after the close the file carries its own name instead.
    EXPECT_NE(ReadAll(path).find("name=\"LumagrabStudio.settings\""), std::string::npos);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(UserSettingsTest, AnOlderFileNameMovesToTheDefaultPlaceAndIsDeleted)
{
    const std::string older = dataFolder.Path() + "/mine/OrtelanStudio.ots";
    WriteAll(older, kTwoSources);
    UserSettings& settings = LoadFrom(older);
    EXPECT_FALSE(Exists(older));
    const std::string fallback = dataFolder.Path() + "/Corvane/Lumagrab Studio/LumagrabStudio.settings";
    EXPECT_EQ(UserSettings::DefaultPath(), fallback);
    EXPECT_EQ(settings.GetDocumentPath(), fallback);
    EXPECT_NE(ReadAll(fallback).find("one (A)"), std::string::npos);
    std::string configured;
    EXPECT_TRUE(SettingsStore::ReadString("", "UserSettingsFile", configured, 0));
    // The setting has to follow the move, or the next run would look for the file just deleted.
    EXPECT_EQ(configured, fallback);

    // A missing file named by the setting is made at that path when the run closes.
    UserSettings::DestroyInstance();
    LoadFrom(path);
    // Loading a missing file creates nothing; the file appears only with the close.
    EXPECT_FALSE(Exists(path));
    UserSettings::GetInstance()->Close();
    EXPECT_TRUE(Exists(path));
}

TEST_F(UserSettingsTest, AnUnreadableFileIsKeptAsideNamedInOneBoxAndNeverWrittenOver)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The binary case passes its length of 5 because its first byte is zero, which would otherwise
    // end the string at once.
    const Case cases[] = {
        { "empty", "" },
        { "not XML", "LumagrabStudio settings\n" },
        { "cut short", "<usersettings><source name=\"a\">" },
        { "binary", std::string("\0\xff\xfe<x", 5) },
        { "an undefined entity", "<usersettings>&unknown;</usersettings>" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.Clear();
        WriteAll(path, c.bytes);
        UserSettings& settings = LoadFrom(path);
        std::vector<std::string> names = Listing(dataFolder.Path() + "/mine");
        // A single name means the bad file was renamed, not copied: nothing is left at the
        // original path until the close.
        ASSERT_EQ(names.size(), 1u);
        const std::string kept = dataFolder.Path() + "/mine/" + names[0];
        EXPECT_EQ(names[0].rfind("LumagrabStudio.settings.unreadable-", 0), 0u) << names[0];
        // The end of the name differs from run to run, so only the prefix and the total length are
        // compared.
        EXPECT_EQ(names[0].size(), std::string("LumagrabStudio.settings.unreadable-20261218-043000").size());
        EXPECT_EQ(ReadAll(kept), c.bytes);
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_NE(boxes.Last().text.find(path), std::string::npos) << boxes.Last().text;
        EXPECT_NE(boxes.Last().text.find(kept), std::string::npos) << boxes.Last().text;
        EXPECT_FALSE(settings.HasSources());
        settings.Close();
        EXPECT_EQ(ReadAll(kept), c.bytes) << "never written over";
        // The close writes a new file at the original path beside the one kept, and without a
        // second box.
        EXPECT_NE(ReadAll(path).find("<usersettings"), std::string::npos);
        EXPECT_EQ(boxes.Count(), 1u);
        UserSettings::DestroyInstance();
        // Both files go, because the next case expects exactly one name in the folder.
        std::filesystem::remove(kept);
        std::filesystem::remove(path);
    }

    // Any root is read; one with no entries simply has none.
    WriteAll(path, "<other><!-- nothing --></other>");
    boxes.Clear();
    EXPECT_FALSE(LoadFrom(path).HasSources());
    EXPECT_EQ(boxes.Count(), 0u);
    UserSettings::DestroyInstance();

    // A folder where the file should be: told once, left alone, and the save refused.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    LoadFrom(path);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.Last().text.find("not a file"), std::string::npos) << boxes.Last().text;
    UserSettings::GetInstance()->Close();
    EXPECT_EQ(boxes.Count(), 2u) << "the refused save is reported";
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(UserSettingsTest, ARunEndingBeforeTheRenameLeavesTheOldFileLoadable)
{
    UserSettings& settings = LoadFrom(path);
    ASSERT_NE(settings.AddSource(channelRef, false), nullptr);
    settings.Close();
    UserSettings::DestroyInstance();
    LoadFrom(path).Close(); // the "state" cleared: the file as every load writes it
    // The baseline is taken after a second load, so the load in the child rewrites the same bytes
    // and only its later save could change the file.
    const std::string before = ReadAll(path);
    ASSERT_NE(before.find("<source"), std::string::npos);
    UserSettings::DestroyInstance();
    SettingsStore::Clear();

    // The child works on its own copy of the settings but on the same folder. It leaves through
    // _exit, which runs no destructors, so it cannot delete the temporary folder the parent still
    // needs.
    const pid_t child = ::fork();
    if (child == 0) {
        UserSettings* run = UserSettings::GetInstance();
        SettingsStore::WriteString("", "UserSettingsFile", path, 0);
        run->Load();
        run->RemoveSource(0);
        // Set after Load, because a load may save too and would then end the child before the
        // source is removed.
        Project::SetBeforeRenameHook([] { ::_exit(42); });
        run->Close();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 42 proves that the save reached the point just before the rename; 0 would mean that Close
    // returned without calling the hook.
    ASSERT_EQ(WEXITSTATUS(status), 42);
    EXPECT_EQ(ReadAll(path), before);
    ASSERT_EQ(Listing(dataFolder.Path() + "/mine").size(), 2u) << "the temporary file is left";

    // The next run reads the old file, not the leftover, and its save removes it.
    EXPECT_TRUE(LoadFrom(path).HasSources());
    // Listed without a Close, so it is the save made during the load that cleared the leftover.
    EXPECT_EQ(Listing(dataFolder.Path() + "/mine"), std::vector<std::string> { "LumagrabStudio.settings" });
}

TEST_F(UserSettingsTest, ARefusedSaveKeepsTheOldFileAndModifiedAndCloseReportsIt)
{
    UserSettings& settings = LoadFrom(path);
    ASSERT_NE(settings.AddSource(channelRef, false), nullptr);
    ASSERT_TRUE(settings.Save());
    const std::string before = ReadAll(path);
    // The second entry makes the document differ from the file, so a write that got through would
    // show.
    ASSERT_NE(settings.AddSource(channelRef, false), nullptr);

    // A file-size limit makes the write fail, whatever the user's rights.
    rlimit previous {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit tiny = previous;
    // Only the soft limit is lowered, so it can be raised again without special rights. Sixteen
    // bytes are too few for any settings document.
    tiny.rlim_cur = 16;
    // By default this signal ends the process; when it is ignored, the write fails with an error
    // instead.
    const sighandler_t handler = ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    // Results are only stored while the limit holds and are checked after it is lifted, since the
    // limit covers every file the process writes, a redirected test log included.
    const bool saved = settings.Save();
    const bool modified = settings.IsModified();
    settings.Close();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, handler);

    EXPECT_FALSE(saved);
    EXPECT_TRUE(modified);
    EXPECT_EQ(ReadAll(path), before);
    // Unlike a run that is cut off, a save that fails removes its temporary file.
    EXPECT_EQ(Listing(dataFolder.Path() + "/mine"), std::vector<std::string> { "LumagrabStudio.settings" });
    // Save reports its failure only by its result; the one box comes from Close, which tried again
    // under the same limit.
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.Last().text.find(path), std::string::npos) << boxes.Last().text;
}

TEST_F(UserSettingsTest, AFailingReadLeavesNoPartialEntry)
{
    UserSettings& settings = LoadFrom(path);
    ASSERT_NE(settings.AddSource(channelRef, false), nullptr);
    // Comparing the whole document as text also catches a half-built element that the entry lookup
    // might pass over.
    const std::string before = WriteXml(settings.GetDocument());
    // Every read of the camera file now fails, and both kinds of entry need that value.
    LuTestFailCall("LuGetParamStr", LU_TEST_ANY, LU_PARAM_CAMERA_FILE, LU_ERR_NOT_FOUND, LU_TEST_ALWAYS);
    EXPECT_EQ(settings.AddSource(channelRef, false), nullptr);
    EXPECT_EQ(settings.AddSourceGroup(boardRef, channelRef, false), nullptr);
    EXPECT_EQ(WriteXml(settings.GetDocument()), before);
    EXPECT_EQ(settings.GetSourceElement(1, -1), nullptr);
}

} // namespace
