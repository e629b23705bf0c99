#pragma once
// The handles of the built-in app-client table: a client attached to the stream bridge and the
// streams it opened, which the bridge's list owns until the client is destroyed.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beatport-stream/beatport_stream_abi.h"
#include "engine/streaming/bridge/stream_bridge.h"

namespace tessaro::audio_engine::streaming {

struct AppClient {
  std::shared_ptr<StreamBridge::Impl> bridge;
  BpsEventCallback onEvent = nullptr;
  void* user = nullptr;
};

struct AppClientStream {
  AppClient* client = nullptr;
  std::int64_t track = 0;
  BpsProgressCallback onProgress = nullptr;
  void* user = nullptr;
  // Guarded by the bridge's main mutex.
  std::int32_t status = TSO_BPS_STATE_NO_REPORT;
  std::int64_t total = 0;
  std::int64_t downloaded = 0;
  std::string text;
  bool closed = false;
  // Held for a whole read; guards the cached block.
  std::mutex readMutex;
  std::int64_t cacheStart = 0;
  std::vector<std::uint8_t> cache;
  bool cacheReachesEnd = false;
};

}  // namespace tessaro::audio_engine::streaming
