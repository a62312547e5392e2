// The one bitmap lookup of the library's dialogs and panels.
#pragma once

#include <string>

#include <wx/bitmap.h>

// A copy of the bitmap registry's image of that name; the null bitmap when it has none.
wxBitmap GetBitmapResource(const std::string& name);
