// The source setup wizard's decisions without a window: the page links of a source kind,
// the camera tree's manufacturer groups, when an activation may advance, the board
// list's row texts and the help each page shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/BoardCatalog.h"

class CameraModelList;

// A source kind is the family code of the camera files and boards it takes (BoardFamily:
// 1 Quarn, 2 Ferrox, 3 standard composite video cameras).

// The two links the source kind decides, and what it means for the description.
struct SourceKindLinks {
    enum Page { CameraSelection, StdCameraSelection, CameraConfiguration };
    Page typeNext; // after the source-type page
    Page boardPrevious; // before the board page
    bool composite; // the description's composite flag
};
SourceKindLinks LinksForKind(int32_t kind);

// One manufacturer node of the camera tree and the catalogue indexes of its models.
struct ManufacturerGroup {
    std::string manufacturer; // as the first model of the group spells it
    std::vector<int32_t> models;
};
// The catalogue in its order, a new group each time the manufacturer changes (letter
// case ignored), so that one manufacturer spelled two ways stands under one node.
std::vector<ManufacturerGroup> GroupByManufacturer(const CameraModelList& models);

// One double-click may advance one page only: an activation advances when more than
// 500 ms passed since the stopwatch was last started (times in nanoseconds).
constexpr int64_t kActivationPauseMs = 500;
bool ActivationAdvances(int64_t startedNs, int64_t nowNs);

// The board list's six columns: name, type, driver index ("%d"), PCI position ("0x%x"),
// identifier, serial number ("%d").
std::vector<std::string> BoardRowTexts(const BoardInfo& board);

// Whether two folder texts name the same folder for the wizard (letter case ignored).
bool SameFolder(const std::string& a, const std::string& b);
// The default-folder button: a default folder that differs from the one shown.
bool DefaultFolderOffered(const std::string& shown, const std::string& defaultFolder);

// The colour format a standard camera starts with: "RGB24" when offered, else the first;
// -1 for none.
int32_t InitialColorFormat(const std::vector<std::string>& formats);

// Help topics of the pages by source kind; empty: the empty topic (source-type page) or
// none (camera page).
std::string SourceKindTopic(int32_t kind);
std::string CameraPageTopic(int32_t kind);
std::string BoardPageTopic(int32_t kind);
// The keyword path of a board parameter's help: "<model>::<name>"; the topology's name is
// "Topology::<value>" while the choice is shown, "Topology" otherwise.
std::string BoardParameterKeyword(const std::string& model, const std::string& name);
std::string TopologyHelpName(bool choiceShown, const std::string& value);
