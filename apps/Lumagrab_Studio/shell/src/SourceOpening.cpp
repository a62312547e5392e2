// Creating sources from a description and opening their windows.
#include "shell/SourceOpening.h"

#include <wx/defs.h>

#include "core/Exception.h"
#include "driverapi/Board.h"
#include "model/BoardCatalog.h"
#include "model/Parameter.h"
#include "model/ProjectSource.h"
#include "model/SourceDescription.h"
#include "model/SourceFactory.h"
#include "model/StoredParameters.h"
#include "model/UserSettings.h"
#include "model/XmlDocument.h"
#include "shell/AnalysisDoc.h"
#include "shell/SourceWindows.h"
#include "tools/ToolsException.h"
#include "widgets/AppMessages.h"

namespace {

// Closes each source explicitly before clear destroys the objects. The list must hold no null
// entries.
void Drop(SourceList& sources)
{
    for (auto& source : sources)
        source->Close();
    sources.clear();
}

} // namespace

// Returns null after showing the description's last error, so callers need only skip the source
// and not report it again.
std::unique_ptr<IFGSource> CreateSourceOrReport(SourceDescription& description)
{
    std::unique_ptr<IFGSource> source = CreateSource(description);
    if (!source)
        ShowAppMessage(nullptr, description.GetLastError(), wxOK | wxICON_EXCLAMATION | wxCENTRE);
    return source;
}

// Reports an unsupported format but leaves the source open; closing it is up to the caller, as
// CreateSources and OpenRecentSource both do.
bool CheckColorFormat(IFGSource& source)
{
    std::string format;
    try {
        format = source.GetChannelRef().GetParamString(LU_PARAM_COLOR_FORMAT);
    } catch (const Corvane::Exception&) {
        // An unreadable format is one the studio cannot show either.
    }
    if (BoardCatalog::Get().IsColorFormatKnown(format))
        return true;
    ShowAppMessage(
        nullptr, "The " + format + " color format is not supported!", wxOK | wxICON_EXCLAMATION | wxCENTRE);
    return false;
}

// Creates one source, or one per connector when the description asks for all of them. A connector
// that fails is reported and skipped: with four connectors and one failure the list holds three
// sources. An empty list means there is nothing to open.
SourceList CreateSources(SourceDescription& description)
{
    SourceList sources;
    if (description.IsAllConnectors()) {
        std::vector<std::string> connectors;
        try {
            connectors = description.GetConnectorNames();
        } catch (const Corvane::Exception&) {
            // Without its board the single attempt below reports the failure.
            connectors.clear();
        }
        for (const std::string& connector : connectors) {
            // This changes the caller's description, which names the last connector tried once the
            // loop is done.
            description.SetConnector(connector);
            if (auto source = CreateSourceOrReport(description))
                sources.push_back(std::move(source));
        }
    } else if (auto source = CreateSourceOrReport(description)) {
        sources.push_back(std::move(source));
    }
    // Only the first source is checked, and its result stands for the whole list: if its format is
    // unknown, all the sources are closed.
    if (!sources.empty() && !CheckColorFormat(*sources.front()))
        Drop(sources);
    return sources;
}

namespace {

// Gives an empty string when the element has no config child.
std::string ConfigValue(xercesc::DOMElement* element, const char* name)
{
    XmlDocument xml(element->getOwnerDocument());
    xercesc::DOMElement* config = nullptr;
    std::string value;
    if (xml.FindChildElementByTag(element, config, "config", 0))
        xml.GetParamValueByName(config, name, value);
    return value;
}

// The entry's element for the source: the entry itself for a single source, the member
// of the source's connector for a group, else null.
xercesc::DOMElement* MemberFor(xercesc::DOMElement* entry, IFGSource& source)
{
    if (entry == nullptr)
        return nullptr;
    XmlDocument xml(entry->getOwnerDocument());
    if (xml.HasTagName(entry, "source"))
        return entry;
    std::string connector;
    try {
        connector = source.GetChannelRef().GetParamString(LU_PARAM_CONNECTOR);
    } catch (const Corvane::Exception&) {
        return nullptr;
    }
    xercesc::DOMElement* member = nullptr;
    // The index counts up through the source children until the lookup fails; the first one with
    // the same connector wins.
    for (int32_t i = 0; xml.FindChildElementByTag(entry, member, "source", i); ++i)
        if (ConfigValue(member, "Connector") == connector)
            return member;
    return nullptr;
}

} // namespace

// Takes the sources over and returns how many windows opened, which can be less than the number
// passed in. The list is empty afterwards. A null entry is allowed and gives MemberFor a null
// result for each source.
int OpenSourceWindows(
    wxDocManager& manager, wxMDIParentFrame* frame, SourceList& sources, xercesc::DOMElement* entry)
{
    int opened = 0;
    for (auto& source : sources) {
        // Needs its own statement before the call below: MemberFor reads the connector from the
        // source, which is moved away there.
        std::unique_ptr<ProjectSource> persistence
            = Project::CreateParameterPersistence(MemberFor(entry, *source));
        if (OpenSourceWindow(manager, frame, std::move(source), std::move(persistence)) != nullptr)
            ++opened;
    }
    // The pointers left in the list are null after the moves, so they are removed before a caller
    // can use them.
    sources.clear();
    return opened;
}

int OpenSourceWindows(wxDocManager& manager, wxMDIParentFrame* frame, SourceList& sources, int entry)
{
    return OpenSourceWindows(
        manager, frame, sources, UserSettings::GetInstance()->GetSourceElement(entry, -1));
}

// Creates the sources, records them in the user settings if add is set, and opens their windows.
// The recording has to come before the opening, since it reads the channel of the first source and
// OpenSourceWindows empties the list.
int NewSources(wxDocManager& manager, wxMDIParentFrame* frame, SourceDescription& description, bool add)
{
    SourceList sources = CreateSources(description);
    if (sources.empty())
        return 0;
    // Stays null when add is false or the board lookup throws; the windows are opened in either
    // case.
    xercesc::DOMElement* entry = nullptr;
    if (add) {
        UserSettings* settings = UserSettings::GetInstance();
        LumagrabObjectRef& channel = sources.front()->GetChannelRef();
        if (description.IsAllConnectors()) {
            try {
                LumagrabObjectRef board(
                    Corvane::Lumagrab::BoardCollection::GetInstance().GetBoard(description.GetBoardIndex()),
                    false);
                entry = settings->AddSourceGroup(board, channel, description.IsComposite());
            } catch (const Corvane::Exception&) {
                // Without its board the group cannot be written: the windows open unbound.
            }
        } else {
            entry = settings->AddSource(channel, description.IsComposite());
        }
    }
    return OpenSourceWindows(manager, frame, sources, entry);
}

// Reopens the members of a stored entry one by one and returns the number of windows opened. A
// member that cannot be created or has an unknown colour format is skipped and the rest still
// open. The loop ends at the first index without an element or with an unreadable description.
int OpenRecentSource(wxDocManager& manager, wxMDIParentFrame* frame, int entry)
{
    UserSettings* settings = UserSettings::GetInstance();
    bool shown = false;
    int opened = 0;
    for (int32_t member = 0;; ++member) {
        xercesc::DOMElement* element = settings->GetSourceElement(entry, member);
        // Made anew for each member, so optional values such as the topology do not carry over
        // from the one before.
        SourceDescription description;
        if (element == nullptr || !ReadSourceDescription(element, description))
            break;
        std::unique_ptr<IFGSource> source = CreateSource(description);
        if (!source) {
            // Only the first creation failure is shown: if members 0 and 2 of three fail, the user
            // sees one message and member 1 still opens.
            if (!shown)
                ShowAppMessage(nullptr, description.GetLastError(), wxOK | wxICON_EXCLAMATION | wxCENTRE);
            shown = true;
            continue;
        }
        if (!CheckColorFormat(*source)) {
            source->Close();
            continue;
        }
        // Has to happen before the next call, which moves the source away.
        ApplyStoredParameters(*source, element);
        if (OpenSourceWindow(manager, frame, std::move(source), Project::CreateParameterPersistence(element)))
            ++opened;
    }
    return opened;
}

// Returns false if the element, its config or one of the three required values is missing. These
// are all read before the first setter runs, so a failed call leaves the description untouched.
bool ReadSourceDescription(xercesc::DOMElement* element, SourceDescription& description)
{
    if (element == nullptr)
        return false;
    XmlDocument xml(element->getOwnerDocument());
    xercesc::DOMElement* config = nullptr;
    if (!xml.FindChildElementByTag(element, config, "config", 0))
        return false;
    std::string board, camFile, connector;
    if (!xml.GetParamValueByName(config, "BoardIdentifier", board)
        || !xml.GetParamValueByName(config, "CamFile", camFile)
        || !xml.GetParamValueByName(config, "Connector", connector))
        return false;
    description.SetBoardIdentifier(board);
    description.SetCamFile(camFile);
    description.SetConnector(connector);
    // The topology and colour format are optional; without them the description keeps what it had.
    std::string text;
    if (xml.GetParamValueByName(config, "BoardTopology", text))
        description.SetBoardTopology(text);
    if (xml.GetParamValueByName(config, "ColorFormat", text))
        description.SetColorFormat(text);
    xml.GetAttribute(element, "name", text);
    description.SetName(text);
    xml.GetAttribute(element, "type", text);
    // The comparison is exact, so any other type, or the same word in different case, is read as
    // not composite.
    description.SetComposite(text == "CompositeVideo");
    return true;
}

// Reopens the document's existing source object with the stored description instead of replacing
// it, so pointers to the source stay valid. Each failure throws, and the element is checked before
// the document.
void RecreateSourceFromSettings(AnalysisDoc* document, xercesc::DOMElement* element)
{
    using Corvane::LumagrabStudio::Tools::Exception;
    SourceDescription description;
    if (!ReadSourceDescription(element, description))
        throw Exception("Could not retrieve source information!", 0);
    IFGSource* source = document != nullptr ? document->GetSource() : nullptr;
    // This also covers a null document, which is why document can be used without a check below.
    if (source == nullptr)
        throw Exception("Source does not exist!", 0);
    if (!source->Open(description))
        throw Exception("Source initialization failed!", 0);
    // Reached only after a successful Open; the stored parameters are applied before the document
    // subscribes.
    ApplyStoredParameters(*source, element);
    document->SubscribeToSource();
}
