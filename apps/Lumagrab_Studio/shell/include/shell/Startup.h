// The driver side of the studio's start-up: board enumeration and the driver library's
// log file, and the text shown when either fails.
#pragma once

#include <string>

#include "core/Exception.h"

// "<installDir>/bin/Lumagrab.log"; empty without an installation folder.
std::string DriverLogPath(const std::string& installDir);

// Points the driver library's log file into the installation's "bin" folder; nothing
// without "INSTALLDIR". A refused path throws the driver's exception.
void SetDriverLogPath();

// Enumerates the boards into the catalogue, then sets the log path. Throws the driver's
// exception on either failure.
void InitDriver();

// The box text of a failed driver start-up.
std::string InitializationFailedText(const Corvane::Exception& error);
