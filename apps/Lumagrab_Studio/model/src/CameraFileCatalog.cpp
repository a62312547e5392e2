// The camera-file catalogue: the folder scan, the header parser and the ordered merge.
#include "model/CameraFileCatalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>

#include <wx/dir.h>
#include <wx/log.h>

#include "model/BoardCatalog.h"
#include "tools/ToolsException.h"

namespace {

// Turns a folder tree of camera files into a list of camera models ordered by manufacturer and
// then by camera, each model holding its configurations in path order. Scan collects and sorts the
// paths, has the header parser fill one reused work model per file, and merges each accepted model
// into the list through Add. The parser looks for the marker line and then reads the next lines
// purely by position. Running out of lines is signalled by an exception, which the parser turns
// into a plain refusal of that file. Name and path comparisons ignore ASCII case.
constexpr const char* kMarker = "; Camera Manufacturer:";
constexpr const char* kLineSpace = " \t\r\n";

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Only regular files: a FIFO or a device named "*.cam" would block or never end.
FileHandle OpenRegularFile(const std::string& path)
{
    // O_NONBLOCK makes opening a FIFO that has no writer return at once. The type is then checked
    // on the open descriptor, so the file tested is the same one that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return FileHandle(nullptr, &std::fclose);
    struct stat info { };
    std::FILE* file = nullptr;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        file = ::fdopen(fd, "rb");
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it. Only a wrong file
    // type, a failed fstat or a failed fdopen leaves it to be closed here.
    if (file == nullptr)
        ::close(fd);
    return FileHandle(file, &std::fclose);
}

bool HasCameraExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The length must exceed four, so "a.CAM" is accepted while a file named just ".cam" is not.
    return name.size() > 4 && CompareLowerCase(name.substr(name.size() - 4), ".cam") == 0;
}

// The resolved path of a folder, or the text itself when it cannot be resolved.
std::string ResolvedFolder(const std::string& folder)
{
    char resolved[PATH_MAX];
    return ::realpath(folder.c_str(), resolved) != nullptr ? std::string(resolved) : folder;
}

// Gathers the camera files; enters each real folder once, so a link back up the tree
// (a loop) ends.
class CameraFileLister : public wxDirTraverser {
public:
    // The top folder counts as visited from the start, so a link back to it is not entered.
    explicit CameraFileLister(const std::string& top) { m_visited.insert(ResolvedFolder(top)); }

    wxDirTraverseResult OnFile(const wxString& name) override
    {
        const std::string path(name.utf8_str());
        if (HasCameraExtension(path))
            m_files.push_back(path);
        return wxDIR_CONTINUE;
    }

    wxDirTraverseResult OnDir(const wxString& name) override
    {
        // The insert reports false for a path already in the set, so a second route to the same
        // real folder is skipped and its files are not listed twice.
        return m_visited.insert(ResolvedFolder(std::string(name.utf8_str()))).second ? wxDIR_CONTINUE
                                                                                     : wxDIR_IGNORE;
    }

    // A folder that cannot be opened is passed over and the traversal goes on.
    wxDirTraverseResult OnOpenError(const wxString&) override { return wxDIR_IGNORE; }

    std::vector<std::string>& Files() { return m_files; }

private:
    std::set<std::string> m_visited;
    std::vector<std::string> m_files;
};

} // namespace

CameraConfiguration::CameraConfiguration(std::string name, std::string path)
    : m_name(std::move(name))
    , m_path(std::move(path))
{
}

void CameraModel::AddConfiguration(const std::string& name, const std::string& path)
{
    InsertConfiguration(CameraConfiguration(name, path));
}

void CameraModel::InsertConfiguration(const CameraConfiguration& configuration)
{
    // Finds the first path that is not less than the new one and inserts before it, which keeps
    // the list ascending. An equal path is not rejected: the new entry lands in front of the old
    // one.
    const auto at = std::find_if(
        m_configurations.begin(), m_configurations.end(), [&](const CameraConfiguration& existing) {
            return CompareLowerCase(existing.GetPath(), configuration.GetPath()) >= 0;
        });
    m_configurations.insert(at, configuration);
}

void CameraModel::Reset()
{
    // The configurations have to go as well, because the parser adds to the list and a reused
    // model would otherwise carry over those of earlier files.
    m_manufacturer.clear();
    m_camera.clear();
    m_configurations.clear();
    m_family = 0;
}

const CameraModel* CameraModelList::Item(int32_t index) const
{
    // An index out of range gives null. The pointer refers to an element inside the list, so do
    // not keep it across Insert or Append.
    return index >= 0 && index < GetCount() ? &m_models[static_cast<size_t>(index)] : nullptr;
}

CameraModel* CameraModelList::Item(int32_t index)
{
    return index >= 0 && index < GetCount() ? &m_models[static_cast<size_t>(index)] : nullptr;
}

void CameraModelList::Insert(int32_t index, const CameraModel& model)
{
    // Out-of-range positions are pulled to the nearest end: with three models, -2 inserts at 0 and
    // 9 inserts at 3.
    const size_t at = std::clamp<size_t>(static_cast<size_t>(std::max(index, 0)), 0, m_models.size());
    m_models.insert(m_models.begin() + static_cast<std::ptrdiff_t>(at), model);
}

void CameraModelList::Append(const CameraModel& model)
{
    m_models.push_back(model);
}

CameraModelList CameraFileCatalog::Scan(const std::string& folder, int32_t family)
{
    CameraModelList list;
    if (folder.empty())
        return list;
    try {
        // Silences wxWidgets log messages while this object lives, so unreadable folders do not
        // raise any.
        const wxLogNull quiet;
        const wxString top = wxString::FromUTF8(folder);
        if (!wxDir::Exists(top))
            return list;
        wxDir dir(top);
        if (!dir.IsOpened())
            return list;
        CameraFileLister lister(folder);
        dir.Traverse(lister, wxString(), wxDIR_FILES | wxDIR_DIRS);
        std::vector<std::string>& files = lister.Files();
        // The traversal order depends on the file system. Sorting makes the result repeatable,
        // including which file of a camera comes first and so supplies the spelling that is kept.
        std::sort(files.begin(), files.end());
        CameraModel work;
        for (const std::string& path : files) {
            // Needed even after a refused file, since the parser may have filled the model before
            // it returned false.
            work.Reset();
            if (ParseCameraFileHeader(work, path, family))
                Add(list, work);
        }
    } catch (...) {
        // A catalogue that stops early still offers what it found.
    }
    return list;
}

void CameraFileCatalog::Add(CameraModelList& list, const CameraModel& model)
{
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        CameraModel& existing = *list.Item(i);
        if (CompareLowerCase(existing.GetManufacturer(), model.GetManufacturer()) == 0
            && CompareLowerCase(existing.GetCamera(), model.GetCamera()) == 0) {
            // The camera is already listed, so only the configuration is merged. Taking the front
            // one is enough because the parser adds exactly one to a freshly reset model.
            if (!model.GetConfigurations().empty())
                existing.InsertConfiguration(model.GetConfigurations().front());
            return;
        }
    }
    // No match exists, so this looks for the sorted place. With Acme/A, Acme/C, Zeta/B in the
    // list, Acme/B stops at index 1 in the inner loop, and Mira/X goes in at index 2, before the
    // first greater manufacturer.
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        const int byManufacturer = CompareLowerCase(list.Item(i)->GetManufacturer(), model.GetManufacturer());
        if (byManufacturer > 0) {
            list.Insert(i, model);
            return;
        }
        if (byManufacturer < 0)
            continue;
        // The run of this manufacturer: before the first camera at or after the new one.
        int32_t j = i;
        while (j < list.GetCount()
            && CompareLowerCase(list.Item(j)->GetManufacturer(), model.GetManufacturer()) == 0) {
            if (CompareLowerCase(list.Item(j)->GetCamera(), model.GetCamera()) >= 0)
                break;
            ++j;
        }
        // When the run reaches the end of the list, j equals the count and the insert acts as an
        // append.
        list.Insert(j, model);
        return;
    }
    list.Append(model);
}

bool ParseCameraFileHeader(CameraModel& model, const std::string& path, int32_t family)
{
    const FileHandle file = OpenRegularFile(path);
    if (!file)
        return false;
    try {
        std::string line = ReadHeaderLine(file.get());
        // Ends either at the marker or through the exception ReadHeaderLine throws at the end of
        // the file.
        while (line.find(kMarker) == std::string::npos)
            line = ReadHeaderLine(file.get());
        const std::string manufacturer = HeaderLineValue(line);
        const std::string camera = HeaderLineValue(ReadHeaderLine(file.get()));
        const std::string configuration = HeaderLineValue(ReadHeaderLine(file.get()));
        model.SetManufacturer(manufacturer);
        model.SetCamera(camera);
        model.SetFamily(family);
        model.AddConfiguration(configuration, path);
        std::string key, familyText;
        // The result can be ignored: a line without a colon leaves familyText empty, and an empty
        // text is accepted for every family.
        SplitHeaderKeyValue(ReadHeaderLine(file.get()), key, familyText);
        return IsCameraFileForFamily(family, familyText);
    } catch (const Corvane::LumagrabStudio::Tools::Exception&) {
        return false;
    }
}

bool IsCameraFileForFamily(int32_t family, const std::string& familyText)
{
    // The search is case-sensitive. A text that names only the other family is refused; one that
    // names both, or neither, passes for either family.
    const bool quarn = familyText.find("Quarn") != std::string::npos;
    const bool ferrox = familyText.find("Ferrox") != std::string::npos;
    switch (family) {
    case BoardFamily::Quarn:
        return quarn || !ferrox;
    case BoardFamily::Ferrox:
        return ferrox || !quarn;
    default:
        return true;
    }
}

std::string ReadHeaderLine(std::FILE* file)
{
    std::string line;
    for (;;) {
        const int c = std::fgetc(file);
        // Throwing here spares the parser a check after every line.
        if (c == EOF)
            throw Corvane::LumagrabStudio::Tools::Exception("End of file reached.", 0);
        if (c == '\n')
            return line;
        // CR LF counts as one line ending and a lone CR as another. The character after a lone CR
        // belongs to the next line, so it is pushed back: "A\rB" gives "A", and the next read
        // starts at "B".
        if (c == '\r') {
            const int next = std::fgetc(file);
            if (next != '\n' && next != EOF)
                std::ungetc(next, file);
            return line;
        }
        line.push_back(static_cast<char>(c));
    }
}

std::string HeaderLineValue(const std::string& line)
{
    // Only the first colon separates, so "; Camera: X:2" yields "X:2".
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return std::string();
    return TrimCharacters(line.substr(colon + 1), " \t\r\n\v\f");
}

bool SplitHeaderKeyValue(const std::string& line, std::string& key, std::string& value)
{
    const std::string trimmed = TrimCharacters(line, kLineSpace);
    const size_t colon = trimmed.find(':');
    if (colon == std::string::npos) {
        key.clear();
        value.clear();
        return false;
    }
    key = TrimCharacters(trimmed.substr(0, colon), kLineSpace);
    value = TrimCharacters(trimmed.substr(colon + 1), kLineSpace);
    return true;
}

std::string TrimCharacters(const std::string& text, const std::string& set)
{
    const size_t first = text.find_first_not_of(set);
    if (first == std::string::npos)
        return std::string();
    // A character outside the set is known to exist here, so the backward search cannot fail. For
    // " ab " first is 1, the last is 2 and the length is 2.
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

int CompareLowerCase(const std::string& a, const std::string& b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        // ASCII only, whatever locale the toolkit set.
        const auto lower
            = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : static_cast<unsigned char>(c); };
        const int x = lower(a[i]);
        const int y = lower(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // The common part is equal, so the shorter text sorts first: "Acme" against "acme2" gives -1.
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}
