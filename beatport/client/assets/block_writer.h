#pragma once
// Fills an asset's block file in whole 1024-byte blocks, so that a reader never sees a partial
// block. It writes a new file of its own (common/file-replacement, under "<path>.<process id>-<n>.new"
// until it is in place): the old one is replaced by a rename, never cut in place, so a reader of
// another process that still has the old file open keeps its bytes.
#include <cstdint>
#include <string>

#include "beatport/client/assets/asset_reader.h"
#include "common/file-replacement/temporary_file.h"

namespace beatport {

class BlockWriter {
 public:
  explicit BlockWriter(const std::string& path);
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  bool isOpen() const noexcept { return file_.descriptor() >= 0; }
  // Appends the bytes (zeros when bytes is null); every block completed by them is written at once.
  bool append(const std::uint8_t* bytes, std::size_t count);
  std::size_t pending() const noexcept { return pending_; }

 private:
  tessaro::files::TemporaryFile file_;  // in place: its own name is gone
  std::size_t pending_ = 0;
  std::uint8_t buffer_[kBlockBytes] = {};
};

}  // namespace beatport
