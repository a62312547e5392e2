// The start-up and shut-down order of the studio's process-wide services, apart from the
// toolkit's application object so that tests can run it inside their own.
#pragma once

#include <wx/docview.h>

class MainFrame;

class StudioLifecycle {
public:
    StudioLifecycle() = default;
    ~StudioLifecycle();
    StudioLifecycle(const StudioLifecycle&) = delete;
    StudioLifecycle& operator=(const StudioLifecycle&) = delete;

    // XML library, document manager, image library, driver, main frame; false after a
    // failure was shown in a box, with everything started before it stopped again.
    bool Start(bool showSplash = true);
    // Stops what Start started, in the reverse of the start-up's needs; safe to repeat.
    void Stop();

    wxDocManager* GetDocManager() const { return docManager_; }
    MainFrame* GetMainFrame() const { return mainFrame_; }

private:
    bool xmlStarted_ = false;
    bool imageLibraryStarted_ = false;
    bool driverStarted_ = false;
    wxDocManager* docManager_ = nullptr;
    MainFrame* mainFrame_ = nullptr;
};
