// The studio's application object: start-up and exit around the toolkit's main loop.
#pragma once

#include <memory>

#include <wx/app.h>

#include "shell/CommandLine.h"
#include "shell/StudioLifecycle.h"
#include "widgets/WxMessageBoxPresenter.h"

class App : public wxApp {
public:
    // The command line main parsed before the toolkit started.
    static void SetCommandLine(const CommandLineOptions& options);

    bool OnInit() override;
    int OnExit() override;

    MainFrame* GetMainFrame() const { return lifecycle_.GetMainFrame(); }

private:
    WxMessageBoxPresenter presenter_;
    win32::MessageBoxPresenter* previousPresenter_ = nullptr;
    StudioLifecycle lifecycle_;
};

wxDECLARE_APP(App);
