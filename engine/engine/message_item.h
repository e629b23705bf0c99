#pragma once
// One piece of work queued for the message thread in 'caller' mode: a task whose caller waits for
// its completion, or a posted callable that nobody waits for.
#include <functional>
#include <future>
#include <memory>
#include <variant>

namespace tessaro::audio_engine::engine {

// Shared, so that a waiter can tell its own task from others in the queue.
using MessageTask = std::shared_ptr<std::packaged_task<void()>>;
using MessageItem = std::variant<MessageTask, std::function<void()>>;

}  // namespace tessaro::audio_engine::engine
