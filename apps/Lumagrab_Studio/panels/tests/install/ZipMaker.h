// The camera-file tests' support: zip archives (with names the toolkit's writer would tidy,
// a leading separator, patched in afterwards, and entries that are links), files, and the
// driver installation's registry values.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace install_test {

struct ZipItem {
    std::string name; // as stored; a leading "/" or "\" is patched in after writing
    std::string data;
    bool folder = false;
    bool link = false; // a Unix symbolic link whose target is data
};

// An archive of plain files, in memory (compressed, as a server would send it).
std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& files);
// Sets a text value of the driver installation's key ("CAMERAS", "INSTALLDIR").
void SetInstallationValue(const char* name, const std::string& text);
// Writes the items in order (stored, not compressed, so tests can find the bytes).
void WriteZip(const std::string& path, const std::vector<ZipItem>& items);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
// The file's mode bits allow no write.
bool IsReadOnlyFile(const std::string& path);
// Replaces the first occurrence of from with to (same length) in the file.
void PatchFile(const std::string& path, const std::string& from, const std::string& to);

} // namespace install_test
