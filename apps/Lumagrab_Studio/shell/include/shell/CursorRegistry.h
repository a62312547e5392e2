// The mouse cursors of the image view by name: a lazily made singleton, freed at exit.
#pragma once

#include <map>
#include <string>

#include <wx/cursor.h>

class CursorRegistry {
public:
    // The registry with its eight cursors, made on the first call. GUI thread only.
    static CursorRegistry& GetInstance();
    static void DestroyInstance();

    // The cursor of that exact name; an unknown name answers "Standard", so a view
    // never ends up with no cursor at all.
    static const wxCursor& GetCursor(const std::string& name);

    // The side of the "Magnify" cursor for the system's cursor metric: the metric, or
    // 32 pixels when the system gives none (zero or negative).
    static int CursorSize(int metric);

private:
    CursorRegistry();

    std::map<std::string, wxCursor> cursors_;
};
