// Hive files kept in memory, for fuzz builds only: a fuzzer's input then costs no disk
// write and no flush. Shipping builds do not compile this file.
#ifdef LUMAGRAB_REGISTRY_MEMORY_ROOT

#include <map>

#include <win32/RegistryStore.h>

#include "HiveFile.h"
#include "RegistryLimits.h"

namespace win32 {

namespace {

// The version rises with every write or set. A file that does not exist is treated as version 0.
struct MemoryFile {
    std::string text;
    unsigned long version = 0;
};

// Path -> file. The store calls in under its mutex; the fuzzer sets files between calls,
// on its one thread.
std::map<std::string, MemoryFile>& Files()
{
    static std::map<std::string, MemoryFile> g_files;
    return g_files;
}

class MemoryHive final : public HiveFile {
public:
    // The finished path, "folder/name.reg", is the key in Files(). SetMemoryHiveFile must be given
    // the same spelling to reach this hive.
    MemoryHive(const std::string& folder, const std::string& name)
        : path_(folder + "/" + name + ".reg")
    {
    }

    const std::string& Path() const override { return path_; }
    // The files live inside this process, so there is no other writer to lock out and locking
    // succeeds at once.
    bool Lock(bool, std::string&) override { return true; }
    void Unlock() override { }
    bool OthersWrote() override { return false; }
    // True when the file was set since this object last read or wrote it; its own writes do not
    // count.
    bool Changed() override { return Version() != seenVersion_; }

    HiveRead Read(std::string& text, std::string& reason) override
    {
        // Recorded before the checks below, so a missing or refused file also counts as seen and
        // is not reported as changed again.
        seenVersion_ = Version();
        const auto found = Files().find(path_);
        if (found == Files().end())
            return HiveRead::kMissing;
        if (found->second.text.size() > kMaxHiveFileSize) {
            reason = "larger than " + std::to_string(kMaxHiveFileSize) + " bytes";
            return HiveRead::kRefused;
        }
        text = found->second.text;
        return HiveRead::kRead;
    }

    bool Write(const std::string& text, std::string* keptAside, bool fault, std::string& reason) override
    {
        // The fault is raised before anything is touched, so the old text and version survive a
        // failed write.
        if (fault) {
            reason = "write fault";
            return false;
        }
        if (keptAside) {
            // Takes the first free suffix: with ".broken-1" present, the copy becomes ".broken-2".
            for (unsigned n = 1;; ++n) {
                *keptAside = path_ + ".broken-" + std::to_string(n);
                if (Files().count(*keptAside) == 0)
                    break;
            }
            // Must happen before the new text is stored, or the copy would hold the new text
            // instead of the old.
            Files()[*keptAside] = Files()[path_];
        }
        MemoryFile& file = Files()[path_];
        file.text = text;
        seenVersion_ = ++file.version;
        return true;
    }

    void RemoveLeftovers() override { }

private:
    unsigned long Version() const
    {
        const auto found = Files().find(path_);
        return found == Files().end() ? 0 : found->second.version;
    }

    const std::string path_;
    unsigned long seenVersion_ = 0;
};

} // namespace

std::unique_ptr<HiveFile> MemoryHiveFile(const std::string& folder, const std::string& name)
{
    return std::make_unique<MemoryHive>(folder, name);
}

void SetMemoryHiveFile(const std::string& path, const std::string& text)
{
    MemoryFile& file = Files()[path];
    file.text = text;
    // Raised even when the text is the same, so a hive on this path sees a change.
    ++file.version;
}

std::string MemoryHiveFileText(const std::string& path)
{
    // A missing file and an empty one both give an empty string. Using find keeps the query from
    // creating an entry.
    const auto found = Files().find(path);
    return found == Files().end() ? std::string() : found->second.text;
}

void ClearMemoryHiveFiles()
{
    Files().clear();
}

} // namespace win32

#endif
