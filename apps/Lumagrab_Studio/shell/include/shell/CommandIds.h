// The command identifiers shared by the main frame, documents, views and child windows.
#pragma once

namespace Cmd {
enum : int {
    SourceNew = 6000,
    SourceRecent = 6001,
    SetActive = 6002,
    SetIdle = 6003,
    GenerateTrigger = 6004,
    AllActive = 6005,
    AllIdle = 6006,
    SaveImageAs = 6007,
    SaveAllPlanes = 6008,
    PropertiesDialog = 6009,
    PropertiesSidebar = 6010,
    DisplayTypeMenu = 6011,
    SplitVertically = 6012,
    SplitHorizontally = 6013,
    Zoom = 6014,
    ActualSize = 6015,
    ZoomText = 6016,
    ZoomSpin = 6017,
    BoardInformation = 6018,
    InputOutputControl = 6019,
    UpdateCamFiles = 6020,
    Tile = 6021,
    HelpContents = 6022,
    AutoNavigation = 6025,
    About = 6026,
    RecentOpen = 6027,
    RecentDelete = 6028,
    RecentRename = 6029,
};

// One display type's item: 6031 + type.
constexpr int DisplayType(int type)
{
    return 6031 + type;
}
// One plane's save item: 6051 + plane.
constexpr int SavePlane(int plane)
{
    return 6051 + plane;
}
} // namespace Cmd
