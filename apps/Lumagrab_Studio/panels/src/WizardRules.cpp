// The source setup wizard's decisions without a window.
#include "panels/WizardRules.h"

#include <cstdio>

#include "model/BoardCatalog.h"
#include "model/CameraFileCatalog.h"
#include <win32/Clock.h>

// Holds the wizard's choices as free functions that take plain values and return page links,
// groups, texts or help topics, with no state between calls. Most switch on the board family; here
// Quarn and Ferrox lead to the camera pages, and any other kind is treated as composite video.
SourceKindLinks LinksForKind(int32_t kind)
{
    if (kind == BoardFamily::Quarn || kind == BoardFamily::Ferrox)
        return { SourceKindLinks::CameraSelection, SourceKindLinks::CameraConfiguration, false };
    return { SourceKindLinks::StdCameraSelection, SourceKindLinks::StdCameraSelection, true };
}

// Compares each model with the latest group only, so equal manufacturers must be adjacent: A, B, A
// gives three groups. Groups hold indices into the list, which stay valid only while its order
// does.
std::vector<ManufacturerGroup> GroupByManufacturer(const CameraModelList& models)
{
    std::vector<ManufacturerGroup> groups;
    std::string last;
    for (int32_t i = 0; i < models.GetCount(); ++i) {
        const CameraModel* model = models.Item(i);
        if (groups.empty() || CompareLowerCase(model->GetManufacturer(), last) != 0) {
            groups.push_back({ model->GetManufacturer(), {} });
            last = model->GetManufacturer();
        }
        groups.back().models.push_back(i);
    }
    return groups;
}

// Strictly greater: a gap of exactly kActivationPauseMs does not advance.
bool ActivationAdvances(int64_t startedNs, int64_t nowNs)
{
    return nowNs - startedNs > kActivationPauseMs * win32::kNanosecondsPerMillisecond;
}

std::vector<std::string> BoardRowTexts(const BoardInfo& board)
{
    char index[16], position[16], serial[16];
    std::snprintf(index, sizeof index, "%d", board.driverIndex);
    std::snprintf(position, sizeof position, "0x%x", static_cast<unsigned>(board.pciPosition));
    std::snprintf(serial, sizeof serial, "%d", board.serialNumber);
    return { board.boardName, board.GetBoardType(), index, position, board.boardIdentifier, serial };
}

bool SameFolder(const std::string& a, const std::string& b)
{
    return CompareLowerCase(a, b) == 0;
}

// An empty default is never offered, while an empty shown folder differs from any real default and
// so gets the offer.
bool DefaultFolderOffered(const std::string& shown, const std::string& defaultFolder)
{
    return !defaultFolder.empty() && !SameFolder(shown, defaultFolder);
}

// The match is case-sensitive. Without one the first entry is taken, and -1 means there is nothing
// to select.
int32_t InitialColorFormat(const std::vector<std::string>& formats)
{
    for (size_t i = 0; i < formats.size(); ++i)
        if (formats[i] == "RGB24")
            return static_cast<int32_t>(i);
    return formats.empty() ? -1 : 0;
}

std::string SourceKindTopic(int32_t kind)
{
    switch (kind) {
    case BoardFamily::Quarn:
        return "36982.htm";
    case BoardFamily::Ferrox:
        return "35932.htm";
    default:
        return "";
    }
}

std::string CameraPageTopic(int32_t kind)
{
    return SourceKindTopic(kind);
}

std::string BoardPageTopic(int32_t kind)
{
    switch (kind) {
    case BoardFamily::Quarn:
        return "27307.htm";
    case BoardFamily::Ferrox:
        return "27308.htm";
    case BoardFamily::CompositeVideo:
        return "27306.htm";
    default:
        return "";
    }
}

std::string BoardParameterKeyword(const std::string& model, const std::string& name)
{
    return model + "::" + name;
}

// The result serves as the name for BoardParameterKeyword, giving keywords of the form
// model::Topology::value.
std::string TopologyHelpName(bool choiceShown, const std::string& value)
{
    return choiceShown ? "Topology::" + value : "Topology";
}
