// Bounded string copies, appends, lengths and formatting for drivers. Every call
// leaves the destination terminated; one that had to cut answers STATUS_BUFFER_OVERFLOW.
// Sizes are in bytes (Cb) or characters (Cch), at most NTSTRSAFE_MAX_CCH characters.
#pragma once

#include <stdarg.h>

#include <kernel/ntstatus.h>

#define NTSTRSAFE_MAX_CCH 2147483647

EXTERN_C_START

NTSTATUS RtlStringCchCopyA(PSTR Destination, SIZE_T CchDestination, PCSTR Source);
NTSTATUS RtlStringCchCopyW(PWSTR Destination, SIZE_T CchDestination, PCWSTR Source);
NTSTATUS RtlStringCbCopyA(PSTR Destination, SIZE_T CbDestination, PCSTR Source);
NTSTATUS RtlStringCbCopyW(PWSTR Destination, SIZE_T CbDestination, PCWSTR Source);
NTSTATUS RtlStringCchCatA(PSTR Destination, SIZE_T CchDestination, PCSTR Source);
NTSTATUS RtlStringCchCatW(PWSTR Destination, SIZE_T CchDestination, PCWSTR Source);
NTSTATUS RtlStringCbCatA(PSTR Destination, SIZE_T CbDestination, PCSTR Source);
NTSTATUS RtlStringCbCatW(PWSTR Destination, SIZE_T CbDestination, PCWSTR Source);
NTSTATUS RtlStringCchLengthA(PCSTR String, SIZE_T CchMax, SIZE_T* CchLength);
NTSTATUS RtlStringCchLengthW(PCWSTR String, SIZE_T CchMax, SIZE_T* CchLength);
NTSTATUS RtlStringCbLengthA(PCSTR String, SIZE_T CbMax, SIZE_T* CbLength);
NTSTATUS RtlStringCbLengthW(PCWSTR String, SIZE_T CbMax, SIZE_T* CbLength);
NTSTATUS RtlStringCchPrintfA(PSTR Destination, SIZE_T CchDestination, PCSTR Format, ...);
NTSTATUS RtlStringCchVPrintfA(PSTR Destination, SIZE_T CchDestination, PCSTR Format, va_list Arguments);
// RtlStringCbPrintfA and RtlStringCbVPrintfA come with the debug output (kernel/rtl.h).
NTSTATUS RtlStringCbPrintfA(PCHAR Destination, SIZE_T Size, PCSTR Format, ...);
NTSTATUS RtlStringCbVPrintfA(PCHAR Destination, SIZE_T Size, PCSTR Format, va_list Arguments);

EXTERN_C_END
