// Message-box style and answer translation between the toolkit and MessageBoxA.
#include "widgets/MessageBoxStyle.h"

#include <wx/defs.h>
#include <wx/toplevel.h>

#include <win32/MessageBox.h>

// Translates message-box styles and answers between wxWidgets and Win32, in both directions and
// without state. Buttons, icon, default button and topmost flag are converted one after another,
// because the default button's position depends on the button set. Whatever has no counterpart
// falls back to a plain OK box or a Cancel answer.
UINT MessageBoxFlagsFromStyle(long style)
{
    UINT flags = MB_OK;
    bool yesNo = (style & wxYES_NO) != 0;
    bool cancel = (style & wxCANCEL) != 0;
    if (yesNo)
        flags = cancel ? MB_YESNOCANCEL : MB_YESNO;
    else if (cancel)
        flags = MB_OKCANCEL;

    // Win32 icons are values of one field, not separate bits, so only one may be added; the first
    // match in this order wins.
    if (style & wxICON_EXCLAMATION)
        flags |= MB_ICONEXCLAMATION;
    else if (style & wxICON_HAND)
        flags |= MB_ICONHAND;
    else if (style & wxICON_QUESTION)
        flags |= MB_ICONQUESTION;
    else if (style & wxICON_INFORMATION)
        flags |= MB_ICONINFORMATION;

    // Win32 names the default by position. No is second in both sets that have it; Cancel is third
    // after Yes and No but second after OK.
    if (yesNo && (style & wxNO_DEFAULT))
        flags |= MB_DEFBUTTON2;
    else if (cancel && (style & wxCANCEL_DEFAULT))
        flags |= yesNo ? MB_DEFBUTTON3 : MB_DEFBUTTON2;

    if (style & wxSTAY_ON_TOP)
        flags |= MB_TOPMOST;
    return flags;
}

long StyleFromMessageBoxFlags(UINT flags)
{
    long style = 0;
    // Button types are numbers in a masked field: MB_YESNOCANCEL is 3 and MB_OKCANCEL is 1, so a
    // bit test would confuse them.
    UINT type = flags & MB_TYPEMASK;
    switch (type) {
    case MB_OKCANCEL:
        style = wxOK | wxCANCEL;
        break;
    case MB_YESNO:
        style = wxYES_NO;
        break;
    case MB_YESNOCANCEL:
        style = wxYES_NO | wxCANCEL;
        break;
    // Types such as MB_RETRYCANCEL end here as a plain OK.
    default:
        style = wxOK;
        break;
    }
    switch (flags & MB_ICONMASK) {
    case MB_ICONEXCLAMATION:
        style |= wxICON_EXCLAMATION;
        break;
    case MB_ICONHAND:
        style |= wxICON_HAND;
        break;
    case MB_ICONQUESTION:
        style |= wxICON_QUESTION;
        break;
    case MB_ICONINFORMATION:
        style |= wxICON_INFORMATION;
        break;
    default:
        break;
    }
    UINT defaultButton = flags & MB_DEFMASK;
    // The second button means No or Cancel depending on the type, so both are checked together.
    if (type == MB_YESNO && defaultButton == MB_DEFBUTTON2)
        style |= wxNO_DEFAULT;
    else if ((type == MB_OKCANCEL && defaultButton == MB_DEFBUTTON2)
        || (type == MB_YESNOCANCEL && defaultButton == MB_DEFBUTTON3))
        style |= wxCANCEL_DEFAULT;
    else if (type == MB_YESNOCANCEL && defaultButton == MB_DEFBUTTON2)
        style |= wxNO_DEFAULT;
    if (flags & MB_TOPMOST)
        style |= wxSTAY_ON_TOP;
    return style;
}

int WxIdFromMessageBoxAnswer(int answer)
{
    switch (answer) {
    case IDOK:
        return wxID_OK;
    case IDYES:
        return wxID_YES;
    case IDNO:
        return wxID_NO;
    // Includes 0, which MessageBox returns on failure.
    default:
        return wxID_CANCEL;
    }
}

int MessageBoxAnswerFromWxId(int id)
{
    switch (id) {
    case wxID_OK:
        return IDOK;
    case wxID_YES:
        return IDYES;
    case wxID_NO:
        return IDNO;
    default:
        return IDCANCEL;
    }
}
