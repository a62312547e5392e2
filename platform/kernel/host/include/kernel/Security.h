// Who the layer's user-mode callers are when a device's security descriptor is
// checked (kernel/wdmsec.h): an interactive user, an administrator unless set here.
#pragma once

namespace kernel {

// Process-wide; returns the previous setting.
bool SetUserModeCallerIsAdministrator(bool administrator);

} // namespace kernel
