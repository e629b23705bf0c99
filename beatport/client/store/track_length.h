#pragma once
// The length of a track kept in a block file, which the zero bytes that fill its last block make
// up to 1023 bytes longer than the track. The track's own container tells where it ends: the sizes
// in its box headers (MP4, M4A) or in its frame headers (ADTS AAC, MPEG audio, after an ID3v2 tag
// and with an ID3v1 tag at the end). Used where no stored size exists (a store from before sizes
// were kept).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace beatport {

// Reads up to count bytes at offset into out; the number read.
using BlockFileReader = std::function<std::size_t(std::uint64_t offset, std::uint8_t* out, std::size_t count)>;

// Where the headers end, when that lies inside the file's last block and only zero bytes follow;
// empty for any other container, for headers that do not hold together, or for a file without
// filling.
std::optional<std::uint64_t> trackLengthInBlockFile(std::uint64_t fileLength, const BlockFileReader& read);

// The same for a file on disk; empty when it cannot be read.
std::optional<std::uint64_t> trackLengthInBlockFile(const std::string& path);

}  // namespace beatport
