// Translation between the toolkit's message-box styles and button identifiers and those
// of MessageBoxA, so that the studio's boxes travel through the platform's sink.
#pragma once

#include <win32/Types.h>

// wxOK / wxCANCEL / wxYES_NO, the icons, the default-button styles and wxSTAY_ON_TOP to
// the MB_ flags of the same box.
UINT MessageBoxFlagsFromStyle(long style);
// The inverse: MB_ flags to the toolkit style of the same box.
long StyleFromMessageBoxFlags(UINT flags);
// IDOK, IDCANCEL, IDYES, IDNO to wxID_OK, wxID_CANCEL, wxID_YES, wxID_NO (others: wxID_CANCEL).
int WxIdFromMessageBoxAnswer(int answer);
// The inverse (others: IDCANCEL).
int MessageBoxAnswerFromWxId(int id);
