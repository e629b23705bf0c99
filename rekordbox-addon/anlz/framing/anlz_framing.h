#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::exporter::rekordbox {

// Where one section lies in a file, as the framing walk found it.
struct SectionSpan {
  std::string fourcc;  // the four bytes as found
  std::uint64_t offset = 0;
  std::uint32_t lenHeader = 0;
  std::uint32_t lenTag = 0;
};

// Result of the strict framing walk.
struct AnlzFraming {
  std::uint32_t lenHeader = 0;   // the file header's len_header
  std::uint32_t fileLength = 0;  // the file header's len_file
  std::vector<SectionSpan> sections;
};

}  // namespace tessaro::exporter::rekordbox
