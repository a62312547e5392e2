// Window-test support: the toolkit started once per test program (a GoogleTest
// environment, registered by linking this library), event pumping, synthesised input and
// pixel reads.
#pragma once

#include <functional>

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/dialog.h>
#include <wx/window.h>

namespace widgets_testing {

// Dispatches pending, idle and deferred-destruction work until nothing is left.
void Pump();
// Pumps until done() or the number of rounds runs out; answers done().
bool PumpUntil(const std::function<bool()>& done, int rounds = 200);
// Runs action on the first modal dialog the next modal loop shows (checked from that
// loop's pending events), e.g. to press one of its buttons.
void WhenModal(const std::function<void(wxDialog&)>& action);
// Sends a button click of id to the window that holds it (searched below top).
void Click(wxWindow& top, int id);
// Sends a mouse event of type at (x, y) in window's client coordinates.
void Mouse(wxWindow& window, wxEventType type, int x, int y);
// The colour of one pixel of a bitmap.
wxColour PixelAt(const wxBitmap& bitmap, int x, int y);

} // namespace widgets_testing
