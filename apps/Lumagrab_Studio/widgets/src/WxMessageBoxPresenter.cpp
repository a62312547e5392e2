// The message-box presenter over the studio's message dialogs.
#include "widgets/WxMessageBoxPresenter.h"

#include <wx/app.h>
#include <wx/thread.h>

#include "widgets/MessageBoxStyle.h"
#include "widgets/MessageDialog.h"

// Shows a message box through the studio's own dialog and answers with a Windows button code. On
// the main thread Present waits in ShowBox for the user; on another thread it queues the box
// without an owner and returns the default button at once, so the user's later answer is dropped.
int WxMessageBoxPresenter::Present(
    HWND owner, const std::string& text, const std::string& caption, UINT flags)
{
    if (wxIsMainThread())
        return ShowBox(owner, text, caption, flags);
    // The queued call holds this presenter, which must still exist when the main loop runs it.
    if (wxTheApp)
        wxTheApp->CallAfter([this, text, caption, flags] { ShowBox(nullptr, text, caption, flags); });
    return win32::DefaultMessageBoxButton(flags);
}

int WxMessageBoxPresenter::ShowBox(
    HWND owner, const std::string& text, const std::string& caption, UINT flags)
{
    MessageDialog dialog(reinterpret_cast<wxWindow*>(owner), wxString::FromUTF8(text),
        wxString::FromUTF8(caption), StyleFromMessageBoxFlags(flags));
    return MessageBoxAnswerFromWxId(dialog.ShowModal());
}
