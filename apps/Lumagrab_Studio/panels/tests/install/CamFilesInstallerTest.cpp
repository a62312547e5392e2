// The camera-file archive's unpacking and its worker thread, without a display: archives
// made here, questions answered from the test's thread as the dialog would, downloads
// from a local server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <testsupport/RegistryRoot.h>
#include <testsupport/TempFolder.h>
#include <wx/init.h>

#include "TestHttpServer.h"
#include "ZipMaker.h"
#include "panels/CamFilesInstallThread.h"
#include "panels/CamFilesInstaller.h"
#include "panels/CamFilesUpdate.h"
#include "tools/HttpDownloader.h"

namespace {

using install_test::IsReadOnlyFile;
using install_test::ReadFile;
using install_test::WriteFile;
using install_test::WriteZip;
using install_test::ZipItem;
using testsupport::TempFolder;
using widgets_test::TestHttpServer;

class BaseToolkit : public ::testing::Environment {
public:
    // The wx base library has to be up before a test uses its streams or strings. A failed start
    // is fatal here, and TearDown gives the matching release once the tests are done.
    void SetUp() override { ASSERT_TRUE(wxInitialize()); }
    void TearDown() override { wxUninitialize(); }
};
// Registration happens while globals are initialised, before main runs the tests. GoogleTest takes
// ownership of the object and deletes it, so the pointer is kept only to give the call a place.
[[maybe_unused]] ::testing::Environment* const g_base
    = ::testing::AddGlobalTestEnvironment(new BaseToolkit());

// Hears statuses on the worker thread; the test's thread reads them and answers.
class Recorder : public DownloadListener {
public:
    void OnDownloadStatus(const DownloadStatus& status) override
    {
        // The lock covers both the list and the wake-up, so a waiter cannot check the list, miss
        // this status and then go to sleep.
        std::lock_guard<std::mutex> hold(lock_);
        statuses_.push_back(status);
        changed_.notify_all();
    }
    std::vector<DownloadStatus> Statuses()
    {
        // The caller gets a copy taken under the lock and can walk through it while the worker
        // goes on adding statuses.
        std::lock_guard<std::mutex> hold(lock_);
        return statuses_;
    }
    // Waits (bounded) for the status at index; false when it did not come.
    bool WaitFor(size_t index, DownloadStatus& status)
    {
        std::unique_lock<std::mutex> hold(lock_);
        // The condition looks at the list and not at the notification, so a status that came
        // before the call is found at once. With index 2 the wait ends as soon as three statuses
        // are there.
        if (!changed_.wait_for(hold, std::chrono::seconds(60), [&] { return statuses_.size() > index; }))
            return false;
        status = statuses_[index];
        return true;
    }
    // Searches everything heard so far, not just what comes next. A second call for the same code
    // therefore returns at once and cannot be used to wait for a second question.
    bool WaitForCode(int code)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(60), [&] {
            for (const auto& status : statuses_)
                if (status.status == code)
                    return true;
            return false;
        });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<DownloadStatus> statuses_;
};

std::vector<int> Codes(const std::vector<DownloadStatus>& statuses)
{
    std::vector<int> codes;
    for (const auto& status : statuses)
        codes.push_back(status.status);
    return codes;
}

long Count(const std::vector<DownloadStatus>& statuses, int code)
{
    return std::count_if(
        statuses.begin(), statuses.end(), [code](const DownloadStatus& s) { return s.status == code; });
}

// Names are relative to the folder, and folders are listed as well as files. Sorting is needed
// because directory iteration has no fixed order. The iterator does not enter links to
// directories, so a linked folder shows up as a single name.
std::vector<std::string> Listing(const std::string& folder)
{
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(entry.path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

class Installer : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order they are declared.
    TempFolder root;
    const std::string archive = root.Path() + "/CamFileArchive.zip";
    const std::string cameras = root.Path() + "/cameras";

    void SetUp() override { ASSERT_TRUE(std::filesystem::create_directory(cameras)); }

    std::string Camera(const std::string& name) const { return cameras + "/" + name; }

    // Unpacks on a worker thread, answering each question with the next of answers;
    // answers the statuses heard and the number of questions asked.
    std::vector<DownloadStatus> Unpack(const std::vector<int>& answers = {}, int* asked = nullptr,
        unsigned long long limit = CamFilesInstaller::kMaxUnpackedBytes)
    {
        // Listener and installer are locals that the worker uses by reference, so each way out of
        // the loop has to lead to the join below.
        Recorder listener;
        CamFilesInstaller installer(archive, cameras, &listener);
        installer.SetByteLimit(limit);
        std::thread worker([&] { installer.UnpackCameraFileArchive(); });
        size_t next = 0;
        int questions = 0;
        // Goes through the statuses by position, so each one is handled once even when several
        // arrive between two waits.
        for (size_t index = 0;; ++index) {
            DownloadStatus status;
            if (!listener.WaitFor(index, status)) {
                ADD_FAILURE() << "the unpacking went silent";
                // Releases a worker that may be waiting for an answer; otherwise the join would
                // hang instead of letting the test fail.
                installer.Detach();
                break;
            }
            // Code 4 is a question, and the worker stands still until SetAnswer is called. Once
            // the list of answers is used up the reply is 4, which closes the question and keeps
            // the file.
            if (status.status == 4) {
                ++questions;
                installer.SetAnswer(next < answers.size() ? answers[next++] : 4);
            }
            // Code 5 (installed) and code 6 (failed) are the two ends of an unpacking; no more
            // statuses are expected after them.
            if (status.status == 5 || status.status == 6)
                break;
        }
        worker.join();
        if (asked)
            *asked = questions;
        return listener.Statuses();
    }
};

TEST_F(Installer, FortyFiveEntriesReportZeroFortyFourEightyEightThenInstalledAllReadOnly)
{
    std::vector<ZipItem> items;
    for (int i = 0; i < 45; ++i)
        items.push_back({ "Ferrox/cam" + std::to_string(i) + ".cam", "camera " + std::to_string(i) });
    WriteZip(archive, items);
    std::vector<DownloadStatus> statuses = Unpack();
    // Progress is heard for entries 0, 20 and 40 of the 45, with the fraction cut off: 20 * 100 /
    // 45 = 44.4 gives 44, and 40 * 100 / 45 = 88.9 gives 88. The closing status is 5, without a
    // 100 percent report before it.
    ASSERT_EQ(Codes(statuses), (std::vector<int> { 3, 3, 3, 5 }));
    EXPECT_EQ(statuses[0].percent, 0.0);
    EXPECT_EQ(statuses[1].percent, 44.0);
    EXPECT_EQ(statuses[2].percent, 88.0);
    EXPECT_EQ(statuses[3].url, archive);
    for (int i = 0; i < 45; ++i) {
        std::string path = Camera("Ferrox/cam" + std::to_string(i) + ".cam");
        EXPECT_EQ(ReadFile(path), "camera " + std::to_string(i));
        EXPECT_TRUE(IsReadOnlyFile(path)) << path;
    }
    // The 45 files and the Ferrox folder itself make 46 names.
    EXPECT_EQ(Listing(cameras).size(), 46u) << "no temporary file stays behind";
}

TEST_F(Installer, ReadOnlyFilesAreReplacedWithoutAQuestion)
{
    // The folder exists beforehand, so the archive's own "Quarn/" entry also shows that a folder
    // already there is accepted.
    std::filesystem::create_directory(Camera("Quarn"));
    for (const char* name : { "a.cam", "Quarn/b.cam" }) {
        WriteFile(Camera(name), "old");
        ::chmod(Camera(name).c_str(), 0444);
    }
    WriteZip(archive, { { "Quarn/", "", true }, { "a.cam", "new a" }, { "Quarn/b.cam", "new b" } });
    // Starting from -1 makes the 0 below prove that Unpack filled the count in.
    int asked = -1;
    EXPECT_EQ(Codes(Unpack({}, &asked)), (std::vector<int> { 3, 5 }));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(ReadFile(Camera("a.cam")), "new a");
    EXPECT_EQ(ReadFile(Camera("Quarn/b.cam")), "new b");
    EXPECT_TRUE(IsReadOnlyFile(Camera("a.cam")));
    EXPECT_TRUE(IsReadOnlyFile(Camera("Quarn/b.cam")));
}

TEST_F(Installer, AnswersToChangedFiles)
{
    // a, b and c were changed by the user (writable); r was installed by the studio.
    struct Case {
        // The answers are 0 for yes, 1 for yes to all, 2 for no, 3 for no to all and 4 for a
        // closed question. In { 4, 0, 2 } a is kept by closing, b is replaced and c is kept, hence
        // "ac" after three questions.
        std::vector<int> answers;
        int asked;
        const char* kept; // the changed files left as the user had them
    } cases[] = {
        { { 0, 0, 0 }, 3, "" }, // yes asks again at the next one
        { { 1 }, 1, "" }, // yes to all
        { { 3 }, 1, "abc" }, // no to all
        { { 2, 1 }, 2, "a" }, { { 4, 0, 2 }, 3, "ac" }, // closing keeps the file and asks again next time
    };
    // The read-only r.cam comes after a.cam, so it is reached when a "no to all" has already been
    // given and must be replaced even then.
    WriteZip(archive, { { "a.cam", "new" }, { "r.cam", "new" }, { "b.cam", "new" }, { "c.cam", "new" } });
    for (const Case& c : cases) {
        // Files replaced in the previous round are read-only by now, so the mode is opened up
        // before they are written again. In the first round the files do not exist yet and the
        // chmod has no effect.
        for (const char* name : { "a.cam", "b.cam", "c.cam", "r.cam" }) {
            ::chmod(Camera(name).c_str(), 0644);
            WriteFile(Camera(name), "mine");
        }
        ::chmod(Camera("r.cam").c_str(), 0444);
        int asked = -1;
        std::vector<DownloadStatus> statuses = Unpack(c.answers, &asked);
        EXPECT_EQ(Codes(statuses).back(), 5);
        EXPECT_EQ(asked, c.asked) << c.kept;
        for (const char* name : { "a.cam", "b.cam", "c.cam" }) {
            // The first letter of the name is looked up in kept: with "ac", a.cam and c.cam are
            // expected unchanged and b.cam replaced. An empty string expects all three to be
            // replaced.
            bool kept = std::string(c.kept).find(name[0]) != std::string::npos;
            EXPECT_EQ(ReadFile(Camera(name)), kept ? "mine" : "new") << name << " after " << c.kept;
            // A replaced file becomes read-only, while a kept one stays writable and so still
            // counts as changed at the next update.
            EXPECT_EQ(IsReadOnlyFile(Camera(name)), !kept) << name;
        }
        EXPECT_EQ(ReadFile(Camera("r.cam")), "new") << "read-only files are replaced whatever the answers";
    }
    // The question names the entry.
    WriteFile(Camera("a.cam"), "mine");
    ::chmod(Camera("a.cam").c_str(), 0644);
    Recorder listener;
    CamFilesInstaller installer(archive, cameras, &listener);
    std::thread worker([&] { installer.UnpackCameraFileArchive(); });
    ASSERT_TRUE(listener.WaitForCode(4));
    // The last case left c.cam writable too, so a plain "no" would bring a second question that
    // nobody answers and the join would hang. "No to all" settles both files with one answer.
    installer.SetAnswer(3);
    worker.join();
    // Index 0 is the progress status, which comes before the first question.
    EXPECT_EQ(listener.Statuses()[1].errorText,
        "The a.cam file has been modified.\n\nDo you want to replace it with the one contained in the "
        "update?");
}

TEST_F(Installer, EntriesReachingOutsideTheCameraFolderAreRefusedAndTheRestWritten)
{
    // Inside the camera folder, links that lead out of it.
    const std::string outside = root.Path() + "/outside";
    std::filesystem::create_directory(outside);
    WriteFile(outside + "/target.cam", "outside");
    // One link leads to a folder and one to a file, so that both writing through a linked folder
    // and writing onto a linked file are tried.
    std::filesystem::create_directory_symlink(outside, Camera("linked"));
    std::filesystem::create_symlink(outside + "/target.cam", Camera("linked.cam"));

    // The entries climb out with either kind of slash, start at a root or a drive, are links
    // themselves, or pass through the links made above. The two ok.cam entries come last, so they
    // are reached only if a refusal skips its entry and does not end the run.
    WriteZip(archive,
        {
            { "../x.cam", "escape" },
            { "a/../../x.cam", "escape" },
            { "..\\x.cam", "escape" },
            { "/abs.cam", "escape" },
            { "\\back.cam", "escape" },
            { "C:x.cam", "escape" },
            { "link.cam", outside + "/target.cam", false, true },
            { "linked/x.cam", "escape" },
            { "linked.cam", "escape" },
            { "linked/", "", true },
            { "ok.cam", "fine" },
            { "sub/ok.cam", "fine too" },
        });
    std::vector<DownloadStatus> statuses = Unpack();
    // Refused entries are passed over silently: no question and no failure status is heard for
    // them.
    EXPECT_EQ(Codes(statuses), (std::vector<int> { 3, 5 }));
    EXPECT_EQ(ReadFile(Camera("ok.cam")), "fine");
    EXPECT_EQ(ReadFile(Camera("sub/ok.cam")), "fine too");
    // The whole root is listed, not just the camera folder, so an x.cam beside it or inside
    // "outside" would show. The missing "cameras/a" shows that a refused entry leaves no folder
    // behind either.
    EXPECT_EQ(Listing(root.Path()),
        (std::vector<std::string> { "CamFileArchive.zip", "cameras", "cameras/linked", "cameras/linked.cam",
            "cameras/ok.cam", "cameras/sub", "cameras/sub/ok.cam", "outside", "outside/target.cam" }));
    // The link must still be a link; replacing it with a regular file would leave the target
    // untouched but still count as a write.
    EXPECT_TRUE(std::filesystem::is_symlink(Camera("linked.cam")));
    EXPECT_EQ(ReadFile(outside + "/target.cam"), "outside");
}

TEST(EntryNames, SplitOrRefuse)
{
    // Both slashes separate, while empty and "." parts are dropped. A ".." part is refused even
    // where the path would end up inside, as in "a/../b.cam", but dots within a name such as
    // "a..b.cam" are fine. A colon, a leading slash or a name with no parts left is refused.
    struct {
        const char* name;
        std::vector<std::string> components; // empty: refused
    } cases[] = {
        { "a.cam", { "a.cam" } },
        { "Ferrox/a.cam", { "Ferrox", "a.cam" } },
        { "Ferrox\\a.cam", { "Ferrox", "a.cam" } },
        { "./Ferrox//a.cam", { "Ferrox", "a.cam" } },
        { "Ferrox/", { "Ferrox" } },
        { "a..b.cam", { "a..b.cam" } },
        { "", {} },
        { "./", {} },
        { "..", {} },
        { "../a.cam", {} },
        { "a/../b.cam", {} },
        { "a\\..\\..\\b.cam", {} },
        { "/a.cam", {} },
        { "\\a.cam", {} },
        { "C:a.cam", {} },
        { "C:\\a.cam", {} },
        { "a.cam:stream", {} },
    };
    for (const auto& c : cases) {
        std::vector<std::string> components;
        EXPECT_EQ(SplitEntryName(c.name, components), !c.components.empty()) << c.name;
        // A refused name must also leave the component list empty, not filled with the parts read
        // before the fault.
        EXPECT_EQ(components.empty() ? std::vector<std::string> {} : components, c.components) << c.name;
    }
}

TEST_F(Installer, BrokenArchivesAndFoldersEndWithOneFailureAndKeepTheOldFiles)
{
    const std::string good = root.Path() + "/good.zip";
    WriteZip(good, { { "sub/", "", true }, { "a.cam", "new contents of a" }, { "sub/b.cam", "new b" } });
    // The bytes of one good archive are the raw material for the truncated, damaged, oversized and
    // blocked cases below.
    const std::string bytes = ReadFile(good);
    struct Case {
        const char* what;
        // Runs after the camera folder has been reset and before the unpacking, so it can spoil
        // either the archive or the folder.
        std::function<void()> prepare;
        const char* text;
        unsigned long long limit = CamFilesInstaller::kMaxUnpackedBytes;
        bool aWritten = false; // a.cam comes before the failure (no rollback)
    };
    // Needs a name of its own because the case keeps only a pointer to its characters, which have
    // to live as long as the table.
    std::string damaged = "Unable to read the a.cam file from the CamFiles archive";
    Case cases[] = {
        { "missing", [&] { std::filesystem::remove(archive); }, "Unable to open CamFiles archive" },
        { "empty file", [&] { WriteFile(archive, ""); },
            "Unable to read CamFiles archive (invalid/empty zip)" },
        { "empty zip", [&] { WriteZip(archive, {}); },
            "Unable to read CamFiles archive (invalid/empty zip)" },
        { "not a zip", [&] { WriteFile(archive, "<html>Not found</html>"); },
            "Unable to read CamFiles archive (invalid/empty zip)" },
        { "truncated", [&] { WriteFile(archive, bytes.substr(0, bytes.size() / 2)); },
            "Unable to read CamFiles archive (invalid/empty zip)" },
        { "CRC error",
            [&] {
                // Entries are stored uncompressed, so the text can be found in the archive as it
                // is. Changing it without changing its length leaves the structure valid and only
                // the checksum wrong.
                WriteFile(archive, bytes);
                install_test::PatchFile(archive, "new contents", "NEW contents");
            },
            damaged.c_str() },
        { "over the byte limit", [&] { WriteFile(archive, bytes); }, "CamFiles archive too large to unpack",
            10 },
        { "a folder where a file goes",
            [&] {
                WriteFile(archive, bytes);
                // A folder now has the name of the second file. The entry for a.cam comes before
                // it, so that file has already been replaced when the failure happens.
                std::filesystem::create_directories(Camera("sub/b.cam"));
            },
            "Unable to save file", CamFilesInstaller::kMaxUnpackedBytes, true },
        { "a file where a folder goes",
            [&] {
                WriteFile(archive, bytes);
                // The "sub/" entry is the first in the archive, so this fails before a.cam is
                // touched and the old contents remain.
                std::filesystem::remove_all(Camera("sub"));
                WriteFile(Camera("sub"), "a file");
            },
            "Unable to create directory" },
    };
    for (const Case& c : cases) {
        // Each case starts from a camera folder holding just the old read-only a.cam, which rules
        // out questions and leftovers from the case before.
        std::filesystem::remove_all(cameras);
        std::filesystem::create_directory(cameras);
        WriteFile(Camera("a.cam"), "old a");
        ::chmod(Camera("a.cam").c_str(), 0444);
        c.prepare();
        std::vector<DownloadStatus> statuses = Unpack({}, nullptr, c.limit);
        ASSERT_FALSE(statuses.empty()) << c.what;
        EXPECT_EQ(statuses.back().status, 6) << c.what;
        EXPECT_EQ(statuses.back().errorText, c.text) << c.what;
        EXPECT_EQ(statuses.back().url, archive) << c.what;
        // One failure ends the run: later entries must not add reports of their own.
        EXPECT_EQ(Count(statuses, 6), 1) << c.what;
        EXPECT_EQ(ReadFile(Camera("a.cam")), c.aWritten ? "new contents of a" : "old a")
            << c.what << ": a failed write keeps the old file";
        EXPECT_TRUE(IsReadOnlyFile(Camera("a.cam"))) << c.what;
        // Looks for a leftover temporary file, whose name would contain ".a.cam.".
        for (const std::string& name : Listing(cameras))
            EXPECT_EQ(name.find(".a.cam."), std::string::npos) << c.what << ": " << name;
    }
}

TEST_F(Installer, ACameraFolderThatCannotBeMadeIsReported)
{
    WriteZip(archive, { { "a.cam", "new" } });
    // A regular file stands where a parent folder would be needed, so the directory cannot be
    // created, whatever the user's rights.
    WriteFile(root.Path() + "/plain", "a file");
    Recorder listener;
    CamFilesInstaller installer(archive, root.Path() + "/plain/cameras", &listener);
    // Runs on the test's own thread, which is possible only because no existing file can raise a
    // question; nobody would be there to answer it.
    installer.UnpackCameraFileArchive();
    ASSERT_EQ(Codes(listener.Statuses()), (std::vector<int> { 3, 6 }));
    EXPECT_EQ(listener.Statuses().back().errorText, "Unable to create directory");
}

TEST_F(Installer, AMissingCameraFolderIsMade)
{
    WriteZip(archive, { { "a.cam", "new" } });
    Recorder listener;
    // The parent "new" is missing as well, so the whole chain of folders has to be created.
    CamFilesInstaller installer(archive, root.Path() + "/new/cameras", &listener);
    installer.UnpackCameraFileArchive();
    EXPECT_EQ(Codes(listener.Statuses()), (std::vector<int> { 3, 5 }));
    EXPECT_EQ(ReadFile(root.Path() + "/new/cameras/a.cam"), "new");
}

TEST_F(Installer, DetachAnswersAWaitingQuestionSoTheUnpackingEnds)
{
    WriteZip(archive, { { "a.cam", "new" }, { "b.cam", "new" } });
    WriteFile(Camera("a.cam"), "mine");
    WriteFile(Camera("b.cam"), "mine");
    Recorder listener;
    CamFilesInstaller installer(archive, cameras, &listener);
    std::thread worker([&] { installer.UnpackCameraFileArchive(); });
    // Detach must come while the question is open, so the test first waits until it has been
    // heard.
    ASSERT_TRUE(listener.WaitForCode(4));
    // Acts as an answer that keeps the file and also cuts off the listener. The worker then runs
    // to its end: b.cam is kept as well, and neither a second question nor a final status is
    // heard.
    installer.Detach();
    worker.join();
    EXPECT_EQ(Codes(listener.Statuses()), (std::vector<int> { 3, 4 })) << "nothing heard after Detach";
    EXPECT_EQ(ReadFile(Camera("a.cam")), "mine");
    EXPECT_EQ(ReadFile(Camera("b.cam")), "mine");
}

// The install thread against a local server, with "CAMERAS" in a registry of the test's own.
class InstallThread : public Installer {
protected:
    testsupport::TemporaryRegistryRoot registry;
    TestHttpServer server;
    std::string zip;

    void SetUp() override
    {
        // The base fixture makes the camera folder, and has to do so before this one adds the
        // archive and the routes.
        Installer::SetUp();
        WriteZip(root.Path() + "/served.zip", { { "a.cam", "new a" }, { "b.cam", "new b" } });
        zip = ReadFile(root.Path() + "/served.zip");
        // The handler reads zip when a request arrives, so the member has to be filled before the
        // first download starts.
        server.Route("/archive.zip", [this](int c, int) {
            TestHttpServer::Send(c,
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(zip.size())
                    + "\r\nConnection: close\r\n\r\n" + zip);
        });
        // Announces the full length but sends ten bytes and then holds the connection open, which
        // keeps a download running until the client closes it or the server stops.
        server.Route("/held.zip", [this](int c, int stop) {
            TestHttpServer::Send(c,
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(zip.size())
                    + "\r\nConnection: close\r\n\r\n" + zip.substr(0, 10));
            TestHttpServer::WaitForClose(c, stop);
        });
    }
    void TearDown() override
    {
        // Threads are deleted in the background after Stop, so this polls for up to 6000 * 10 ms =
        // 60 seconds. It must finish before the server and the registry root, which a live thread
        // may still use, are destroyed.
        for (int i = 0; i < 6000 && CamFilesInstallThread::LiveCount() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(CamFilesInstallThread::LiveCount(), 0) << "the joiner deletes every thread";
    }

    void SetCameras(const std::string& folder) { install_test::SetInstallationValue("CAMERAS", folder); }

    // Runs a thread to its end (5, 6 or 2) and stops it.
    std::vector<DownloadStatus> RunToEnd(const std::string& path, unsigned long long minBytes = 0,
        unsigned long long maxBytes = 0, bool* finished = nullptr)
    {
        Recorder listener;
        CamFilesInstallThread* thread
            = StartCamFilesInstallThread(server.Url(path), archive, &listener, minBytes, maxBytes);
        EXPECT_NE(thread, nullptr);
        if (!thread)
            return {};
        // Polls for at most 60 seconds, so a stuck thread turns into finished == false and not
        // into a hanging test.
        for (int i = 0; i < 6000 && !thread->IsFinished(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Has to be read before Stop, after which the thread may be deleted at any moment and the
        // pointer must not be used.
        if (finished)
            *finished = thread->IsFinished();
        // Also cuts off the listener, which is a local of this function and is gone after the
        // return.
        thread->Stop();
        return listener.Statuses();
    }
};

TEST_F(InstallThread, DownloadsThenInstallsIntoTheCamerasFolder)
{
    SetCameras(cameras);
    bool finished = false;
    // Both limits equal the real size, the narrowest range that still accepts the archive.
    std::vector<DownloadStatus> statuses = RunToEnd("/archive.zip", zip.size(), zip.size(), &finished);
    EXPECT_TRUE(finished);
    std::vector<int> codes = Codes(statuses);
    // At least one download report comes before the last three codes. Their number depends on how
    // the data arrives, so only the end of the list is compared exactly.
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(std::vector<int>(codes.end() - 3, codes.end()), (std::vector<int> { 1, 3, 5 }));
    EXPECT_EQ(statuses.back().url, archive);
    EXPECT_EQ(ReadFile(Camera("a.cam")), "new a");
    EXPECT_EQ(ReadFile(Camera("b.cam")), "new b");
}

TEST_F(InstallThread, FailuresBeforeUnpackingInstallNothingAndFinish)
{
    // The two size cases miss by a single byte: one range ends at zip.size() - 1, the other begins
    // at zip.size() + 1. A missing folder setting ends with code 6, a failed download with code 2.
    struct Case {
        const char* what;
        const char* path;
        bool cameras;
        unsigned long long minBytes, maxBytes;
        int code;
        std::string text;
    } cases[] = {
        { "no CAMERAS", "/archive.zip", false, 0, 0, 6, "Could not retrieve Lumagrab cameras folder" },
        { "not found", "/missing.zip", true, 0, 0, 2, "Download error(22): HTTP error" },
        { "longer than announced", "/archive.zip", true, 1, zip.size() - 1, 2,
            HttpDownloader::kSizeDiffersText },
        { "shorter than announced", "/archive.zip", true, zip.size() + 1, zip.size() + 100, 2,
            HttpDownloader::kSizeDiffersText },
    };
    for (const Case& c : cases) {
        // Each case gets an empty registry of its own, so a CAMERAS value set by one case cannot
        // be seen by another.
        testsupport::TemporaryRegistryRoot own;
        if (c.cameras)
            SetCameras(cameras);
        bool finished = false;
        std::vector<DownloadStatus> statuses = RunToEnd(c.path, c.minBytes, c.maxBytes, &finished);
        EXPECT_TRUE(finished) << c.what;
        ASSERT_FALSE(statuses.empty()) << c.what;
        EXPECT_EQ(statuses.back().status, c.code) << c.what;
        EXPECT_EQ(statuses.back().errorText, c.text) << c.what;
        // Without a status 3 the unpacking never began, which is stronger than finding the folder
        // empty afterwards.
        EXPECT_EQ(Count(statuses, 3), 0) << c.what;
        EXPECT_TRUE(std::filesystem::is_empty(cameras)) << c.what;
    }
}

TEST_F(InstallThread, StopDuringAQuestionEndsTheThreadAndKeepsTheFile)
{
    SetCameras(cameras);
    WriteFile(Camera("a.cam"), "mine");
    Recorder listener;
    CamFilesInstallThread* thread
        = StartCamFilesInstallThread(server.Url("/archive.zip"), archive, &listener);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(listener.WaitForCode(4));
    EXPECT_TRUE(thread->IsInstalling());
    // The question is still open at this point, so the thread is certain to be installing when the
    // lock is tried.
    EXPECT_FALSE(thread->TryLockIdle()) << "no cancelling while installing";
    // No answer is given: Stop itself has to release the waiting question. The thread deletes
    // itself from the count later, so from here on only LiveCount is asked, not the pointer.
    thread->Stop();
    for (int i = 0; i < 6000 && CamFilesInstallThread::LiveCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(CamFilesInstallThread::LiveCount(), 0);
    EXPECT_EQ(Codes(listener.Statuses()).back(), 4) << "nothing heard after Stop";
    EXPECT_EQ(ReadFile(Camera("a.cam")), "mine");
}

TEST_F(InstallThread, AnswerReachesTheInstaller)
{
    SetCameras(cameras);
    WriteFile(Camera("a.cam"), "mine");
    Recorder listener;
    CamFilesInstallThread* thread
        = StartCamFilesInstallThread(server.Url("/archive.zip"), archive, &listener);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(listener.WaitForCode(4));
    // The thread passes the answer on to its installer. Only a.cam exists beforehand, so one "yes"
    // is enough for the whole archive.
    thread->Answer(0);
    // Waiting for the end before Stop matters, as stopping earlier could keep the old file.
    ASSERT_TRUE(listener.WaitForCode(5));
    thread->Stop();
    EXPECT_EQ(ReadFile(Camera("a.cam")), "new a");
}

TEST_F(InstallThread, CancelDuringTheDownloadEndsItAndInstallsNothing)
{
    SetCameras(cameras);
    Recorder listener;
    CamFilesInstallThread* thread = StartCamFilesInstallThread(server.Url("/held.zip"), archive, &listener);
    ASSERT_NE(thread, nullptr);
    // The first report proves that the transfer is under way, and the held route guarantees that
    // it cannot complete before the cancel.
    ASSERT_TRUE(listener.WaitForCode(0));
    // Succeeds here because nothing is being installed yet; the same call is refused while a
    // question is open.
    ASSERT_TRUE(thread->TryLockIdle());
    thread->RequestCancel();
    ASSERT_TRUE(listener.WaitForCode(2));
    EXPECT_EQ(listener.Statuses().back().errorText, "Download error(42): Download aborted");
    thread->Stop();
    EXPECT_TRUE(std::filesystem::is_empty(cameras));
    // The part already received must not stay behind under the archive's name.
    EXPECT_FALSE(std::filesystem::exists(archive));
}

TEST(Descriptor, SizesAndAddressesOffered)
{
    // Sizes are in millions of bytes, and the range is half a unit of the last digit given: "38.3"
    // means 38.3 +/- 0.05, so 38250000 to 38350000, and "38" allows half a million either way.
    // With six decimals that half unit is less than one byte, so "0.000236" gives exactly 236. A
    // seventh decimal, an exponent, a sign, zero or a huge number is refused.
    struct {
        const char* size;
        bool valid;
        unsigned long long minBytes, maxBytes;
    } sizes[] = {
        { "38.3", true, 38250000, 38350000 },
        { "38", true, 37500000, 38500000 },
        { " 0.000236\n", true, 236, 236 },
        { "0.5", true, 450000, 550000 },
        { "abc", false, 0, 0 },
        { "0", false, 0, 0 },
        { "0.0", false, 0, 0 },
        { "-1", false, 0, 0 },
        { "", false, 0, 0 },
        { "1.", false, 0, 0 },
        { ".5", true, 450000, 550000 },
        { "1e3", false, 0, 0 },
        { "1.0000001", false, 0, 0 },
        { "99999999999", false, 0, 0 },
    };
    for (const auto& c : sizes) {
        unsigned long long minBytes = 0, maxBytes = 0;
        EXPECT_EQ(ArchiveSizeRange(c.size, minBytes, maxBytes), c.valid) << c.size;
        if (c.valid) {
            EXPECT_EQ(minBytes, c.minBytes) << c.size;
            EXPECT_EQ(maxBytes, c.maxBytes) << c.size;
        }
    }
    // Accepted are http and https in either case, with a host and without blanks. Other schemes,
    // relative addresses and an empty host are refused.
    struct {
        const char* location;
        bool web;
    } addresses[] = {
        { "http://www.corvane.com/CamFiles/CamFileArchive.zip", true },
        { "HTTPS://www.corvane.com/a.zip", true },
        { "http://127.0.0.1:8080/a.zip", true },
        { "file:///etc/passwd", false },
        { "ftp://www.corvane.com/a.zip", false },
        { "", false },
        { "http://", false },
        { "http:///a.zip", false },
        { "//www.corvane.com/a.zip", false },
        { "CamFiles/a.zip", false },
        { "http://www.corvane.com/a b.zip", false },
    };
    for (const auto& c : addresses)
        EXPECT_EQ(IsWebAddress(c.location), c.web) << c.location;
}

TEST(Descriptor, ReadArchiveInfoEmptiesAllThreeOnAnyFault)
{
    TempFolder folder;
    const std::string path = folder.Path() + "/ArchiveInfo.xml";
    // The blanks around 38.3 are part of the test: the size must come back trimmed.
    WriteFile(path,
        "<CamFileArchive><Date>2026/12/01</Date><Size> 38.3 "
        "</Size><Location>http://x/a.zip</Location></CamFileArchive>");
    ArchiveInfo info = ReadArchiveInfo(path);
    EXPECT_EQ(info.date, "2026/12/01");
    EXPECT_EQ(info.size, "38.3");
    EXPECT_EQ(info.location, "http://x/a.zip");
    // One text cannot be parsed, one lacks the Location and one has the wrong root. The last two
    // hold readable values, which must be dropped and not returned in part.
    for (const char* text :
        { "not XML at all", "<CamFileArchive><Date>1</Date><Size>2</Size></CamFileArchive>",
            "<Other><Date>1</Date><Size>2</Size><Location>http://x/</Location></Other>" }) {
        WriteFile(path, text);
        info = ReadArchiveInfo(path);
        EXPECT_TRUE(info.date.empty() && info.size.empty() && info.location.empty()) << text;
    }
    info = ReadArchiveInfo(folder.Path() + "/missing.xml");
    EXPECT_TRUE(info.location.empty());
}

} // namespace
