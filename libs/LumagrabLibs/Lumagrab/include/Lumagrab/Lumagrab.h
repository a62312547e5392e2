/*
 * The Lu driver library: the C interface through which the studio, the acquisition
 * control and the source filter reach the boards.
 *
 * Every entry point returns a status: LU_OK (0) or one of the negative LU_ERR_ codes
 * below, each with its text: the configuration object's parameter
 * LU_PARAM_ERROR_TEXT - status; LU_PARAM_LAST_ERROR tells the last refusal in detail.
 * Refusals: an unknown id or one the object's kind of board lacks LU_ERR_NOT_FOUND; an
 * element past the end of an indexed parameter LU_ERR_PAST_END; a call of the wrong type
 * LU_ERR_WRONG_TYPE; a value out of range LU_ERR_OUT_OF_RANGE, one that does not fit the
 * parameter's type at all LU_ERR_OVERFLOW; a read-only parameter LU_ERR_READ_ONLY; a
 * stale handle, or an object value of the wrong kind, LU_ERR_INVALID_HANDLE. A refused
 * write changes nothing.
 *
 * Entry points may be called from any thread, callbacks included; none of them waits for
 * the signal thread, except: LuDelete of a channel and LuRegisterCallback, which return
 * once no callback of that object runs (called from one of them, the change takes effect
 * when it returns) and, for LuDelete, once no frame of the channel is being written;
 * LuDelete of a surface, once no frame is being written into it; and
 * LuCloseDriver, which joins the thread (refused with LU_ERR_BUSY from a callback).
 * While a close joins the thread, other threads' creations, deletions and writes wait
 * for it to end, then answer LU_ERR_NOT_OPEN; LuOpenDriver from a callback during a
 * close answers LU_ERR_BUSY. LuOpenDriver and LuCloseDriver count: the driver closes at
 * the last LuCloseDriver. Unloading the library closes it too.
 *
 * Objects are 32-bit handles; the top four bits (LU_HANDLE_KIND_MASK) tell the kind:
 *   0x20000000            the configuration object (always present)
 *   0xE0000000 + i        board i
 *   0x80000000 + n        channels, made from the model 0x8000FFFF
 *   0x40000000 + n        surfaces, made from the model 0x4FFFFFFF or owned by a channel
 * n counts up through its kind's whole range (2^28 - 2 values, the models left out)
 * before a value comes back, closing and opening the driver included, so a deleted
 * object's handle answers LU_ERR_INVALID_HANDLE for that long. (Four bits of kind
 * leave 28 for n: uniqueness over 2^32 creations does not fit a 32-bit handle.)
 * LuCreateNm takes "Channel" (also "Camera") or "Surface", without regard to case; what
 * follows a colon or a blank (a control's channel name such as "Channel:2") is ignored.
 *
 * Parameter identifiers are the parameter index shifted left by 14 bits, OR an element
 * number in the low 14 bits; the elements of an indexed parameter are id, id + 1, ...
 * LuEnumerateParameters lists the parameters the object answers: plain ones once; the
 * signal enables, image list, planes and error texts element by element ("Name:k"); the
 * lookup-table and shading components once as a block of type LU_TYPE_INDEXED, or
 * LU_TYPE_INDEXED_MASKED when an availability mask goes with it, whose elements the
 * caller reads one by one with LuGetParamInfo (id + k answers the element's own type and
 * the name "Name:k"). Qualified parameters (the video settings) answer at id + one of
 * the LU_QUALIFIER_ values: the value in effect, default, minimum, maximum (read-only)
 * and a slider running 0 .. 100 over the range (written at + 8, read at + 9).
 *
 * Types: integers and enumerations are read and written with the Int calls, enumerations
 * also by item name with the Str calls; texts with Str; floats with Float; object values
 * with Inst (a surface's handle, 0 for none; the value lets go of a surface when it is
 * deleted); addresses with Ptr. The Nm calls convert as the control needs: LuGetParamNmStr
 * reads any type as text ("1024", "30", "Y8"), LuSetParamNmInt writes a float parameter,
 * LuSetParamNmFloat an integer one (rounded; LU_ERR_OVERFLOW beyond 32 bits),
 * LuSetParamNmStr a number written as text (LU_ERR_OVERFLOW when it does not fit).
 * LuGetParamStr and LuGetParamNmStr never cut a text: one that does not fit the buffer
 * with its NUL answers LU_ERR_BUFFER_TOO_SMALL and writes nothing.
 *
 * ParamInfo keeps pointer-sized fields (a 64-bit build): LU_PARAM_PARAMINFO_SIZE answers
 * sizeof(ParamInfo), which callers use to size the record.
 *
 * Signals. A channel or board raises them on the library's one signal thread, in order:
 *   1  a frame filled a surface (info: the surface)
 *   2  a surface held (5) or filled (4) was given back (written 1) (info: the surface)
 *   7  an acquisition failed (a test's scripted failure), in place of a frame
 *   10 a triggered frame ended; 11 the channel waits for a trigger (on activation in a
 *      trigger mode and after each triggered frame)
 *   12 the channel's activity ended
 * A callback runs for each enabled signal. Every raised record also waits for
 * LuGetSignalInfo, which takes the oldest of that signal (LU_ERR_NO_SIGNAL when none
 * waits); at most 64 wait per signal, the oldest going first. Channel parameter
 * LU_PARAM_SIGNAL_EVENT + n (n = 1 .. 12) answers a platform win32 manual-reset event,
 * set while a record of signal n waits; each read hands out a new handle the caller
 * closes. Once a caller read an event, a filled surface of a channel with signal 1
 * enabled stays in state 4 (LU_SURFACE_FILLED) until it is written 1 (or 5).
 * A software-triggered acquisition makes one frame per trigger written while active; on
 * the shading build's boards (types 21 to 23) it ends its own activity after that frame:
 * signal 10, state 1, then signal 12.
 *
 * Frames. An active channel in free run makes frames at its rate into its own surfaces
 * (LU_PARAM_SURFACE_COUNT of them), or, when any LU_PARAM_CLUSTER_SURFACE + k names a
 * surface, into those surfaces in turn: into the memory their plane 0 address names
 * (at their pitch when set), a frame that does not fit its plane size being dropped;
 * without an address, into memory of their own. Each board writes its channels' frames
 * on a producer thread of its own, so boards work side by side; callbacks still run on
 * the one signal thread, each object's signals in the order raised (a frame's signal 1
 * before anything its channel raises while the frame is written). A frame whose
 * surfaces are all held is dropped and counted (LU_PARAM_FRAMES_DROPPED); one whose
 * surfaces are only waiting for their signal's delivery waits for the first to come
 * back; a channel more than a second (or four periods) behind its clock drops the
 * frames it missed, counting them, so its latency stays bounded and its time stamps on
 * its clock. Time stamps
 * (LU_PARAM_TIMESTAMP_LOW/HIGH) are microseconds since the Unix epoch: the wall time at
 * LuOpenDriver, plus the platform clock's time since then (so a virtual clock's frames
 * carry today's date).
 *
 * Parameters the virtual boards act on: geometry, colour format, rate (also the video
 * boards' requested rate and rate in effect), trigger mode and software trigger, surface
 * count and cluster, signal enables and events, channel and surface states, plane
 * geometry. The others (white balance, lookup tables, shading, video picture settings,
 * encoder, I/O lines, acquisition settings) keep a value within their range and read it
 * back; the exposure's bounds are the current values of its two bound parameters.
 *
 * Lookup tables: writing 1 to LU_PARAM_LUT_STORE_INDEX makes a camera board fill the
 * tables of the surface bound to LU_PARAM_LUT_SURFACE (planes 0 to 3, each 32-bit entries
 * up to its plane size) from the lookup-table parameters. Table k takes element k of each
 * parameter and LU_PARAM_LUT_METHOD. With n = 2^LU_PARAM_LUT_SIZE_LOG2 entries and
 * M = 2^LU_PARAM_LUT_OUT_WIDTH_LOG2 - 1, entry i has x = i / (n - 1) and y:
 *   method 1 (response control): (Contrast * (x - 0.5) + 0.5 + Brightness) * Visibility
 *   method 2 (emphasis):         x to the power 2^-Emphasis
 *   method 3 (threshold):        DarkResponse below SlicingLevel - SlicingBand / 2,
 *                                LightResponse above SlicingLevel + SlicingBand / 2,
 *                                BandResponse between
 * y is clamped to 0..1; methods 1 and 2 with Negative ENABLE take 1 - y; the entry is
 * y * M rounded to the nearest integer.
 *
 * On the video boards the image size follows the video settings once one of them is
 * written: the standard (1: 768 x 576, 2: 640 x 480) and the resolution mode (1 the whole
 * frame, 2 half of it each way, 3 a quarter, 4 CIF: 352 wide and half the lines, 5 the
 * custom size, cut to the standard's frame); LU_PARAM_CUSTOM_WIDTH and _HEIGHT read the
 * size in effect back. A camera file written later sets its own size again. The MPEG-4
 * output formats (LU_OUTPUT_MPEG4_I, _IP) make placeholder streams: each frame's surface
 * answers LU_PARAM_FRAME_TYPE (a key frame every LU_PARAM_KEY_FRAME_INTERVAL frames, the
 * frames between them all key frames for GOP I, P frames for IP, B and P in turn for
 * IBP) and a filled size (LU_PARAM_FILLED_SIZE) within the buffer: a quarter of it for a
 * key frame, a sixteenth for P, a thirty-second for B; other formats answer key frames
 * of the whole buffer.
 *
 * Boards are virtual. By default the driver has one Ferrox, one Quarn and one Tavel
 * board. The environment variable LUMAGRAB_BOARDS names a text file that replaces them:
 * one board per line, a kind (case-insensitive) optionally followed by the board's
 * identifier (one word of at most 63 characters, unique in the file; without it the
 * driver makes one); blank lines and lines starting with '#' are skipped; at most 64
 * boards; an empty list is allowed. A NUL or control character anywhere in a line is
 * refused. Kinds and their "BoardType":
 *   Ferrox 1, Quarn 2     camera boards (connectors A/B, VID1..VID4)
 *   Tavel 3, Veska3 13    video boards of three connectors (codes from 20: Tavel 20..22;
 *                         Veska3 VID1 20, VID3 22, YC 36)
 *   Veska20 33            video board of twenty connectors (VID1..VID16 20..35, YC1..YC4
 *                         124..127)
 *   Shadra 21, ShadraCal 22, ShadraCal2 23   the shading build's line-scan boards
 *                         (ShadraCal and ShadraCal2 offer RGB24 only: their channels'
 *                         "ColorFormat" lists it as item 1, frames stay RGB24)
 * Video boards answer LU_PARAM_BOARD_SERVES_FILTER 1 (the others 0); Veska3 answers
 * LU_PARAM_INDIVIDUAL_CONTROL 1, Tavel and Veska20 2, the others 0. An unset or empty
 * variable keeps the default boards; the registry is not read. A malformed or
 * unreadable file, or one naming an unknown kind, makes LuOpenDriver refuse with
 * LU_ERR_BOARDS_FILE, whose text names the file and the line and quotes what it echoes
 * (bytes outside printable ASCII as \xNN).
 *
 * Camera files (channel parameter "CamFile") are text files of "key = value" lines;
 * blank lines and lines starting with '#' or ';' are skipped, keys are
 * case-insensitive, unknown keys are ignored, a NUL or control character is refused:
 *   Width        image width in pixels
 *   Height       image height in lines
 *   ColorFormat  one of the names of the channel's "ColorFormat" parameter
 *   Rate         frames per second, from one a day (1/86400) to 1000000
 * A key the file does not name takes the board kind's default (Ferrox 1024 x 768 Y8 at
 * 30/s, Quarn 768 x 576 Y8 at 25/s, Tavel 720 x 576 RGB24 at 25/s). A file that cannot
 * be read, holds a bad value, names a format the board lacks or an image of more than
 * 64 MiB is refused (LU_ERR_CAMERA_FILE, whose text says why, with the file and the
 * line) and nothing changes. Error texts quote the paths they echo, of camera and
 * boards files alike, as they quote other echoed text (\xNN for control characters,
 * non-ASCII bytes, quotes and backslashes). An empty path returns the channel to the defaults.
 */
#ifndef LUMAGRAB_LUMAGRAB_H
#define LUMAGRAB_LUMAGRAB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The calling convention of the exports; plain C calls on this platform. */
#ifndef LUAPI
#define LUAPI
#endif

#if defined(__GNUC__)
#define LU_EXPORT __attribute__((visibility("default")))
#else
#define LU_EXPORT
#endif

typedef uint32_t LUHANDLE;
typedef int32_t LUSTATUS;

/* ---- Status codes ---------------------------------------------------------------- */
#define LU_OK 0
#define LU_ERR_INVALID_INDEX (-1) /* index outside a collection */
#define LU_ERR_NOT_FOUND (-2) /* unknown parameter id or name, or model */
#define LU_ERR_NOT_SUPPORTED (-3) /* operation not supported */
#define LU_ERR_NOT_OPEN (-4) /* driver not opened (or library not loaded) */
#define LU_ERR_NULL_POINTER (-5) /* a required pointer argument is null */
#define LU_ERR_OUT_OF_RANGE (-6) /* value outside the parameter's range */
#define LU_ERR_UNAVAILABLE (-7) /* parameter not available in this configuration */
#define LU_ERR_BUFFER_TOO_SMALL (-8) /* the text does not fit the caller's buffer */
#define LU_ERR_PAST_END (-9) /* index past the end of a list, or bad signal */
#define LU_ERR_WRONG_TYPE (-10) /* call of the wrong type for this parameter */
#define LU_ERR_UNKNOWN_ITEM (-11) /* text is not an item of the enumeration */
#define LU_ERR_READ_ONLY (-12) /* parameter cannot be written */
#define LU_ERR_INVALID_HANDLE (-13) /* no live object of that handle, or of the wrong kind */
#define LU_ERR_INVALID_SURFACE LU_ERR_INVALID_HANDLE
#define LU_ERR_CAMERA_FILE (-14) /* camera file unreadable or invalid */
#define LU_ERR_BOARDS_FILE (-15) /* boards file unreadable or malformed */
#define LU_ERR_NO_SIGNAL (-16) /* LuGetSignalInfo: no record of that signal pending */
#define LU_ERR_BUSY (-17) /* not allowed while the channel is active */
#define LU_ERR_NO_RESOURCES (-18) /* no more handles or memory */
#define LU_ERR_REFUSED (-19) /* refused (by a test script) */
#define LU_ERR_CANNOT_LOAD (-20) /* driver library cannot be loaded */
#define LU_ERR_OVERFLOW (-21) /* a value does not fit the parameter's type */
#define LU_ERR_TOO_LARGE (-22) /* a size would overflow or exceed the limit */
#define LU_ERR_INTERNAL (-23) /* internal error */
#define LU_ERR_LAST (-23)

/* ---- Handles and models ----------------------------------------------------------- */
#define LU_CONFIGURATION_HANDLE 0x20000000u
#define LU_BOARD_HANDLE_BASE 0xE0000000u
#define LU_CHANNEL_HANDLE_BASE 0x80000000u
#define LU_SURFACE_HANDLE_BASE 0x40000000u
#define LU_CHANNEL_MODEL 0x8000FFFFu
#define LU_SURFACE_MODEL 0x4FFFFFFFu
/* The top four bits of a handle tell its kind (one of the bases above). */
#define LU_HANDLE_KIND_MASK 0xF0000000u

/* ---- Signals ------------------------------------------------------------------------ */
#define LU_SIGNAL_SURFACE_FILLED 1 /* info: the surface handle */
#define LU_SIGNAL_SURFACE_RELEASED 2 /* info: the surface handle */
#define LU_SIGNAL_ACQUISITION_FAILURE 7
#define LU_SIGNAL_TRIGGER_END 10
#define LU_SIGNAL_TRIGGER_WAIT 11
#define LU_SIGNAL_END_OF_ACTIVITY 12
#define LU_SIGNAL_COUNT 32 /* signal numbers are 1 .. LU_SIGNAL_COUNT - 1 */

/* Value of a signal enable (LU_PARAM_SIGNAL_ENABLE + n) that turns the signal on. */
#define LU_SIGNAL_ENABLED 5
#define LU_SIGNAL_DISABLED 1

/* ---- Parameter ids ------------------------------------------------------------------ */
#include "Lumagrab/LumagrabParams.h"

/* Surfaces a channel's cluster may name (LU_PARAM_CLUSTER_SURFACE + 0 .. size - 1). */
#define LU_CLUSTER_SIZE 64
/* The MPEG-4 output formats (LU_PARAM_OUTPUT_FORMAT) of the video boards */
#define LU_OUTPUT_MPEG4_I 13
#define LU_OUTPUT_MPEG4_IP 14
/* GOP structures (LU_PARAM_GOP_STRUCTURE) */
#define LU_GOP_I 1
#define LU_GOP_IP 2
#define LU_GOP_IBP 3
/* Frame types (LU_PARAM_FRAME_TYPE) */
#define LU_FRAME_KEY 1
#define LU_FRAME_P 2
#define LU_FRAME_B 3

/* Qualifiers of the video settings, added to the identifier: read the value's default,
   bounds and slider; write the slider position through LU_QUALIFIER_SLIDER_SET. */
#define LU_QUALIFIER_IN_EFFECT 2
#define LU_QUALIFIER_DEFAULT 3
#define LU_QUALIFIER_MINIMUM 4
#define LU_QUALIFIER_MAXIMUM 5
#define LU_QUALIFIER_SLIDER_SET 8
#define LU_QUALIFIER_SLIDER_GET 9
#define LU_QUALIFIER_SLIDER_DEFAULT 0xA
#define LU_QUALIFIER_SLIDER_MINIMUM 0xB
#define LU_QUALIFIER_SLIDER_MAXIMUM 0xC

/* Image-list modes (LU_PARAM_IMAGE_LIST_MODE) */
#define LU_IMAGE_LIST_NONE 2
#define LU_IMAGE_LIST_SINGLE 4
#define LU_IMAGE_LIST_LIST 6

/* Channel states (LU_PARAM_CHANNEL_STATE) */
#define LU_CHANNEL_IDLE 1
#define LU_CHANNEL_ACTIVE 2
#define LU_CHANNEL_READY 3
#define LU_CHANNEL_SUSPENDED 4
#define LU_CHANNEL_NO_RESOURCES 5

/* Trigger modes (LU_PARAM_TRIGGER_MODE): free run makes frames at the rate; the other two
   make one frame per software trigger while the channel is active. */
#define LU_TRIGGER_FREE_RUN 1
#define LU_TRIGGER_SOFTWARE 3
#define LU_TRIGGER_SOFTWARE_OR_LINE 8

/* Surface states (LU_PARAM_SURFACE_STATE) */
#define LU_SURFACE_FREE 1
#define LU_SURFACE_FILLED 4 /* its signal 1 waits for LuGetSignalInfo's reader */
#define LU_SURFACE_HELD 5

/* Surface colour-format codes (LU_PARAM_SURFACE_FORMAT) */
#define LU_FORMAT_RGB24 1 /* bytes blue, green, red */
#define LU_FORMAT_Y8 7
#define LU_FORMAT_Y10 10 /* samples in the low bits of 16-bit words */
#define LU_FORMAT_Y12 11
#define LU_FORMAT_BAYER8 14
/* The video boards' layouts: 0x40 + their output format (LU_PARAM_OUTPUT_FORMAT, 1 to
   10). Each plane's rows lie one after the other in one buffer, plane after plane; the
   expected sample of (x, y) is then the byte at column x of row y of plane `sample`. */
#define LU_FORMAT_VIDEO_BASE 0x40
#define LU_FORMAT_OF_OUTPUT(outputFormat) (LU_FORMAT_VIDEO_BASE + (outputFormat))

/* ---- Parameter information ---------------------------------------------------------- */
/* Parameter types (ParamInfo.type) */
#define LU_TYPE_NONE 0
#define LU_TYPE_INT 1
#define LU_TYPE_ENUM 2
#define LU_TYPE_ADDRESS 3 /* never offered for editing */
#define LU_TYPE_INDEXED 4 /* enumeration only: an indexed parameter's block */
#define LU_TYPE_STRING 5
#define LU_TYPE_INDEXED_MASKED 6 /* the same, its availability in the mask */
#define LU_TYPE_FLOAT 7
#define LU_TYPE_OBJECT 8 /* an object handle (Inst calls); never offered */

/* ParamInfo.flags */
#define LU_FLAG_LEVEL_MASK 0x0Fu /* levels 1 (basic) .. 4 (private) */
#define LU_FLAG_SUMMARY 0x10u
#define LU_FLAG_LIVE 0x20u /* may change while the channel is active */
#define LU_FLAG_READ_ONLY 0x80u

typedef struct LuParamItem {
    const char* name;
    intptr_t value;
} LuParamItem;

/* Every field is pointer-sized; texts and tables belong to the library and stay valid
   while it is loaded. */
typedef struct ParamInfo {
    const char* name;
    uintptr_t reserved0;
    intptr_t type;
    intptr_t minimum;
    intptr_t maximum;
    intptr_t defaultValue;
    intptr_t hasDefault;
    intptr_t category;
    intptr_t itemCount;
    const LuParamItem* items;
    const uint32_t* availabilityMask; /* bit (v - 1) of the words: item v allowed */
    uintptr_t flags;
    uintptr_t reserved[129];
    uintptr_t identifier;
} ParamInfo;

/* ---- Signals -------------------------------------------------------------------------- */
typedef struct LuSignalInfo {
    void* context; /* the context given to LuRegisterCallback */
    int32_t signal; /* signal number */
    uint32_t info; /* signals 1 and 2: the surface handle */
    uint32_t client; /* a word passed on to clients; 0 from the library */
} LuSignalInfo;

#ifdef __cplusplus
static_assert(offsetof(LuSignalInfo, signal) == 8, "signal record layout");
static_assert(offsetof(LuSignalInfo, info) == 12, "signal record layout");
static_assert(offsetof(LuSignalInfo, client) == 16, "signal record layout");
#else
_Static_assert(offsetof(LuSignalInfo, signal) == 8, "signal record layout");
_Static_assert(offsetof(LuSignalInfo, info) == 12, "signal record layout");
_Static_assert(offsetof(LuSignalInfo, client) == 16, "signal record layout");
#endif

/* Runs on the library's signal thread, no library lock held. */
typedef void(LUAPI* LuSignalCallback)(const LuSignalInfo* record);
/* Runs on the caller's thread, once per parameter, before LuEnumerateParameters returns. */
typedef void(LUAPI* LuEnumerateCallback)(int32_t index, const ParamInfo* info, void* context);

/* ---- Entry points --------------------------------------------------------------------- */
LU_EXPORT LUSTATUS LUAPI LuOpenDriver(void* reserved);
LU_EXPORT LUSTATUS LUAPI LuCloseDriver(void);
LU_EXPORT LUSTATUS LUAPI LuCreate(LUHANDLE model, LUHANDLE* handle);
LU_EXPORT LUSTATUS LUAPI LuCreateNm(const char* model, LUHANDLE* handle);
LU_EXPORT LUSTATUS LUAPI LuDelete(LUHANDLE handle);
LU_EXPORT LUSTATUS LUAPI LuStartAcq(void);
LU_EXPORT LUSTATUS LUAPI LuStopAcq(void);

LU_EXPORT LUSTATUS LUAPI LuSetParamInt(LUHANDLE handle, uint32_t id, int32_t value);
LU_EXPORT LUSTATUS LUAPI LuSetParamNmInt(LUHANDLE handle, const char* name, int32_t value);
LU_EXPORT LUSTATUS LUAPI LuSetParamStr(LUHANDLE handle, uint32_t id, const char* value);
LU_EXPORT LUSTATUS LUAPI LuSetParamNmStr(LUHANDLE handle, const char* name, const char* value);
LU_EXPORT LUSTATUS LUAPI LuSetParamFloat(LUHANDLE handle, uint32_t id, double value);
LU_EXPORT LUSTATUS LUAPI LuSetParamNmFloat(LUHANDLE handle, const char* name, double value);
LU_EXPORT LUSTATUS LUAPI LuSetParamInst(LUHANDLE handle, uint32_t id, LUHANDLE value);
LU_EXPORT LUSTATUS LUAPI LuSetParamNmInst(LUHANDLE handle, const char* name, LUHANDLE value);
LU_EXPORT LUSTATUS LUAPI LuSetParamPtr(LUHANDLE handle, uint32_t id, void* value);
LU_EXPORT LUSTATUS LUAPI LuSetParamNmPtr(LUHANDLE handle, const char* name, void* value);

LU_EXPORT LUSTATUS LUAPI LuGetParamInt(LUHANDLE handle, uint32_t id, int32_t* value);
LU_EXPORT LUSTATUS LUAPI LuGetParamNmInt(LUHANDLE handle, const char* name, int32_t* value);
LU_EXPORT LUSTATUS LUAPI LuGetParamStr(LUHANDLE handle, uint32_t id, char* buffer, uint32_t size);
LU_EXPORT LUSTATUS LUAPI LuGetParamNmStr(LUHANDLE handle, const char* name, char* buffer, uint32_t size);
LU_EXPORT LUSTATUS LUAPI LuGetParamFloat(LUHANDLE handle, uint32_t id, double* value);
LU_EXPORT LUSTATUS LUAPI LuGetParamNmFloat(LUHANDLE handle, const char* name, double* value);
LU_EXPORT LUSTATUS LUAPI LuGetParamInst(LUHANDLE handle, uint32_t id, LUHANDLE* value);
LU_EXPORT LUSTATUS LUAPI LuGetParamNmInst(LUHANDLE handle, const char* name, LUHANDLE* value);
LU_EXPORT LUSTATUS LUAPI LuGetParamPtr(LUHANDLE handle, uint32_t id, void** value);
LU_EXPORT LUSTATUS LUAPI LuGetParamNmPtr(LUHANDLE handle, const char* name, void** value);

LU_EXPORT LUSTATUS LUAPI LuGetParamInfo(LUHANDLE handle, uint32_t id, ParamInfo* info);
LU_EXPORT LUSTATUS LUAPI LuEnumerateParameters(LUHANDLE handle, LuEnumerateCallback callback, void* context);

LU_EXPORT LUSTATUS LUAPI LuRegisterCallback(LUHANDLE handle, LuSignalCallback callback, void* context);
LU_EXPORT LUSTATUS LUAPI LuRegisterCallbackEx(
    LUHANDLE handle, int32_t signal, LuSignalCallback callback, void* context, uint32_t flags);
LU_EXPORT LUSTATUS LUAPI LuWaitSignal(
    LUHANDLE handle, int32_t signal, uint32_t timeoutMs, LuSignalInfo* record);
LU_EXPORT LUSTATUS LUAPI LuGetSignalInfo(LUHANDLE handle, int32_t signal, LuSignalInfo* record);

#ifdef __cplusplus
}
#endif

#endif /* LUMAGRAB_LUMAGRAB_H */
