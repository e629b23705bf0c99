#pragma once
// FFmpeg's reads of a file opened by path, made through its guarded read (guarded_read.h): a read
// fails with kFileChanged once the file changed, so that a demuxer never reads across a rewrite.
#include <cstdint>
#include <memory>
#include <utility>

#include "common/media-input/byte_source.h"
#include "decode-addon/files/guarded_read.h"

class GuardedFileSource final : public tessaro::media::ByteSource {
 public:
  explicit GuardedFileSource(std::shared_ptr<GuardedRead> read) noexcept : read_(std::move(read)) {}

  int read(std::uint8_t* buffer, int size) override;
  std::int64_t seek(std::int64_t offset, int whence) override;

 private:
  std::shared_ptr<GuardedRead> read_;
  std::int64_t position_ = 0;
};
