// The studio's one-call message and error boxes.
#include "widgets/AppMessages.h"

#include <wx/defs.h>
#include <wx/toplevel.h>

#include <win32/MessageBox.h>

#include "shell_services/AppFlags.h"
#include "widgets/MessageBoxStyle.h"

// Builds one message box per call: wx style bits become MessageBoxA flags on the way in, and the
// pressed button becomes a wx id on the way out. The error variant first joins the message with
// the exception's text.
const char* const kAppCaption = "Lumagrab Studio";

int ShowAppMessage(wxWindow* parent, const std::string& message, long style)
{
    if (gStartingUp)
        style |= wxSTAY_ON_TOP;
    int answer = MessageBoxA(
        reinterpret_cast<HWND>(parent), message.c_str(), kAppCaption, MessageBoxFlagsFromStyle(style));
    return WxIdFromMessageBoxAnswer(answer);
}

std::string FormatErrorText(const std::string& message, const Corvane::Exception& error)
{
    // A null What() leaves an empty pair of quotes.
    const char* text = error.What();
    return message + "\n\nError: \"" + (text ? text : "") + "\".";
}

int ShowAppError(const std::string& message, const Corvane::Exception& error)
{
    return ShowAppMessage(nullptr, FormatErrorText(message, error), wxOK | wxCENTRE | wxICON_EXCLAMATION);
}
