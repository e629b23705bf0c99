#pragma once
// The state behind a StreamBridge, shared with the app clients it serves (they keep it alive while
// they exist). Used only by the bridge and the app-client table.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/streaming/tables/app_client.h"
#include "engine/streaming/bridge/stream_bridge.h"

namespace tessaro::audio_engine::streaming {

struct StreamBridge::Impl {
  Impl(RequestSink requestSink, double timeoutSeconds) : sink(std::move(requestSink)), timeout(timeoutSeconds) {}

  // The registered bridge of this process, or null.
  static std::shared_ptr<Impl> registered();

  void post(const BridgeRequest& request);
  std::shared_ptr<PendingRequest> request(BridgeRequest request);
  // Fails every waiting request with -1; the main mutex is held.
  void failPending();

  const RequestSink sink;
  const double timeout;
  std::mutex mutex;  // never held while the sink, the preview handler or a client function runs
  std::condition_variable changed;
  AppClient* client = nullptr;
  std::vector<std::unique_ptr<AppClientStream>> clientStreams;
  bool signedIn = false;
  std::int32_t maximumDecks = 0;
  std::map<std::int64_t, std::shared_ptr<PendingRequest>> pending;
  std::int64_t nextId = 1;
  bool closed = false;
  std::mutex eventMutex;  // taken before mutex; client events and stream progress run under it
  PreviewHandler previewHandler;
};

}  // namespace tessaro::audio_engine::streaming
