// Values of the driver installation's registry key ("INSTALLDIR", "CAMERAS", "DOC").
#pragma once

#include <string>

// The text value name under HKLM "SOFTWARE\Corvane\Lumagrab\Parameters"; empty when the
// key or the value is missing or not text.
std::string ReadInstallationValue(const char* name);
