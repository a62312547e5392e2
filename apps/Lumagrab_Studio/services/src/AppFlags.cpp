// Storage of the application's process-wide flags.
#include "shell_services/AppFlags.h"

bool gStartingUp = false;
bool gUseTestUpdateServer = false;
bool gShowPrivateParameters = false;
bool gAppClosing = false;
