// Which edits a file takes in place: those that leave its own bytes where they lie and change within
// its old end only short runs, each made by one write, a page of them at most, or only one when they
// add past the end; any other goes into a new file.
#include "decode-addon/files/file_edit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::uint64_t kFileSize = 100000;

struct Case {
  const char* name;
  std::vector<FileEdit::Piece> pieces;
  bool fits;
};

FileEdit::Piece own(std::uint64_t from, std::uint64_t length) { return {length, from, {}}; }

FileEdit::Piece added(const std::vector<std::uint8_t>& bytes) { return {bytes.size(), 0, bytes}; }

TEST(FileEditTest, OnlyEditsThatAKillCannotTearGoInPlace) {
  const std::vector<std::uint8_t> size(4, 1);
  const std::vector<std::uint8_t> sector(FileEdit::kSingleWriteBytes, 2);
  const std::vector<std::uint8_t> longer(FileEdit::kSingleWriteBytes + 1, 3);
  const std::vector<std::uint8_t> chunk(5000, 4);
  std::vector<FileEdit::Piece> nineSectors;
  for (std::uint64_t at = 0; at < 9 * 1000; at += 1000) {
    nineSectors.push_back(own(at, 1000 - sector.size()));
    nineSectors.push_back(added(sector));
  }
  nineSectors.push_back(own(9000, kFileSize - 9000));
  const std::vector<Case> cases = {
      {"a same-size overwrite of one sector", {own(0, 400), added(sector), own(912, kFileSize - 912)}, true},
      {"a longer same-size overwrite", {own(0, 400), added(longer), own(913, kFileSize - 913)}, false},
      {"a same-size overwrite of a large tag", {own(0, 400), added(chunk), own(5400, kFileSize - 5400)}, false},
      {"a same-size overwrite at the front and the end", {own(0, 4), added(sector), own(516, kFileSize - 1028), added(sector)}, true},
      {"a same-size overwrite of more sectors than a page", nineSectors, false},
      {"a tag cut short within the file", {own(0, 400), added(size), own(404, 5000)}, true},
      {"a large tag cut short within the file", {own(0, 400), added(chunk), own(5400, 5000)}, false},
      {"a chunk appended", {own(0, kFileSize), added(chunk)}, true},
      {"a chunk appended and the size in the header", {own(0, 4), added(size), own(8, kFileSize - 8), added(chunk)}, true},
      {"a chunk appended and one sector rewritten", {own(0, 4), added(sector), own(516, kFileSize - 516), added(chunk)}, true},
      {"a chunk appended and a longer change within", {own(0, 4), added(longer), own(517, kFileSize - 517), added(chunk)}, false},
      {"a chunk appended and two changes within",
       {own(0, 4), added(size), own(8, 100), added(size), own(112, kFileSize - 112), added(chunk)}, false},
      {"the audio moved by a longer tag", {own(0, 10), added(chunk), own(10, kFileSize - 10)}, false},
      {"the audio moved by a shorter tag", {added(size), own(5000, kFileSize - 5000)}, false},
  };
  for (const Case& edit : cases) {
    EXPECT_EQ(FileEdit{edit.pieces}.fitsInPlace(kFileSize), edit.fits) << edit.name;
  }
}

}  // namespace
