// The help viewer entry point: viewer processes started from an argument vector, their
// windows and placement, the refusals, and the recorder tests use in their place.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <win32/Errors.h>
#include <win32/Library.h>

#include "htmlhelp/htmlhelp.h"

namespace {

// Tests the help entry point against small shell scripts that play the viewer, and against the
// recorder. FakeViewer writes its script into a temporary Folder, puts that folder first on the
// PATH and names the script as the viewer program; its destructor closes the viewers and restores
// both settings. Those settings and the window table belong to the whole process, so each test has
// to leave them as the next one expects. File output and process ends arrive late, so the two wait
// helpers poll for them.
class Folder {
public:
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "htmlhelp-test-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable string.
        path_ = ::mkdtemp(pattern.data());
    }
    ~Folder() { std::filesystem::remove_all(path_); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// A stand-in viewer program on a PATH of its own.
class FakeViewer {
public:
    explicit FakeViewer(const std::string& body)
        : oldPath_(::getenv("PATH") ? ::getenv("PATH") : "")
    {
        std::string script = folder_.Path() + "/fake-chm-viewer";
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is made executable and started.
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        ::chmod(script.c_str(), 0755);
        ::setenv("PATH", (folder_.Path() + ":" + oldPath_).c_str(), 1);
        htmlhelp::SetViewerProgramForTest("fake-chm-viewer");
    }
    ~FakeViewer()
    {
        // Runs before the folder member is destroyed, so the viewers are told to end while their
        // script still exists. This command needs no file.
        HtmlHelpA(nullptr, nullptr, HH_CLOSE_ALL, 0);
        ::setenv("PATH", oldPath_.c_str(), 1);
        htmlhelp::SetViewerProgramForTest("xchm");
    }
    // Where a script may leave its output: "arguments" beside the script itself, which it finds
    // through $0.
    std::string Record() const { return folder_.Path() + "/arguments"; }

private:
    Folder folder_;
    std::string oldPath_;
};

std::string WaitForFile(const std::string& path)
{
    // Gives up after 500 rounds of 10 ms, about five seconds; a file that never came then reads as
    // an empty string.
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WaitUntilClosed(HWND window)
{
    // Each IsWindow call polls the process as well, so this loop also does the reaping.
    for (int i = 0; i < 500 && IsWindow(window); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !IsWindow(window);
}

TEST(HtmlHelp, TheViewerGetsThePathAsOneArgumentAndItsWindowLivesWithIt)
{
    Folder files;
    // Writes the argument count and the first argument, then lives on past the 300 ms start grace.
    // With exec, sleep takes over the shell's process, so the SIGTERM of HH_CLOSE_ALL reaches it
    // directly.
    FakeViewer viewer("printf '%s|%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/arguments\"\nexec sleep 30");
    // A shell would split this path at the spaces and the semicolon and run the substitutions. The
    // file need not exist, as the script only prints its name.
    std::string chm = files.Path() + "/My Docs; $(touch pwned) `id`/Corvane_Boards_Documentation.chm";
    HWND window = HtmlHelpA(nullptr, chm.c_str(), HH_DISPLAY_TOPIC, 0);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindow(window));
    // "1|" is the argument count: the path came through whole and unchanged.
    EXPECT_EQ(WaitForFile(viewer.Record()), "1|" + chm);
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_EQ(HtmlHelpA(nullptr, chm.c_str(), HH_DISPLAY_TOC, 0), window) << "one viewer for every display";

    EXPECT_TRUE(SetWindowPos(window, HWND_NOTOPMOST, 600, 0, 680, 1024, SWP_SHOWWINDOW));
    htmlhelp::WindowGeometry geometry;
    ASSERT_TRUE(htmlhelp::GetWindowGeometry(window, &geometry));
    EXPECT_EQ(geometry.x, 600);
    EXPECT_EQ(geometry.width, 680);
    EXPECT_EQ(geometry.height, 1024);
    EXPECT_TRUE(geometry.shown);
    EXPECT_FALSE(geometry.topmost);
    // SWP_NOSIZE makes the zero sizes below ignored, so the width stays 680 while x moves from 600
    // to 1.
    EXPECT_TRUE(SetWindowPos(window, nullptr, 1, 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    ASSERT_TRUE(htmlhelp::GetWindowGeometry(window, &geometry));
    EXPECT_EQ(geometry.x, 1);
    EXPECT_EQ(geometry.width, 680);

    EXPECT_EQ(HtmlHelpA(nullptr, nullptr, HH_CLOSE_ALL, 0), nullptr);
    EXPECT_TRUE(WaitUntilClosed(window));
    // Cleared so that the error read below can only come from this SetWindowPos.
    SetLastError(0);
    EXPECT_FALSE(SetWindowPos(window, nullptr, 0, 0, 1, 1, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(HtmlHelp, NoViewerAViewerThatEndsAtOnceOrNoFileGiveNoWindow)
{
    {
        // The script ends within the start grace, which counts as a failure to open even with exit
        // status 0.
        FakeViewer quitter("exit 0");
        EXPECT_EQ(HtmlHelpA(nullptr, "/tmp/help.chm", HH_DISPLAY_TOPIC, 0), nullptr);
        EXPECT_EQ(HtmlHelpA(nullptr, "", HH_DISPLAY_TOPIC, 0), nullptr);
        EXPECT_EQ(HtmlHelpA(nullptr, nullptr, HH_DISPLAY_TOC, 0), nullptr);
    }
    htmlhelp::SetViewerProgramForTest("no-such-chm-viewer-here");
    EXPECT_EQ(HtmlHelpA(nullptr, "/tmp/help.chm", HH_DISPLAY_TOPIC, 0), nullptr);
    // Put back by hand, since no FakeViewer is alive here to do it.
    htmlhelp::SetViewerProgramForTest("xchm");
    EXPECT_FALSE(IsWindow(nullptr));
    // Handles start at 0x10000, so this value was never given out.
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(0x1234)));
    EXPECT_FALSE(SetWindowPos(reinterpret_cast<HWND>(0x1234), nullptr, 0, 0, 1, 1, 0));
}

TEST(HtmlHelp, InitializeGivesCookiesAndTheOtherCommandsAnswerNull)
{
    DWORD_PTR first = 0, second = 0;
    EXPECT_EQ(HtmlHelpA(nullptr, nullptr, HH_INITIALIZE, reinterpret_cast<DWORD_PTR>(&first)), nullptr);
    HtmlHelpA(nullptr, nullptr, HH_INITIALIZE, reinterpret_cast<DWORD_PTR>(&second));
    // The cookie counter starts at 1, so 0 still means that nothing was written.
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(HtmlHelpA(nullptr, nullptr, HH_UNINITIALIZE, first), nullptr);
    EXPECT_EQ(HtmlHelpA(nullptr, nullptr, HH_PRETRANSLATEMESSAGE, 0), nullptr);
    HH_POPUP popup {};
    popup.cbStruct = sizeof popup;
    popup.pszText = "text";
    EXPECT_EQ(
        HtmlHelpA(nullptr, nullptr, HH_DISPLAY_TEXT_POPUP, reinterpret_cast<DWORD_PTR>(&popup)), nullptr);
}

TEST(HtmlHelp, RecorderTakesTheViewersPlace)
{
    // From here on no process is started, so the help file need not exist.
    htmlhelp::HelpCallRecorder recorder;
    HWND owner = reinterpret_cast<HWND>(0x4242);
    HWND window
        = HtmlHelpA(owner, "/doc/help.chm", HH_DISPLAY_TOPIC, reinterpret_cast<DWORD_PTR>("39122.htm"));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindow(window));
    HH_AKLINK link {};
    link.cbStruct = sizeof link;
    link.pszKeywords = "Quarn Cadrel topologies";
    // The first window is still live, so the lookup answers the same handle.
    EXPECT_EQ(
        HtmlHelpA(owner, "/doc/help.chm", HH_KEYWORD_LOOKUP, reinterpret_cast<DWORD_PTR>(&link)), window);
    HtmlHelpA(owner, "/doc/help.chm", HH_HELP_CONTEXT, 17);
    // A copy of the log, which calls made later do not change.
    auto calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].command, static_cast<UINT>(HH_DISPLAY_TOPIC));
    EXPECT_EQ(calls[0].file, "/doc/help.chm");
    EXPECT_EQ(calls[0].data, "39122.htm");
    EXPECT_EQ(calls[0].owner, owner);
    EXPECT_EQ(calls[1].data, "Quarn Cadrel topologies");
    // A help context is a plain number, recorded as decimal text.
    EXPECT_EQ(calls[2].data, "17");

    recorder.CloseWindows();
    EXPECT_FALSE(IsWindow(window));
    recorder.RefuseToOpen(true);
    EXPECT_EQ(HtmlHelpA(owner, "/doc/help.chm", HH_DISPLAY_TOPIC, 0), nullptr);
}

TEST(HtmlHelp, LoadsByItsWindowsNameAndExportsTheEntryPoint)
{
    HMODULE module = LoadLibraryA("HHCTRL.OCX");
    ASSERT_NE(module, nullptr) << win32::LastLoadErrorText();
    // Equal addresses show that the load found the library this program already uses; a second
    // copy would have a window table and recorder of its own.
    EXPECT_EQ(
        reinterpret_cast<void*>(GetProcAddress(module, "HtmlHelpA")), reinterpret_cast<void*>(&HtmlHelpA));
    EXPECT_NE(GetProcAddress(module, "IsWindow"), nullptr);
    EXPECT_NE(GetProcAddress(module, "SetWindowPos"), nullptr);
    FreeLibrary(module);
}

} // namespace
