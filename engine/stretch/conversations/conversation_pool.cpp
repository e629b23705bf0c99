/*
 * Translates between the feed's types and the events that conversations work on, leaving threads,
 * queues and lifetimes to the StretchWorkerPool it owns. Setups and requests become EventDataIn
 * objects posted under the conversation's id; answers come back as EventDataOut and pass through
 * toReply before the callback sees them. A conversation must be opened before it is used: a setup
 * for an id that is not open is dropped without an answer, while a request for one is answered
 * with an error reply.
 */
#include "engine/stretch/conversations/conversation_pool.h"

#include <utility>

#include "engine/stretch/events/event_data_out.h"
#include "engine/stretch/conversations/stretch_worker_pool.h"

namespace tessaro::audio_engine::stretch {
namespace {

// Bit added to a beat's rubberBandOptions by setup; the other bits are kept, so 0x1 becomes
// 0x20001.
constexpr std::int32_t kThreadingAlways = 0x20000;

// Clamps instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would give a
// negative frame count.
std::int32_t asInt32(std::uint32_t value) {
  return value > static_cast<std::uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(value);
}

}  // namespace

Reply toReply(EventDataOut&& answer) {
  Reply reply;
  // Kind 0 is the answer to a setup and 1 the audio of a request. Every other name, kErrorAnswer
  // included, becomes 2.
  reply.kind = answer.name == kInitializedAnswer ? 0u : (answer.name == kReplyAnswer ? 1u : 2u);
  reply.conversationId = answer.conversationId;
  reply.tag1 = answer.tag1;
  reply.sequence = answer.sequence;
  reply.beat = answer.beat;
  reply.done = answer.done != 0;
  reply.outputOffset = answer.outputOffset;
  reply.speed = answer.speed;
  reply.latency = answer.latency;
  reply.startDelay = answer.startDelay;
  reply.frames = answer.frames;
  reply.left = std::move(answer.left);
  reply.right = std::move(answer.right);
  return reply;
}

ConversationPool::ConversationPool(std::function<void(Reply&&)> onReply, PoolOptions options)
    : pool_(std::make_unique<StretchWorkerPool>(
          [onReply = std::move(onReply)](EventDataOut&& answer) { onReply(toReply(std::move(answer))); },
          options.abandonGraceMs, std::move(options.onRequest), options.executorThreads)) {}

// Defaulted here because unique_ptr needs the complete StretchWorkerPool to delete it, and the
// header only declares that class.
ConversationPool::~ConversationPool() = default;

void ConversationPool::open(std::int32_t id, bool elastique) {
  pool_->initialize(id, elastique ? StretchHandlerType::elastique : StretchHandlerType::rubberBand);
}

void ConversationPool::setup(std::int32_t id, StretchSetup setup) {
  EventDataIn event;
  event.name = kInitializeEvent;
  event.sampleRate = setup.sampleRate;
  event.beats = std::move(setup.beats);
  if (setup.threadingAlways) {
    for (StretchBeat& beat : event.beats) beat.rubberBandOptions |= kThreadingAlways;
  }
  event.mode = std::move(setup.mode);
  event.conversationId = id;
  event.tag1 = setup.tag1;
  // A setup has no sequence number of its own, so tag2 travels in that field and comes back as the
  // reply's sequence if the handler echoes it.
  event.sequence = setup.tag2;
  pool_->post(id, std::move(event));
}

void ConversationPool::request(std::int32_t id, AudioRequest request) {
  EventDataIn event;
  event.name = kRequestEvent;
  event.sampleRate = request.sampleRate;
  event.inputLeft = std::move(request.inputLeft);
  event.inputRight = std::move(request.inputRight);
  event.prerollLeft = std::move(request.prerollLeft);
  event.prerollRight = std::move(request.prerollRight);
  event.conversationId = id;
  event.tag1 = request.tag1;
  event.sequence = static_cast<std::uint32_t>(request.sequence);
  event.beat = request.beat;
  event.restart = request.restart;
  event.last = request.last;
  event.outputOffset = asInt32(request.outputOffset);
  event.inputFrames = asInt32(request.inputFrames);
  event.outputEnd = request.outputEnd;
  event.framesToEnd = request.framesToEnd;
  event.recordTaps = request.recordTaps;
  pool_->post(id, std::move(event));
}

void ConversationPool::close(std::int32_t id) { pool_->close(id); }

bool ConversationPool::abandon(const std::vector<std::int32_t>& ids) { return pool_->abandon(ids); }

bool ConversationPool::abandon(std::int32_t id) { return pool_->abandon(std::vector<std::int32_t>{id}); }

std::vector<std::int32_t> ConversationPool::activeIds() const { return pool_->activeIds(); }

std::vector<std::string> ConversationPool::diagnostics() const { return pool_->diagnostics(); }

}  // namespace tessaro::audio_engine::stretch
