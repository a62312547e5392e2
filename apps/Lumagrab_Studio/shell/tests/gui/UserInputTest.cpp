// A source window driven through the display server as a user drives it: pointer moves and
// clicks, keys, and the real save dialog. Toolkit assertions fail the test (the toolkit
// environment's handler).
#include "DocumentFixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <sys/stat.h>

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <htmlhelp/htmlhelp.h>
#include <testsupport/RegistryRoot.h>
#include <win32/Registry.h>

#include "panels/CategoryTreePanel.h"
#include "panels/ChannelCreationWZ.h"
#include "panels/ControlPanelDialog.h"
#include "panels/ParameterGridPanel.h"
#include "panels/ParameterSliderAndSpin.h"
#include "panels/ParameterSpinCtrlFloat.h"
#include "shell/CommandIds.h"
#include "widgets/dkrCHMHelpController.h"

namespace {

using namespace ShellTests;
using widgets_testing::Pump;
using widgets_testing::PumpUntil;

// Acts on the first modal dialog that shows while it runs: a timer, since timers fire in
// the dialog's own loop however long the input takes to arrive. The native file chooser
// is not among the toolkit's top-level windows: it is seen through its events.
class ModalWatch : public wxTimer, public wxEventFilter {
public:
    explicit ModalWatch(std::function<void(wxDialog&)> action)
        : action_(std::move(action))
    {
        wxEvtHandler::AddFilter(this);
        Start(20);
    }
    ~ModalWatch() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        if (auto* chooser = dynamic_cast<wxFileDialog*>(event.GetEventObject()))
            chooser_ = chooser;
        return Event_Skip;
    }
    void Notify() override
    {
        wxDialog* found = chooser_ != nullptr && chooser_->IsShown() ? chooser_ : nullptr;
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxDialog*>(window);
                found == nullptr && dialog != nullptr && dialog->IsModal())
                found = dialog;
        if (found == nullptr)
            return;
        Stop();
        action_(*found);
    }

private:
    std::function<void(wxDialog&)> action_;
    wxFileDialog* chooser_ = nullptr;
};

class UserInputTest : public DocumentTest {
protected:
    // The canvas of a newly opened source, shown on top with the pointer over its image
    // (the canvas then holds the pointer).
    ImageCanvas* PointAtImage(AnalysisDoc& document)
    {
        frame->Raise();
        Pump();
        ImageCanvas* canvas = document.GetWindow()->GetFirstCanvas();
        EXPECT_NE(canvas, nullptr);
        if (canvas == nullptr)
            return nullptr;
        // Two moves: the first may only bring the pointer in.
        input.MouseMove(canvas->ClientToScreen(wxPoint(30, 30)));
        Pump();
        input.MouseMove(canvas->ClientToScreen(wxPoint(40, 35)));
        EXPECT_TRUE(PumpUntil([&] { return canvas->HasCapture(); }, 2000))
            << "the pointer never reached the image";
        return canvas;
    }

    wxUIActionSimulator input;
};

TEST_F(UserInputTest, RightClickOnAnIdleOrLiveImageShowsTheContextMenu)
{
    for (const bool live : { false, true }) {
        SCOPED_TRACE(live ? "live" : "idle");
        AnalysisDoc* document = Open();
        ASSERT_NE(document, nullptr);
        if (live) {
            document->SetActive();
            ASSERT_TRUE(PumpUntil([&] { return document->GetSource()->GetState() == kStateLive; }, 2000));
        }
        AnalysisWindow* window = document->GetWindow();
        ImageCanvas* canvas = PointAtImage(*document);
        ASSERT_NE(canvas, nullptr);

        // The menu runs its own loop: it is seen open there, then closed with Escape.
        std::vector<wxString> items;
        bool pointerHeldWhileOpen = true;
        auto onOpen = [&](wxMenuEvent& event) {
            event.Skip();
            if (event.GetMenu() == nullptr || !event.IsPopup() || !items.empty())
                return;
            for (wxMenuItem* item : event.GetMenu()->GetMenuItems())
                items.push_back(item->GetItemLabelText());
            pointerHeldWhileOpen = wxWindow::GetCapture() != nullptr;
            wxTheApp->CallAfter([] { wxUIActionSimulator().Char(WXK_ESCAPE); });
        };
        window->Bind(wxEVT_MENU_OPEN, onOpen);
        input.MouseClick(wxMOUSE_BTN_RIGHT);
        EXPECT_TRUE(PumpUntil([&] { return !items.empty(); }, 2000)) << "no context menu";
        Pump();
        window->Unbind(wxEVT_MENU_OPEN, onOpen);

        const std::vector<wxString> expected
            = { "Save Image As...", "", "Display Type", "", "Properties Dialog", "Properties Sidebar" };
        EXPECT_EQ(items, expected);
        EXPECT_FALSE(pointerHeldWhileOpen);
        // Still running: the source window answers and the source keeps its state.
        EXPECT_EQ(manager->GetDocuments().GetCount(), 1u);
        EXPECT_EQ(document->IsActive(), live);

        if (live) {
            document->SetIdle();
            ASSERT_EQ(LuTestWaitIdle(5000), LU_OK);
        }
        manager->CloseDocuments(true);
        Pump();
    }
}

TEST_F(UserInputTest, CtrlNAfterAClickInTheImageOpensTheNewSourceDialog)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    ImageCanvas* canvas = PointAtImage(*document);
    ASSERT_NE(canvas, nullptr);
    input.MouseClick(wxMOUSE_BTN_LEFT);
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == canvas; }, 2000))
        << "the click gave no focus";

    wxString opened;
    ModalWatch watch([&](wxDialog& dialog) {
        if (dynamic_cast<ChannelCreationWZ*>(&dialog) != nullptr)
            opened = dialog.GetTitle();
        dialog.EndModal(wxID_CANCEL);
    });
    input.Char('N', wxMOD_CONTROL);
    EXPECT_TRUE(PumpUntil([&] { return !opened.empty(); }, 2000)) << "Ctrl+N did not reach the frame";
    EXPECT_EQ(opened, "Source Setup Wizard");
    EXPECT_EQ(manager->GetDocuments().GetCount(), 1u);
}

// The real file chooser.
class SaveDialogTest : public UserInputTest {
protected:
    // Saves through the dialog: answers the folder it opened in; picks filter and, when
    // given, another folder, then accepts with the Return key as a user would.
    std::string SaveThroughDialog(AnalysisDoc& document, int filter, const std::string& into = "")
    {
        std::string openedIn;
        ModalWatch watch([&](wxDialog& dialog) {
            auto* chooser = dynamic_cast<wxFileDialog*>(&dialog);
            if (chooser == nullptr) {
                dialog.EndModal(wxID_CANCEL);
                return;
            }
            openedIn = chooser->GetDirectory().utf8_string();
            chooser->SetFilterIndex(filter);
            if (!into.empty())
                chooser->SetDirectory(wxString::FromUTF8(into));
            // Keys go to the window under the pointer on a display without a window manager.
            const wxRect area = chooser->GetScreenRect();
            wxTheApp->CallAfter([area] {
                wxUIActionSimulator keys;
                keys.MouseMove(area.GetLeft() + area.GetWidth() / 2, area.GetTop() + 10);
                wxMilliSleep(50);
                keys.Char(WXK_RETURN);
            });
        });
        document.SaveImageAs(Cmd::SaveImageAs);
        Pump();
        return openedIn;
    }
};

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    wxArrayString found;
    wxDir::GetAllFiles(wxString::FromUTF8(folder), &found, "", wxDIR_FILES);
    for (const wxString& path : found)
        names.push_back(wxFileName(path).GetFullName().utf8_string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SaveDialogTest, OpensInTheLastFolderAndTheExtensionFollowsTheFilter)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    document->SetActive();
    ASSERT_TRUE(PumpUntil([&] { return document->GetSource()->GetState() == kStateLive; }, 2000));
    document->SetIdle();
    ASSERT_EQ(LuTestWaitIdle(5000), LU_OK);
    Pump();

    // The chooser proposes "name.bmp"; picking JPEG saves a JPEG file named so.
    const std::string first = folder.Path() + "/first";
    ::mkdir(first.c_str(), 0700);
    manager->SetLastDirectory(wxString::FromUTF8(first));
    EXPECT_EQ(SaveThroughDialog(*document, 1), first);
    std::vector<std::string> saved = FilesIn(first);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].rfind("CAM - ", 0), 0u) << saved[0];
    EXPECT_EQ(wxFileName(saved[0]).GetExt(), "jpg") << saved[0];

    const std::string other = folder.Path() + "/elsewhere";
    ::mkdir(other.c_str(), 0700);
    EXPECT_EQ(SaveThroughDialog(*document, 2, other), first);
    Pump();
    saved = FilesIn(other);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(wxFileName(saved[0]).GetExt(), "tif") << saved[0];

    // The next save opens where the last one went.
    EXPECT_EQ(SaveThroughDialog(*document, 0), other);
    EXPECT_TRUE(boxes.texts.empty());
}

// F1 pressed while a value control of the properties dialog has the focus reaches the
// dialog's accelerator, as the key comes from the display server: the help opens on the
// properties topic, and from then on follows the control that takes the focus.
class PropertiesHelpTest : public UserInputTest {
protected:
    void SetUp() override
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Lumagrab\\Parameters", 0, nullptr,
                      0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
        const char doc[] = "/opt/doc";
        RegSetValueExA(key, "doc", 0, REG_SZ, reinterpret_cast<const BYTE*>(doc), sizeof doc);
        RegCloseKey(key);
        UserInputTest::SetUp();
        dkrCHMHelpController::Get()->SetWorkAreaProvider([] { return wxRect(0, 0, 1280, 1024); });
    }
    void TearDown() override
    {
        ControlPanelDialog::DestroyInstance();
        UserInputTest::TearDown();
        dkrCHMHelpController::DestroyInstance();
    }

    // The window of a control that takes keys and the focus.
    static wxWindow* KeyWindow(ValueControl* control)
    {
        if (auto* slider = dynamic_cast<ParameterSliderAndSpin*>(control))
            return slider->GetSpinCtrl();
        if (auto* spin = dynamic_cast<ParameterSpinCtrlFloat*>(control))
            return spin->GetTextCtrl();
        return dynamic_cast<wxWindow*>(control);
    }
    bool Opened(const std::string& topic) const
    {
        for (const htmlhelp::HelpCall& call : viewer.Calls())
            if (call.command == HH_DISPLAY_TOPIC && call.data.find(topic) != std::string::npos)
                return true;
        return false;
    }

    testsupport::TemporaryRegistryRoot registry;
    htmlhelp::HelpCallRecorder viewer;
};

TEST_F(PropertiesHelpTest, F1OnAFocusedControlOpensThePropertiesHelp)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    document->GetSource()->SetIdle();
    wxCommandEvent command(wxEVT_MENU, Cmd::PropertiesDialog);
    document->ProcessEvent(command);
    Pump();
    ControlPanelDialog* dialog = ControlPanelDialog::GetExisting();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->GetCategoryPage(), nullptr);
    ParameterFormPanel* form = dialog->GetCategoryPage()->GetFormPage();
    ASSERT_NE(form, nullptr);
    std::vector<wxWindow*> keyWindows;
    for (ValueControl* control : form->GetControls())
        if (wxWindow* window = KeyWindow(control); window->IsShownOnScreen() && window->IsEnabled())
            keyWindows.push_back(window);
    ASSERT_GE(keyWindows.size(), 2u) << "the first category shows two controls that take keys";

    // Keys go to the window under the pointer on a display without a window manager.
    dialog->Raise();
    Pump();
    const wxRect area = keyWindows[0]->GetScreenRect();
    input.MouseMove(area.GetLeft() + 4, area.GetTop() + area.GetHeight() / 2);
    Pump();
    keyWindows[0]->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == keyWindows[0]; }, 2000));
    EXPECT_FALSE(Opened("25693.htm")) << "the focus alone opens no help";
    viewer.Clear();

    input.Char(WXK_F1);
    EXPECT_TRUE(PumpUntil([&] { return Opened("25693.htm"); }, 2000)) << "F1 did not reach the dialog";
    EXPECT_EQ(wxWindow::FindFocus(), keyWindows[0]);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();

    // The help is open: the next control to take the focus brings its own page up.
    viewer.Clear();
    keyWindows[1]->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return !viewer.Calls().empty(); }, 2000)) << "the help did not follow";
    ValueControl* second = nullptr;
    for (ValueControl* control : form->GetControls())
        if (KeyWindow(control) == keyWindows[1])
            second = control;
    ASSERT_NE(second, nullptr);
    Parameter record(&document->GetSource()->GetChannelRef(), second->GetParameterId(), true, "");
    EXPECT_EQ(viewer.Calls().back().data, record.GetName());
}

} // namespace
