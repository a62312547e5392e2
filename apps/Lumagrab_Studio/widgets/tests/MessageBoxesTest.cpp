// The studio's boxes through the platform's message-box sink, and style translation.
#include <gtest/gtest.h>

#include <wx/defs.h>
#include <wx/toplevel.h>

#include <win32/MessageBox.h>

#include "shell_services/AppFlags.h"
#include "tools/ToolsException.h"
#include "widgets/AppMessages.h"
#include "widgets/MessageBoxStyle.h"

namespace {

// The translation test runs a table of style and flag pairs through both conversion functions,
// then does the same for the answers. The AppMessages tests show boxes while a scoped recorder
// stands in for the screen, supplying the answers and keeping text, caption, flags and owner for
// the checks.
struct StyleCase {
    long style;
    UINT flags;
};

TEST(MessageBoxStyle, ToolkitStylesAndBoxFlagsTranslateBothWays)
{
    const StyleCase cases[] = {
        { wxOK, MB_OK },
        { wxOK | wxICON_EXCLAMATION, MB_OK | MB_ICONEXCLAMATION },
        { wxOK | wxICON_ERROR, MB_OK | MB_ICONHAND },
        { wxOK | wxICON_INFORMATION, MB_OK | MB_ICONINFORMATION },
        { wxOK | wxCANCEL | wxICON_EXCLAMATION, MB_OKCANCEL | MB_ICONEXCLAMATION },
        { wxYES_NO | wxICON_QUESTION, MB_YESNO | MB_ICONQUESTION },
        { wxYES_NO | wxNO_DEFAULT, MB_YESNO | MB_DEFBUTTON2 },
        { wxYES_NO | wxCANCEL, MB_YESNOCANCEL },
        { wxOK | wxSTAY_ON_TOP, MB_OK | MB_TOPMOST },
    };
    // Each row must survive both directions, so the table holds only styles that have an exact
    // counterpart.
    for (const auto& c : cases) {
        EXPECT_EQ(MessageBoxFlagsFromStyle(c.style), c.flags) << std::hex << c.style;
        EXPECT_EQ(StyleFromMessageBoxFlags(c.flags), c.style) << std::hex << c.flags;
    }
    // wxCENTRE has no box flag and is dropped; the way back could not restore it, so this is
    // checked in one direction only.
    EXPECT_EQ(MessageBoxFlagsFromStyle(wxOK | wxCENTRE | wxICON_EXCLAMATION), MB_OK | MB_ICONEXCLAMATION);
    const int answers[][2]
        = { { IDOK, wxID_OK }, { IDCANCEL, wxID_CANCEL }, { IDYES, wxID_YES }, { IDNO, wxID_NO } };
    for (const auto& a : answers) {
        EXPECT_EQ(WxIdFromMessageBoxAnswer(a[0]), a[1]);
        EXPECT_EQ(MessageBoxAnswerFromWxId(a[1]), a[0]);
    }
}

TEST(AppMessages, ErrorBoxTextCaptionAndFlags)
{
    struct Case {
        const char* what;
        const char* expected;
    } cases[] = {
        { "Bad value", "Could not update color format!\n\nError: \"Bad value\"." },
        { "", "Could not update color format!\n\nError: \"\"." },
    };
    for (const auto& c : cases) {
        // A fresh recorder for each case keeps the count at one box.
        win32::ScopedMessageBoxRecorder boxes;
        Corvane::LumagrabStudio::Tools::Exception error(c.what, 0);
        EXPECT_EQ(ShowAppError("Could not update color format!", error), wxID_OK);
        // Last() is only meaningful once a box was recorded, so a wrong count ends the test here.
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(boxes.Last().text, c.expected);
        EXPECT_EQ(boxes.Last().caption, "Lumagrab Studio");
        EXPECT_EQ(boxes.Last().flags, MB_OK | MB_ICONEXCLAMATION);
        EXPECT_EQ(boxes.Last().owner, nullptr);
    }
}

TEST(AppMessages, YesNoAnswersAreToolkitIdsAndStartUpBoxesStayOnTop)
{
    win32::ScopedMessageBoxRecorder boxes;
    // Answers are queued before the boxes are shown and used up in order: the first box gets
    // IDYES, the second IDNO.
    boxes.Answer(IDYES);
    boxes.Answer(IDNO);
    EXPECT_EQ(ShowAppMessage(nullptr, "Download?", wxYES_NO | wxICON_QUESTION), wxID_YES);
    EXPECT_EQ(ShowAppMessage(nullptr, "Download?", wxYES_NO | wxICON_QUESTION), wxID_NO);
    EXPECT_EQ(boxes.Last().flags & MB_TOPMOST, 0u);

    // The flag is global, so it is cleared before the check to keep later tests from seeing it.
    // The style passed has no wxSTAY_ON_TOP; MB_TOPMOST comes from the flag alone.
    gStartingUp = true;
    ShowAppMessage(nullptr, "Lumagrab initialization failed!", wxOK | wxICON_ERROR);
    gStartingUp = false;
    EXPECT_EQ(boxes.Last().flags, MB_OK | MB_ICONHAND | MB_TOPMOST);
}

} // namespace
