// The archive format's checksum: a reflected CRC of the polynomial TSCRC_POLYNOMIAL, started at
// TSCRC_START and stored without a final inversion. The reader checks what it extracts with
// it, and the builder stores it; both go through these functions.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills table with the byte-wise checksum table of the format's polynomial.
void tsCrcFillTable(std::uint32_t* table);

// The checksum continued from crc over n bytes, with the byte-wise table given.
std::uint32_t tsCrcUpdate(const std::uint32_t* table, std::uint32_t crc, const void* data,
                          std::size_t n);

// The same with the format's own table.
std::uint32_t tsCrc(std::uint32_t crc, const void* data, std::size_t n);
