#include "effects/pluginhost/frame_reader.h"

#include <cstring>

namespace tessaro {
namespace {

std::uint32_t readU32(const std::byte* bytes) {
  return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
         std::uint32_t(bytes[3]) << 24;
}

}  // namespace

void FrameReader::append(std::span<const std::byte> bytes, std::vector<OwnedHandle> received) {
  for (OwnedHandle& handle : received) handles.push_back(std::move(handle));
  if (!acceptsHandles && !handles.empty()) broken = true;
  if (broken) {
    handles.clear();
    return;
  }
  // Taken frames are dropped from the front once they make up half of the buffer.
  if (start > 0 && start * 2 >= buffer.size()) {
    buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(start));
    start = 0;
  }
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

FrameReader::Status FrameReader::next(MessageChannel::Frame& frame) {
  if (broken) return Status::Broken;
  const std::size_t available = buffer.size() - start;
  if (available < MessageChannel::kHeaderSize) return Status::NeedMore;
  const std::byte* header = buffer.data() + start;
  const std::uint32_t handleCount = readU32(header + 8);
  const std::uint32_t payloadSize = readU32(header + 12);
  if (std::memcmp(header, "TOSC", 4) != 0 || payloadSize > MessageChannel::kMaxPayloadSize ||
      handleCount > MessageChannel::kMaxHandles || (handleCount != 0 && !acceptsHandles)) {
    broken = true;
    handles.clear();
    buffer.clear();
    start = 0;
    return Status::Broken;
  }
  const std::size_t slots = std::size_t(handleCount) * MessageChannel::kHandleSlotSize;
  const std::size_t total = MessageChannel::kHeaderSize + slots + payloadSize;
  if (available < total) return Status::NeedMore;
  // A frame's descriptors ride on its first byte, so they have arrived once the frame has.
  if (handles.size() < handleCount) {
    broken = true;
    handles.clear();
    return Status::Broken;
  }

  frame.route = std::int32_t(readU32(header + 4));
  frame.handles.clear();
  for (std::uint32_t i = 0; i < handleCount; ++i) {
    frame.handles.push_back(std::move(handles.front()));
    handles.pop_front();
  }
  frame.payload.replaceAll(header + MessageChannel::kHeaderSize + slots, payloadSize);
  start += total;
  if (start == buffer.size()) {
    buffer.clear();
    start = 0;
    // A large frame's buffer is not kept for the small ones that follow.
    if (buffer.capacity() > 4 * MessageChannel::kReadChunkSize) buffer.shrink_to_fit();
  }
  return Status::Frame;
}

}  // namespace tessaro
