#pragma once
#include <cstdint>

namespace tessaro::exporter::rekordbox {

// The file header is zero-filled up to its stated length; beyond this (and beyond the header bytes
// a document actually carries) a stated length would only make the writer allocate padding.
inline constexpr std::uint32_t kMaxFileHeaderLength = 65535;

// A section whose body comes out shorter than its header length is zero-filled up to it, so that its
// len_tag never falls below its len_header; header lengths beyond this are written as they are.
inline constexpr std::uint32_t kMaxPaddedSectionHeaderLength = 65535;

// Entry counts that the format stores in 16 bits ("PCOB", "PCO2", "PSSI").
inline constexpr std::uint32_t kMaxShortCount = 65535;

// Every section length and the file length are 32-bit fields.
inline constexpr std::uint64_t kMaxStoredLength = 0xFFFFFFFFu;

// The most entries a "PVBR" index can hold before its section's length would overflow.
inline constexpr std::uint64_t kMaxVbrEntries = (kMaxStoredLength - 16) / 4;

}  // namespace tessaro::exporter::rekordbox
