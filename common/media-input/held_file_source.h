#pragma once
// The bytes of a held file for one input, at a position of its own, so that any number of inputs
// read the one file at once.
#include <cstdint>
#include <memory>
#include <utility>

#include "common/media-input/byte_source.h"
#include "common/media-input/held_file.h"

namespace tessaro::media {

class HeldFileSource final : public ByteSource {
 public:
  explicit HeldFileSource(std::shared_ptr<const HeldFile> file) noexcept : file_(std::move(file)) {}

  int read(std::uint8_t* buffer, int size) override;
  std::int64_t seek(std::int64_t offset, int whence) override;

 private:
  std::shared_ptr<const HeldFile> file_;
  std::int64_t position_ = 0;
};

}  // namespace tessaro::media
