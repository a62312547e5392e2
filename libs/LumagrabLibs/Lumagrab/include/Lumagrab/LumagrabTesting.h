/*
 * Test scripting of the Lu driver library (exported by the same libLumagrab.so).
 *
 * Tests use it to make the library fail a call, refuse to open, raise a signal, produce
 * frames on demand and count calls, and to compute the pixels a virtual camera writes.
 * Scripting survives LuCloseDriver/LuOpenDriver; LuTestReset clears it.
 *
 * Frame timing follows the platform layer's replaceable clock (win32::GetClock()). A test
 * that drives frames with a virtual clock installs it before LuOpenDriver and keeps it
 * installed until after LuCloseDriver.
 */
#ifndef LUMAGRAB_LUMAGRAB_TESTING_H
#define LUMAGRAB_LUMAGRAB_TESTING_H

#include "Lumagrab/Lumagrab.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Matches every handle or every parameter id in LuTestFailCall. */
#define LU_TEST_ANY 0xFFFFFFFFu
/* LuTestFailCall's count for a failure that never wears off. */
#define LU_TEST_ALWAYS (-1)

/* The entry point named entryPoint ("LuSetParamInt", ...) answers status, without doing
   anything else, when called for (handle, id): `times` calls, or every call with
   LU_TEST_ALWAYS. Entry points without a handle or an id match on LU_TEST_ANY only. The
   Nm forms match the id of the name. Returns LU_ERR_NOT_FOUND for an unknown entry point
   and LU_ERR_OUT_OF_RANGE for a status of 0 or a count of 0. */
LU_EXPORT LUSTATUS LuTestFailCall(
    const char* entryPoint, LUHANDLE handle, uint32_t id, LUSTATUS status, int32_t times);
/* LuOpenDriver answers status until called again with 0. */
LU_EXPORT LUSTATUS LuTestRefuseOpen(LUSTATUS status);
/* Calls of the entry point since the library was loaded or LuTestReset. */
LU_EXPORT uint32_t LuTestCallCount(const char* entryPoint);
/* Sees every parameter call by id (LuGetParam*, LuSetParam* of the Int, Str, Float, Inst
   and Ptr forms, LuGetParamInfo) once it has answered: the entry point's name, the handle,
   the id and the status. Runs on the caller's thread, after the library let go of its
   locks. Null removes it; LuTestReset removes it too. */
typedef void (*LuTestCallHook)(
    const char* entryPoint, LUHANDLE handle, uint32_t id, LUSTATUS status, void* context);
LU_EXPORT void LuTestSetCallHook(LuTestCallHook hook, void* context);
/* Clears every scripted failure, every call count, the call hook, the write log, every
   declared parameter and every board's I/O-line table. */
LU_EXPORT void LuTestReset(void);

/* Raises signal on a board or channel, on the signal thread, as the library raises its own. */
LU_EXPORT LUSTATUS LuTestFireSignal(LUHANDLE handle, int32_t signal, uint32_t info);
/* Queues count frames of the channel, whatever its state, for its board's producer;
   each takes a free surface and raises signal 1 like a timed frame, waits for a surface
   whose signal is being delivered, or counts as dropped when every surface is held. At
   most 65536 asked-for frames wait per channel: a count that would pass that is refused
   with LU_ERR_OUT_OF_RANGE and queues nothing. */
LU_EXPORT LUSTATUS LuTestProduceFrames(LUHANDLE channel, uint32_t count);
/* Queues one frame whose plane 0 holds a copy of pixels; size must be the channel's
   frame size (pitch x height), else LU_ERR_OUT_OF_RANGE. */
LU_EXPORT LUSTATUS LuTestProduceFrameFrom(LUHANDLE channel, const void* pixels, size_t size);
/* Waits, at most timeoutMs of real time, until no frame asked for or due on the clock
   when it was called is still to be written, no signal waits for delivery and no
   callback runs; LU_ERR_BUSY when the bound passed. */
LU_EXPORT LUSTATUS LuTestWaitIdle(uint32_t timeoutMs);

/* Holds a channel in state 5 (no resources): reads answer 5 and writes of other states
   are taken and ignored until 3 (ready) is written, which frees it. An active channel
   stops first. */
LU_EXPORT LUSTATUS LuTestPinNoResources(LUHANDLE channel);
/* A channel held by LuTestPinNoResources takes the next `count` writes of 3 (ready) and
   loses them too, so that it stays out of resources for a caller that tries to free it;
   the write after them frees it. LU_ERR_NOT_SUPPORTED for a channel that is not held. */
LU_EXPORT LUSTATUS LuTestLoseReadyWrites(LUHANDLE channel, uint32_t count);
/* The next `count` frames of the channel fail: each raises signal 7 in place of a frame. */
LU_EXPORT LUSTATUS LuTestFailAcquisitions(LUHANDLE channel, uint32_t count);
/* The board sets a parameter the driver keeps (not one the frame engine answers), as a
   text read like a write's (item name, number or text): read-only and active checks do
   not apply, ranges do. LU_ERR_NOT_SUPPORTED for the frame engine's parameters. */
LU_EXPORT LUSTATUS LuTestBoardSetsValue(LUHANDLE handle, uint32_t id, const char* text);

/* One input or output line of a board's line table (LuTestSetIoLines). */
typedef struct LuTestIoLine {
    const char* label; /* the pin's name; null reads as "" (the line has no name) */
    const char* connector; /* the connector carrying it; null reads as "" */
    int32_t function; /* its function code, any value: 9 (inputs) and 14 (outputs) say absent */
    const char* functionText; /* the function's text; null: the code's item name, else the number */
    int32_t configurable; /* nonzero: its "Config" takes writes; zero: "Config" is read-only */
} LuTestIoLine;
/* Most lines of one direction a table may give: every element a parameter id can carry. */
#define LU_TEST_MAX_IO_LINES 0x3FFFu
/* From now on the board answers its I/O-line parameters from these tables (copied): lines
   1 .. inputCount and 1 .. outputCount, later elements LU_ERR_PAST_END. Line n's label,
   function code and function text are its row's; its connector (one parameter for both
   directions) is the input row's when n <= inputCount, else the output row's. A write of
   a configurable line's "Config" (value v, an item of its enumeration) gives the line the
   v-th configurable function (inputs 1, 2, 15; outputs 1, 2, 15, 16; the last for larger
   v) and drops its function text, so its text becomes the new code's item name. Refused:
   a handle that is not a board LU_ERR_INVALID_HANDLE or LU_ERR_NOT_SUPPORTED; a board
   kind without I/O lines LU_ERR_NOT_SUPPORTED; a count above LU_TEST_MAX_IO_LINES
   LU_ERR_OUT_OF_RANGE; a null list with a count LU_ERR_NULL_POINTER. Counts of 0 give a
   board without lines of that direction. The tables last until the driver closes or
   LuTestReset, which give the board its catalogue lines 1 to 4 again. */
LU_EXPORT LUSTATUS LuTestSetIoLines(LUHANDLE board, const LuTestIoLine* inputs, uint32_t inputCount,
    const LuTestIoLine* outputs, uint32_t outputCount);

/* One parameter write, as the write log keeps it: every Set call that reached a handle
   and an id (by id or by name), in call order, the refused ones with their status. */
typedef struct LuTestWrite {
    LUHANDLE handle;
    uint32_t id;
    LUSTATUS status;
    char value[256]; /* the value written, as text (cut to 255 bytes) */
} LuTestWrite;
/* Copies the log from record `first` on into records (at most capacity of them) and
   returns the number of writes since the last LuTestReset. The log keeps the first
   65536 writes. */
LU_EXPORT uint32_t LuTestWriteLog(uint32_t first, LuTestWrite* records, uint32_t capacity);

/* Kinds of object that answer a declared parameter (LuTestParamDecl.kinds). */
#define LU_TEST_CONFIGURATION 0x1u
#define LU_TEST_BOARDS 0x2u
#define LU_TEST_CHANNELS 0x4u
#define LU_TEST_SURFACES 0x8u
#define LU_TEST_ALL_KINDS 0xFu

/* A parameter a test declares, as the catalogue would list it. Unused fields are 0. */
typedef struct LuTestParamDecl {
    uint32_t id; /* the parameter index shifted left by 14: no element bits, not 0 */
    const char* name; /* 1 to 63 printable characters, no ':' */
    int32_t type; /* LU_TYPE_INT, LU_TYPE_ENUM, LU_TYPE_STRING or LU_TYPE_FLOAT */
    uint32_t flags; /* level (LU_FLAG_LEVEL_MASK), LU_FLAG_SUMMARY, _LIVE, _READ_ONLY */
    int32_t category;
    int32_t minimum; /* LU_TYPE_INT: inclusive range */
    int32_t maximum;
    int32_t defaultValue; /* LU_TYPE_INT: within the range; LU_TYPE_ENUM: an item's value */
    double floatMinimum; /* LU_TYPE_FLOAT: finite inclusive range and default */
    double floatMaximum;
    double floatDefault;
    const char* textDefault; /* LU_TYPE_STRING: printable; null reads as "" */
    const LuParamItem* items; /* LU_TYPE_ENUM: 1 to 64 items, names and values unique */
    int32_t itemCount;
    uint32_t kinds; /* LU_TEST_ bits: the kinds of object that answer it */
    double rounding; /* LU_TYPE_INT (a whole number) and LU_TYPE_FLOAT: a write the range
                        takes keeps the nearest multiple of it, held within the range, as a
                        driver keeps what its hardware can do; 0 keeps the value written */
    uint32_t allowedItems; /* LU_TYPE_ENUM: bit (v - 1) for each item v a write may choose,
                              handed out as the availability mask (items then have values 1
                              to 32); the default need not be one of them, as a board may
                              come up in a mode it no longer offers. 0 allows every item */
} LuTestParamDecl;
/* From now on every object of the declared kinds, on every kind of board, answers the
   id and the name as a catalogue parameter that keeps its value: the default until a
   write within the range (refusals as for any parameter: LU_ERR_OUT_OF_RANGE,
   LU_ERR_WRONG_TYPE, LU_ERR_READ_ONLY, LU_ERR_BUSY while its channel is active unless
   LU_FLAG_LIVE; an item outside allowedItems LU_ERR_UNAVAILABLE), rounded as declared,
   LuGetParamInfo with the declared fields, and LuEnumerateParameters
   after the catalogue's parameters. The declaration is copied. Refused: a null
   declaration, name or item list LU_ERR_NULL_POINTER; a type other than the four
   LU_ERR_WRONG_TYPE; an id or name one of its kinds answers already LU_ERR_BUSY; any
   other bad field LU_ERR_OUT_OF_RANGE. LuTestReset withdraws every declaration (its
   ids answer LU_ERR_NOT_FOUND again); names and items handed out stay valid. */
LU_EXPORT LUSTATUS LuTestDeclareParam(const LuTestParamDecl* declaration);

/* The frame pattern: 16-bit value of component (0 gray, 1 red, 2 green, 3 blue) at
   (x, y) in frame number `frame`. Pure. */
LU_EXPORT uint16_t LuTestPatternValue(uint32_t x, uint32_t y, uint32_t frame, uint32_t component);
/* Colour (1 red, 2 green, 3 blue) of the Bayer sample at (x, y) for phase 0 to 3. */
LU_EXPORT uint32_t LuTestBayerComponent(int32_t phase, uint32_t x, uint32_t y);
/* Sample `sample` of pixel (x, y) of frame `frame` as a surface of formatCode
   (LU_FORMAT_*) stores it: 8-bit values, or 10/12-bit values in 16-bit words;
   RGB24 samples are 0 blue, 1 green, 2 red. The video boards' layouts
   (LU_FORMAT_OF_OUTPUT) answer byte x of row y of plane `sample`. */
LU_EXPORT uint32_t LuTestExpectedSample(
    int32_t formatCode, int32_t bayerPhase, uint32_t x, uint32_t y, uint32_t frame, uint32_t sample);

#ifdef __cplusplus
}
#endif

#endif /* LUMAGRAB_LUMAGRAB_TESTING_H */
