// The message-box sink: default answers, the recorder and scripted answers.
#include <gtest/gtest.h>

#include <win32/windows.h>

namespace {

// Checks which button a message box answers when nobody can click. MessageBoxA passes a call to
// the presenter in force; the one in place by default prints to stderr and answers the default
// button. A ScopedMessageBoxRecorder takes over for its lifetime, keeps the calls and answers from
// a queue, then puts back the presenter it found, so recorders have to end in the reverse order of
// their start.
TEST(MessageBoxTest, DefaultButtonFollowsTheTypeAndTheDefaultFlag)
{
    const struct {
        UINT flags;
        int answer;
    } cases[] = {
        { MB_OK, IDOK },
        { MB_OK | MB_ICONERROR | MB_DEFBUTTON3, IDOK },
        { MB_OKCANCEL, IDOK },
        { MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL },
        { MB_YESNO | MB_ICONQUESTION, IDYES },
        { MB_YESNO | MB_DEFBUTTON2, IDNO },
        { MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL },
        { MB_RETRYCANCEL, IDRETRY },
        { MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY },
        { MB_ABORTRETRYIGNORE | MB_DEFBUTTON3 | MB_SYSTEMMODAL | MB_TOPMOST, IDIGNORE },
    };
    for (const auto& c : cases)
        EXPECT_EQ(win32::DefaultMessageBoxButton(c.flags), c.answer) << std::hex << c.flags;
}

TEST(MessageBoxTest, RecorderKeepsEveryCallAndAnswersFromItsScript)
{
    win32::ScopedMessageBoxRecorder recorder;
    // Queued answers are used up in order, one for a call: IDNO for the first box, IDCANCEL for
    // the second.
    recorder.Answer(IDNO);
    recorder.Answer(IDCANCEL);
    EXPECT_EQ(
        MessageBoxA(nullptr, "Download the camera files?", "Lumagrab Studio", MB_YESNO | MB_ICONQUESTION),
        IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "Retry?", "Lumagrab Studio", MB_RETRYCANCEL), IDCANCEL);
    // Script used up: the default button.
    EXPECT_EQ(MessageBoxA(nullptr, "Lumagrab initialization failed!", nullptr, MB_OK | MB_ICONERROR), IDOK);
    const auto calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].text, "Download the camera files?");
    EXPECT_EQ(calls[0].caption, "Lumagrab Studio");
    EXPECT_EQ(calls[0].flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(calls[0].threadId, GetCurrentThreadId());
    EXPECT_EQ(calls[0].answer, IDNO);
    EXPECT_EQ(recorder.Last().text, "Lumagrab initialization failed!");
    // The third call passed a null caption, which is recorded as "Error", the title Windows uses
    // then.
    EXPECT_EQ(recorder.Last().caption, "Error");
}

TEST(MessageBoxTest, ScopedRecordersNestAndRestoreThePresenterBefore)
{
    // The address is kept, since the same presenter object has to be back in the end, not just one
    // of its kind.
    win32::MessageBoxPresenter* before = &win32::GetMessageBoxPresenter();
    {
        win32::ScopedMessageBoxRecorder outer;
        {
            win32::ScopedMessageBoxRecorder inner;
            MessageBoxA(nullptr, "inner", "c", MB_OK);
            // The inner recorder takes the box alone; the outer one still counts 1 after its own
            // box below.
            EXPECT_EQ(inner.Count(), 1u);
        }
        MessageBoxA(nullptr, "outer", "c", MB_OK);
        EXPECT_EQ(outer.Count(), 1u);
        EXPECT_EQ(outer.Last().text, "outer");
    }
    EXPECT_EQ(&win32::GetMessageBoxPresenter(), before);
}

TEST(MessageBoxTest, DefaultPresenterAnswersTheDefaultButtonOnStderr)
{
    // Capturing has to start before the call, as the presenter prints while it runs.
    testing::internal::CaptureStderr();
    const int answer = MessageBoxA(nullptr, "Could not initialize XML library: x", "Lumagrab Studio",
        MB_YESNO | MB_DEFBUTTON2 | MB_ICONERROR);
    const std::string printed = testing::internal::GetCapturedStderr();
    // MB_DEFBUTTON2 on a Yes/No box makes No the default.
    EXPECT_EQ(answer, IDNO);
    EXPECT_NE(printed.find("Lumagrab Studio: Could not initialize XML library: x"), std::string::npos)
        << printed;
}

} // namespace
