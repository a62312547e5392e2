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

    // XML library, document manager, image library, driver, main frame (with the
    // first-run camera-file question), help settings, user settings; false after a
    // failure was shown in a box, with everything started before it stopped again in
    // Stop's order.
    bool Start(bool showSplash = true);
    // Stops what Start started: documents, user settings, the help flag written and the
    // settings saved, catalogue, cursors, bitmaps, ticker, image library, XML library;
    // safe to repeat.
    void Stop();

    wxDocManager* GetDocManager() const { return docManager_; }
    MainFrame* GetMainFrame() const { return mainFrame_; }

private:
    bool xmlStarted_ = false;
    bool imageLibraryStarted_ = false;
    bool driverStarted_ = false;
    bool settingsStarted_ = false;
    wxDocManager* docManager_ = nullptr;
    MainFrame* mainFrame_ = nullptr;
};
