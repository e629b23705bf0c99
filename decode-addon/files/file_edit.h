#pragma once
// A file's new content as runs of its own bytes, each taken from where it lies in the file now, and
// runs of new bytes held in memory: an edit costs the memory of its changes, whatever the file's
// size. The file's own runs keep their order.
#include <cstdint>
#include <span>
#include <vector>

struct FileEdit {
  struct Piece {
    std::uint64_t length = 0;
    std::uint64_t fileOffset = 0;          // where a run of the file's own bytes lies in the file now
    std::span<const std::uint8_t> bytes;   // the new bytes; empty for a run of the file's own bytes
    bool isOriginal() const noexcept { return bytes.empty(); }
  };

  std::vector<Piece> pieces;

  std::uint64_t length() const noexcept;
  // Every run of the file's own bytes stays where it lies: only new bytes change.
  bool keepsOriginalPlaces() const noexcept;
  // A change within the old end this short is made by one write, which a kill never tears.
  static constexpr std::uint64_t kSingleWriteBytes = 512;

  // What an edit that does not lengthen the file may change within it in several such writes: a tag
  // at its front and the tag's copy at its end.
  static constexpr std::uint64_t kFewChangedBytes = 4096;

  // The new bytes fit the room the file has and change so little of it that a kill cannot tear what
  // a reader needs: its own runs stay where they lie; within its `fileSize` bytes each run of new
  // bytes is at most kSingleWriteBytes, and together at most kFewChangedBytes; and a content that
  // adds past the end (a chunk appended, written first) changes at most one run within it. TagLib
  // renders a whole tag anew, so an edit is to hold new bytes only where they differ from the file's
  // (FileRewrite::withoutUnchangedBytes).
  bool fitsInPlace(std::uint64_t fileSize) const noexcept;
  // The content is the file's own, as it is (all of its `fileSize` bytes in one run).
  bool isUnchanged(std::uint64_t fileSize) const noexcept;
};
