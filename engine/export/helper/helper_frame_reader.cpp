/*
 * Cuts a byte stream that arrives in pieces of any size into frames. next() asks take() for the
 * header, the JSON and the samples in turn, and take() refills the buffer whenever it runs dry. A
 * stream that ends within a frame yields nothing for that frame.
 */
#include "engine/export/helper/helper_frame_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tessaro::audio_engine::host {

HelperFrameReader::HelperFrameReader(Source source) : source_(std::move(source)), buffer_(kBufferBytes) {}

bool HelperFrameReader::refill() {
  if (ended_) return false;
  const std::size_t count = source_(buffer_.data(), buffer_.size());
  if (count == 0) {
    ended_ = true;
    return false;
  }
  begin_ = 0;
  end_ = std::min(count, buffer_.size());
  return true;
}

bool HelperFrameReader::take(std::size_t count, const std::function<void(const std::byte*, std::size_t)>& sink) {
  while (count > 0) {
    // Refilling only an emptied buffer loses nothing, though refill() starts again at its front.
    if (begin_ == end_ && !refill()) return false;
    const std::size_t part = std::min(count, end_ - begin_);
    sink(buffer_.data() + begin_, part);
    begin_ += part;
    count -= part;
  }
  return true;
}

std::optional<HelperFrame> HelperFrameReader::next() {
  if (ended_ && begin_ == end_) return std::nullopt;
  std::byte header[HelperFrame::kHeaderBytes];
  std::size_t headerBytes = 0;
  const auto intoHeader = [&](const std::byte* bytes, std::size_t count) {
    std::memcpy(header + headerBytes, bytes, count);
    headerBytes += count;
  };
  if (!take(sizeof header, intoHeader)) return std::nullopt;
  std::uint32_t jsonBytes = 0;
  std::uint32_t payloadBytes = 0;
  std::memcpy(&jsonBytes, header, 4);
  std::memcpy(&payloadBytes, header + 4, 4);
  // Added in 64 bits so the sum cannot wrap. After a bad header the next frame's start is unknown,
  // so the reader ends for good and drops what is buffered.
  if (payloadBytes % sizeof(float) != 0 || std::uint64_t{jsonBytes} + payloadBytes > kLargestFrameBytes) {
    ended_ = true;
    begin_ = end_;
    return std::nullopt;
  }

  // Both grow only with bytes that have arrived.
  HelperFrame frame;
  if (!take(jsonBytes, [&](const std::byte* bytes, std::size_t count) {
        frame.json.append(reinterpret_cast<const char*>(bytes), count);
      })) {
    return std::nullopt;
  }
  std::size_t received = 0;
  if (!take(payloadBytes, [&](const std::byte* bytes, std::size_t count) {
        // Rounded up, because a piece may end inside a float: 6 bytes make room for 2 samples, and
        // 6 more for 3.
        frame.samples.resize((received + count + sizeof(float) - 1) / sizeof(float));
        std::memcpy(reinterpret_cast<std::byte*>(frame.samples.data()) + received, bytes, count);
        received += count;
      })) {
    return std::nullopt;
  }
  return frame;
}

}  // namespace tessaro::audio_engine::host
