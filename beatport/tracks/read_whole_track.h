#pragma once
// Reads a track from its first byte to its end through a track manager (streamed or guest), waiting
// for the download as the manager's reads do. The result is the track's bytes as downloaded: the
// size its reader announced only pre-sizes the buffer, within a bound, since an announcement may
// be missing, too small or absurdly large.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes read into buffer (resized to them), or the manager's negative read result.
template <typename Manager>
std::int32_t readWholeTrack(Manager& manager, std::int64_t trackId, std::int32_t announced, std::vector<std::uint8_t>& buffer) {
  constexpr std::size_t kLargestTrack = 2147483647;       // reader offsets are signed 32-bit
  constexpr std::size_t kLargestPiece = 64 * 1024 * 1024;  // what an announcement may reserve at once
  constexpr std::size_t kFirstGuess = 64 * 1024;           // the next piece when nothing tells the size
  const std::size_t expected = announced > 0 ? static_cast<std::size_t>(announced) : 0;
  std::size_t size = 0;
  std::size_t piece = expected > 0 ? std::min(expected, kLargestPiece) : kFirstGuess;
  buffer.clear();
  while (true) {
    piece = std::min(piece, kLargestTrack - size);
    if (piece == 0) break;
    buffer.resize(size + piece);
    const std::int32_t got = manager.getTrackBytes(trackId, buffer.data() + size, static_cast<std::int32_t>(size),
                                                   static_cast<std::int32_t>(piece));
    if (got < 0) {
      buffer.clear();
      return got;
    }
    size += static_cast<std::size_t>(got);
    // A read that stops short has met the end of the track.
    if (static_cast<std::size_t>(got) < piece) break;
    piece = expected > size ? std::min(expected - size, kLargestPiece) : std::clamp(size, kFirstGuess, kLargestPiece);
  }
  buffer.resize(size);
  return static_cast<std::int32_t>(size);
}
