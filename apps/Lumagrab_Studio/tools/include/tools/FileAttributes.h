// File attributes and forced removal for the camera-file installer. Failures throw
// Tools::Exception (code 0) naming the file.
#pragma once

#include <string>

void SetReadOnly(const std::string& path);
bool IsReadOnly(const std::string& path);
// Clears the read-only attribute, then deletes the file.
void ForceRemoveFile(const std::string& path);
