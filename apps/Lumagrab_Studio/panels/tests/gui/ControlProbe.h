// Test helpers: what a value control shows, read from its widget.
#pragma once

#include "panels/ValueControl.h"

#include <string>

class wxWindow;

namespace PanelsTests {

// The control's widget (the control itself as a window).
wxWindow* WindowOf(ValueControl* control);
// The value the widget shows, as text: a number, an item, a text, "1"/"0" for a check box.
std::string Shown(ValueControl* control);

} // namespace PanelsTests
