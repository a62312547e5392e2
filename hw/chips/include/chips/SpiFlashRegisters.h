// The boards' 16 MiB SPI NOR flash: its commands, geometry and the longest each
// self-timed operation may take. Shared by the framework's flash routines, the part's
// model and their tests.
#pragma once

#include <cstdint>

namespace spiflash {

inline constexpr std::uint32_t SPI_FLASH_SIZE = 0x1000000;
inline constexpr std::uint32_t SPI_PAGE_SIZE = 256;
inline constexpr std::uint32_t SPI_SECTOR_SIZE = 0x1000;
inline constexpr std::uint32_t SPI_BLOCK_SIZE = 0x10000;

// One byte, then (all but write enable) a 24-bit address, most significant bit first.
inline constexpr std::uint8_t SPI_CMD_WRITE_ENABLE = 0x06;
inline constexpr std::uint8_t SPI_CMD_SECTOR_ERASE = 0x20;
inline constexpr std::uint8_t SPI_CMD_BLOCK_ERASE = 0xD8;
inline constexpr std::uint8_t SPI_CMD_PAGE_PROGRAM = 0x02;
inline constexpr std::uint8_t SPI_CMD_READ = 0x03;

// The waits the driver makes after each operation (milliseconds), and the part's
// longest busy time for it, which stays inside the wait.
inline constexpr std::uint32_t SPI_SECTOR_ERASE_WAIT_MS = 300;
inline constexpr std::uint32_t SPI_BLOCK_ERASE_WAIT_MS = 2000;
inline constexpr std::uint32_t SPI_PAGE_PROGRAM_WAIT_MS = 3;
inline constexpr std::int64_t SPI_SECTOR_ERASE_BUSY_NS = 200'000'000;
inline constexpr std::int64_t SPI_BLOCK_ERASE_BUSY_NS = 1'000'000'000;
inline constexpr std::int64_t SPI_PAGE_PROGRAM_BUSY_NS = 1'500'000;

} // namespace spiflash
