// The filter's one trace routine for driver exceptions.
#include <ZsFilter/Trace.h>

void ZsfTraceException(const char* /*file*/, int /*line*/, const char* /*text*/)
{
    // The release filter writes nothing: every caught driver error passes here, so a
    // debugger can stop on it.
}
