// Locale information: the user's country, read from the POSIX locale environment.
#pragma once

#include <win32/Types.h>

typedef DWORD LCTYPE;

#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_INVARIANT 0x007F

// The country's code, its international calling code as Windows numbers it (Canada 2).
#define LOCALE_ICOUNTRY 0x00000005
#define LOCALE_RETURN_NUMBER 0x20000000

// Only LOCALE_ICOUNTRY is offered: the territory of LC_ALL, else of LANG ("fr_FR.UTF-8"
// gives 33); without a territory (C, POSIX) the platform's default, the United States
// (1). The system and user defaults read the same environment; the invariant locale is
// 1 too. Answers the characters written with the terminator; cchData 0 answers the size
// needed; a buffer too small fails with ERROR_INSUFFICIENT_BUFFER; another type fails
// with ERROR_INVALID_FLAGS (and one line naming it), a named locale (not offered,
// one line too) with ERROR_INVALID_PARAMETER.
int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int cchData);
