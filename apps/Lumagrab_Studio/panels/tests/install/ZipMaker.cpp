// The installer tests' zip archives.
#include "ZipMaker.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <win32/Errors.h>
#include <win32/Registry.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

namespace install_test {

namespace {

// A stand-in of the same length for a name the writer would change.
std::string Placeholder(const std::string& name)
{
    // "/abs.cam" becomes "Qabs.cam". Keeping the length lets the real name be patched in later
    // without moving any offset or length field of the archive.
    if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        return "Q" + name.substr(1);
    return name;
}

// Finds the entry's record in the central directory by its signature and compares the name stored
// there, so entries with other names are left alone.
void MarkLink(const std::string& path, const std::string& name)
{
    std::string bytes = ReadFile(path);
    const std::string central("PK\x01\x02", 4);
    for (size_t at = bytes.find(central); at != std::string::npos; at = bytes.find(central, at + 4)) {
        // The name length is a little-endian 16-bit field. The casts stop a byte above 127 from
        // being read as negative.
        const size_t nameSize
            = static_cast<unsigned char>(bytes[at + 28]) | static_cast<unsigned char>(bytes[at + 29]) << 8;
        if (bytes.compare(at + 46, nameSize, name) != 0)
            continue;
        // The Unix mode sits in the upper half of the 32-bit external attributes at offset 38,
        // lowest byte first: 0xA1FF0000 is written as 00 00 FF A1. The host byte set below tells
        // readers to take it as a Unix mode.
        const uint32_t attributes = static_cast<uint32_t>(S_IFLNK | 0777) << 16;
        for (int i = 0; i < 4; ++i)
            bytes[at + 38 + static_cast<size_t>(i)] = static_cast<char>(attributes >> (8 * i));
        bytes[at + 5] = 3; // made on Unix
    }
    WriteFile(path, bytes);
}

} // namespace

std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& files)
{
    wxMemoryOutputStream memory;
    {
        // The zip stream ends in its own block, so the central directory is complete before the
        // memory is measured and copied.
        wxZipOutputStream zip(memory);
        for (const auto& [name, data] : files) {
            zip.PutNextEntry(wxString::FromUTF8(name));
            zip.Write(data.data(), data.size());
        }
        zip.Close();
    }
    std::string bytes(memory.GetLength(), '\0');
    memory.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

void SetInstallationValue(const char* name, const std::string& text)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Lumagrab\\Parameters", 0, nullptr, 0,
                  KEY_SET_VALUE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // The size of a REG_SZ value includes the terminating zero, hence the + 1.
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  static_cast<DWORD>(text.size() + 1)),
        ERROR_SUCCESS);
    RegCloseKey(key);
}

void WriteZip(const std::string& path, const std::vector<ZipItem>& items)
{
    {
        // The block closes the file before the patches below read it again.
        wxFFileOutputStream out(path, "wb");
        wxZipOutputStream zip(out, 0);
        for (const ZipItem& item : items) {
            // PutNextEntry takes ownership of the entry, so it is not deleted here.
            auto* entry = new wxZipEntry(wxString::FromUTF8(Placeholder(item.name)));
            // Stored data stays readable in the file, which lets a test damage an entry with
            // PatchFile.
            entry->SetMethod(wxZIP_METHOD_STORE);
            if (item.folder)
                entry->SetIsDir();
            if (item.link) {
                entry->SetSystemMadeBy(wxZIP_SYSTEM_UNIX);
                entry->SetMode(S_IFLNK | 0777);
            }
            zip.PutNextEntry(entry);
            if (!item.folder)
                zip.Write(item.data.data(), item.data.size());
        }
        zip.Close();
    }
    // The writer keeps only the permission bits of a mode: the link type goes into the
    // central directory's external attributes here.
    for (const ZipItem& item : items)
        if (item.link)
            MarkLink(path, Placeholder(item.name));
    // Comes after the link marking, which still searches for the placeholder names.
    for (const ZipItem& item : items)
        if (Placeholder(item.name) != item.name) {
            // In the local header and in the central directory.
            PatchFile(path, Placeholder(item.name), item.name);
            // PatchFile changes the first match only; with the local header already done, this
            // call reaches the central directory.
            PatchFile(path, Placeholder(item.name), item.name);
        }
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A failed open goes unreported, so callers make a read-only file writable first.
void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Read-only means that no write bit is set for owner, group or others. A missing file counts as
// not read-only.
bool IsReadOnlyFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Both texts must have the same length, as the archive's offsets would no longer fit otherwise. A
// text that is not found throws, so a test cannot go on with an unchanged file.
void PatchFile(const std::string& path, const std::string& from, const std::string& to)
{
    std::string bytes = ReadFile(path);
    size_t at = bytes.find(from);
    if (at == std::string::npos || from.size() != to.size())
        throw std::runtime_error("nothing to patch: " + from);
    bytes.replace(at, from.size(), to);
    WriteFile(path, bytes);
}

} // namespace install_test
