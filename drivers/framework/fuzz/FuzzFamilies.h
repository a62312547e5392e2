// The board families a fuzzer runs, one row each: the script's first byte that picks the
// row (none: the row that takes every script no other row claims, whole), the driver
// module, what the row makes to run the script on (a session, a board), and the name
// prefix of the seeds in the corpus that start on it (none: the rest). A family adds
// its row to each fuzzer's table and its seeds to the corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace fuzz {

template <class Subject> struct Family {
    std::optional<std::uint8_t> marker;
    const char* module;
    std::unique_ptr<Subject> (*make)();
    const char* seeds;
};

template <class Subject, class Row> std::unique_ptr<Subject> Make()
{
    return std::make_unique<Row>();
}

// The row `data`'s first byte picks, else the row without a marker; a row's marker is
// taken off the script.
template <class Subject, std::size_t N>
const Family<Subject>& PickFamily(
    const Family<Subject> (&rows)[N], const std::uint8_t*& data, std::size_t& size)
{
    const Family<Subject>* family = nullptr;
    for (const Family<Subject>& row : rows)
        if (row.marker ? size > 0 && data[0] == *row.marker : family == nullptr)
            family = &row;
    if (family->marker)
        ++data, --size;
    return *family;
}

} // namespace fuzz
