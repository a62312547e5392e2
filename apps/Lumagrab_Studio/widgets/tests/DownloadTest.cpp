// Downloads against a local HTTP server: success, the refusals, stalls, cuts, cancel and
// abort on worker threads, and the error texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <wx/init.h>

#include "TestHttpServer.h"
#include "shell_services/AppFlags.h"
#include "tools/DownloadErrors.h"
#include "widgets/DownloadEvent.h"
#include "widgets/DownloadThread.h"
#include "widgets/UpdateServer.h"
#include <testsupport/TempFolder.h>

namespace {

using testsupport::TempFolder;
using widgets_test::TestHttpServer;

// wxThread needs the toolkit's base initialised; no display.
class BaseToolkit : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(wxInitialize()); }
    void TearDown() override { wxUninitialize(); }
};
// GoogleTest owns the object; the variable only makes the registration happen before main.
[[maybe_unused]] ::testing::Environment* const g_base
    = ::testing::AddGlobalTestEnvironment(new BaseToolkit());

std::string Body(size_t size)
{
    std::string body(size, '\0');
    // Gives a, h, o, v and so on, repeating after 26 bytes. As 10000 is no multiple of 26, a lost
    // or swapped chunk of the chunked route changes the text and fails the comparison.
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + i * 7 % 26);
    return body;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, so a comparison with the expected
    // text fails rather than throws.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Header(const char* status, const std::string& extra)
{
    // Each line in extra must bring its own line end. The blank line closes the header, so the
    // body can be appended directly.
    return std::string("HTTP/1.1 ") + status + "\r\n" + extra + "Connection: close\r\n\r\n";
}

// Keeps every status the downloader reports, so that a test can check the whole sequence
// afterwards. Reports may come from a worker thread while the test reads, hence the lock around
// the list.
class Recorder : public DownloadListener {
public:
    void OnDownloadStatus(const DownloadStatus& status) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        statuses_.push_back(status);
        changed_.notify_all();
    }
    std::vector<DownloadStatus> Statuses()
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Returns a copy made under the lock, so the test can walk it while further reports
        // arrive.
        return statuses_;
    }
    // Waits (bounded) until a status satisfies the predicate.
    bool WaitFor(const std::function<bool(const DownloadStatus&)>& predicate)
    {
        std::unique_lock<std::mutex> hold(lock_);
        // The predicate looks through all statuses kept so far, so one that came before the wait
        // began is found too. After 60 seconds without a match the answer is false, and the test
        // fails instead of hanging.
        return changed_.wait_for(hold, std::chrono::seconds(60), [&] {
            for (const auto& status : statuses_)
                if (predicate(status))
                    return true;
            return false;
        });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<DownloadStatus> statuses_;
};

// Gives each test its own folder, server and set of routes. The members are destroyed in reverse
// order, so the server is gone before the folder and the body its handlers use.
class Download : public ::testing::Test {
protected:
    // The server goes first: its handlers read sized until it stops.
    const std::string sized = Body(50000);
    TempFolder folder;
    TestHttpServer server;

    void SetUp() override
    {
        server.Route("/sized", [this](int c, int) {
            TestHttpServer::Send(c, Header("200 OK", "Content-Length: 50000\r\n") + sized);
        });
        server.Route("/chunked", [this](int c, int) {
            TestHttpServer::Send(c, Header("200 OK", "Transfer-Encoding: chunked\r\n"));
            // Sends the 50000 bytes as five chunks of 10000, each headed by its length in
            // hexadecimal, 2710. The reply never states a total.
            for (size_t at = 0; at < sized.size(); at += 10000) {
                std::ostringstream chunk;
                chunk << std::hex << 10000 << "\r\n" << sized.substr(at, 10000) << "\r\n";
                TestHttpServer::Send(c, chunk.str());
                // The pause lets the chunks arrive apart, so that progress can be reported between
                // them.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // A chunk of length zero marks the end of the body; without it the reply would count
            // as cut off.
            TestHttpServer::Send(c, "0\r\n\r\n");
        });
        server.Route("/missing", [](int c, int) {
            TestHttpServer::Send(c, Header("404 Not Found", "Content-Length: 9\r\n") + "not found");
        });
        server.Route("/moved", [](int c, int) {
            // The redirect carries a short body of its own, which must not end up in the
            // downloaded file.
            TestHttpServer::Send(
                c, Header("302 Found", "Location: /sized\r\nContent-Length: 5\r\n") + "moved");
        });
        server.Route("/loop", [](int c, int) {
            TestHttpServer::Send(c, Header("302 Found", "Location: /loop\r\nContent-Length: 4\r\n") + "loop");
        });
        server.Route("/cut", [this](int c, int) {
            // Promises 50000 bytes, sends 1000 and ends, which the client must recognise as a
            // partial file.
            TestHttpServer::Send(c, Header("200 OK", "Content-Length: 50000\r\n") + sized.substr(0, 1000));
        });
        server.Route("/stall", [this](int c, int stop) {
            // Sends 100 of the promised bytes and then holds the connection open, so the client
            // sees a transfer that began and went silent.
            TestHttpServer::Send(c, Header("200 OK", "Content-Length: 50000\r\n") + sized.substr(0, 100));
            TestHttpServer::WaitForClose(c, stop);
        });
        server.Route("/trickle", [](int c, int) {
            TestHttpServer::Send(c, Header("200 OK", "Content-Length: 100000000\r\n"));
            std::string block(1000, 'x');
            // Sends at most 3000 blocks of 1000 bytes, 10 milliseconds apart, so the transfer
            // lasts about 30 seconds, long enough to be interrupted. Send fails once the client
            // has gone, which ends the loop early.
            for (int i = 0; i < 3000 && TestHttpServer::Send(c, block); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    }

    std::string Target() const { return folder.Path() + "/ArchiveInfo.xml"; }
    // The folder holds only the target (no temporary file left behind).
    void ExpectOnlyTarget()
    {
        std::vector<std::string> names;
        for (auto& entry : std::filesystem::directory_iterator(folder.Path()))
            names.push_back(entry.path().filename().string());
        // Comparing the full list of names catches both a missing target and a leftover file.
        EXPECT_EQ(names, std::vector<std::string> { "ArchiveInfo.xml" });
    }
};

TEST_F(Download, ChunkedReplyReportsProgressThenOneFinishAndWritesEveryByte)
{
    Recorder listener;
    HttpDownloader downloader(server.Url("/chunked"), &listener);
    EXPECT_TRUE(downloader.Download(Target()));
    std::vector<DownloadStatus> statuses = listener.Statuses();
    // At least one progress report and the final one are needed, because the checks below also
    // read the last but one.
    ASSERT_GE(statuses.size(), 2u);
    for (size_t i = 0; i + 1 < statuses.size(); ++i) {
        EXPECT_EQ(statuses[i].status, 0);
        EXPECT_EQ(statuses[i].percent, 0.0) << "the total of a chunked reply is unknown";
        EXPECT_EQ(statuses[i].url, server.Url("/chunked"));
    }
    EXPECT_EQ(statuses.back().status, 1);
    EXPECT_EQ(statuses.back().percent, 100.0);
    // Sizes are reported in millions of bytes, so 50000 bytes are 0.05. The last but one status is
    // the final progress report and must cover the whole body.
    EXPECT_NEAR(statuses[statuses.size() - 2].downloaded, 0.05, 1e-9);
    EXPECT_EQ(ReadFile(Target()), sized);
    ExpectOnlyTarget();
}

TEST_F(Download, SizedReplyReportsPercentOfTotal)
{
    Recorder listener;
    HttpDownloader downloader(server.Url("/sized"), &listener);
    EXPECT_TRUE(downloader.Download(Target()));
    std::vector<DownloadStatus> statuses = listener.Statuses();
    ASSERT_GE(statuses.size(), 2u);
    // The last progress report, before the finish, already stands at 100 percent, since 50000 of
    // 50000 bytes have arrived.
    const DownloadStatus& last = statuses[statuses.size() - 2];
    EXPECT_EQ(last.percent, 100.0);
    EXPECT_NEAR(last.total, 0.05, 1e-9);
}

TEST_F(Download, RedirectIsFollowedToTheFile)
{
    Recorder listener;
    HttpDownloader downloader(server.Url("/moved"), &listener);
    EXPECT_TRUE(downloader.Download(Target()));
    EXPECT_EQ(listener.Statuses().back().status, 1);
    // The file holds the body of the final address and nothing of the redirect's own reply.
    EXPECT_EQ(ReadFile(Target()), sized);
}

TEST_F(Download, FailuresReportTheTableTextAndKeepTheOldFile)
{
    // Each case fails at a different stage: the address itself, the name look-up, the connection,
    // the reply's status, the redirects or the body. Nothing is expected to listen on port 1, and
    // names ending in .invalid are reserved and never resolve.
    struct {
        std::string url;
        const char* text;
    } cases[] = {
        { server.Url("/missing"), "Download error(22): HTTP error" },
        { server.Url("/loop"), "Download error(47): Too many redirects" },
        { server.Url("/cut"), "Download error(18): Partial file" },
        { "http://127.0.0.1:1/", "Download error(7): Could not connect" },
        { "http://", "Download error(3): Malformed URL" },
        { "http://nonexistent.invalid/", "Download error(6): Could not resolve host" },
    };
    for (const auto& c : cases) {
        // The unnamed stream closes at the end of this statement, so the old contents are on disk
        // before the download starts.
        std::ofstream(Target(), std::ios::binary) << "old contents";
        Recorder listener;
        HttpDownloader downloader(c.url, &listener);
        EXPECT_FALSE(downloader.Download(Target())) << c.url;
        std::vector<DownloadStatus> statuses = listener.Statuses();
        ASSERT_FALSE(statuses.empty()) << c.url;
        EXPECT_EQ(statuses.back().status, 2) << c.url;
        EXPECT_EQ(statuses.back().errorText, c.text) << c.url;
        // Only the last status may report the failure; those before it are plain progress, as in
        // the cut reply, where some bytes arrive first.
        for (size_t i = 0; i + 1 < statuses.size(); ++i)
            EXPECT_EQ(statuses[i].status, 0) << c.url;
        // A failed download must leave an existing file as it was, so the new body may replace it
        // only after the transfer has succeeded.
        EXPECT_EQ(ReadFile(Target()), "old contents") << c.url;
        ExpectOnlyTarget();
    }
}

TEST_F(Download, OnlyWebAddressesAreFetched)
{
    std::string local = folder.Path() + "/local.txt";
    // The file really exists, so the first case can fail only because of its scheme and not
    // because there is nothing to read.
    std::ofstream(local) << "local file";
    for (const std::string& url : { "file://" + local, std::string("ftp://127.0.0.1:1/x.zip"),
             std::string("gopher://127.0.0.1:1/x") }) {
        Recorder listener;
        HttpDownloader downloader(url, &listener);
        EXPECT_FALSE(downloader.Download(Target())) << url;
        ASSERT_FALSE(listener.Statuses().empty()) << url;
        EXPECT_EQ(listener.Statuses().back().status, 2) << url;
        EXPECT_FALSE(std::filesystem::exists(Target())) << url;
    }
    EXPECT_EQ(server.Connections(), 0);
}

TEST_F(Download, ByteLimitEndsALongerBodyAndKeepsTheOldFile)
{
    // The limit is inclusive: 50000 bytes fit a limit of 50000 but not 49999. The chunked reply
    // announces no length, so its excess shows only while bytes are counted: two chunks make
    // exactly 20000, and the third goes over.
    struct {
        const char* path;
        unsigned long long limit;
        bool fits;
    } cases[] = {
        { "/sized", 50000, true },
        { "/sized", 49999, false },
        { "/chunked", 50000, true },
        { "/chunked", 20000, false },
    };
    for (const auto& c : cases) {
        std::ofstream(Target(), std::ios::binary) << "old contents";
        Recorder listener;
        HttpDownloader downloader(server.Url(c.path), &listener);
        downloader.SetByteLimit(c.limit);
        EXPECT_EQ(downloader.Download(Target()), c.fits) << c.path << " " << c.limit;
        ASSERT_FALSE(listener.Statuses().empty());
        if (c.fits) {
            EXPECT_EQ(ReadFile(Target()), sized);
        } else {
            EXPECT_EQ(listener.Statuses().back().status, 2);
            EXPECT_EQ(listener.Statuses().back().errorText, HttpDownloader::kSizeDiffersText);
            // Part of the body had already arrived when the limit was passed, yet none of it may
            // reach the old file.
            EXPECT_EQ(ReadFile(Target()), "old contents");
        }
        ExpectOnlyTarget();
    }
}

TEST_F(Download, StalledServerEndsWithTheTimeOut)
{
    Recorder listener;
    HttpDownloader downloader(server.Url("/stall"), &listener);
    // Short limits keep the test brief. The route sends 100 bytes and then nothing, so the
    // connection succeeds and the silence afterwards ends the transfer.
    downloader.SetTimeouts(5, 1);
    EXPECT_FALSE(downloader.Download(Target()));
    EXPECT_EQ(listener.Statuses().back().errorText, "Download error(28): Timeout reached");
    EXPECT_FALSE(std::filesystem::exists(Target()));
    // There was no target beforehand, so the folder must end up empty, without a partial or
    // temporary file.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST_F(Download, UnwritableDestinationFailsWithAnEmptyTextBeforeConnecting)
{
    // Covers two ways in which the target cannot be created: its folder does not exist, or the
    // folder can be read but not written.
    std::vector<std::string> targets = { folder.Path() + "/no/such/folder/ArchiveInfo.xml" };
    std::string locked = folder.Path() + "/locked";
    std::filesystem::create_directory(locked);
    std::filesystem::permissions(
        locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::geteuid() != 0) // the super-user writes into read-only folders
        targets.push_back(locked + "/ArchiveInfo.xml");
    for (const auto& target : targets) {
        Recorder listener;
        HttpDownloader downloader(server.Url("/sized"), &listener);
        EXPECT_FALSE(downloader.Download(target)) << target;
        // Exactly one status, the failure, is expected, with no progress before it. Its text is
        // empty because no transfer took place that could supply an error.
        ASSERT_EQ(listener.Statuses().size(), 1u) << target;
        EXPECT_EQ(listener.Statuses()[0].status, 2);
        EXPECT_EQ(listener.Statuses()[0].errorText, "");
    }
    // Shows that the destination is tried first: a good address was given, yet the server saw no
    // connection.
    EXPECT_EQ(server.Connections(), 0);
}

TEST_F(Download, CancelOnAThreadSilencesTheListenerAndTheJoinerDeletesTheThread)
{
    Recorder listener;
    DownloadThread* thread = StartDownload(server.Url("/trickle"), Target(), &listener);
    ASSERT_NE(thread, nullptr);
    // Waits for more than 2000 bytes, so that the transfer is under way when it is stopped and not
    // still connecting.
    ASSERT_TRUE(listener.WaitFor([](const DownloadStatus& s) { return s.downloaded > 0.002; }));
    thread->Stop();
    // Counted right after Stop returns, so a report that slips out later makes the comparison
    // below fail.
    size_t heard = listener.Statuses().size();
    // Waits up to 60 seconds for the thread to end. The pointer is not used after Stop, because
    // the thread object is deleted elsewhere; the live count tells when it is gone.
    for (int i = 0; i < 6000 && DownloadThread::LiveCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(DownloadThread::LiveCount(), 0);
    EXPECT_EQ(listener.Statuses().size(), heard) << "nothing after Cancel";
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST_F(Download, AbortReportsTheAbortWhetherDataFlowsOrNot)
{
    Recorder listener;
    HttpDownloader downloader(server.Url("/trickle"), &listener);
    // Download blocks, so it runs on a thread of its own while the test calls Abort from outside.
    // The thread uses the downloader and the listener by reference and must be joined before they
    // go.
    std::thread worker([&] { downloader.Download(Target()); });
    ASSERT_TRUE(listener.WaitFor([](const DownloadStatus& s) { return s.downloaded > 0.002; }));
    downloader.Abort();
    worker.join();
    // Unlike a cancelled thread, an aborted download still tells its listener how it ended, with
    // status 2 and its own text.
    EXPECT_EQ(listener.Statuses().back().status, 2);
    EXPECT_EQ(listener.Statuses().back().errorText, "Download error(42): Download aborted");
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));

    // A reply held by the server: no block comes, the abort still ends the transfer.
    Recorder held;
    HttpDownloader waiting(server.Url("/stall"), &held);
    std::thread stalled([&] { waiting.Download(Target()); });
    // The stalled route delivers just 100 bytes, or 0.0001 million, so the test waits for any data
    // at all instead of a larger amount.
    ASSERT_TRUE(held.WaitFor([](const DownloadStatus& s) { return s.downloaded > 0.0; }));
    waiting.Abort();
    stalled.join();
    EXPECT_EQ(held.Statuses().back().errorText, "Download error(42): Download aborted");
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST(DownloadErrors, TextsAndTheTableBuiltOnce)
{
    EXPECT_EQ(FormatDownloadError(6), "Download error(6): Could not resolve host");
    EXPECT_EQ(FormatDownloadError(81), "Download error(81): Socket is not ready");
    // A code without an entry in the table gets a plain text with the number alone.
    EXPECT_EQ(FormatDownloadError(99), "Download error code: 99");
    // The address is taken before two downloaders are built and compared afterwards, which shows
    // that they share the one table and do not build it again.
    const auto* table = &DownloadErrorTexts();
    HttpDownloader first("http://127.0.0.1:1/", nullptr);
    HttpDownloader second("http://127.0.0.1:1/", nullptr);
    EXPECT_EQ(&DownloadErrorTexts(), table);
    // Adding or removing an error text changes this count, so the number here must follow.
    EXPECT_EQ(DownloadErrorTexts().size(), 21u);
}

TEST(DownloadErrors, ManyThreadsBuildDownloadersAtOnce)
{
    // Eight threads build downloaders and read the error table at the same moment, so any set-up
    // shared between downloaders has to cope with being reached by several threads at once.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] {
            HttpDownloader downloader("http://127.0.0.1:1/", nullptr);
            EXPECT_EQ(FormatDownloadError(23), "Download error(23): Write error");
        });
    for (auto& thread : threads)
        thread.join();
}

TEST(DownloadEvent, CarriesACopyOfTheStatus)
{
    // The numbers agree with each other: 1.0 of 2.0 is 50 percent.
    DownloadStatus status("http://x/a.zip", 0, 50.0, 2.0, 1.0);
    DownloadEvent event(status);
    // The toolkit clones an event when it is posted with AddPendingEvent, so type and status must
    // both survive Clone. The cast checks that the copy is still a DownloadEvent and not just its
    // base.
    std::unique_ptr<wxEvent> clone(event.Clone());
    auto* copy = dynamic_cast<DownloadEvent*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetEventType(), DownloadEventType);
    EXPECT_EQ(copy->GetId(), 0);
    EXPECT_EQ(copy->GetStatus().url, "http://x/a.zip");
    EXPECT_EQ(copy->GetStatus().percent, 50.0);
    EXPECT_EQ(copy->GetStatus().downloaded, 1.0);
    // An event made without a status carries a default one, whose status is 0, the value used for
    // progress.
    EXPECT_EQ(DownloadEvent().GetStatus().status, 0);
}

TEST(UpdateServer, TestSwitchChoosesTheTestServerOnEveryCall)
{
    std::string normal = GetUpdateServerUrl();
    gUseTestUpdateServer = true;
    std::string test = GetUpdateServerUrl();
    // The switch is global, so it is put back before the checks, and a failing check cannot leave
    // it on for later tests.
    gUseTestUpdateServer = false;
    EXPECT_NE(normal, test);
    // Both roots must end in a slash, because callers can then append a path directly.
    EXPECT_EQ(normal.back(), '/');
    EXPECT_EQ(test.back(), '/');
    EXPECT_EQ(GetUpdateServerUrl(), normal);
    // A root set for tests replaces both addresses. It too is global state, so the test clears it
    // at the end and checks that the normal address is back.
    SetUpdateServerRootForTests("http://127.0.0.1:8/");
    EXPECT_EQ(GetUpdateServerUrl(), "http://127.0.0.1:8/");
    SetUpdateServerRootForTests("");
    EXPECT_EQ(GetUpdateServerUrl(), normal);
}

} // namespace
