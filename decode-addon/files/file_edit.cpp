/*
 * Judges an edit by walking its pieces with a running offset, the sum of the lengths before a
 * piece, which is where that piece lands in the new content.
 */
#include "decode-addon/files/file_edit.h"

std::uint64_t FileEdit::length() const noexcept {
  std::uint64_t total = 0;
  for (const Piece& piece : pieces) total += piece.length;
  return total;
}

bool FileEdit::keepsOriginalPlaces() const noexcept {
  std::uint64_t offset = 0;
  for (const Piece& piece : pieces) {
    if (piece.isOriginal() && piece.fileOffset != offset) return false;
    offset += piece.length;
  }
  return true;
}

bool FileEdit::fitsInPlace(std::uint64_t fileSize) const noexcept {
  if (!keepsOriginalPlaces()) return false;
  const bool grows = length() > fileSize;
  std::uint64_t offset = 0;
  int changesWithin = 0;
  std::uint64_t bytesWithin = 0;
  for (const Piece& piece : pieces) {
    // A run counts whole by where it starts: in a file of 1000 bytes, 100 new bytes at 950 add
    // 100, not 50.
    if (!piece.isOriginal() && offset < fileSize) {
      ++changesWithin;
      bytesWithin += piece.length;
      if (piece.length > kSingleWriteBytes || bytesWithin > kFewChangedBytes || (grows && changesWithin > 1)) return false;
    }
    offset += piece.length;
  }
  return true;
}

bool FileEdit::isUnchanged(std::uint64_t fileSize) const noexcept {
  // No pieces means empty content, which only an empty file already has.
  if (pieces.empty()) return fileSize == 0;
  return pieces.size() == 1 && pieces.front().isOriginal() && pieces.front().fileOffset == 0 &&
         pieces.front().length == fileSize;
}
