/*
 * Makes room for each read behind the unconsumed bytes and moves those bytes to the front on
 * request.
 */
#include "analysis/ipc/frame_assembler.h"

#include <algorithm>
#include <cstring>

namespace tessaro::inference::ipc {

std::span<std::uint8_t> FrameAssembler::reserve() {
  // Growing may move the buffer, which invalidates spans handed out earlier.
  if (fill_ + kReadChunk > buffer_.size()) buffer_.resize(std::max(buffer_.size() * 2, fill_ + kReadChunk), 0);
  return std::span<std::uint8_t>(buffer_.data() + fill_, kReadChunk);
}

void FrameAssembler::compact() {
  // The ranges may overlap, hence memmove.
  std::memmove(buffer_.data(), buffer_.data() + offset_, fill_ - offset_);
  fill_ -= offset_;
  offset_ = 0;
}

}  // namespace tessaro::inference::ipc
