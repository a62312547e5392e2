// The folder where the camera-file update keeps its downloads.
#pragma once

#include <string>

// The user's private temporary folder (GetTempPathA: per user, mode 0700, owner and links
// checked), with a trailing separator. Creates no file. Throws Tools::Exception (code 0)
// when no safe folder can be had.
std::string GetTempFolder();
