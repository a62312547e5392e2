// Source windows over the driver library's virtual boards in a real main frame: the
// fixture of the document, live-view and concurrency tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <testsupport/TempFolder.h>
#include <win32/MessageBox.h>
#include <wx/dcmemory.h>

#include "Lumagrab/LumagrabTesting.h"
#include "VirtualBoards.h"
#include "model/IFGSource.h"
#include "model/SourceDescription.h"
#include "model/SourceFactory.h"
#include "shell/AnalysisDoc.h"
#include "shell/AnalysisView.h"
#include "shell/AnalysisWindow.h"
#include "shell/MainFrame.h"
#include "shell/SourceWindows.h"
#include "shell/dkrDocManager.h"
#include "widgets_testing/Toolkit.h"

namespace ShellTests {

// Records boxes instead of showing them; a hook may run inside a box, as a modal loop
// would dispatch events there.
struct BoxRecorder : win32::MessageBoxPresenter {
    std::vector<std::string> texts;
    std::function<void()> inside;
    int Present(HWND, const std::string& text, const std::string&, UINT) override
    {
        texts.push_back(text);
        if (inside)
            inside();
        return IDOK;
    }
};

class DocumentTest : public testing::Test {
protected:
    void SetUp() override
    {
        previous = win32::SetMessageBoxPresenter(&boxes);
        ModelTests::UseBoards("Ferrox CAM\nTavel VID\n");
        camFile = folder.Path() + "/y8.cam";
        std::ofstream(camFile) << "Width = 160\nHeight = 120\nRate = 200\n";
        manager = new dkrDocManager;
        frame = new MainFrame;
        ASSERT_TRUE(frame->Create(manager, nullptr, "Lumagrab Studio", wxPoint(0, 0), wxSize(1000, 800)));
        frame->Show();
        widgets_testing::Pump();
    }
    void TearDown() override
    {
        manager->CloseDocuments(true);
        widgets_testing::Pump();
        frame->Destroy();
        widgets_testing::Pump();
        delete manager;
        win32::SetMessageBoxPresenter(previous);
        LuTestReset();
    }

    std::unique_ptr<IFGSource> MakeSource(bool composite = false)
    {
        SourceDescription description;
        description.SetBoardIdentifier(composite ? "VID" : "CAM");
        description.SetConnector(composite ? "COMPOSITE1" : "A");
        description.SetComposite(composite);
        if (composite)
            description.SetColorFormat("RGB24");
        description.SetCamFile(camFile);
        auto source = CreateSource(description);
        EXPECT_NE(source, nullptr) << description.GetLastError();
        return source;
    }

    AnalysisDoc* Open(bool composite = false)
    {
        AnalysisDoc* document = OpenSourceWindow(*manager, frame, MakeSource(composite));
        EXPECT_NE(document, nullptr);
        widgets_testing::Pump();
        return document;
    }

    // What the first canvas shows now, the size of its client area.
    static wxBitmap Grab(AnalysisDoc& document)
    {
        ImageCanvas* canvas = document.GetWindow()->GetFirstCanvas();
        const wxSize size = canvas->GetClientSize();
        wxBitmap bitmap(size, 24);
        {
            wxMemoryDC memory(bitmap);
            canvas->Render(memory);
        }
        return bitmap;
    }

    static LUHANDLE Channel(AnalysisDoc& document)
    {
        return document.GetSource()->GetChannelRef().GetObject()->GetHandle();
    }

    testsupport::TempFolder folder;
    // The user-settings file goes to a folder of the test's own.
    testsupport::TempFolder dataFolder;
    testsupport::ScopedEnv dataHome { "XDG_DATA_HOME", dataFolder.Path().c_str() };
    std::string camFile;
    BoxRecorder boxes;
    win32::MessageBoxPresenter* previous = nullptr;
    dkrDocManager* manager = nullptr;
    MainFrame* frame = nullptr;
};

} // namespace ShellTests
