// The message-box presenter the shell installs: MessageBoxA calls become the studio's
// message dialogs on the GUI thread.
#pragma once

#include <string>

#include <win32/MessageBox.h>

class WxMessageBoxPresenter : public win32::MessageBoxPresenter {
public:
    // On the GUI thread: shows the box modally and answers the button pressed. On any
    // other thread (image-library traces of workers): queues the box to the GUI thread
    // and answers the box's default button at once, so that no worker waits for a user.
    int Present(HWND owner, const std::string& text, const std::string& caption, UINT flags) override;

protected:
    // Shows one box on the GUI thread; answers an MB id. Tests replace it.
    virtual int ShowBox(HWND owner, const std::string& text, const std::string& caption, UINT flags);
};
