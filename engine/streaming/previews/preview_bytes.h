#pragma once
// The bytes of one preview, fetched from the application through the stream bridge in blocks of
// at least 512 KiB; a read never ends short of the size the preview was opened with.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/streaming/registry/byte_source.h"
#include "engine/streaming/bridge/stream_bridge.h"

namespace tessaro::audio_engine::streaming {

class PreviewBytes : public codec::ByteSource {
 public:
  PreviewBytes(std::shared_ptr<StreamBridge> bridge, std::int64_t previewId, std::int64_t size);

  std::int64_t size() override { return size_; }
  std::int64_t readAt(std::int64_t offset, void* buffer, std::int64_t length) override;

 private:
  std::int64_t copyCached(std::int64_t offset, void* buffer, std::int64_t length) const;

  const std::shared_ptr<StreamBridge> bridge_;
  const std::int64_t previewId_;
  const std::int64_t size_;
  std::mutex mutex_;  // one read at a time
  std::int64_t cacheStart_ = 0;
  std::vector<std::uint8_t> cache_;
};

}  // namespace tessaro::audio_engine::streaming
