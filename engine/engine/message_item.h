#pragma once
// One piece of work queued for the message thread in 'caller' mode: a call whose caller waits for
// its completion, or a posted callable that nobody waits for.
#include <functional>
#include <variant>

#include "engine/engine/message_call.h"

namespace tessaro::audio_engine::engine {

// The waiter's own call, so that it can tell its call from others in the queue.
using MessageItem = std::variant<MessageCall*, std::function<void()>>;

}  // namespace tessaro::audio_engine::engine
