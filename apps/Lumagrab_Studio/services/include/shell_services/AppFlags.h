// Process-wide flags of the application object that the libraries below the shell read.
#pragma once

// True from the construction of the application object until the end of its
// initialisation, and again from the start of its exit: boxes shown then stay on top of
// the splash screen. Written by the shell only.
extern bool gStartingUp;

// Set by the command-line switch "test-server" (never reset): the camera-file update then
// downloads from the test server.
extern bool gUseTestUpdateServer;

// Set by the command-line switch "vospel" (never reset): private parameters are listed,
// the lookup-table, shading and white-balance ones ("LUT_", "SHC_", "WBO_") included.
extern bool gShowPrivateParameters;

// Set when the main frame starts closing (never reset): panels then skip detaching from
// listeners that are going anyway.
extern bool gAppClosing;
