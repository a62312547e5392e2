// The camera-file update as a user meets it: a started studio, Tools > Update CamFiles...
// against a local server serving a descriptor and a zip made here, boxes answered by a
// recorder, the overwrite question and the closing in a real window.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <testsupport/RegistryRoot.h>
#include <win32/MessageBox.h>
#include <wx/app.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "Lumagrab/LumagrabTesting.h"
#include "TestHttpServer.h"
#include "ZipMaker.h"
#include "panels/CamFilesInstallThread.h"
#include "panels/CamFilesUpdate.h"
#include "panels/CamFilesUpdateDialog.h"
#include "shell/CommandIds.h"
#include "shell/MainFrame.h"
#include "shell/StudioLifecycle.h"
#include "shell_services/AppFlags.h"
#include "shell_services/SettingsStore.h"
#include "tools/HttpDownloader.h"
#include "widgets/DownloadEvent.h"
#include "widgets/EraseDialog.h"
#include "widgets/UpdateServer.h"
#include "widgets_testing/Toolkit.h"

namespace {

using install_test::ReadFile;
using install_test::WriteFile;
using widgets_test::TestHttpServer;

// Sends the update command to a running studio and checks the texts shown, the requests made and
// the files left in the camera folder. The fixture serves a descriptor and two kinds of archive
// reply, and answers message boxes from a queue. Update() returns only when the modal dialog has
// gone, so a test sets the descriptor and the answers first and plans with WhenModal and
// PollInLoop whatever must happen while the dialog is open. Tear-down restores the global
// presenter, server root and flags.
constexpr const char* kInstallQuestion = "A new CamFiles update is available.\n\nDo you want to install it?";
constexpr const char* kReinstallQuestion
    = "The current CamFiles update is already installed.\n\nDo you want to reinstall it?";
constexpr const char* kDescriptorPath = "/CamFiles/CamFileArchive/v1/ArchiveInfo.asp";

// A destroyed top-level window can stay in the toolkit's list until pending deletions are
// processed, so dialogs already on their way out are skipped. Gives null when no live dialog is
// left.
CamFilesUpdateDialog* OpenDialog()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<CamFilesUpdateDialog*>(window);
            dialog && !dialog->IsBeingDeleted() && !wxPendingDelete.Member(dialog))
            return dialog;
    return nullptr;
}

// Counts only a dialog whose modal loop is running, so a click on its button can end that loop.
// Null until then, which makes it usable as a polling condition.
EraseDialog* Question()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<EraseDialog*>(window); dialog && dialog->IsModal())
            return dialog;
    return nullptr;
}

std::string Label(wxStaticText* text)
{
    return text->GetLabel().utf8_string();
}

// Answers boxes from a queue (OK when it is empty) and notes the dialog's lines at each.
struct Boxes : win32::MessageBoxPresenter {
    // One entry per box in both lists, so texts[i] and linesAtBox[i] describe the same moment.
    std::vector<std::string> texts;
    std::vector<std::string> linesAtBox;
    // Taken from the front, one per box. A test must list the answers in the order the boxes
    // appear; answers left over would go to later boxes.
    std::deque<int> answers;
    // Returns at once without opening a window, so the calling code carries on as if the user had
    // already pressed the button.
    int Present(HWND, const std::string& text, const std::string&, UINT) override
    {
        texts.push_back(text);
        if (CamFilesUpdateDialog* dialog = OpenDialog())
            linesAtBox.push_back(Label(dialog->GetFirstLine()) + " | " + Label(dialog->GetSecondLine()));
        else
            linesAtBox.push_back("<no dialog>");
        int answer = IDOK;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        return answer;
    }
};

// The size is passed as text so that a test can send values that are no number. Nothing is
// escaped, so the arguments must not contain XML special characters.
std::string Descriptor(const std::string& date, const std::string& size, const std::string& location)
{
    return "<?xml version=\"1.0\"?>\n<CamFileArchive><Date>" + date + "</Date><Size>" + size
        + "</Size><Location>" + location + "</Location></CamFileArchive>\n";
}

void Reply(int connection, const std::string& body)
{
    // The length must be the body's exact byte count, since the client uses it to tell a complete
    // reply from a broken one.
    TestHttpServer::Send(connection,
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"
            + body);
}

// Runs check inside the running modal loop until it answers true (then done() runs) or
// the rounds run out.
void PollInLoop(std::function<bool()> check, std::function<void()> done, int rounds = 3000)
{
    // Each round is queued as a new event, so the loop can handle other events between two checks.
    // The functions are captured by copy because the caller has returned by the time they run.
    wxTheApp->CallAfter([check, done, rounds] {
        // done() also runs when the rounds are used up, after at least 3000 x 5 ms = 15 s. A
        // condition that never comes true then ends in failed expectations, not in a dialog that
        // stays open for good.
        if (check() || rounds == 0) {
            done();
            return;
        }
        wxMilliSleep(5);
        PollInLoop(check, done, rounds - 1);
    });
}

class CamFilesUpdateTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Must be installed before the studio starts, because the start already shows a box. The
        // old presenter is kept for tear-down.
        previous = win32::SetMessageBoxPresenter(&boxes);
        install_test::SetInstallationValue("CAMERAS", cameras.Path());
        // The handler reads the descriptor when the request arrives, so a test can still set it,
        // or change it between updates, after SetUp.
        server.Route(kDescriptorPath, [this](int c, int) { Reply(c, descriptor); });
        server.Route("/archive.zip", [this](int c, int) {
            // In 120 chunks of a chunked reply.
            TestHttpServer::Send(
                c, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
            // Rounded up, so the step is at least 1 for a zip that is not empty and the loop moves
            // on. A zip of 250 bytes gives 369 / 120 = 3 bytes per chunk, and so 84 chunks.
            const size_t step = (zip.size() + 119) / 120;
            for (size_t at = 0; at < zip.size(); at += step) {
                std::ostringstream chunk;
                const std::string part = zip.substr(at, step);
                // A chunk starts with its length in hexadecimal, which does not count the line
                // ends around the data.
                chunk << std::hex << part.size() << "\r\n" << part << "\r\n";
                TestHttpServer::Send(c, chunk.str());
            }
            // The chunk of length zero marks the end of the body; without it the transfer would
            // look cut off.
            TestHttpServer::Send(c, "0\r\n\r\n");
        });
        server.Route("/held.zip", [this](int c, int stop) {
            // Announces the whole zip but sends only its first 10 bytes and then holds the
            // connection, so the download stays in progress until the client gives up or the
            // server stops.
            TestHttpServer::Send(c,
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(zip.size())
                    + "\r\nConnection: close\r\n\r\n" + zip.substr(0, 10));
            TestHttpServer::WaitForClose(c, stop);
        });
        SetUpdateServerRootForTests(server.Url("/"));
        boxes.answers = { IDNO }; // the first-run offer
        ASSERT_TRUE(studio.Start(false));
        // Drops the box shown during the start, so that index 0 in a test is the first box of the
        // update itself.
        boxes.texts.clear();
        boxes.linesAtBox.clear();
    }
    void TearDown() override
    {
        // gtest runs TearDown even after a failed assertion in SetUp, so there may be no main
        // frame to close.
        if (studio.GetMainFrame()) {
            studio.GetMainFrame()->Close();
            widgets_testing::Pump();
        }
        studio.Stop();
        SetUpdateServerRootForTests("");
        win32::SetMessageBoxPresenter(previous);
        // The library state and the two flags are global to the process and would otherwise carry
        // over into the next test.
        LuTestReset();
        gStartingUp = false;
        gAppClosing = false;
        // Waits up to 6000 x 10 ms = 60 s for installation threads, so that none is still at work
        // when the fixture's folders and server are destroyed.
        for (int i = 0; i < 6000 && CamFilesInstallThread::LiveCount() > 0; ++i)
            wxMilliSleep(10);
        EXPECT_EQ(CamFilesInstallThread::LiveCount(), 0);
    }

    // The event is handled synchronously, with the dialog's modal loop inside the call. Whatever
    // the dialog needs has to be prepared before this is called.
    void Update()
    {
        wxCommandEvent click(wxEVT_MENU, Cmd::UpdateCamFiles);
        studio.GetMainFrame()->ProcessWindowEvent(click);
        EXPECT_EQ(OpenDialog(), nullptr) << "the dialog is gone once the command returns";
    }

    std::string Camera(const std::string& name) const { return cameras.Path() + "/" + name; }
    // The server's list of requests keeps growing during a test, so this tells whether anything
    // but the descriptor has been asked for since the start.
    bool ArchiveAsked()
    {
        for (const std::string& path : server.Requests())
            if (path != kDescriptorPath)
                return true;
        return false;
    }
    // The archive's announced size in MB, as the server would write it.
    std::string SizeText() const
    {
        char text[32];
        // A megabyte is 1,000,000 bytes here, so six decimals keep the exact byte count: 310 bytes
        // become 0.000310.
        std::snprintf(text, sizeof text, "%.6f", static_cast<double>(zip.size()) / 1e6);
        return text;
    }

    // Members are destroyed in reverse order: the studio goes first, then the server, and the
    // environment variables are restored before the folders they point to go.
    testsupport::TemporaryRegistryRoot registry;
    testsupport::TempFolder dataFolder;
    testsupport::ScopedEnv dataHome { "XDG_DATA_HOME", dataFolder.Path().c_str() };
    testsupport::TempFolder runtimeFolder;
    testsupport::ScopedEnv runtime { "XDG_RUNTIME_DIR", runtimeFolder.Path().c_str() };
    testsupport::TempFolder cameras;
    Boxes boxes;
    win32::MessageBoxPresenter* previous = nullptr;
    std::string zip
        = install_test::ZipBytes({ { "Ferrox/a.cam", "camera a" }, { "Quarn/b.cam", "camera b" } });
    std::string descriptor;
    TestHttpServer server;
    StudioLifecycle studio;
};

TEST_F(CamFilesUpdateTest, ANewUpdateIsDownloadedInstalledAndRemembered)
{
    descriptor = Descriptor("2026/12/01", SizeText(), server.Url("/archive.zip"));
    boxes.answers = { IDYES, IDOK };
    Update();
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], kInstallQuestion);
    EXPECT_EQ(boxes.linesAtBox[0], "Available update: 2026/12/01 | Size: " + SizeText() + " MB");
    EXPECT_EQ(boxes.texts[1],
        "The CamFiles were updated successfully.\n\nThey are located in the \"" + cameras.Path()
            + "\" folder.");
    EXPECT_EQ(boxes.linesAtBox[1], "Available update: 2026/12/01 | Update installed");
    EXPECT_EQ(ReadFile(Camera("Ferrox/a.cam")), "camera a");
    EXPECT_EQ(CamFilesUpdateInfo().GetInstalledDate(), "2026/12/01");

    // The same date again: said so, asked to reinstall; No downloads nothing.
    boxes.texts.clear();
    boxes.linesAtBox.clear();
    boxes.answers = { IDNO };
    // The count is taken before the second update, so the requests of the first one do not disturb
    // the check below.
    const size_t requests = server.Requests().size();
    Update();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], kReinstallQuestion);
    EXPECT_EQ(boxes.linesAtBox[0], "Latest update already installed | Size: " + SizeText() + " MB");
    std::vector<std::string> asked = server.Requests();
    ASSERT_EQ(asked.size(), requests + 1);
    EXPECT_EQ(asked.back(), kDescriptorPath) << "no archive request after No";
}

TEST_F(CamFilesUpdateTest, ADescriptorWithoutAWebAddressOrASizeOffersNothing)
{
    // The zip really exists under the file address, so only a refusal of the address can keep it
    // from being installed, not a missing file.
    WriteFile(runtimeFolder.Path() + "/own.zip", zip);
    // The first three cases pair a usable size with a bad address, the last three a good address
    // with a bad size, so each case has a single reason to be refused.
    struct {
        std::string location, size;
    } cases[] = {
        { "file://" + runtimeFolder.Path() + "/own.zip", "0.001" },
        { "ftp://127.0.0.1:1/CamFileArchive.zip", "0.001" },
        { "", "0.001" },
        { server.Url("/archive.zip"), "abc" },
        { server.Url("/archive.zip"), "0" },
        { server.Url("/archive.zip"), "-1" },
    };
    for (const auto& c : cases) {
        descriptor = Descriptor("2026/12/01", c.size, c.location);
        boxes.texts.clear();
        std::string lines;
        // Registered anew for each case because each Update() opens a new dialog. No box appears
        // on this path, so the dialog has to be closed from here.
        widgets_testing::WhenModal([&](wxDialog& dialog) {
            auto* update = dynamic_cast<CamFilesUpdateDialog*>(&dialog);
            ASSERT_NE(update, nullptr);
            PollInLoop(
                [update] { return Label(update->GetFirstLine()) == "Error while checking for updates..."; },
                [update, &lines] {
                    // Read before closing, because the dialog no longer exists once Update()
                    // returns.
                    lines = Label(update->GetFirstLine()) + " | " + Label(update->GetSecondLine());
                    update->Close();
                });
        });
        Update();
        EXPECT_EQ(lines, "Error while checking for updates... | Check internet connection") << c.location;
        EXPECT_TRUE(boxes.texts.empty()) << c.location << ": no question, no failure box";
        EXPECT_FALSE(ArchiveAsked()) << c.location;
        EXPECT_TRUE(std::filesystem::is_empty(cameras.Path())) << c.location;
    }
}

TEST_F(CamFilesUpdateTest, AnArchiveOfAnotherSizeIsAFailedDownloadAndInstallsNothing)
{
    // Announces 0.5 MB, which is 500,000 bytes and far more than the little zip holds. The archive
    // itself arrives complete, so the size is the only thing that differs.
    descriptor = Descriptor("2026/12/01", "0.5", server.Url("/archive.zip"));
    boxes.answers = { IDYES, IDOK };
    Update();
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1],
        std::string("Download failed: check network connections!\n\n") + HttpDownloader::kSizeDiffersText);
    EXPECT_EQ(boxes.linesAtBox[1],
        std::string("Available update: 2026/12/01 | Download failed. ") + HttpDownloader::kSizeDiffersText);
    EXPECT_TRUE(std::filesystem::is_empty(cameras.Path()));
    EXPECT_EQ(CamFilesUpdateInfo().GetInstalledDate(), "NoneInstalled") << "the date is unchanged";
}

TEST_F(CamFilesUpdateTest, ACheckThatFailsShowsTheDownloadError)
{
    // No route exists below this root, so the server is reached but answers with an HTTP error.
    // The box is answered OK because the queue is empty.
    SetUpdateServerRootForTests(server.Url("/nothing/"));
    Update();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(
        boxes.texts[0], "Download failed: check network connections!\n\nDownload error(22): HTTP error");
    EXPECT_EQ(boxes.linesAtBox[0], "Error while checking for updates... | Check internet connection");
}

TEST_F(CamFilesUpdateTest, CancelDuringTheDownloadAsksThenStopsItAndCloses)
{
    descriptor = Descriptor("2026/12/01", SizeText(), server.Url("/held.zip"));
    // The first answer accepts the installation, the second confirms the cancelling.
    boxes.answers = { IDYES, IDYES };
    widgets_testing::WhenModal([](wxDialog& dialog) {
        auto* update = dynamic_cast<CamFilesUpdateDialog*>(&dialog);
        ASSERT_NE(update, nullptr);
        // Waits for the progress text, so the click arrives while data is being received; the held
        // reply keeps the dialog in that state.
        PollInLoop(
            [update] { return Label(update->GetSecondLine()).rfind("Downloading CamFiles: ", 0) == 0; },
            [update] { widgets_testing::Click(*update, wxID_CANCEL); });
    });
    Update();
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1], "Cancel CamFiles update?");
    EXPECT_TRUE(std::filesystem::is_empty(cameras.Path()));
    EXPECT_EQ(CamFilesUpdateInfo().GetInstalledDate(), "NoneInstalled");
}

TEST_F(CamFilesUpdateTest, ClosingDuringInstallationIsRefusedAndTheQuestionStillAnswered)
{
    // A file the user changed: the installer asks, and is installing meanwhile.
    std::filesystem::create_directory(Camera("Ferrox"));
    WriteFile(Camera("Ferrox/a.cam"), "mine");
    descriptor = Descriptor("2026/12/01", SizeText(), server.Url("/archive.zip"));
    // For the install question, the refusal to close and the success message, in that order. The
    // overwrite question is a real window and takes nothing from this queue.
    boxes.answers = { IDYES, IDOK, IDOK };
    bool stayed = false;
    widgets_testing::WhenModal([&](wxDialog& dialog) {
        auto* update = dynamic_cast<CamFilesUpdateDialog*>(&dialog);
        ASSERT_NE(update, nullptr);
        // Once the overwrite question is up, in its own modal loop.
        PollInLoop([] { return Question() != nullptr; },
            [&, update] {
                // The refusal box is answered inside this call, so the next line already sees the
                // outcome: the same dialog, still modal.
                update->Close();
                stayed = OpenDialog() == update && update->IsModal();
                ASSERT_NE(Question(), nullptr);
                // No keeps the user's file but does not stop the installation, so the other camera
                // file is still written.
                widgets_testing::Click(*Question(), wxID_NO);
            });
    });
    Update();
    EXPECT_TRUE(stayed);
    // Guards the indexes used below; the test would otherwise read past the end when a box is
    // missing.
    ASSERT_GE(boxes.texts.size(), 3u);
    EXPECT_EQ(boxes.texts[1], "The update is under installation.\n\nPlease wait until completion.");
    EXPECT_EQ(boxes.texts[2].rfind("The CamFiles were updated successfully.", 0), 0u) << boxes.texts[2];
    EXPECT_EQ(ReadFile(Camera("Ferrox/a.cam")), "mine") << "answered no";
    EXPECT_EQ(ReadFile(Camera("Quarn/b.cam")), "camera b");
}

TEST_F(CamFilesUpdateTest, DownloadProgressIsShownForTheFirstAndEveryFiftiethEvent)
{
    // The dialog is never shown modally and downloads nothing; the events are handed to it
    // directly, which makes their number exact.
    auto* dialog = new CamFilesUpdateDialog(studio.GetMainFrame(), false);
    std::vector<int> shown;
    std::string before = Label(dialog->GetSecondLine());
    // The percentage and the megabytes grow with the event number, so any refresh with a new text
    // can be traced back to its event.
    for (int event = 1; event <= 120; ++event) {
        DownloadEvent progress(
            DownloadStatus("http://127.0.0.1:1/archive.zip", 0, event * 100.0 / 120, 1.2, event * 0.01));
        dialog->ProcessWindowEvent(progress);
        std::string now = Label(dialog->GetSecondLine());
        if (now != before)
            shown.push_back(event);
        before = now;
    }
    EXPECT_EQ(shown, (std::vector<int> { 1, 51, 101 }));
    // The last refresh was event 101, with 1.01 MB and 101 x 100 / 120 = 84.2 percent. The gauge
    // below therefore stands at 84 although event 120 reported 100.
    EXPECT_EQ(before, "Downloading CamFiles: 1.0 of 1.2 MB downloaded");
    EXPECT_EQ(dialog->GetGauge()->GetValue(), 84);
    // Comes right after event 120 and is shown at once, so the installation text does not wait for
    // the next fiftieth event.
    DownloadEvent installing(DownloadStatus("/tmp/CamFileArchive.zip", 3, 44.0, 0.0, 0.0));
    dialog->ProcessWindowEvent(installing);
    EXPECT_EQ(Label(dialog->GetSecondLine()), "CamFiles downloaded. Installing: 44.0 %");
    // Destroying a top-level window only schedules its deletion; pumping the events lets it happen
    // before tear-down.
    dialog->Destroy();
    widgets_testing::Pump();
}

} // namespace
