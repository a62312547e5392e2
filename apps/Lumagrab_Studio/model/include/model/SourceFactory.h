// Turns a source description into an opened source of the right kind.
#pragma once

#include "model/IFGSource.h"

#include <memory>

class SourceDescription;

// A composite video source for a composite description, a shading calibration source
// for a board of type 22 or 23, an industrial camera source otherwise; opened, idle,
// without controller. On failure: null, the source's error text in the description's
// last error, and nothing left behind (the source is closed and deleted). GUI thread.
std::unique_ptr<IFGSource> CreateSource(SourceDescription& description);
