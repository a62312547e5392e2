// The file behind one hive, shared by every process of the user: its lock, its
// generation, and reading and replacing it whole.
#pragma once

#include <memory>
#include <string>

namespace win32 {

enum class HiveRead {
    kRead, // the text is the file's
    kMissing, // there is no file: an empty hive
    kRefused, // something is there that must not be read or written over
};

// Every call is made under the store's mutex. Read, Write and RemoveLeftovers are made
// under Lock() only, so that no other process changes the file meanwhile.
class HiveFile {
public:
    virtual ~HiveFile() = default;
    virtual const std::string& Path() const = 0;

    // Takes the hive's exclusive lock against the other processes, making the folder
    // first when create is set. False (with a reason) when there is no lock to be had.
    virtual bool Lock(bool create, std::string& reason) = 0;
    virtual void Unlock() = 0;

    // Without the lock, on every read: whether another process may have replaced the
    // file since this one last read or wrote it. A few nanoseconds.
    virtual bool OthersWrote() = 0;
    // Under the lock: whether the file is no longer the one last read or written (a
    // generation counted by every writer, and the file's identity, for hand edits).
    virtual bool Changed() = 0;

    // Reads the whole file: only a regular file of the user, of at most kMaxHiveFileSize
    // bytes, opened without following a link and without waiting.
    virtual HiveRead Read(std::string& text, std::string& reason) = 0;
    // Replaces the file by text: written to a temporary file, flushed, renamed into place,
    // folder flushed. With keptAside, the file there before is also kept under the first
    // free name <path>.broken-N (linked before the rename, so that a complete hive is
    // always on disk), and *keptAside says which. fault makes the write stop halfway and
    // fail, for tests. False with a reason on failure, the file untouched.
    virtual bool Write(const std::string& text, std::string* keptAside, bool fault, std::string& reason) = 0;
    // Removes the temporary files of writers that died before their rename.
    virtual void RemoveLeftovers() = 0;
};

// The file <folder>/<name>.reg, locked through <folder>/<name>.lock.
std::unique_ptr<HiveFile> DiskHiveFile(const std::string& folder, const std::string& name);

#ifdef LUMAGRAB_REGISTRY_MEMORY_ROOT
// Fuzz builds only: roots starting with this prefix keep their hive files in memory,
// so that a fuzzer's input costs no disk flush.
constexpr char kMemoryRootPrefix[] = "memory:";
std::unique_ptr<HiveFile> MemoryHiveFile(const std::string& folder, const std::string& name);
#endif

} // namespace win32
