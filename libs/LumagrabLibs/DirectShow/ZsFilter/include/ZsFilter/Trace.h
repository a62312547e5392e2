// Where the filter passes every driver exception it catches, with the source file and
// line of the catch: " >>> LUMAGRAB EXCEPTION : File %s - Line %d" and the text. It
// produces no output.
#pragma once

void ZsfTraceException(const char* file, int line, const char* text);

#define ZSF_TRACE_EXCEPTION(text) ZsfTraceException(__FILE__, __LINE__, (text))
