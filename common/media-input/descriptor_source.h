#pragma once
// The bytes of an open file descriptor, which the source owns and closes.
#include <cstdint>

#include "common/media-input/byte_source.h"

namespace tessaro::media {

class DescriptorSource final : public ByteSource {
 public:
  explicit DescriptorSource(int descriptor) noexcept : descriptor_(descriptor) {}
  ~DescriptorSource() override;
  DescriptorSource(const DescriptorSource&) = delete;
  DescriptorSource& operator=(const DescriptorSource&) = delete;

  int read(std::uint8_t* buffer, int size) override;
  std::int64_t seek(std::int64_t offset, int whence) override;

 private:
  int descriptor_;
};

}  // namespace tessaro::media
