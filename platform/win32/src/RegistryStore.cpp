// The registry store: the tree of keys in memory and the hive files behind it.
#include <win32/RegistryStore.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <win32/Errors.h>
#include <win32/FileSystem.h>
#include <win32/Registry.h>

#include "HiveText.h"
#include "RegistryNode.h"
#include "RegistryNames.h"

namespace win32 {

namespace {

void MarkDeleted(RegistryNode& node)
{
    node.deleted = true;
    for (auto& child : node.children)
        MarkDeleted(*child);
}

void MarkLive(RegistryNode& node)
{
    node.deleted = false;
    for (auto& child : node.children)
        MarkLive(*child);
}

size_t IndexOfChild(const RegistryNode& parent, const std::string& name)
{
    for (size_t i = 0; i < parent.children.size(); ++i) {
        if (SameName(parent.children[i]->name, name))
            return i;
    }
    return SIZE_MAX;
}

size_t IndexOfValue(const RegistryNode& node, const std::string& name)
{
    for (size_t i = 0; i < node.values.size(); ++i) {
        if (SameName(node.values[i].first, name))
            return i;
    }
    return SIZE_MAX;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool MakeFolders(const std::string& path)
{
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            partial = path.substr(0, i);
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// ---- The store ------------------------------------------------------------------------

class RegistryStore::Impl {
public:
    std::mutex mutex;
    bool rootChosen = false;
    std::string root;
    std::vector<std::string> loadErrors;
    bool writeFault = false;
    RegistryNodeRef hives[kHiveCount];
    unsigned tempCounter = 0;

    void EnsureRoot()
    {
        if (rootChosen)
            return;
        Load(DataRoot());
    }

    std::string Folder() const { return root + "/registry"; }
    std::string FileOf(int hive) const { return Folder() + "/" + kHiveNames[hive] + ".reg"; }

    void Load(const std::string& newRoot)
    {
        for (auto& hive : hives) {
            if (hive)
                MarkDeleted(*hive);
        }
        root = newRoot;
        rootChosen = true;
        loadErrors.clear();
        for (int h = 0; h < kHiveCount; ++h) {
            hives[h] = std::make_shared<RegistryNode>();
            hives[h]->name = kHiveNames[h];
            hives[h]->hive = h;
            LoadHive(h);
        }
    }

    void Report(const std::string& path, size_t line, const std::string& reason)
    {
        std::string text = path + ":" + std::to_string(line) + ": " + reason;
        std::fprintf(stderr, "registry: %s\n", text.c_str());
        loadErrors.push_back(std::move(text));
    }

    void LoadHive(int h)
    {
        const std::string path = FileOf(h);
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            if (errno != ENOENT && ::access(path.c_str(), F_OK) == 0)
                Report(path, 0, std::string("cannot read: ") + std::strerror(errno));
            return;
        }
        std::string line;
        size_t number = 0;
        size_t errors = 0;
        RegistryNode* current = nullptr;
        while (std::getline(in, line)) {
            ++number;
            if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
                line.erase(0, 3);  // a byte-order mark left by an editor
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty() || line[0] == ';')
                continue;
            std::string reason;
            if (line[0] == '[') {
                current = nullptr;
                if (line.back() != ']') {
                    reason = "a key line must end with ']'";
                } else {
                    auto parts = SplitPath(line.substr(1, line.size() - 2));
                    int hive = -1;
                    if (!ResolveHive(parts, hive) || hive != h) {
                        reason = std::string("key outside ") + kHiveNames[h];
                    } else if (!std::all_of(parts.begin(), parts.end(), ValidKeyName)) {
                        reason = "invalid key name";
                    } else {
                        bool created = false;
                        current = Walk(hives[h], parts, true, created).get();
                    }
                }
            } else if (!current) {
                reason = "value outside a key";
            } else {
                std::string name;
                RegistryValue value;
                if (ParseValueLine(line, name, value, reason)) {
                    if (name.size() > kMaxValueNameLength) {
                        reason = "value name too long";
                    } else {
                        const size_t index = IndexOfValue(*current, name);
                        if (index == SIZE_MAX)
                            current->values.emplace_back(name, std::move(value));
                        else
                            current->values[index].second = std::move(value);
                    }
                }
            }
            if (!reason.empty()) {
                Report(path, number, reason);
                ++errors;
            }
        }
        in.close();
        if (errors > 0) {
            // Keep the hand-edited file for its author, and write what could be read.
            for (unsigned n = 1;; ++n) {
                const std::string aside = path + ".broken-" + std::to_string(n);
                if (::access(aside.c_str(), F_OK) != 0) {
                    if (::rename(path.c_str(), aside.c_str()) == 0) {
                        std::fprintf(stderr, "registry: %s kept as %s\n", path.c_str(), aside.c_str());
                        Save(h);
                    } else {
                        Report(path, 0, std::string("cannot keep the broken file aside: ") + std::strerror(errno));
                    }
                    break;
                }
            }
        }
    }

    // Writes hive h through a temporary file; false (old file untouched) on any failure.
    bool Save(int h)
    {
        std::string text = std::string("; Registry hive ") + kHiveNames[h] +
                           ". Keys in [brackets]; values as \"name\"=type:data, @ is the default value.\n";
        WriteKey(text, *hives[h], kHiveNames[h], true);
        if (!MakeFolders(Folder())) {
            std::fprintf(stderr, "registry: cannot create %s: %s\n", Folder().c_str(), std::strerror(errno));
            return false;
        }
        const std::string path = FileOf(h);
        const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++tempCounter);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::fprintf(stderr, "registry: cannot create %s: %s\n", temp.c_str(), std::strerror(errno));
            return false;
        }
        bool ok;
        if (writeFault) {
            writeFault = false;
            WriteAll(fd, text.data(), text.size() / 2);
            ok = false;
        } else {
            ok = WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
        }
        ok = (::close(fd) == 0) && ok;
        if (ok && ::rename(temp.c_str(), path.c_str()) != 0)
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "registry: cannot write %s\n", path.c_str());
            ::unlink(temp.c_str());
            return false;
        }
        const int dir = ::open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }

    // Follows parts below node; with create, makes missing keys (created tells whether
    // the last one is new). Null when a key is missing and create is false.
    RegistryNodeRef Walk(const RegistryNodeRef& node, const std::vector<std::string>& parts, bool create, bool& created,
                         RegistryNodeRef* firstCreated = nullptr)
    {
        RegistryNodeRef current = node;
        created = false;
        for (const auto& part : parts) {
            const size_t index = IndexOfChild(*current, part);
            if (index != SIZE_MAX) {
                current = current->children[index];
                created = false;
                continue;
            }
            if (!create)
                return nullptr;
            auto child = std::make_shared<RegistryNode>();
            child->name = part;
            child->parent = current.get();
            child->hive = current->hive;
            current->children.push_back(child);
            if (firstCreated && !*firstCreated)
                *firstCreated = child;
            current = child;
            created = true;
        }
        return current;
    }

    // Removes a freshly created branch again after a failed write.
    static void Detach(const RegistryNodeRef& node)
    {
        if (!node || !node->parent)
            return;
        auto& siblings = node->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
        node->parent = nullptr;
        MarkDeleted(*node);
    }

    LONG ResolvePath(const std::string& path, RegistryNodeRef& hive, std::vector<std::string>& parts)
    {
        parts = SplitPath(path);
        int h = -1;
        if (!ResolveHive(parts, h))
            return ERROR_INVALID_PARAMETER;
        EnsureRoot();
        hive = hives[h];
        return ERROR_SUCCESS;
    }

    LONG Find(const std::string& path, RegistryNodeRef& node)
    {
        RegistryNodeRef hive;
        std::vector<std::string> parts;
        if (LONG status = ResolvePath(path, hive, parts))
            return status;
        bool created;
        node = Walk(hive, parts, false, created);
        return node ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }

    LONG Create(const RegistryNodeRef& base, const std::string& relative, RegistryNodeRef& result, bool& created)
    {
        if (base->deleted)
            return ERROR_KEY_DELETED;
        const auto parts = SplitPath(relative);
        if (!std::all_of(parts.begin(), parts.end(), ValidKeyName))
            return ERROR_INVALID_PARAMETER;
        RegistryNodeRef firstCreated;
        result = Walk(base, parts, true, created, &firstCreated);
        if (firstCreated && !Save(base->hive)) {
            Detach(firstCreated);
            result.reset();
            return ERROR_CANTWRITE;
        }
        return ERROR_SUCCESS;
    }

    LONG Open(const RegistryNodeRef& base, const std::string& relative, RegistryNodeRef& result)
    {
        if (base->deleted)
            return ERROR_KEY_DELETED;
        bool created;
        result = Walk(base, SplitPath(relative), false, created);
        return result ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }

    LONG GetValue(const RegistryNodeRef& node, const std::string& name, RegistryValue& value)
    {
        if (node->deleted)
            return ERROR_KEY_DELETED;
        const size_t index = IndexOfValue(*node, name);
        if (index == SIZE_MAX)
            return ERROR_FILE_NOT_FOUND;
        value = node->values[index].second;
        return ERROR_SUCCESS;
    }

    LONG SetValue(const RegistryNodeRef& node, const std::string& name, const RegistryValue& value)
    {
        if (node->deleted)
            return ERROR_KEY_DELETED;
        if (name.size() > kMaxValueNameLength)
            return ERROR_INVALID_PARAMETER;
        const size_t index = IndexOfValue(*node, name);
        if (index == SIZE_MAX) {
            node->values.emplace_back(name, value);
            if (!Save(node->hive)) {
                node->values.pop_back();
                return ERROR_CANTWRITE;
            }
        } else {
            RegistryValue old = std::move(node->values[index].second);
            node->values[index].second = value;
            if (!Save(node->hive)) {
                node->values[index].second = std::move(old);
                return ERROR_CANTWRITE;
            }
        }
        return ERROR_SUCCESS;
    }

    LONG DeleteValue(const RegistryNodeRef& node, const std::string& name)
    {
        if (node->deleted)
            return ERROR_KEY_DELETED;
        const size_t index = IndexOfValue(*node, name);
        if (index == SIZE_MAX)
            return ERROR_FILE_NOT_FOUND;
        auto old = std::move(node->values[index]);
        node->values.erase(node->values.begin() + static_cast<std::ptrdiff_t>(index));
        if (!Save(node->hive)) {
            node->values.insert(node->values.begin() + static_cast<std::ptrdiff_t>(index), std::move(old));
            return ERROR_CANTWRITE;
        }
        return ERROR_SUCCESS;
    }

    LONG DeleteKey(const RegistryNodeRef& base, const std::string& relative, bool recursive)
    {
        if (base->deleted)
            return ERROR_KEY_DELETED;
        bool created;
        RegistryNodeRef node = Walk(base, SplitPath(relative), false, created);
        if (!node)
            return ERROR_FILE_NOT_FOUND;
        if (!node->parent)
            return ERROR_ACCESS_DENIED;  // a hive's root stays
        if (!recursive && !node->children.empty())
            return ERROR_ACCESS_DENIED;
        RegistryNode* parent = node->parent;
        auto& siblings = parent->children;
        const auto at = std::find(siblings.begin(), siblings.end(), node);
        const auto position = at - siblings.begin();
        siblings.erase(at);
        MarkDeleted(*node);
        if (!Save(parent->hive)) {
            siblings.insert(siblings.begin() + position, node);
            MarkLive(*node);
            return ERROR_CANTWRITE;
        }
        node->parent = nullptr;
        return ERROR_SUCCESS;
    }

    LONG ClearKey(const RegistryNodeRef& node)
    {
        if (node->deleted)
            return ERROR_KEY_DELETED;
        auto children = std::move(node->children);
        auto values = std::move(node->values);
        node->children.clear();
        node->values.clear();
        for (auto& child : children)
            MarkDeleted(*child);
        if (!Save(node->hive)) {
            node->children = std::move(children);
            node->values = std::move(values);
            for (auto& child : node->children)
                MarkLive(*child);
            return ERROR_CANTWRITE;
        }
        for (auto& child : children)
            child->parent = nullptr;
        return ERROR_SUCCESS;
    }

    LONG QueryInfo(const RegistryNodeRef& node, RegistryKeyInfo& info)
    {
        if (node->deleted)
            return ERROR_KEY_DELETED;
        info = {};
        info.subKeys = static_cast<DWORD>(node->children.size());
        info.values = static_cast<DWORD>(node->values.size());
        for (const auto& child : node->children)
            info.maxSubKeyLength = std::max(info.maxSubKeyLength, static_cast<DWORD>(child->name.size()));
        for (const auto& [name, value] : node->values) {
            info.maxValueNameLength = std::max(info.maxValueNameLength, static_cast<DWORD>(name.size()));
            info.maxValueLength = std::max(info.maxValueLength, static_cast<DWORD>(value.data.size()));
        }
        return ERROR_SUCCESS;
    }

    RegistryNodeRef Hive(const std::string& name)
    {
        std::vector<std::string> parts{name};
        auto split = SplitPath(name);
        if (!split.empty())
            parts = split;
        int h = -1;
        if (!ResolveHive(parts, h))
            return nullptr;
        EnsureRoot();
        if (parts.empty())
            return hives[h];
        // HKEY_CLASSES_ROOT: its key is made the first time it is asked for.
        bool created = false;
        RegistryNodeRef firstCreated;
        RegistryNodeRef node = Walk(hives[h], parts, true, created, &firstCreated);
        if (firstCreated)
            Save(h);
        return node;
    }
};

RegistryStore& RegistryStore::Instance()
{
    // Never destroyed: key handles may be closed by threads still running at exit.
    static RegistryStore* store = new RegistryStore;
    return *store;
}

RegistryStore::RegistryStore() : impl_(std::make_unique<Impl>()) {}

void RegistryStore::SetRoot(const std::string& root)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->Load(root);
}

std::string RegistryStore::Root()
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->EnsureRoot();
    return impl_->root;
}

std::vector<std::string> RegistryStore::LoadErrors()
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->loadErrors;
}

void RegistryStore::SetWriteFaultForTest(bool fail)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->writeFault = fail;
}

LONG RegistryStore::CreateKey(const std::string& path, bool* created)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef hive;
    std::vector<std::string> parts;
    if (LONG status = impl_->ResolvePath(path, hive, parts))
        return status;
    std::string relative;
    for (const auto& part : parts)
        relative += part + "\\";
    RegistryNodeRef node;
    bool isNew = false;
    LONG status = impl_->Create(hive, relative, node, isNew);
    if (created)
        *created = isNew;
    return status;
}

bool RegistryStore::KeyExists(const std::string& path)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    return impl_->Find(path, node) == ERROR_SUCCESS;
}

LONG RegistryStore::GetValue(const std::string& path, const std::string& name, RegistryValue& value)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    if (LONG status = impl_->Find(path, node))
        return status;
    return impl_->GetValue(node, name, value);
}

LONG RegistryStore::SetValue(const std::string& path, const std::string& name, const RegistryValue& value)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    if (LONG status = impl_->Find(path, node))
        return status;
    return impl_->SetValue(node, name, value);
}

LONG RegistryStore::DeleteValue(const std::string& path, const std::string& name)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    if (LONG status = impl_->Find(path, node))
        return status;
    return impl_->DeleteValue(node, name);
}

LONG RegistryStore::DeleteKey(const std::string& path)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    if (LONG status = impl_->Find(path, node))
        return status;
    if (!node->parent)
        return ERROR_ACCESS_DENIED;
    return impl_->DeleteKey(node, {}, false);
}

LONG RegistryStore::DeleteTree(const std::string& path)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    if (LONG status = impl_->Find(path, node))
        return status;
    if (!node->parent)
        return impl_->ClearKey(node);
    return impl_->DeleteKey(node, {}, true);
}

LONG RegistryStore::EnumerateSubkeys(const std::string& path, std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    if (LONG status = impl_->Find(path, node))
        return status;
    names.clear();
    for (const auto& child : node->children)
        names.push_back(child->name);
    return ERROR_SUCCESS;
}

LONG RegistryStore::EnumerateValues(const std::string& path, std::vector<std::pair<std::string, RegistryValue>>& values)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    if (LONG status = impl_->Find(path, node))
        return status;
    values = node->values;
    return ERROR_SUCCESS;
}

LONG RegistryStore::QueryInfo(const std::string& path, RegistryKeyInfo& info)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    if (LONG status = impl_->Find(path, node))
        return status;
    return impl_->QueryInfo(node, info);
}

LONG RegistryStore::CreateKey(const std::u16string& path, bool* created) { return CreateKey(ToUtf8(path), created); }

bool RegistryStore::KeyExists(const std::u16string& path) { return KeyExists(ToUtf8(path)); }

LONG RegistryStore::GetValue(const std::u16string& path, const std::u16string& name, RegistryValue& value)
{
    return GetValue(ToUtf8(path), ToUtf8(name), value);
}

LONG RegistryStore::SetValue(const std::u16string& path, const std::u16string& name, const RegistryValue& value)
{
    return SetValue(ToUtf8(path), ToUtf8(name), value);
}

LONG RegistryStore::DeleteValue(const std::u16string& path, const std::u16string& name)
{
    return DeleteValue(ToUtf8(path), ToUtf8(name));
}

LONG RegistryStore::DeleteKey(const std::u16string& path) { return DeleteKey(ToUtf8(path)); }

LONG RegistryStore::EnumerateSubkeys(const std::u16string& path, std::vector<std::u16string>& names)
{
    std::vector<std::string> utf8;
    const LONG status = EnumerateSubkeys(ToUtf8(path), utf8);
    names.clear();
    for (const auto& name : utf8)
        names.push_back(ToUtf16(name));
    return status;
}

LONG RegistryStore::Open(const RegistryNodeRef& node, const std::string& relative, RegistryNodeRef& result)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->Open(node, relative, result);
}

LONG RegistryStore::Create(const RegistryNodeRef& node, const std::string& relative, RegistryNodeRef& result,
                           bool& created)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->Create(node, relative, result, created);
}

LONG RegistryStore::GetValue(const RegistryNodeRef& node, const std::string& name, RegistryValue& value)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->GetValue(node, name, value);
}

LONG RegistryStore::SetValue(const RegistryNodeRef& node, const std::string& name, const RegistryValue& value)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->SetValue(node, name, value);
}

LONG RegistryStore::DeleteValue(const RegistryNodeRef& node, const std::string& name)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->DeleteValue(node, name);
}

LONG RegistryStore::DeleteKey(const RegistryNodeRef& node, const std::string& relative, bool recursive)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->DeleteKey(node, relative, recursive);
}

LONG RegistryStore::ClearKey(const RegistryNodeRef& node)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->ClearKey(node);
}

LONG RegistryStore::SubkeyAt(const RegistryNodeRef& node, size_t index, std::string& name)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (node->deleted)
        return ERROR_KEY_DELETED;
    if (index >= node->children.size())
        return ERROR_NO_MORE_ITEMS;
    name = node->children[index]->name;
    return ERROR_SUCCESS;
}

LONG RegistryStore::ValueAt(const RegistryNodeRef& node, size_t index, std::string& name, RegistryValue& value)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (node->deleted)
        return ERROR_KEY_DELETED;
    if (index >= node->values.size())
        return ERROR_NO_MORE_ITEMS;
    name = node->values[index].first;
    value = node->values[index].second;
    return ERROR_SUCCESS;
}

LONG RegistryStore::QueryInfo(const RegistryNodeRef& node, RegistryKeyInfo& info)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->QueryInfo(node, info);
}

RegistryNodeRef RegistryStore::Hive(const std::string& name)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->Hive(name);
}

void SetRegistryRoot(const std::string& root) { RegistryStore::Instance().SetRoot(root); }

std::vector<std::string> RegistryLoadErrors() { return RegistryStore::Instance().LoadErrors(); }

void SetRegistryWriteFaultForTest(bool fail) { RegistryStore::Instance().SetWriteFaultForTest(fail); }

}  // namespace win32
