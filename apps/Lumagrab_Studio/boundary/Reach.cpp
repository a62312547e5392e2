// One floor's source reaching for the header the build names (REACHED_HEADER): compiled
// with that floor's include path, it compiles only if the header is the floor's own or
// below it.
#include REACHED_HEADER

int FloorReachesHeader()
{
    return 0;
}
