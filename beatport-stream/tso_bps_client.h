#pragma once
// The records behind the table's two handles. A client owns its client library client and every
// stream ever opened on it; streams live until their client is destroyed.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beatport-addon/sign-in/partner_events.h"
#include "beatport-stream/beatport_stream_abi.h"
#include "beatport/client/core/client.h"

struct BpsStream {
  TsoBpsClient* owner = nullptr;
  std::int64_t trackId = 0;
  BpsProgressCallback onProgress = nullptr;
  void* user = nullptr;
  // The reader that reads may use: set while the state is 0 or 1.
  std::atomic<beatport::AssetReader*> reader{nullptr};
  // The reader the client library opened for this stream, kept until the close releases it, also
  // after a failure report took the readable one away (it holds one of the account's decks).
  beatport::AssetReader* opened = nullptr;
  std::mutex stateLock;  // over state changes and `opened`
  std::atomic<std::int32_t> state{TSO_BPS_STATE_NO_REPORT};
  std::atomic<std::int64_t> total{0};
  std::atomic<std::int64_t> downloaded{0};
  std::atomic<bool> closed{false};
  std::mutex readLock;  // serialises reads, text queries and the close
};

struct TsoBpsClient {
  std::unique_ptr<beatport::client> client;
  BpsEventCallback onEvent = nullptr;
  void* user = nullptr;
  std::mutex streamsLock;
  std::vector<std::unique_ptr<BpsStream>> streams;
  // Set once by bpsDestroyClient; no callback of this client starts afterwards.
  std::atomic<bool> closing{false};
  std::string dataFolder;
  PartnerEvents events;
  std::mutex signInLock;
  std::thread signInThread;
  std::atomic<bool> signingIn{false};
};
