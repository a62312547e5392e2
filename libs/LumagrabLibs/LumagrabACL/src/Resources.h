// The module's resources: numbers shared by the classes and the resource table.
#pragma once

#define IDS_PROJNAME 100
#define IDR_ZCAMERA 102
#define IDR_EVENTMONITOR 103
#define IDR_ZCONFIGURATION 106
#define IDR_ZBOARD 206
