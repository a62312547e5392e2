// The registry store shared by several processes of one user, and killed at any moment:
// the other process is the RegistryWorker program.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <testsupport/ChildProcess.h>
#include <win32/windows.h>

#include "TempFolder.h"

namespace {

using testsupport::ChildProcess;

// Runs the registry store in this process and in worker processes on one root folder, and checks
// that no acknowledged change is lost when they write together or when a worker is killed. The
// fixture gives a test a fresh root; Start hands that root to a worker, and Run also waits for its
// end and returns what it printed. A line printed by a writing worker is its acknowledgement, so
// the tests compare those lines with what the store holds afterwards. Get and Leftovers look at
// the result from this side, through the store and through the folder.
class RegistryProcessTest : public ::testing::Test {
protected:
    win32::test::TempFolder root;
    // Seeded anew for a run, so the kills fall at other moments each time and a failure may not
    // repeat at once.
    std::mt19937 random { std::random_device {}() };

    void SetUp() override { win32::SetRegistryRoot(root.Path()); }

    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args)
    {
        // The root goes first, before the command, so that the worker opens the same hive files as
        // this process.
        std::vector<std::string> all { root.Path() };
        all.insert(all.end(), args.begin(), args.end());
        auto worker = std::make_unique<ChildProcess>(REGISTRY_WORKER, all);
        EXPECT_TRUE(worker->Started());
        return worker;
    }
    // Runs the worker to its end; its output lines.
    std::vector<std::string> Run(const std::vector<std::string>& args)
    {
        auto worker = Start(args);
        // Read to the end before waiting: a worker blocked on output that nobody reads would not
        // exit.
        auto lines = worker->ReadAll();
        const int status = worker->Wait();
        // The status is the raw wait status, so a normal exit has to be told from a signal before
        // its code is looked at.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0] << " ended with " << status;
        return lines;
    }
    // Gives nullopt both when the value can't be read and when its data isn't 4 bytes long, so a
    // comparison with a number fails in either case.
    static std::optional<DWORD> Get(const std::string& key, const std::string& name)
    {
        win32::RegistryValue value;
        if (win32::RegistryStore::Instance().GetValue(key, name, value) != ERROR_SUCCESS
            || value.data.size() != 4)
            return std::nullopt;
        DWORD number;
        std::memcpy(&number, value.data.data(), sizeof number);
        return number;
    }
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> found;
        // Passed so that a folder that doesn't exist yet gives an empty list and no exception.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(root.Path() + "/registry", ignored)) {
            if (entry.path().filename().string().find(".tmp-") != std::string::npos)
                found.push_back(entry.path().filename().string());
        }
        return found;
    }
};

TEST_F(RegistryProcessTest, TwoWritersAtOnceKeepEveryAcknowledgedValueSeenByBoth)
{
    constexpr int kRounds = 60;
    const std::string shared = "HKCU\\Software\\Shared";
    const std::string mine = "HKCU\\Software\\Parent";
    auto& store = win32::RegistryStore::Instance();
    // The keys this process writes to have to exist first, because setting a value doesn't create
    // its key.
    ASSERT_EQ(store.CreateKey(shared), ERROR_SUCCESS);
    ASSERT_EQ(store.CreateKey(mine), ERROR_SUCCESS);
    // The worker writes one key of its own and the shared one, while this process does the same.
    auto other = Start({ "write", "HKCU\\Software\\Child", "c", "0", std::to_string(kRounds) });
    auto otherShared = Start({ "write", shared, "c", "0", std::to_string(kRounds) });
    // All three writers change the same hive file. One that saved from a stale copy would drop the
    // values the others added meanwhile; the prefixes p and c keep the names apart, so such a loss
    // shows.
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(
            store.SetValue(shared, "p" + std::to_string(i), win32::RegistryValue::Dword(i)), ERROR_SUCCESS);
        ASSERT_EQ(
            store.SetValue(mine, "p" + std::to_string(i), win32::RegistryValue::Dword(i)), ERROR_SUCCESS);
    }
    // One line for a write that was acknowledged, so 60 lines from a worker.
    EXPECT_EQ(other->ReadAll().size(), static_cast<size_t>(kRounds));
    EXPECT_EQ(otherShared->ReadAll().size(), static_cast<size_t>(kRounds));
    EXPECT_EQ(other->Wait(), 0);
    EXPECT_EQ(otherShared->Wait(), 0);

    // Seen here without a reload, and by a fresh process.
    for (int i = 0; i < kRounds; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(Get(shared, "p" + n), static_cast<DWORD>(i)) << n;
        EXPECT_EQ(Get(shared, "c" + n), static_cast<DWORD>(i)) << n;
        EXPECT_EQ(Get(mine, "p" + n), static_cast<DWORD>(i)) << n;
        EXPECT_EQ(Get("HKCU\\Software\\Child", "c" + n), static_cast<DWORD>(i)) << n;
    }
    // The shared key holds p0 to p59 and c0 to c59, which makes 120.
    const std::vector<std::string> both { std::to_string(2 * kRounds) };
    EXPECT_EQ(Run({ "count", shared }), both);
    EXPECT_EQ(Run({ "count", mine }), std::vector<std::string> { std::to_string(kRounds) });
    EXPECT_TRUE(win32::RegistryLoadErrors().empty());
}

TEST_F(RegistryProcessTest, TheLastAcknowledgedWriteOfAValueWinsAndDeletesReachOpenHandles)
{
    const std::string key = "HKLM\\SOFTWARE\\Same";
    HKEY handle = nullptr;
    // The handle is on a subkey of the key that the worker deletes later, so it also shows that
    // the deletion reaches below.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Same\\Sub", 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, &handle, nullptr),
        ERROR_SUCCESS);
    auto& store = win32::RegistryStore::Instance();
    // The two processes take turns: in round 3 this one writes 6 and the worker reads it, then the
    // worker writes 7 and this one reads that. No reload comes between, so the store has to notice
    // the other's change by itself.
    for (DWORD round = 0; round < 5; ++round) {
        ASSERT_EQ(store.SetValue(key, "Value", win32::RegistryValue::Dword(2 * round)), ERROR_SUCCESS);
        EXPECT_EQ(Run({ "get", key, "Value" }), std::vector<std::string> { std::to_string(2 * round) });
        Run({ "set", key, "Value", std::to_string(2 * round + 1) });
        EXPECT_EQ(Get(key, "Value"), 2 * round + 1);
    }
    // A key another process deleted is deleted for this one's handles too.
    Run({ "delete", key });
    DWORD size = 0;
    // On a live key the unknown "x" would be ERROR_FILE_NOT_FOUND; the deleted key has to be
    // reported first.
    EXPECT_EQ(RegQueryValueExA(handle, "x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    DWORD one = 1;
    EXPECT_EQ(RegSetValueExA(handle, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
        ERROR_KEY_DELETED);
    EXPECT_FALSE(store.KeyExists(key));
    RegCloseKey(handle);
}

TEST_F(RegistryProcessTest, AWriterKilledAtAnyMomentLosesNoAcknowledgedValue)
{
    constexpr int kRounds = 15;
    const std::string key = "HKCU\\Software\\Burst";
    std::set<std::string> acknowledged;
    std::set<std::string> unacknowledged; // at most one per round may have landed
    // Killed after a random number of acknowledgements and a random part of a write.
    std::uniform_int_distribution<int> waitFor(0, 20);
    std::uniform_int_distribution<int> delay(0, 5000);
    for (int round = 0; round < kRounds; ++round) {
        // A prefix of its own keeps a round from overwriting the names of an earlier one, which
        // would hide a loss.
        const std::string prefix = "r" + std::to_string(round) + "-";
        // Far more writes than fit before the kill, so the worker is normally still at work when
        // it comes.
        auto writer = Start({ "write", key, prefix, "0", "100000" });
        std::vector<std::string> lines;
        std::string line;
        for (int n = waitFor(random); n > 0 && writer->ReadLine(line); --n)
            lines.push_back(line);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        writer->Kill();
        // Lines printed before the kill but not read yet are acknowledgements as well and have to
        // be counted.
        for (const auto& rest : writer->ReadAll())
            lines.push_back(rest);
        for (const auto& acked : lines)
            acknowledged.insert(prefix + acked);
        // The worker counts from 0 and prints the number it wrote. After 7 lines, 0 to 6, number 7
        // may have been on its way, so it may be there or not.
        unacknowledged.insert(prefix + std::to_string(lines.size()));
    }

    // Loads the files afresh, which also clears away temporary files of the killed writers.
    win32::SetRegistryRoot(root.Path());
    EXPECT_TRUE(win32::RegistryLoadErrors().empty());
    EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
    std::vector<std::pair<std::string, win32::RegistryValue>> values;
    // If the kills all came before a first acknowledgement, the key may not exist, and that is no
    // failure.
    if (!acknowledged.empty() || win32::RegistryStore::Instance().KeyExists(key)) {
        ASSERT_EQ(win32::RegistryStore::Instance().EnumerateValues(key, values), ERROR_SUCCESS);
    }
    std::set<std::string> found;
    for (const auto& [name, value] : values)
        found.insert(name);
    // Checked both ways: what was acknowledged is there, and what is there was either acknowledged
    // or the one write in flight of its round.
    for (const auto& name : acknowledged)
        EXPECT_TRUE(found.count(name)) << name << " was acknowledged and is lost";
    for (const auto& name : found)
        EXPECT_TRUE(acknowledged.count(name) || unacknowledged.count(name)) << name << " was never written";
}

TEST_F(RegistryProcessTest, AProgramKilledWhileRepairingABrokenHiveLeavesAWholeHive)
{
    constexpr int kRounds = 15;
    constexpr int kValues = 5000;
    const std::string folder = root.Path() + "/registry";
    const std::string path = folder + "/HKEY_CURRENT_USER.reg";
    std::filesystem::create_directories(folder);
    std::ostringstream text;
    text << "[HKEY_CURRENT_USER\\Software\\Big]\n";
    for (int i = 0; i < kValues; ++i)
        text << "\"v" << i << "\"=dword:" << std::hex << std::setw(8) << std::setfill('0') << i << std::dec
             << "\n";
    // The single bad line, as a dword needs eight digits. It comes last, so the 5000 values before
    // it are all readable.
    text << "\"bad\"=dword:5\n";
    const std::string broken = text.str();

    // How long a whole repair takes, to kill within it.
    std::ofstream(path, std::ios::binary) << broken;
    // The measured time includes starting the worker, so the random delays reach from before its
    // first step to about the end of the repair.
    const auto start = std::chrono::steady_clock::now();
    Run({ "load" });
    const auto repair
        = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::uniform_int_distribution<long> delay(0, repair.count());

    for (int round = 0; round < kRounds; ++round) {
        // Clears the repaired hive and the copies of the round before, or this round would find
        // copies it didn't make.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            std::filesystem::remove(entry.path());
        std::ofstream(path, std::ios::binary) << broken;
        auto loader = Start({ "load" });
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        loader->Kill();

        // Checked before this process loads anything: the hive must be there at whatever moment
        // the kill came, so a repair can't move the old file away before the new one is in place.
        ASSERT_TRUE(std::filesystem::is_regular_file(path)) << "round " << round << ": no hive on disk";
        // This load does the repair itself if the worker didn't get that far, so 5000 values are
        // expected either way.
        win32::SetRegistryRoot(root.Path());
        EXPECT_TRUE(Leftovers().empty()) << "round " << round;
        std::vector<std::pair<std::string, win32::RegistryValue>> values;
        ASSERT_EQ(
            win32::RegistryStore::Instance().EnumerateValues("HKCU\\Software\\Big", values), ERROR_SUCCESS)
            << "round " << round;
        ASSERT_EQ(values.size(), static_cast<size_t>(kValues)) << "round " << round;
        // The broken original is kept, whole, whatever moment the kill came.
        bool kept = false;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().filename().string().find(".broken-") != std::string::npos) {
                std::ifstream in(entry.path(), std::ios::binary);
                std::stringstream aside;
                aside << in.rdbuf();
                // A copy cut short by the kill would fail here, as any file with this name has to
                // equal the original byte for byte.
                EXPECT_EQ(aside.str(), broken) << entry.path();
                kept = true;
            }
        }
        EXPECT_TRUE(kept) << "round " << round;
    }
}

} // namespace
