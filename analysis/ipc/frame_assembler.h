#pragma once
// Cuts the byte stream of the host channel into frames: a 32-bit little-endian payload size, then
// that many payload bytes. Received bytes go straight into the buffer, which only grows; complete
// frames are handed out as spans into it, without copying. Consumed bytes are dropped when the
// buffer has been used up, or moved to the front once more than 64 KiB of them lie before the rest.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessaro::inference::ipc {

class FrameAssembler {
 public:
  static constexpr std::uint32_t kMaxPayload = 1u << 28;
  static constexpr std::size_t kReadChunk = 4096;
  static constexpr std::size_t kCompactAfter = 65536;

  // A frame announcing more than kMaxPayload: the stream cannot be trusted after it.
  struct BadFrame {
    std::uint32_t payloadSize = 0;
    std::span<const std::uint8_t> buffered;  // the unconsumed bytes from the frame's size on
  };

  FrameAssembler() : buffer_(kReadChunk, 0) {}

  // Room for one read of up to kReadChunk bytes at the fill level.
  std::span<std::uint8_t> reserve();

  // Takes `count` newly read bytes (written into the last reserve()) and hands every complete
  // frame's payload to onFrame, in order. Stops at a bad frame and returns it; the assembler must
  // not be used after that.
  template <typename OnFrame>
  std::optional<BadFrame> commit(std::size_t count, OnFrame&& onFrame) {
    fill_ += count;
    while (fill_ - offset_ >= 4) {
      const std::uint8_t* head = buffer_.data() + offset_;
      const std::uint32_t size = static_cast<std::uint32_t>(head[0]) | static_cast<std::uint32_t>(head[1]) << 8 |
                                 static_cast<std::uint32_t>(head[2]) << 16 | static_cast<std::uint32_t>(head[3]) << 24;
      if (size > kMaxPayload) return BadFrame{size, std::span<const std::uint8_t>(head, fill_ - offset_)};
      if (fill_ - offset_ < static_cast<std::size_t>(size) + 4) break;
      onFrame(std::span<const std::uint8_t>(head + 4, size));
      offset_ += static_cast<std::size_t>(size) + 4;
      if (offset_ == fill_) {
        offset_ = fill_ = 0;
        break;
      }
      if (offset_ > kCompactAfter) compact();
    }
    return std::nullopt;
  }

  std::size_t buffered() const noexcept { return fill_ - offset_; }
  std::size_t capacity() const noexcept { return buffer_.size(); }

 private:
  void compact();

  std::vector<std::uint8_t> buffer_;
  std::size_t offset_ = 0;  // bytes already handed out as frames
  std::size_t fill_ = 0;    // bytes received so far
};

}  // namespace tessaro::inference::ipc
