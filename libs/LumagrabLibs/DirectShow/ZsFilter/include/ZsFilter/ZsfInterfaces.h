// The filter's custom interfaces, in slot order, with their identifiers. The property
// pages and the device enumerator include this header and reach the filter through these
// alone. Integers are 32-bit; a flag is a one-byte boolean; every method answers an
// HRESULT. Which object answers which method, and how, is the filter's business.
#pragma once

#include <com/Unknown.h>

// ILUConfig and ILUEnumBoards name these two before they are defined further down. A pointer to an
// incomplete type is enough for a declaration, so only code that calls through one needs the full
// definition.
struct ILUBoard;
struct ILUEnumBoards;

// {EC67FA27-4176-4659-ADCF-944D0941667F}
constexpr IID IID_IZsfProperties { 0xEC67FA27, 0x4176, 0x4659,
    { 0xAD, 0xCF, 0x94, 0x4D, 0x09, 0x41, 0x66, 0x7F } };
// {A41D0CDA-FE6D-46B7-BBF9-3FF677CDABB7}
constexpr IID IID_IZsfCompression { 0xA41D0CDA, 0xFE6D, 0x46B7,
    { 0xBB, 0xF9, 0x3F, 0xF6, 0x77, 0xCD, 0xAB, 0xB7 } };
// {1C51D03E-945E-450F-B169-462245CE6D9E}
constexpr IID IID_IZsfPrivate { 0x1C51D03E, 0x945E, 0x450F,
    { 0xB1, 0x69, 0x46, 0x22, 0x45, 0xCE, 0x6D, 0x9E } };
// {3475FA59-2661-4D91-BA60-9FE92E180395}
constexpr IID IID_IZsfAllocatorNegociation { 0x3475FA59, 0x2661, 0x4D91,
    { 0xBA, 0x60, 0x9F, 0xE9, 0x2E, 0x18, 0x03, 0x95 } };
// {8ED0452C-4526-4A61-A998-EE5CDC191DF4}
constexpr IID IID_ILUChannel { 0x8ED0452C, 0x4526, 0x4A61,
    { 0xA9, 0x98, 0xEE, 0x5C, 0xDC, 0x19, 0x1D, 0xF4 } };
// {7377EB18-82DE-43FF-8DB2-01FEA57EEA66}
constexpr IID IID_ILUConfig { 0x7377EB18, 0x82DE, 0x43FF,
    { 0x8D, 0xB2, 0x01, 0xFE, 0xA5, 0x7E, 0xEA, 0x66 } };
// {C1A9226F-D740-439A-A8CC-FFB46977FBC3}
constexpr IID IID_ILUEnumBoards { 0xC1A9226F, 0xD740, 0x439A,
    { 0xA8, 0xCC, 0xFF, 0xB4, 0x69, 0x77, 0xFB, 0xC3 } };
// {A97BB8BD-9ABE-44E0-9F5A-E055A6B6FA36}
constexpr IID IID_ILUBoard { 0xA97BB8BD, 0x9ABE, 0x44E0, { 0x9F, 0x5A, 0xE0, 0x55, 0xA6, 0xB6, 0xFA, 0x36 } };

// Acquisition settings; slots 3 to 37. Range getters: minimum, maximum, default (the
// default pointer may be null).
struct IZsfProperties : IUnknown {
    // This is slot 3 because IUnknown takes slots 0 to 2. A caller reaches a method by its
    // position, so a method inserted, removed or moved here shifts those after it, and a caller
    // built against the older order would land in the wrong one.
    virtual HRESULT STDMETHODCALLTYPE GetFrameRateRange(double* min, double* max, double* def) = 0;
    // The channel engine turns a rate into a frame period in 100 ns units, so 25.0 frames per
    // second becomes 400000.
    virtual HRESULT STDMETHODCALLTYPE SetFrameRate(double framesPerSecond) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFrameRate(double* framesPerSecond) = 0;
    // In the channel engine width and height are sent to the driver in mode 5 alone. For other
    // modes it reads the size back from the driver and overwrites what it held.
    virtual HRESULT STDMETHODCALLTYPE SetResolution(int mode, int width, int height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResolution(int* mode, int* width, int* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCustomResolutionRange(
        int* widthMin, int* widthMax, int* heightMin, int* heightMax)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBrightnessRange(int* min, int* max, int* def) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBrightness(int value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBrightness(int* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContrastRange(int* min, int* max, int* def) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetContrast(int value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContrast(int* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSaturationRange(int* min, int* max, int* def) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSaturation(int value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSaturation(int* value) = 0;
    // Here the getter comes before the setter, unlike the settings above. The order is part of the
    // binary layout and must not be tidied up.
    virtual HRESULT STDMETHODCALLTYPE GetVideoStandard(int* standard, bool* monochrome) = 0;
    // The channel engine ties standard 1 to a minimum frame interval of 200000 (50 per second) and
    // standard 2 to 166666 (60 per second).
    virtual HRESULT STDMETHODCALLTYPE SetVideoStandard(int standard, bool monochrome) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBoardRange(int* min, int* max) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBoard(int board) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBoard(int* board) = 0;
    // Two bounds cannot express gaps. On a board whose type parameter reads 13 the channel engine
    // accepts 20, 22 and 36 but not 21, and a rebuild replaces a refused connector with the
    // default one.
    virtual HRESULT STDMETHODCALLTYPE GetConnectorRange(int* min, int* max) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetConnector(int connector) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnector(int* connector) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCaptureRegionSizeRange(int* xMin, int* xMax, int* yMin, int* yMax)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCaptureRegionSize(int x, int y) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCaptureRegionSize(int* x, int* y) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCaptureRegionPositionRange(
        int* xMin, int* xMax, int* yMin, int* yMax)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCaptureRegionPosition(int x, int y) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCaptureRegionPosition(int* x, int* y) = 0;
    // A CoTaskMemAlloc block of *count subtypes, freed by the caller.
    virtual HRESULT STDMETHODCALLTYPE GetOutputFormats(int* count, GUID** subtypes) = 0;
    // The GUID travels by value, all 16 bytes of it. Changing it to a reference would change how
    // the argument is passed and break callers built against this header.
    virtual HRESULT STDMETHODCALLTYPE SetOutputFormat(GUID subtype) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputFormat(GUID* subtype) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIndividualControl(bool on) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIndividualControl(bool* on) = 0;
    // There is no output pointer, so whatever the status is has to be read from the HRESULT
    // itself. A caller that merely checks for failure may lose part of the answer.
    virtual HRESULT STDMETHODCALLTYPE GetAcquisitionStatus() = 0;

protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, so
    // lifetime stays with Release, and no destructor entry is added to the table of slots. The
    // other interfaces below follow the same rule.
    ~IZsfProperties() = default;
};

// MPEG-4 encoder settings; slots 3 to 15.
struct IZsfCompression : IUnknown {
    // When the channel engine carries encoder settings over to a new channel, it pairs mode 1 with
    // the average bit rate and any other mode with the video quality. The two values are therefore
    // alternatives there.
    virtual HRESULT STDMETHODCALLTYPE SetBitRateControl(int mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBitRateControl(int* mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAverageBitRateRange(int* min, int* max, int* def) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAverageBitRate(int bitsPerSecond) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAverageBitRate(int* bitsPerSecond) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVideoQualityRange(int* min, int* max, int* def) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVideoQuality(int percent) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVideoQuality(int* percent) = 0;
    // A structure with B frames is not carried over by the channel engine when a rebuild ends in
    // the second MPEG-4 format, because that format has none.
    virtual HRESULT STDMETHODCALLTYPE SetGopStructure(int index) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGopStructure(int* index) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetKeyFrameIntervalRange(int* min, int* max, int* def) = 0;
    // The interval counts frames, so its length in time follows the frame rate: 50 frames last 2
    // seconds at 25 per second and 5 seconds at 10 per second.
    virtual HRESULT STDMETHODCALLTYPE SetKeyFrameInterval(int frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetKeyFrameInterval(int* frames) = 0;

protected:
    ~IZsfCompression() = default;
};

// Trackbar positions, the status event and the board type; slots 3 to 23.
struct IZsfPrivate : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetStatusEvent(HANDLE event) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFilterStatus(int* active, int* connected) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBrightnessSliderRange(int* min, int* max, int* def) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBrightnessSlider(int position) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBrightnessSlider(int* position) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContrastSliderRange(int* min, int* max, int* def) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetContrastSlider(int position) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContrastSlider(int* position) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSaturationSliderRange(int* min, int* max, int* def) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSaturationSlider(int position) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSaturationSlider(int* position) = 0;
    // Positions are integers while the rate itself is a double in IZsfProperties, so a position
    // and a rate are different scales and must not be passed in each other's place.
    virtual HRESULT STDMETHODCALLTYPE GetFrameRateSliderRange(int* min, int* max, int* def) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFrameRateSlider(int position) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFrameRateSlider(int* position) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAverageBitRateSliderRange(int* min, int* max, int* def) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAverageBitRateSlider(int position) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAverageBitRateSlider(int* position) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVideoQualitySliderRange(int* min, int* max, int* def) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVideoQualitySlider(int position) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVideoQualitySlider(int* position) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBoardType(int* boardType) = 0;

protected:
    ~IZsfPrivate() = default;
};

// Slot 3.
struct IZsfAllocatorNegociation : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetAllocatorMode(int mode) = 0;

protected:
    ~IZsfAllocatorNegociation() = default;
};

// Twelve methods in slots 3 to 14, whose only fixed properties are their arity; every
// one answers E_NOTIMPL.
struct ILUChannel : IUnknown {
    // The arguments are as wide as a pointer, so one declaration holds an integer or an address.
    // Their number matters even for a method without an implementation: under stdcall on 32-bit
    // x86 the callee removes the arguments, and a wrong count would unbalance the caller's stack.
    virtual HRESULT STDMETHODCALLTYPE Reserved1(LONG_PTR, LONG_PTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved2(LONG_PTR, LONG_PTR) = 0;
    // Three arguments here against two in the neighbours, so the reserved slots are not
    // interchangeable.
    virtual HRESULT STDMETHODCALLTYPE Reserved3(LONG_PTR, LONG_PTR, LONG_PTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4(LONG_PTR, LONG_PTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5(LONG_PTR, LONG_PTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6(LONG_PTR, LONG_PTR, LONG_PTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7(LONG_PTR, LONG_PTR, LONG_PTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8(LONG_PTR, LONG_PTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9(LONG_PTR, LONG_PTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10(LONG_PTR, LONG_PTR, LONG_PTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11(LONG_PTR, LONG_PTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12(LONG_PTR, LONG_PTR) = 0;

protected:
    ~ILUChannel() = default;
};

// Slot 3: an enumerator at the start of the filter's board list.
struct ILUConfig : IUnknown {
    // By the rules of COM the enumerator comes back with a reference that the caller gives up
    // through Release.
    virtual HRESULT STDMETHODCALLTYPE EnumBoards(ILUEnumBoards** boards) = 0;

protected:
    ~ILUConfig() = default;
};

// Slots 3 to 6.
struct ILUEnumBoards : IUnknown {
    // CEnumBoards accepts a null fetched for a count of at most 1. It answers S_FALSE when it
    // hands out fewer boards than asked, and the caller releases those it did get.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, ILUBoard** boards, ULONG* fetched) = 0;
    // Moving past the end is not an error: the position stops at the end and the answer is
    // S_FALSE.
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    // CEnumBoards returns to the first board but keeps the board count it took when it was
    // created.
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    // The clone starts at the position of its source, and the two then advance independently.
    virtual HRESULT STDMETHODCALLTYPE Clone(ILUEnumBoards** clone) = 0;

protected:
    ~ILUEnumBoards() = default;
};

// Driver parameters of one board, by identifier or by name; slots 3 to 14. Texts are
// wide; sizes of text buffers count wide characters.
struct ILUBoard : IUnknown {
    // The driver's identifiers are unsigned 32-bit numbers. They pass through int here and CBoard
    // casts them back, which keeps the bits unchanged.
    virtual HRESULT STDMETHODCALLTYPE GetParamFloat(int id, double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParamInt(int id, int* value) = 0;
    // The size includes the terminator: 10 leaves room for 9 characters. CBoard refuses a negative
    // size and leaves the buffer untouched for a size of 0.
    virtual HRESULT STDMETHODCALLTYPE GetParamStr(int id, WCHAR* buffer, int size) = 0;
    // The named variants differ from those by identifier in the key alone. CBoard converts the
    // name to UTF-8 before it asks the driver.
    virtual HRESULT STDMETHODCALLTYPE GetParamNmFloat(const WCHAR* name, double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParamNmInt(const WCHAR* name, int* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParamNmStr(const WCHAR* name, WCHAR* buffer, int size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParamFloat(int id, double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParamInt(int id, int value) = 0;
    // No length is passed, so the text has to end with a null character.
    virtual HRESULT STDMETHODCALLTYPE SetParamStr(int id, const WCHAR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParamNmFloat(const WCHAR* name, double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParamNmInt(const WCHAR* name, int value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParamNmStr(const WCHAR* name, const WCHAR* value) = 0;

protected:
    ~ILUBoard() = default;
};
