// The registry store: the tree of keys in memory, kept the same as the hive files that
// every process of the user shares.
#include <win32/RegistryStore.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include <win32/Errors.h>
#include <win32/FileSystem.h>
#include <win32/Registry.h>

#include "HiveFile.h"
#include "HiveText.h"
#include "RegistryLimits.h"
#include "RegistryNames.h"
#include "RegistryNode.h"

namespace win32 {

namespace {

RegistryNodeRef NewHiveRoot(int hive)
{
    auto root = std::make_shared<RegistryNode>();
    root->name = kHiveNames[hive];
    root->hive = hive;
    return root;
}

// Makes live hold what fresh holds (a tree just read from the file), keeping the live
// key objects that fresh still has, so that open handles follow the file: keys gone
// from it are marked deleted, new ones are adopted from fresh, order is fresh's.
void Reconcile(RegistryNode& live, RegistryNode& fresh)
{
    std::vector<std::pair<RegistryNode*, RegistryNodeRef>> pending;
    const auto step = [&pending](RegistryNode& into, RegistryNode& from) {
        into.SetValues(from.TakeValues());
        std::vector<RegistryNodeRef> incoming = from.TakeChildren();
        std::vector<bool> kept(into.Children().size(), false);
        std::vector<RegistryNodeRef> children;
        children.reserve(incoming.size());
        for (auto& child : incoming) {
            const size_t index = into.ChildIndex(child->name); // over the old list, still in place
            if (index == SIZE_MAX || kept[index]) {
                children.push_back(std::move(child));
                continue;
            }
            kept[index] = true;
            const RegistryNodeRef& same = into.Children()[index];
            same->name = child->name;
            pending.emplace_back(same.get(), std::move(child));
            children.push_back(same);
        }
        std::vector<RegistryNodeRef> old = into.TakeChildren();
        for (size_t i = 0; i < old.size(); ++i) {
            if (!kept[i]) {
                old[i]->parent = nullptr;
                MarkDeleted(*old[i]);
            }
        }
        into.SetChildren(std::move(children));
    };
    step(live, fresh);
    while (!pending.empty()) {
        auto [into, from] = std::move(pending.back());
        pending.pop_back();
        step(*into, *from);
    }
}

// Removes a freshly created branch again after a failed write.
void Detach(const RegistryNodeRef& node)
{
    if (!node || !node->parent)
        return;
    RegistryNode& parent = *node->parent;
    const auto& siblings = parent.Children();
    const auto at = std::find(siblings.begin(), siblings.end(), node);
    if (at != siblings.end())
        parent.RemoveChild(static_cast<size_t>(at - siblings.begin()));
    node->parent = nullptr;
    MarkDeleted(*node);
}

// Follows parts below node; with create, makes missing keys (created tells whether the
// last one is new, firstCreated receives the first one made). Null when a key is missing
// and create is false.
RegistryNodeRef Walk(const RegistryNodeRef& node, const std::vector<std::string>& parts, bool create,
    bool& created, RegistryNodeRef* firstCreated = nullptr)
{
    RegistryNodeRef current = node;
    created = false;
    for (const auto& part : parts) {
        const size_t index = current->ChildIndex(part);
        if (index != SIZE_MAX) {
            current = current->Children()[index];
            created = false;
            continue;
        }
        if (!create)
            return nullptr;
        current = current->AddChild(part);
        if (firstCreated && !*firstCreated)
            *firstCreated = current;
        created = true;
    }
    return current;
}

} // namespace

// ---- The store ------------------------------------------------------------------------

// How one process keeps its tree the same as the files:
// - a change takes the hive's lock, reads the file again if anybody replaced it since
//   this process last saw it, applies the change, writes the file through a temporary
//   one and only then answers; a failed write undoes the change in the tree;
// - a read first compares the hive's generation (a shared counter every writer counts
//   up) with the one last seen, and reads the file again under the lock when it moved;
// - a file that cannot be read (not a regular file of the user, too large, no access)
//   is reported and never written over: changes to its hive fail until it is fixed;
// - a file with unreadable lines is reported, what could be read is written back and
//   the file as it was is kept beside it as .broken-N.
class RegistryStore::Impl {
public:
    struct HiveState {
        RegistryNodeRef root;
        std::unique_ptr<HiveFile> file;
        bool refused = false; // the file is there but cannot be read
        std::string refusal; // why, as last reported
    };

    std::mutex mutex;
    bool rootChosen = false;
    std::string root;
    std::vector<std::string> loadErrors;
    bool writeFault = false;
    size_t hiveSizeLimit = kMaxHiveFileSize;
    HiveState hives[kHiveCount];

    // Holds a hive's lock for one change, the tree brought up to date with the file.
    class Change {
    public:
        Change(Impl& impl, int hive)
            : file_(*impl.hives[hive].file)
        {
            std::string reason;
            locked_ = file_.Lock(true, reason);
            if (locked_)
                impl.Refresh(hive);
            else
                std::fprintf(stderr, "registry: %s: %s\n", file_.Path().c_str(), reason.c_str());
        }
        ~Change()
        {
            if (locked_)
                file_.Unlock();
        }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;
        LONG Status() const { return locked_ ? ERROR_SUCCESS : ERROR_CANTWRITE; }

    private:
        HiveFile& file_;
        bool locked_ = false;
    };

    void EnsureRoot()
    {
        if (rootChosen)
            return;
        Load(DataRoot());
    }

    std::string Folder() const { return root + "/registry"; }

    std::unique_ptr<HiveFile> FileOf(int hive) const
    {
#ifdef LUMAGRAB_REGISTRY_MEMORY_ROOT
        if (root.rfind(kMemoryRootPrefix, 0) == 0)
            return MemoryHiveFile(Folder(), kHiveNames[hive]);
#endif
        return DiskHiveFile(Folder(), kHiveNames[hive]);
    }

    void Load(const std::string& newRoot)
    {
        for (auto& hive : hives) {
            if (hive.root)
                MarkDeleted(*hive.root);
        }
        root = newRoot;
        rootChosen = true;
        loadErrors.clear();
        for (int h = 0; h < kHiveCount; ++h) {
            HiveState& hive = hives[h];
            hive.root = NewHiveRoot(h);
            hive.file = FileOf(h);
            hive.refused = false;
            hive.refusal.clear();
            std::string reason;
            if (hive.file->Lock(false, reason)) {
                hive.file->RemoveLeftovers();
                Read(h, ReadMode::kRepair);
                hive.file->Unlock();
            } else {
                // No lock to be had (no folder yet, or a read-only one): read what is
                // there, repair nothing.
                struct stat info;
                if (::stat(Folder().c_str(), &info) == 0)
                    Report(hive.file->Path(), 0, reason);
                Read(h, ReadMode::kReport);
            }
        }
    }

    void Report(const std::string& path, size_t line, const std::string& reason)
    {
        std::string text = path + ":" + std::to_string(line) + ": " + reason;
        std::fprintf(stderr, "registry: %s\n", text.c_str());
        loadErrors.push_back(std::move(text));
    }

    enum class ReadMode {
        kRepair, // the lock held: a file with bad lines is written back as understood
        kReport, // no lock to be had: bad lines are reported, the file left alone
        kCatchUp, // without the lock, catching up: a file with bad lines is left for kRepair
    };

    // Reads hive h's file into its tree. False for a file with bad lines in kCatchUp,
    // the tree untouched then.
    bool Read(int h, ReadMode mode)
    {
        HiveState& hive = hives[h];
        const std::string& path = hive.file->Path();
        std::string text;
        std::string reason;
        const HiveRead read = hive.file->Read(text, reason);
        if (read == HiveRead::kRefused) {
            // The tree stays as it was: the best this process knows.
            hive.refused = true;
            if (reason != hive.refusal)
                Report(path, 0, reason + "; the hive is not written until this is fixed");
            hive.refusal = reason;
            return true;
        }
        hive.refused = false;
        hive.refusal.clear();
        RegistryNodeRef fresh = NewHiveRoot(h);
        std::vector<HiveProblem> problems;
        if (read == HiveRead::kRead)
            ParseHive(text, h, *fresh, problems);
        if (!problems.empty() && mode == ReadMode::kCatchUp)
            return false;
        text = {};
        for (const auto& problem : problems)
            Report(path, problem.line, problem.reason);
        Reconcile(*hive.root, *fresh);
        if (problems.empty() || mode != ReadMode::kRepair)
            return true;
        const std::string repaired = PrintHive(*hive.root, h);
        std::string aside;
        if (repaired.size() > hiveSizeLimit)
            Report(path, 0, "cannot write what was read: larger than the hive size limit");
        else if (!hive.file->Write(repaired, &aside, false, reason))
            Report(path, 0, "cannot write what was read: " + reason);
        else
            std::fprintf(stderr, "registry: %s kept as %s\n", path.c_str(), aside.c_str());
        return true;
    }

    // Under the lock: brings hive h's tree up to date with its file.
    void Refresh(int h)
    {
        if (hives[h].file->Changed())
            Read(h, ReadMode::kRepair);
    }

    // Before answering a read from the tree: picks up what other processes wrote. The
    // file is read without the lock (a writer replaces it whole, by a rename), so that a
    // reader never waits for a writer's flush; only a file to repair takes the lock.
    void Fresh(int h)
    {
        HiveFile& file = *hives[h].file;
        if (!file.OthersWrote())
            return;
        if (file.Mapped() && Read(h, ReadMode::kCatchUp))
            return;
        std::string reason;
        if (file.Lock(false, reason)) {
            Read(h, ReadMode::kRepair);
            file.Unlock();
        }
    }

    // Writes hive h's tree to its file, under the lock. ERROR_SUCCESS, or the error to
    // answer with the tree's change undone.
    LONG Save(int h)
    {
        HiveState& hive = hives[h];
        if (hive.refused)
            return ERROR_CANTWRITE;
        const std::string text = PrintHive(*hive.root, h);
        if (text.size() > hiveSizeLimit)
            return ERROR_NO_SYSTEM_RESOURCES;
        std::string reason;
        if (!hive.file->Write(text, nullptr, std::exchange(writeFault, false), reason)) {
            std::fprintf(
                stderr, "registry: cannot write %s: %s\n", hive.file->Path().c_str(), reason.c_str());
            return ERROR_CANTWRITE;
        }
        return ERROR_SUCCESS;
    }

    // The hive of a path and the key names below the hive's root.
    LONG Resolve(const std::string& path, int& hive, std::vector<std::string>& parts)
    {
        parts = SplitPath(path);
        if (!ResolveHive(parts, hive))
            return ERROR_INVALID_PARAMETER;
        EnsureRoot();
        return ERROR_SUCCESS;
    }

    // The key at path, read after picking up other processes' changes.
    LONG Find(const std::string& path, RegistryNodeRef& node)
    {
        int h = -1;
        std::vector<std::string> parts;
        if (LONG status = Resolve(path, h, parts))
            return status;
        Fresh(h);
        bool created;
        node = Walk(hives[h].root, parts, false, created);
        return node ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }

    // The key at path for a change: its hive's lock is taken first, then the key found.
    LONG FindForChange(const std::string& path, std::unique_ptr<Change>& change, RegistryNodeRef& node)
    {
        int h = -1;
        std::vector<std::string> parts;
        if (LONG status = Resolve(path, h, parts))
            return status;
        change = std::make_unique<Change>(*this, h);
        if (LONG status = change->Status())
            return status;
        bool created;
        node = Walk(hives[h].root, parts, false, created);
        return node ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }

    LONG ReadableNode(const RegistryNodeRef& node)
    {
        EnsureRoot();
        Fresh(node->hive);
        return node->deleted ? ERROR_KEY_DELETED : ERROR_SUCCESS;
    }

    // Each change below is called with its hive's lock held (a Change).

    LONG Create(
        const RegistryNodeRef& base, const std::string& relative, RegistryNodeRef& result, bool& created)
    {
        if (base->deleted)
            return ERROR_KEY_DELETED;
        const auto parts = SplitPath(relative);
        if (!std::all_of(parts.begin(), parts.end(), ValidKeyName)
            || base->depth + parts.size() > kMaxKeyDepth)
            return ERROR_INVALID_PARAMETER;
        RegistryNodeRef firstCreated;
        result = Walk(base, parts, true, created, &firstCreated);
        if (firstCreated) {
            if (LONG status = Save(base->hive)) {
                Detach(firstCreated);
                result.reset();
                return status;
            }
        }
        return ERROR_SUCCESS;
    }

    LONG SetValue(const RegistryNodeRef& node, const std::string& name, const RegistryValue& value)
    {
        if (node->deleted)
            return ERROR_KEY_DELETED;
        const size_t index = node->ValueIndex(name);
        if (index == SIZE_MAX) {
            node->AddValue(name, value);
            if (LONG status = Save(node->hive)) {
                node->RemoveValue(node->Values().size() - 1);
                return status;
            }
        } else {
            RegistryValue old = std::exchange(node->ValueAt(index), value);
            if (LONG status = Save(node->hive)) {
                node->ValueAt(index) = std::move(old);
                return status;
            }
        }
        return ERROR_SUCCESS;
    }

    LONG DeleteValue(const RegistryNodeRef& node, const std::string& name)
    {
        if (node->deleted)
            return ERROR_KEY_DELETED;
        const size_t index = node->ValueIndex(name);
        if (index == SIZE_MAX)
            return ERROR_FILE_NOT_FOUND;
        auto old = node->RemoveValue(index);
        if (LONG status = Save(node->hive)) {
            node->InsertValue(index, std::move(old));
            return status;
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
            return ERROR_ACCESS_DENIED; // a hive's root stays
        if (!recursive && !node->Children().empty())
            return ERROR_ACCESS_DENIED;
        RegistryNode* parent = node->parent;
        const auto& siblings = parent->Children();
        const size_t position
            = static_cast<size_t>(std::find(siblings.begin(), siblings.end(), node) - siblings.begin());
        parent->RemoveChild(position);
        MarkDeleted(*node);
        if (LONG status = Save(parent->hive)) {
            parent->InsertChild(position, node);
            MarkLive(*node);
            return status;
        }
        node->parent = nullptr;
        return ERROR_SUCCESS;
    }

    LONG ClearKey(const RegistryNodeRef& node)
    {
        if (node->deleted)
            return ERROR_KEY_DELETED;
        auto children = node->TakeChildren();
        auto values = node->TakeValues();
        for (auto& child : children)
            MarkDeleted(*child);
        if (LONG status = Save(node->hive)) {
            for (auto& child : children)
                MarkLive(*child);
            node->SetChildren(std::move(children));
            node->SetValues(std::move(values));
            return status;
        }
        for (auto& child : children)
            child->parent = nullptr;
        return ERROR_SUCCESS;
    }

    LONG QueryInfo(const RegistryNodeRef& node, RegistryKeyInfo& info)
    {
        info = {};
        info.subKeys = static_cast<DWORD>(node->Children().size());
        info.values = static_cast<DWORD>(node->Values().size());
        for (const auto& child : node->Children())
            info.maxSubKeyLength = std::max(info.maxSubKeyLength, static_cast<DWORD>(child->name.size()));
        for (const auto& [name, value] : node->Values()) {
            info.maxValueNameLength = std::max(info.maxValueNameLength, static_cast<DWORD>(name.size()));
            info.maxValueLength = std::max(info.maxValueLength, static_cast<DWORD>(value.data.size()));
        }
        return ERROR_SUCCESS;
    }

    RegistryNodeRef Hive(const std::string& name)
    {
        std::vector<std::string> parts { name };
        auto split = SplitPath(name);
        if (!split.empty())
            parts = split;
        int h = -1;
        if (!ResolveHive(parts, h))
            return nullptr;
        EnsureRoot();
        Fresh(h);
        bool created = false;
        if (RegistryNodeRef node = Walk(hives[h].root, parts, false, created))
            return node;
        // HKEY_CLASSES_ROOT: its key is made the first time it is asked for. A failed
        // write leaves it in memory, so that reading the hive still works.
        Change change(*this, h);
        RegistryNodeRef firstCreated;
        RegistryNodeRef node = Walk(hives[h].root, parts, true, created, &firstCreated);
        if (firstCreated && change.Status() == ERROR_SUCCESS)
            Save(h);
        return node;
    }
};

namespace {

// Argument checks made before any lock is taken.
LONG CheckValue(const std::string& name, const RegistryValue& value)
{
    if (NameLength(name) > kMaxValueNameLength || value.data.size() > kMaxValueSize)
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

} // namespace

RegistryStore& RegistryStore::Instance()
{
    // Never destroyed: key handles may be closed by threads still running at exit.
    static RegistryStore* store = new RegistryStore;
    return *store;
}

RegistryStore::RegistryStore()
    : impl_(std::make_unique<Impl>())
{
}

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

void RegistryStore::SetHiveSizeLimitForTest(size_t bytes)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->hiveSizeLimit = bytes ? std::min(bytes, kMaxHiveFileSize) : kMaxHiveFileSize;
}

LONG RegistryStore::CreateKey(const std::string& path, bool* created)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    int h = -1;
    std::vector<std::string> parts;
    if (LONG status = impl_->Resolve(path, h, parts))
        return status;
    std::string relative;
    for (const auto& part : parts)
        relative += part + "\\";
    Impl::Change change(*impl_, h);
    if (LONG status = change.Status())
        return status;
    RegistryNodeRef node;
    bool isNew = false;
    LONG status = impl_->Create(impl_->hives[h].root, relative, node, isNew);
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
    const size_t index = node->ValueIndex(name);
    if (index == SIZE_MAX)
        return ERROR_FILE_NOT_FOUND;
    value = node->Values()[index].second;
    return ERROR_SUCCESS;
}

LONG RegistryStore::SetValue(const std::string& path, const std::string& name, const RegistryValue& value)
{
    if (LONG status = CheckValue(name, value))
        return status;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    std::unique_ptr<Impl::Change> change;
    RegistryNodeRef node;
    if (LONG status = impl_->FindForChange(path, change, node))
        return status;
    return impl_->SetValue(node, name, value);
}

LONG RegistryStore::DeleteValue(const std::string& path, const std::string& name)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    std::unique_ptr<Impl::Change> change;
    RegistryNodeRef node;
    if (LONG status = impl_->FindForChange(path, change, node))
        return status;
    return impl_->DeleteValue(node, name);
}

LONG RegistryStore::DeleteKey(const std::string& path)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    std::unique_ptr<Impl::Change> change;
    RegistryNodeRef node;
    if (LONG status = impl_->FindForChange(path, change, node))
        return status;
    if (!node->parent)
        return ERROR_ACCESS_DENIED;
    return impl_->DeleteKey(node, {}, false);
}

LONG RegistryStore::DeleteTree(const std::string& path)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    std::unique_ptr<Impl::Change> change;
    RegistryNodeRef node;
    if (LONG status = impl_->FindForChange(path, change, node))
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
    for (const auto& child : node->Children())
        names.push_back(child->name);
    return ERROR_SUCCESS;
}

LONG RegistryStore::EnumerateValues(
    const std::string& path, std::vector<std::pair<std::string, RegistryValue>>& values)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    RegistryNodeRef node;
    if (LONG status = impl_->Find(path, node))
        return status;
    values = node->Values();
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

LONG RegistryStore::CreateKey(const std::u16string& path, bool* created)
{
    return CreateKey(ToUtf8(path), created);
}

bool RegistryStore::KeyExists(const std::u16string& path)
{
    return KeyExists(ToUtf8(path));
}

LONG RegistryStore::GetValue(const std::u16string& path, const std::u16string& name, RegistryValue& value)
{
    return GetValue(ToUtf8(path), ToUtf8(name), value);
}

LONG RegistryStore::SetValue(
    const std::u16string& path, const std::u16string& name, const RegistryValue& value)
{
    return SetValue(ToUtf8(path), ToUtf8(name), value);
}

LONG RegistryStore::DeleteValue(const std::u16string& path, const std::u16string& name)
{
    return DeleteValue(ToUtf8(path), ToUtf8(name));
}

LONG RegistryStore::DeleteKey(const std::u16string& path)
{
    return DeleteKey(ToUtf8(path));
}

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
    if (LONG status = impl_->ReadableNode(node))
        return status;
    bool created;
    result = Walk(node, SplitPath(relative), false, created);
    return result ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG RegistryStore::Create(
    const RegistryNodeRef& node, const std::string& relative, RegistryNodeRef& result, bool& created)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->EnsureRoot();
    Impl::Change change(*impl_, node->hive);
    if (LONG status = change.Status())
        return status;
    return impl_->Create(node, relative, result, created);
}

LONG RegistryStore::GetValue(const RegistryNodeRef& node, const std::string& name, RegistryValue& value)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (LONG status = impl_->ReadableNode(node))
        return status;
    const size_t index = node->ValueIndex(name);
    if (index == SIZE_MAX)
        return ERROR_FILE_NOT_FOUND;
    value = node->Values()[index].second;
    return ERROR_SUCCESS;
}

LONG RegistryStore::SetValue(const RegistryNodeRef& node, const std::string& name, const RegistryValue& value)
{
    if (LONG status = CheckValue(name, value))
        return status;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->EnsureRoot();
    Impl::Change change(*impl_, node->hive);
    if (LONG status = change.Status())
        return status;
    return impl_->SetValue(node, name, value);
}

LONG RegistryStore::DeleteValue(const RegistryNodeRef& node, const std::string& name)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->EnsureRoot();
    Impl::Change change(*impl_, node->hive);
    if (LONG status = change.Status())
        return status;
    return impl_->DeleteValue(node, name);
}

LONG RegistryStore::DeleteKey(const RegistryNodeRef& node, const std::string& relative, bool recursive)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->EnsureRoot();
    Impl::Change change(*impl_, node->hive);
    if (LONG status = change.Status())
        return status;
    return impl_->DeleteKey(node, relative, recursive);
}

LONG RegistryStore::ClearKey(const RegistryNodeRef& node)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->EnsureRoot();
    Impl::Change change(*impl_, node->hive);
    if (LONG status = change.Status())
        return status;
    return impl_->ClearKey(node);
}

LONG RegistryStore::SubkeyAt(const RegistryNodeRef& node, size_t index, std::string& name)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (LONG status = impl_->ReadableNode(node))
        return status;
    if (index >= node->Children().size())
        return ERROR_NO_MORE_ITEMS;
    name = node->Children()[index]->name;
    return ERROR_SUCCESS;
}

LONG RegistryStore::ValueAt(
    const RegistryNodeRef& node, size_t index, std::string& name, RegistryValue& value)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (LONG status = impl_->ReadableNode(node))
        return status;
    if (index >= node->Values().size())
        return ERROR_NO_MORE_ITEMS;
    name = node->Values()[index].first;
    value = node->Values()[index].second;
    return ERROR_SUCCESS;
}

LONG RegistryStore::QueryInfo(const RegistryNodeRef& node, RegistryKeyInfo& info)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (LONG status = impl_->ReadableNode(node))
        return status;
    return impl_->QueryInfo(node, info);
}

RegistryNodeRef RegistryStore::Hive(const std::string& name)
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->Hive(name);
}

void SetRegistryRoot(const std::string& root)
{
    RegistryStore::Instance().SetRoot(root);
}

std::vector<std::string> RegistryLoadErrors()
{
    return RegistryStore::Instance().LoadErrors();
}

void SetRegistryWriteFaultForTest(bool fail)
{
    RegistryStore::Instance().SetWriteFaultForTest(fail);
}

} // namespace win32
