/*
 * Passes each stretcher reply to the route now registered for its conversation id. The pool's
 * callback enters deliver, which looks the route up and runs its handler. One mutex guards the id
 * table and counter, while each route's own lock covers its handler call.
 */
#include "engine/render/live/live_stretchers.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace tessaro::audio_engine::render {

// The pool is declared last, so the lock and the table its callback uses exist before it can
// reply.
LiveStretchers::LiveStretchers(stretch::PoolOptions options)
    : pool_(std::make_unique<stretch::ConversationPool>([this](stretch::Reply&& reply) { deliver(reply); },
                                                        std::move(options))) {}

LiveStretchers::~LiveStretchers() { pool_.reset(); }

std::int32_t LiveStretchers::newConversation(std::shared_ptr<detail::ReplyRoute> route) {
  std::lock_guard guard(lock_);
  // Checked before the increment, so the counter cannot overflow; the largest value itself is
  // never handed out.
  if (nextRouteId_ == std::numeric_limits<std::int32_t>::max()) {
    throw std::overflow_error("live stretchers have handed out every conversation id");
  }
  const std::int32_t id = nextRouteId_++;
  routes_[id] = std::move(route);
  return id;
}

void LiveStretchers::setRoute(std::int32_t id, std::shared_ptr<detail::ReplyRoute> route) {
  std::lock_guard guard(lock_);
  routes_[id] = std::move(route);
}

void LiveStretchers::removeRoute(std::int32_t id) {
  std::lock_guard guard(lock_);
  routes_.erase(id);
}

std::shared_ptr<detail::ReplyRoute> LiveStretchers::routeOf(std::int32_t id) {
  std::lock_guard guard(lock_);
  const auto found = routes_.find(id);
  return found == routes_.end() ? nullptr : found->second;
}

void LiveStretchers::deliver(const stretch::Reply& reply) {
  std::shared_ptr<detail::ReplyRoute> route = routeOf(reply.conversationId);
  while (route) {
    {
      // The table's lock is already released here, so a handler may re-point or remove ids without
      // deadlock.
      std::lock_guard guard(route->lock);
      if (!route->handler || route->handler(reply)) return;
    }
    std::shared_ptr<detail::ReplyRoute> now = routeOf(reply.conversationId);
    // Asking the same route again could loop forever, so its refusal drops the reply; a removed id
    // yields null and ends the loop.
    if (now == route) return;
    route = std::move(now);
  }
}

std::shared_ptr<LiveStretchers> makeLiveStretchers(stretch::PoolOptions options) {
  return std::make_shared<LiveStretchers>(std::move(options));
}

}  // namespace tessaro::audio_engine::render
