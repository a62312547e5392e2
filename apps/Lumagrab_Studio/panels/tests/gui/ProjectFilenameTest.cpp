// The project-name dialog over temporary folders, in a real window: each refusal is a box
// and keeps the dialog and its texts; OK makes the project's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <testsupport/TempFolder.h>
#include <win32/MessageBox.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include "panels/ProjectFilenameDLG.h"
#include "panels/UserPrompts.h"
#include "widgets_testing/Toolkit.h"

namespace {

namespace fs = std::filesystem;
using widgets_testing::Pump;

// Stands in for the real message box: it keeps the texts in order of appearance and answers OK at
// once, so a refusal does not wait for a user.
struct Boxes : win32::MessageBoxPresenter {
    std::vector<std::string> texts;
    int Present(HWND, const std::string& text, const std::string&, UINT) override
    {
        texts.push_back(text);
        return IDOK;
    }
};

// Answers a folder request without opening a window. An empty answer, the initial state, plays the
// cancelled chooser; startedAt keeps the folder the dialog asked to start from.
struct Chooser : UserPrompts {
    wxString answer;
    wxString startedAt;
    wxString ChooseFolder(wxWindow*, const wxString&, const wxString& start, long) override
    {
        startedAt = start;
        return answer;
    }
};

// Routes message boxes to a recorder and offers PressOK, which runs the dialog modally and presses
// OK from inside its loop. The texts in boxes, keptName and keptLocation last for the whole test,
// so a test with several cases clears the ones it checks before each.
class ProjectFilenameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The former presenter is kept so that TearDown can put it back; boxes dies with the
        // fixture and must not stay installed.
        previous = win32::SetMessageBoxPresenter(&boxes);
        frame = new wxFrame(nullptr, wxID_ANY, "Lumagrab Studio", wxPoint(0, 0), wxSize(800, 600));
    }
    void TearDown() override
    {
        // The frame goes while the recorder is still installed, so a box raised during its
        // destruction would not wait for a user.
        frame->Destroy();
        Pump();
        win32::SetMessageBoxPresenter(previous);
    }

    // OK pressed on the texts; answers how the dialog ended (wxID_CANCEL: it stayed and the
    // test closed it), with the texts as they were then.
    int PressOK(const std::string& name, const std::string& location)
    {
        ProjectFilenameDLG dialog(frame, wxID_ANY, "Specify a project name");
        dialog.SetValues(wxString::FromUTF8(name), wxString::FromUTF8(location));
        // Set before ShowModal, which does not return until the dialog ends; the callback runs
        // within that modal loop.
        widgets_testing::WhenModal([&](wxDialog& shown) {
            widgets_testing::Click(shown, wxID_OK);
            // An accepted OK has already ended the modal state, and the kept texts stay untouched.
            // A refusal leaves it modal: the texts are copied first, then the dialog is ended with
            // wxID_CANCEL, without which ShowModal would not return.
            if (shown.IsModal()) {
                keptName = dialog.GetProjectName().utf8_string();
                keptLocation = dialog.GetLocation().utf8_string();
                shown.EndModal(wxID_CANCEL);
            }
        });
        return dialog.ShowModal();
    }

    testsupport::TempFolder folder;
    Boxes boxes;
    win32::MessageBoxPresenter* previous = nullptr;
    wxFrame* frame = nullptr;
    std::string keptName;
    std::string keptLocation;
};

// Names refuse nine characters; locations refuse the same except the backslash, slash and colon,
// which paths need. An empty text passes here, as this check looks at characters only. No window
// is involved, so the test runs without the fixture.
TEST(ProjectNameRules, ForbiddenCharactersOfNamesAndLocations)
{
    const struct {
        const char* text;
        bool inName;
        bool inLocation;
    } cases[] = {
        { "plain name", false, false },
        { "", false, false },
        { "a*b", true, true },
        { "a?b", true, true },
        { "a\"b", true, true },
        { "a<b", true, true },
        { "a>b", true, true },
        { "a|b", true, true },
        { "a\\b", true, false },
        { "/home/user", true, false },
        { "C:", true, false },
        { "été", false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The second argument picks the rules: true for a name, false for a location.
        EXPECT_EQ(ProjectFilenameDLG::HasForbiddenCharacters(wxString::FromUTF8(c.text), true), c.inName);
        EXPECT_EQ(
            ProjectFilenameDLG::HasForbiddenCharacters(wxString::FromUTF8(c.text), false), c.inLocation);
    }
}

TEST_F(ProjectFilenameTest, RefusalsShowTheirTextAndKeepTheDialogAndItsTexts)
{
    const std::string root = folder.Path();
    // Each entry on disk serves one refusal: a project folder that exists, a location holding an
    // .ovp file, a plain file in the middle of a path, and a plain file where the project folder
    // would go.
    fs::create_directories(root + "/projects/existing");
    fs::create_directories(root + "/holder");
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before a dialog looks for it.
    std::ofstream(root + "/holder/old.ovp") << "project\n";
    std::ofstream(root + "/plainfile") << "not a folder\n";
    fs::create_directories(root + "/loc");
    std::ofstream(root + "/loc/taken") << "a file named like the project\n";

    const struct {
        const char* what;
        std::string name;
        std::string location;
        std::string text; // the box's start
    } cases[] = {
        { "name with a colon", "a:b", root + "/projects",
            "The chosen project name contains forbidden characters. Please choose a different name." },
        { "name with a slash", "a/b", root + "/projects",
            "The chosen project name contains forbidden characters. Please choose a different name." },
        { "location with a star", "p", root + "/pro*jects",
            "The chosen project location contains forbidden characters. Please choose a different "
            "location." },
        { "existing project", "existing", root + "/projects",
            "This project already exists. Please choose a different name or location." },
        { "location holding a project file", "new", root + "/holder",
            "The chosen project location already contains an Ortelan Studio project file. Please choose a "
            "different location." },
        { "relative location", "p", "relative/place", "The specified root directory does not exist !" },
        { "empty location", "p", "", "The specified root directory does not exist !" },
        { "a file where a level must go", "p", root + "/plainfile/below",
            "The folder \"" + root + "/plainfile\" cannot be created: File exists." },
        { "a file where the project folder must go", "taken", root + "/loc",
            "The folder \"" + root + "/loc/taken\" cannot be created: File exists." },
    };
    // A relative location would be resolved against this folder, so the check after the loop looks
    // here for traces of "relative/place".
    const fs::path workingFolder = fs::current_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.texts.clear();
        keptName.clear();
        keptLocation.clear();
        EXPECT_EQ(PressOK(c.name, c.location), wxID_CANCEL) << "the dialog stayed";
        // One refusal must stop the others: a second box would mean the dialog went on after the
        // first. The assertion also guards the index below.
        ASSERT_EQ(boxes.texts.size(), 1u);
        // The whole text is compared. For the location "/plainfile/below" it names "/plainfile",
        // the first level that cannot be a folder, not the full path.
        EXPECT_EQ(boxes.texts[0], c.text);
        EXPECT_EQ(keptName, c.name);
        EXPECT_EQ(keptLocation, c.location);
    }
    EXPECT_FALSE(fs::exists(workingFolder / "relative")) << "nothing is made in the working folder";
    // The refusal has to come before any folder is made, so the project's own folder must be
    // missing too.
    EXPECT_FALSE(fs::exists(root + "/holder/new"));
    EXPECT_TRUE(fs::is_regular_file(root + "/loc/taken"));
}

// The project name is the same in each case, but the locations differ, so none meets the folder of
// an earlier one. For "/a/b/c" four levels are made: a, b, c and project.
TEST_F(ProjectFilenameTest, OkMakesTheProjectFolderWithEveryMissingLevel)
{
    const std::string root = folder.Path();
    const struct {
        const char* what;
        std::string location;
    } cases[] = {
        { "existing location", root },
        { "missing levels", root + "/a/b/c" },
        { "a colon in the location", root + "/drive:d" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.texts.clear();
        EXPECT_EQ(PressOK("project", c.location), wxID_OK);
        // The front text is read only when the check fails, that is, when there is a box.
        EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
        EXPECT_TRUE(fs::is_directory(c.location + "/project"));
    }
}

TEST_F(ProjectFilenameTest, CreateFolderPathNeedsAnAbsolutePathAndToleratesExistingLevels)
{
    const std::string root = folder.Path();
    // Makes x and y; the next call finds both in place, adds only z and accepts the trailing
    // slash.
    EXPECT_TRUE(CreateFolderPath(wxString::FromUTF8(root + "/x/y")));
    EXPECT_TRUE(CreateFolderPath(wxString::FromUTF8(root + "/x/y/z/")));
    EXPECT_TRUE(fs::is_directory(root + "/x/y/z"));
    EXPECT_TRUE(boxes.texts.empty());
    // A relative path is refused with a box of its own. No box came before it, so its text is at
    // index 0.
    EXPECT_FALSE(CreateFolderPath("x/y"));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "The specified root directory does not exist !");
}

// The dialog is never shown: the clicks reach its handlers directly, and the chooser answers in
// place of the user.
TEST_F(ProjectFilenameTest, BrowseStartsAtTheLocationAndTakesTheChosenFolder)
{
    Chooser chooser;
    // The chooser is a local variable, so the former prompts are kept here and put back at the
    // end, before it goes out of scope.
    UserPrompts* before = SetUserPrompts(&chooser);
    ProjectFilenameDLG dialog(frame, wxID_ANY, "Specify a project name");
    EXPECT_EQ(dialog.GetName(), "dialog");
    dialog.SetValues("p", "/start/here");
    EXPECT_EQ(dialog.GetLocationText()->GetToolTipText(), "/start/here");

    // The answer is still empty, so this first click is the cancelled one.
    widgets_testing::Click(dialog, ProjectFilenameDLG::kBrowseId);
    EXPECT_EQ(chooser.startedAt, "/start/here");
    EXPECT_EQ(dialog.GetLocation(), "/start/here") << "a cancelled chooser changes nothing";

    chooser.answer = "/chosen/folder";
    widgets_testing::Click(dialog, ProjectFilenameDLG::kBrowseId);
    EXPECT_EQ(dialog.GetLocation(), "/chosen/folder");
    // The tooltip has to follow the chosen folder just as it followed SetValues, while the project
    // name stays as it was.
    EXPECT_EQ(dialog.GetLocationText()->GetToolTipText(), "/chosen/folder");
    EXPECT_EQ(dialog.GetProjectName(), "p");
    SetUserPrompts(before);
}

} // namespace
