// The installed date, the descriptor's texts and the rules applied to them.
#include "panels/CamFilesUpdate.h"

#include <cctype>

#include "shell_services/SettingsStore.h"
#include "tools/XPathDocument.h"

namespace {

std::string Trimmed(const std::string& text)
{
    size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

// The prefix must be given in lower case, since only the text's characters are lowered before the
// comparison.
bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

} // namespace

// If one of the three texts is missing, the result is an empty ArchiveInfo, which IsWebAddress and
// ArchiveSizeRange both refuse. The date stays exactly as read, because it is later compared whole
// with the stored one.
ArchiveInfo ReadArchiveInfo(const std::string& descriptorPath)
{
    XPathDocument document(descriptorPath);
    ArchiveInfo info;
    if (!document.QueryString("/CamFileArchive/Date/text()", info.date)
        || !document.QueryString("/CamFileArchive/Size/text()", info.size)
        || !document.QueryString("/CamFileArchive/Location/text()", info.location))
        return ArchiveInfo();
    info.size = Trimmed(info.size);
    info.location = Trimmed(info.location);
    return info;
}

bool IsWebAddress(const std::string& location)
{
    for (const char* scheme : { "http://", "https://" }) {
        const std::string prefix(scheme);
        if (!StartsWithNoCase(location, prefix))
            continue;
        const char next = location.size() > prefix.size() ? location[prefix.size()] : '/';
        // A host must follow, and nothing that a shell or a parser would read otherwise.
        if (next == '/' || next == '?' || next == '#')
            return false;
        // The cast keeps bytes from 0x80 up out of the control range where char is signed.
        for (char c : location)
            if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
                return false;
        return true;
    }
    return false;
}

// Gives the byte counts that a size in megabytes, rounded at its last digit, can stand for. The
// outputs are written only on success.
bool ArchiveSizeRange(const std::string& size, unsigned long long& minBytes, unsigned long long& maxBytes)
{
    const std::string text = Trimmed(size);
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    // Up to 10^9 MB, and down to the byte.
    if (whole.size() > 9 || fraction.size() > 6 || (whole.empty() && fraction.empty()))
        return false;
    for (char c : whole + fraction)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    if (point != std::string::npos && fraction.empty())
        return false;
    // For "38.3", unit drops to 100000 and bytes reaches 38300000, so the range is 38250000 to
    // 38350000. For "38", unit stays 1000000 and the margin is 500000.
    unsigned long long unit = 1000000; // bytes of the last digit
    unsigned long long bytes = whole.empty() ? 0 : std::stoull(whole) * unit;
    for (char c : fraction) {
        unit /= 10;
        bytes += static_cast<unsigned long long>(c - '0') * unit;
    }
    if (bytes == 0)
        return false;
    // This cannot wrap below zero, as bytes is a nonzero multiple of unit here.
    minBytes = bytes - unit / 2;
    maxBytes = bytes + unit / 2;
    return true;
}

// The setting is read once per object. The default set beforehand is what ReadString is given to
// overwrite.
const std::string& CamFilesUpdateInfo::GetInstalledDate()
{
    if (!loaded_) {
        installedDate_ = "NeverUpdated";
        SettingsStore::ReadString("", "CamFileUpdateDate", installedDate_, 0);
        loaded_ = true;
    }
    return installedDate_;
}

void CamFilesUpdateInfo::MarkInstalled(const std::string& date)
{
    SettingsStore::WriteString("", "CamFileUpdateDate", date, 0);
    installedDate_ = date;
    loaded_ = true;
}

// Changes the stored setting only; a CamFilesUpdateInfo that has already loaded its date keeps the
// cached one.
void MarkCamFilesNoneInstalled()
{
    SettingsStore::WriteString("", "CamFileUpdateDate", std::string("NoneInstalled"), 0);
}
