// The firmware file of a build: registry value, file read, hand-over to the board.
#include <framework/FirmwareFile.h>

#include <framework/BoardDevice.h>
#include <framework/DriverTraits.h>
#include <framework/Pool.h>

namespace fw {

namespace {

// Finds the firmware file named in the registry, reads it whole and gives it to the board.
// ReadLcaFromFile drives the steps: the registry query calls QueryRegistryValueCallback to copy
// the path, ReadFileFromPath fills a buffer of firmwareLimit bytes, and ApplyFirmwareImage takes
// the result. Path and buffer are temporary and do not outlive the call. The registry and file
// routines need PASSIVE_LEVEL. The prefix turns a DOS path into a name the object manager can
// resolve.
constexpr WCHAR kDosDevices[] = u"\\DosDevices\\";

} // namespace

NTSTATUS QueryRegistryValueCallback(PWSTR, ULONG type, PVOID data, ULONG length, PVOID, PVOID entryContext)
{
    auto* value = static_cast<RegistryValue*>(entryContext);
    switch (type) {
    case REG_SZ: {
        // The text may come without its terminator: one more character is always added.
        const ULONG characters = length / sizeof(WCHAR);
        // Ten bytes of data make five characters and a 12-byte copy; an odd last byte is dropped.
        auto* copy = static_cast<PWSTR>(AllocatePool((characters + 1ull) * sizeof(WCHAR), true));
        if (copy == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        if (characters != 0)
            RtlCopyMemory(copy, data, characters * sizeof(WCHAR));
        copy[characters] = 0;
        // Freed only once the new copy exists. A REG_MULTI_SZ value calls back once per string, so
        // an earlier string may be held here; the last one stays.
        FreePool(value->string);
        value->string = copy;
        value->type = REG_SZ;
        return STATUS_SUCCESS;
    }
    case REG_DWORD:
        if (length < sizeof(ULONG))
            return STATUS_INVALID_PARAMETER;
        RtlCopyMemory(&value->number, data, sizeof(ULONG));
        value->type = REG_DWORD;
        return STATUS_SUCCESS;
    default:
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
}

NTSTATUS ReadFileFromPath(PCWSTR path, PVOID buffer, ULONG capacity, PULONG read)
{
    *read = 0;
    SIZE_T pathCharacters = 0;
    while (path[pathCharacters] != 0)
        ++pathCharacters;
    // The prefix without its terminator is 24 bytes; a path of nine characters gives 24 + 18 = 42.
    const SIZE_T bytes = sizeof kDosDevices - sizeof(WCHAR) + pathCharacters * sizeof(WCHAR);
    // The lengths in a UNICODE_STRING are USHORTs, and one more character has to fit behind the
    // text.
    if (bytes > 0xFFFE - sizeof(WCHAR))
        return STATUS_OBJECT_NAME_INVALID;
    auto* text = static_cast<PWSTR>(AllocatePool(bytes + sizeof(WCHAR), true));
    if (text == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    UNICODE_STRING name { 0, static_cast<USHORT>(bytes + sizeof(WCHAR)), text };
    // The name starts empty and its buffer was sized for both parts, so neither append can run out
    // of room.
    RtlAppendUnicodeToString(&name, kDosDevices);
    RtlAppendUnicodeToString(&name, path);

    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(
        &attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK io {};
    HANDLE file = nullptr;
    // Opened for synchronous I/O, so ZwReadFile returns with the transfer finished and the byte
    // count in io final.
    NTSTATUS status = ZwCreateFile(&file, GENERIC_READ | SYNCHRONIZE, &attributes, &io, nullptr,
        FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OPEN,
        FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_SEQUENTIAL_ONLY, nullptr, 0);
    FreePool(text);
    if (!NT_SUCCESS(status))
        return status;
    FILE_STANDARD_INFORMATION standard {};
    status = ZwQueryInformationFile(file, &io, &standard, sizeof standard, FileStandardInformation);
    // A file larger than the buffer is refused, not cut to fit.
    if (NT_SUCCESS(status)
        && (standard.EndOfFile.QuadPart < 0 || standard.EndOfFile.QuadPart > static_cast<LONGLONG>(capacity)))
        status = STATUS_FILE_TOO_LARGE;
    if (NT_SUCCESS(status)) {
        const auto size = static_cast<ULONG>(standard.EndOfFile.QuadPart);
        LARGE_INTEGER offset {};
        status = ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, size, &offset, nullptr);
        // A file that shrank under the read leaves part of the buffer stale: no image.
        if (NT_SUCCESS(status) && io.Information != size)
            status = STATUS_END_OF_FILE;
        if (NT_SUCCESS(status))
            *read = size;
    }
    ZwClose(file);
    return status;
}

NTSTATUS ReadLcaFromFile(CBoardDevice* board)
{
    // A board with its firmware reads neither registry nor file: a port opens at once.
    if (board->FirmwareApplied())
        return STATUS_SUCCESS;
    const DriverTraits& traits = *g_driverTraits;
    const char* prefix = traits.firmwarePrefix != nullptr ? traits.firmwarePrefix : "";

    RegistryValue path;
    // The second entry stays zero and ends the table.
    RTL_QUERY_REGISTRY_TABLE table[2] {};
    table[0].QueryRoutine = QueryRegistryValueCallback;
    // Without this flag a missing value would count as success.
    table[0].Flags = RTL_QUERY_REGISTRY_REQUIRED;
    table[0].Name = const_cast<PWSTR>(board->FirmwareValueName());
    table[0].EntryContext = &path;
    NTSTATUS status = traits.firmwareKey == nullptr
        ? STATUS_OBJECT_NAME_NOT_FOUND
        : RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, traits.firmwareKey, table, nullptr, nullptr);
    // The callback accepts a REG_DWORD too, so a successful query alone does not prove that there
    // is a path.
    if (!NT_SUCCESS(status) || path.type != REG_SZ) {
        FreePool(path.string);
        DbgPrint("%sRegistry access failed\n", prefix);
        return STATUS_SERIAL_NO_DEVICE_INITED;
    }
    PVOID buffer = AllocatePool(traits.firmwareLimit, true);
    if (buffer == nullptr) {
        FreePool(path.string);
        DbgPrint("%snot enough mem\n", prefix);
        return STATUS_NO_MEMORY;
    }
    ULONG read = 0;
    status = ReadFileFromPath(path.string, buffer, traits.firmwareLimit, &read);
    // The board's own status is passed on, while a failed open or read becomes
    // STATUS_SERIAL_NO_DEVICE_INITED.
    if (NT_SUCCESS(status))
        status = board->ApplyFirmwareImage(buffer, read);
    else {
        DbgPrint("%sReadLcaFromFile failed\n", prefix);
        status = STATUS_SERIAL_NO_DEVICE_INITED;
    }
    // Freed as soon as ApplyFirmwareImage has returned, so the board must not keep a pointer into
    // it.
    FreePool(buffer);
    FreePool(path.string);
    return status;
}

} // namespace fw
