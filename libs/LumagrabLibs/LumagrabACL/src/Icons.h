// The pictures of the module's icons, for its resource table.
#pragma once

#include <win32/Resources.h>

extern const win32::IconImage kZCameraIcon;
extern const win32::IconImage kZConfigurationIcon;
extern const win32::IconImage kZBoardIcon;
