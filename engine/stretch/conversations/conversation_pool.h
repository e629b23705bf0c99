#pragma once
// The façade through which the render feeds stretch audio: conversations opened by id, set up with
// a beat plan and sent requests; every answer reaches the one reply callback as a Reply, one at a
// time and, per conversation, in the order produced.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/stretch/events/audio_request.h"
#include "engine/stretch/events/event_data_out.h"
#include "engine/stretch/conversations/pool_options.h"
#include "engine/stretch/events/reply.h"
#include "engine/stretch/events/stretch_setup.h"

namespace tessaro::audio_engine::stretch {

class StretchWorkerPool;

class ConversationPool {
 public:
  ConversationPool(std::function<void(Reply&&)> onReply, PoolOptions options = {});
  // Stops the pool (queued work is thrown away, nothing more is answered) and joins its threads.
  ~ConversationPool();
  ConversationPool(const ConversationPool&) = delete;
  ConversationPool& operator=(const ConversationPool&) = delete;

  void open(std::int32_t id, bool elastique);
  void setup(std::int32_t id, StretchSetup setup);
  void request(std::int32_t id, AudioRequest request);
  // Removes the conversation after its queue has drained.
  void close(std::int32_t id);
  // Removes conversations without waiting for their queues.
  bool abandon(const std::vector<std::int32_t>& ids);
  bool abandon(std::int32_t id);
  std::vector<std::int32_t> activeIds() const;
  std::vector<std::string> diagnostics() const;

  // The pool behind the façade (tests look at its executor).
  StretchWorkerPool& workers() { return *pool_; }

 private:
  std::unique_ptr<StretchWorkerPool> pool_;
};

// The Reply a feed receives for an answer of a handler.
Reply toReply(EventDataOut&& answer);

}  // namespace tessaro::audio_engine::stretch
