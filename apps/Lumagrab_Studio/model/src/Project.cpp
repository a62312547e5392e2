// The user-settings document: parsing, the atomic save and the source entries.
#include "model/Project.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLException.hpp>

#include <Lumagrab/Lumagrab.h>

#include "core/Exception.h"
#include "driverapi/Board.h"
#include "model/BoardCatalog.h"
#include "model/LumagrabObjectRef.h"
#include "model/Parameter.h"
#include "model/ProjectSource.h"
#include "model/XmlDocument.h"
#include "shell_services/SettingsStore.h"

using namespace xercesc;

namespace {

// One hook shared by all Project objects. WriteFile runs it when the temporary file is complete
// and the target still has its old content.
void (*g_beforeRename)() = nullptr;

// A 16-bit copy of a UTF-8 text, released with the scope.
class XmlText {
public:
    explicit XmlText(const std::string& text)
        : m_text(Utf8ToXml(text))
    {
    }
    const XMLCh* Get() const { return m_text.Get(); }
    // Lets a temporary be passed straight to a DOM call. The text is released at the end of that
    // statement, so the pointer must not be kept any longer.
    operator const XMLCh*() const { return m_text.Get(); }

private:
    ReleaseXmlString m_text;
};

// Counts errors and fatal errors (warnings do not count) and keeps the first one's text.
class CountingErrorHandler : public ErrorHandler {
public:
    void warning(const SAXParseException&) override { }
    void error(const SAXParseException& error) override { Record(error); }
    void fatalError(const SAXParseException& error) override { Record(error); }
    void resetErrors() override
    {
        errors = 0;
        first.clear();
    }

    int errors = 0;
    std::string first;

private:
    void Record(const SAXParseException& error)
    {
        // Only the first message is kept, since later errors often just follow from it. Parse uses
        // the count to detect failure and the text as its error.
        if (errors++ == 0)
            first = "line " + std::to_string(error.getLineNumber()) + ": " + XmlToUtf8(error.getMessage());
    }
};

// A missing attribute reads as an empty text, so callers cannot tell it from an empty one.
std::string Attribute(const DOMElement* element, const char* name)
{
    return XmlToUtf8(element->getAttribute(XmlText(name)));
}

// Entry numbers count only these elements. Comments and other elements under the root take no
// number.
bool IsEntry(const DOMNode* node)
{
    if (node->getNodeType() != DOMNode::ELEMENT_NODE)
        return false;
    const std::string name = XmlToUtf8(node->getNodeName());
    return name == "source" || name == "sourcegroup";
}

bool IsSourceElement(const DOMNode* node)
{
    return node->getNodeType() == DOMNode::ELEMENT_NODE && XmlToUtf8(node->getNodeName()) == "source";
}

// Looks at direct children only, so an element of that name deeper in the tree is not found.
DOMElement* FirstChildNamed(const DOMNode* parent, const char* name)
{
    for (DOMNode* child = parent->getFirstChild(); child != nullptr; child = child->getNextSibling())
        if (child->getNodeType() == DOMNode::ELEMENT_NODE && XmlToUtf8(child->getNodeName()) == name)
            return static_cast<DOMElement*>(child);
    return nullptr;
}

// "/a/b.xml" gives "/a", "/b.xml" gives "/" and a bare "b.xml" gives ".", so the result can always
// be opened as a folder path.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads errno, so it has to be called before another system call can overwrite the failure being
// reported.
std::string ErrnoText(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Temporary files of an earlier save that ended before its rename.
void RemoveLeftovers(const std::string& path)
{
    // Must match the template in WriteFile: for "user.xml" both start with "user.xml.tmp-".
    const std::string prefix = NameOf(path) + ".tmp-";
    DIR* folder = ::opendir(FolderOf(path).c_str());
    if (folder == nullptr)
        return;
    // The names are gathered first and deleted after the folder is closed, so the folder does not
    // change while it is being read.
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(folder))
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
            leftovers.push_back(FolderOf(path) + "/" + entry->d_name);
    ::closedir(folder);
    for (const std::string& leftover : leftovers)
        ::unlink(leftover.c_str());
}

} // namespace

// The project owns its document. Xerces documents are given back with release(), which must happen
// before the library is terminated.
Project::~Project()
{
    if (m_document != nullptr)
        m_document->release();
}

void Project::SetBeforeRenameHook(void (*hook)())
{
    g_beforeRename = hook;
}

// Takes ownership of the document and releases the previous one, which invalidates every element
// pointer obtained from it. Adopting the document already held changes nothing.
void Project::AdoptDocument(DOMDocument* document)
{
    if (m_document != nullptr && m_document != document)
        m_document->release();
    m_document = document;
}

// Returns the project to its state without a document. Element pointers handed out earlier are
// dead afterwards.
void Project::Release()
{
    if (m_document != nullptr)
        m_document->release();
    m_document = nullptr;
    m_located = false;
    m_modified = false;
    m_path.clear();
}

// After a successful parse the whitespace between elements is dropped, the opened marks of the
// last session are cleared and the result is written back. The return value tells only whether the
// file was read; it does not depend on the save.
bool Project::OpenFile()
{
    if (!Parse())
        return false;
    XmlDocument(m_document).RemoveWhitespaceText(nullptr);
    m_located = true;
    ClearSourceStates();
    Save();
    return true;
}

// The document in use is replaced only in the last step, so a failure leaves it as it was and puts
// the reason in m_lastError.
bool Project::Parse()
{
    struct stat info { };
    if (::stat(m_path.c_str(), &info) != 0) {
        m_lastError = ErrnoText("cannot read", m_path);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        m_lastError = m_path + " is not a file";
        return false;
    }
    try {
        XercesDOMParser parser;
        CountingErrorHandler handler;
        parser.setErrorHandler(&handler);
        // These settings keep the parser from fetching an external DTD or resolving external
        // entities by itself, and make it expand entity references into plain text instead of
        // separate nodes.
        parser.setLoadExternalDTD(false);
        parser.setDisableDefaultEntityResolution(true);
        parser.setCreateEntityReferenceNodes(false);
        parser.parse(m_path.c_str());
        // The handler records errors without throwing, so parse() returns normally even for a
        // malformed file and the count has to be checked.
        if (handler.errors > 0) {
            m_lastError = handler.first;
            return false;
        }
        // Adopting takes the document away from the parser, which would otherwise destroy it on
        // leaving the scope. From here it must be either released or passed to AdoptDocument.
        DOMDocument* document = parser.adoptDocument();
        if (document == nullptr || document->getDocumentElement() == nullptr) {
            if (document != nullptr)
                document->release();
            m_lastError = "no root element";
            return false;
        }
        AdoptDocument(document);
        return true;
    } catch (const XMLException& error) {
        m_lastError = XmlToUtf8(error.getMessage());
    } catch (const DOMException& error) {
        m_lastError = XmlToUtf8(error.getMessage());
    } catch (...) {
        m_lastError = "the XML parser failed";
    }
    return false;
}

// Writes the document to m_path after Locate has run. The modified mark is cleared only when the
// write succeeds.
bool Project::Save()
{
    std::string configured;
    SettingsStore::ReadString("", "UserSettingsFile", configured, 0);
    const bool older = configured.find(OlderFileName) != std::string::npos;
    Locate();
    if (m_document == nullptr)
        return false;
    // Checked before anything is written, so a file that could not be read is not replaced by the
    // document in memory.
    if (!m_protectedPath.empty() && m_path == m_protectedPath) {
        m_lastError = m_path + " could not be read and is kept as it is";
        return false;
    }
    if (!WriteFile(m_path))
        return false;
    m_modified = false;
    // The file under the older name goes only after the new one is in place, so a failed save
    // leaves it untouched.
    if (older)
        ::unlink(configured.c_str());
    return true;
}

// Replaces the file in one step: serialize to memory, write and flush a temporary file, then
// rename it over the target. A reader sees either the old content or the complete new content, and
// a failure before the rename leaves the old file as it was.
bool Project::WriteFile(const std::string& path)
{
    // Serializing into memory first means that a document that cannot be serialized fails before
    // any file is touched.
    std::vector<char> bytes;
    try {
        DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(XmlText("LS"));
        DOMLSSerializer* serializer = implementation->createLSSerializer();
        DOMLSOutput* output = implementation->createLSOutput();
        MemBufFormatTarget target;
        output->setByteStream(&target);
        output->setEncoding(XmlText("UTF-8"));
        const bool written = serializer->write(m_document, output);
        output->release();
        serializer->release();
        if (!written) {
            m_lastError = "the document could not be written";
            return false;
        }
        const auto* raw = reinterpret_cast<const char*>(target.getRawBuffer());
        bytes.assign(raw, raw + target.getLen());
    } catch (const XMLException& error) {
        m_lastError = XmlToUtf8(error.getMessage());
        return false;
    } catch (const DOMException& error) {
        m_lastError = XmlToUtf8(error.getMessage());
        return false;
    }

    RemoveLeftovers(path);
    // The temporary file lies in the target's folder because rename() cannot move a file between
    // file systems. mkstemp replaces the X characters in place, so afterwards the string holds the
    // real name.
    std::string temporary = path + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        m_lastError = ErrnoText("cannot create a file beside", path);
        return false;
    }
    size_t done = 0;
    // write() may take only part of the data. If 4096 of 10000 bytes are taken, the next round
    // starts at offset 4096 with 5904 left. An interrupted call is simply repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename. Otherwise a power failure could leave the final
    // name pointing to an incomplete file.
    const bool flushed = done == bytes.size() && ::fsync(fd) == 0;
    if (!flushed)
        m_lastError = ErrnoText("cannot write", temporary);
    ::close(fd);
    if (flushed && g_beforeRename != nullptr)
        g_beforeRename();
    if (!flushed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // The text is built before unlink, which could change errno. When the write or flush
        // failed, the message set above is kept.
        if (flushed)
            m_lastError = ErrnoText("cannot replace", path);
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with its folder.
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened does not fail the save, because the new file already has its
    // final name.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool Project::HasSources() const
{
    return m_document != nullptr && GetSourceElement(0, 0) != nullptr;
}

// Entries and members count from 0. An entry of -1 means the last entry, and a member of -1 means
// the entry element itself, group or not. So (2, 1) is the second source in the third entry if
// that is a group, and (-1, -1) is the entry added last.
DOMElement* Project::GetSourceElement(int32_t entry, int32_t member) const
{
    if (m_document == nullptr || m_document->getDocumentElement() == nullptr || entry < -1 || member < -1)
        return nullptr;
    try {
        DOMElement* found = nullptr;
        int32_t index = 0;
        for (DOMNode* child = m_document->getDocumentElement()->getFirstChild(); child != nullptr;
             child = child->getNextSibling()) {
            if (!IsEntry(child))
                continue;
            // With entry -1 the index never matches, so found moves along with each entry and
            // holds the last one when the loop ends.
            if (entry == -1 || index == entry)
                found = static_cast<DOMElement*>(child);
            if (index++ == entry)
                break;
        }
        if (found == nullptr || member == -1)
            return found;
        // A plain source acts as its own single member, so callers can ask for member 0 without
        // knowing which kind of entry it is.
        if (IsSourceElement(found))
            return member == 0 ? found : nullptr;
        int32_t position = 0;
        for (DOMNode* child = found->getFirstChild(); child != nullptr; child = child->getNextSibling())
            if (IsSourceElement(child) && position++ == member)
                return static_cast<DOMElement*>(child);
    } catch (const XMLException&) {
    } catch (const DOMException&) {
    }
    return nullptr;
}

// A group is described by its first member's board and counts as opened as soon as one member is.
// The call fails for an empty group, and when the config element or its board identifier is
// missing.
bool Project::GetSourceSummary(
    int32_t entry, std::string& name, bool& isGroup, bool& boardPresent, bool& opened) const
{
    DOMElement* element = GetSourceElement(entry, -1);
    if (element == nullptr)
        return false;
    try {
        const bool group = !IsSourceElement(element);
        DOMElement* first = group ? GetSourceElement(entry, 0) : element;
        if (first == nullptr)
            return false;
        DOMElement* config = FirstChildNamed(first, "config");
        std::string board;
        if (config == nullptr
            || !XmlDocument(m_document).GetParamValueByName(config, "BoardIdentifier", board))
            return false;
        bool anyOpened = false;
        if (group) {
            for (DOMNode* child = element->getFirstChild(); child != nullptr; child = child->getNextSibling())
                if (IsSourceElement(child) && Attribute(static_cast<DOMElement*>(child), "state") == "opened")
                    anyOpened = true;
        } else {
            anyOpened = Attribute(element, "state") == "opened";
        }
        // The results are assigned together at the end, after the checks that return false.
        name = Attribute(element, "name");
        isGroup = group;
        boardPresent = BoardCatalog::Get().FindBoard(board) >= 0;
        opened = anyOpened;
        return true;
    } catch (const XMLException&) {
    } catch (const DOMException&) {
    }
    return false;
}

// Later entries move down by one: after removing entry 1, the former entry 2 is entry 1. Pointers
// to the removed element or its children are no longer valid.
bool Project::RemoveSource(int32_t entry)
{
    DOMElement* element = GetSourceElement(entry, -1);
    if (element == nullptr)
        return false;
    try {
        // removeChild only detaches the element, and release then frees it with its children.
        element->getParentNode()->removeChild(element)->release();
    } catch (const DOMException&) {
        return false;
    }
    m_modified = true;
    return true;
}

// GetSourceSummary also serves as the check here, so an entry it cannot describe is not renamed.
// For a group the new name is carried on to the members as well.
bool Project::RenameSource(int32_t entry, const std::string& name)
{
    try {
        std::string oldName;
        bool group = false, present = false, opened = false;
        if (!GetSourceSummary(entry, oldName, group, present, opened))
            return false;
        DOMElement* element = GetSourceElement(entry, -1);
        element->setAttribute(XmlText("name"), XmlText(name));
        if (group) {
            for (DOMNode* child = element->getFirstChild(); child != nullptr;
                 child = child->getNextSibling()) {
                if (!IsSourceElement(child))
                    continue;
                auto* member = static_cast<DOMElement*>(child);
                const std::string memberName = Attribute(member, "name");
                const size_t open = memberName.rfind('(');
                if (open == std::string::npos)
                    continue;
                // Each member keeps its connector part, including the blank before the
                // parenthesis. Renaming to "Left" turns "Cam on B1 (M)" into "Left (M)": the
                // parenthesis is at 10, so the text from 9 on is kept. An index of 0 has no
                // character before it and is used as it is.
                member->setAttribute(
                    XmlText("name"), XmlText(name + memberName.substr(open == 0 ? 0 : open - 1)));
            }
        }
        m_modified = true;
        return true;
    } catch (...) {
        return false;
    }
}

// The new element is marked as opened and belongs to the document. The caller must not release it.
DOMElement* Project::AddSource(LumagrabObjectRef& channel, bool composite)
{
    if (m_document == nullptr || m_document->getDocumentElement() == nullptr)
        return nullptr;
    m_modified = true;
    return WriteSourceElement(m_document->getDocumentElement(), channel, composite, true, "");
}

// Creates one member for each connector the board lists, all with the channel's camera file. The
// group is kept only as a whole: if one member fails, the group is removed together with those
// already written.
DOMElement* Project::AddSourceGroup(LumagrabObjectRef& board, LumagrabObjectRef& channel, bool composite)
{
    if (m_document == nullptr || m_document->getDocumentElement() == nullptr)
        return nullptr;
    m_modified = true;
    DOMElement* group = nullptr;
    try {
        Parameter connector(&board, LU_PARAM_CONNECTOR, true, "");
        if (!connector.Refresh() || connector.itemNames.empty())
            return nullptr;
        group = m_document->createElement(XmlText("sourcegroup"));
        m_document->getDocumentElement()->appendChild(group);
        DOMElement* first = nullptr;
        for (const std::string& name : connector.itemNames) {
            DOMElement* member = WriteSourceElement(group, channel, composite, true, name);
            if (member == nullptr) {
                group->getParentNode()->removeChild(group)->release();
                return nullptr;
            }
            if (first == nullptr)
                first = member;
        }
        // The group's name derives from the first member's, so it can be set only after the
        // members exist.
        group->setAttribute(XmlText("name"), XmlText(GroupName(Attribute(first, "name"))));
        return group;
    } catch (...) {
        if (group != nullptr && group->getParentNode() != nullptr)
            group->getParentNode()->removeChild(group)->release();
        return nullptr;
    }
}

// Works in two phases: the driver values are collected in config, then the elements are built from
// them. An empty connector means the channel's current one; AddSourceGroup passes each name
// explicitly.
DOMElement* Project::WriteSourceElement(
    DOMElement* parent, LumagrabObjectRef& channel, bool composite, bool opened, const std::string& connector)
{
    if (m_document == nullptr || parent == nullptr)
        return nullptr;
    // Every read comes first: a driver error then leaves nothing of the entry behind.
    std::vector<std::pair<uint32_t, std::string>> config;
    try {
        const std::string board = channel.GetParamString(LU_PARAM_BOARD_IDENTIFIER);
        const std::string camFile = channel.GetParamString(LU_PARAM_CAMERA_FILE);
        const std::string connectorName
            = connector.empty() ? channel.GetParamString(LU_PARAM_CONNECTOR) : connector;
        // The order of these three is fixed, because kNames and the DisplayName call below address
        // them by position. Optional values may only follow them.
        config = { { LU_PARAM_BOARD_IDENTIFIER, board }, { LU_PARAM_CAMERA_FILE, camFile },
            { LU_PARAM_CONNECTOR, connectorName } };
        if (composite)
            config.emplace_back(LU_PARAM_COLOR_FORMAT, channel.GetParamString(LU_PARAM_COLOR_FORMAT));
        int32_t boardIndex = 0;
        channel.GetParamInt(0, boardIndex);
        const LumagrabObjectRef boardRef(
            Corvane::Lumagrab::BoardCollection::GetInstance().GetBoard(boardIndex), false);
        const std::string topology = boardRef.GetParamString(LU_PARAM_BOARD_TOPOLOGY);
        // Only a topology other than UNIFORM is stored, so an entry written here without one comes
        // from a uniform board.
        if (topology != "UNIFORM")
            config.emplace_back(LU_PARAM_BOARD_TOPOLOGY, topology);
    } catch (const Corvane::Exception&) {
        return nullptr;
    }
    static const char* const kNames[] = { "BoardIdentifier", "CamFile", "Connector" };
    DOMElement* source = nullptr;
    try {
        source = m_document->createElement(XmlText("source"));
        if (composite)
            source->setAttribute(XmlText("type"), XmlText("CompositeVideo"));
        DOMElement* configElement = m_document->createElement(XmlText("config"));
        source->appendChild(configElement);
        source->appendChild(m_document->createElement(XmlText("parameters")));
        XmlDocument xml(m_document);
        for (size_t i = 0; i < config.size(); ++i) {
            // The first three names go by position. What follows is optional, so its name is
            // chosen by identifier: index 3 is the color format for a composite source, but the
            // topology for another one.
            const char* name = i < 3                       ? kNames[i]
                : config[i].first == LU_PARAM_COLOR_FORMAT ? "ColorFormat"
                                                           : "BoardTopology";
            // Throwing leads to the cleanup below, so a failed append discards the element like
            // any other error.
            if (xml.AppendParamElement(configElement, config[i].first, name, config[i].second) == nullptr)
                throw DOMException(DOMException::INVALID_STATE_ERR);
        }
        source->setAttribute(
            XmlText("name"), XmlText(DisplayName(config[1].second, config[0].second, config[2].second)));
        if (opened)
            source->setAttribute(XmlText("state"), XmlText("opened"));
        // Attached last, so the document does not contain a half-built source at any point.
        parent->appendChild(source);
        return source;
    } catch (...) {
        if (source != nullptr) {
            // A node has to be detached from its parent before it can be released.
            if (source->getParentNode() != nullptr)
                source->getParentNode()->removeChild(source);
            source->release();
        }
        return nullptr;
    }
}

// Needs a real source element, so a group addressed with member -1 gives null. The caller owns the
// returned object.
std::unique_ptr<ProjectSource> Project::CreateParameterPersistence(int32_t entry, int32_t member)
{
    DOMElement* source = GetSourceElement(entry, member);
    if (source == nullptr || !IsSourceElement(source))
        return nullptr;
    return CreateParameterPersistence(source);
}

std::unique_ptr<ProjectSource> Project::CreateParameterPersistence(DOMElement* source)
{
    if (source == nullptr)
        return nullptr;
    return std::make_unique<ProjectSource>(source->getParentNode(), source);
}

// The search covers the whole tree, so members inside groups are cleared as well. Removing a
// missing attribute does nothing.
void Project::ClearSourceStates()
{
    if (m_document == nullptr)
        return;
    try {
        DOMNodeList* sources = m_document->getElementsByTagName(XmlText("source"));
        for (XMLSize_t i = 0; i < sources->getLength(); ++i)
            static_cast<DOMElement*>(sources->item(i))->removeAttribute(XmlText("state"));
    } catch (const DOMException&) {
    }
}

// Builds "model on board (connector)": "cams/Cam_A.cam" on board "B1" with connector "M" gives
// "Cam_A on B1 (M)". Both kinds of slash end the folder part, and a file name without a dot leaves
// the model part empty. RenameSource and GroupName rely on the last parenthesis opening the
// connector.
std::string Project::DisplayName(
    const std::string& camFile, const std::string& board, const std::string& connector)
{
    const size_t separator = camFile.find_last_of("\\/");
    const std::string file = separator == std::string::npos ? camFile : camFile.substr(separator + 1);
    const size_t dot = file.rfind('.');
    const std::string model = dot == std::string::npos ? std::string() : file.substr(0, dot);
    return model + " on " + board + " (" + connector + ")";
}

// Replaces the connector part, so "Cam_A on B1 (M)" becomes "Cam_A on B1 (MOSAIC)". The blank
// before the parenthesis comes from the member's name, and a name without a parenthesis gets the
// suffix directly.
std::string Project::GroupName(const std::string& firstMemberName)
{
    const size_t open = firstMemberName.rfind('(');
    return (open == std::string::npos ? firstMemberName : firstMemberName.substr(0, open)) + "(MOSAIC)";
}
