#pragma once
// The stretchers of live play: one conversation pool shared by every live feed that uses this set,
// with a route per conversation id to the feed that owns the conversation now. A conversation can
// move to another feed by re-pointing its id; replies follow it there.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "engine/render/live/reply_route.h"
#include "engine/stretch/conversations/conversation_pool.h"

namespace tessaro::audio_engine::render {

class LiveStretchers {
 public:
  explicit LiveStretchers(stretch::PoolOptions options = {});
  // The pool goes first: no reply is routed once the routes are gone.
  ~LiveStretchers();
  LiveStretchers(const LiveStretchers&) = delete;
  LiveStretchers& operator=(const LiveStretchers&) = delete;

  // A new conversation id (0, 1, 2, ...; never one given out before) routed to the route.
  std::int32_t newConversation(std::shared_ptr<detail::ReplyRoute> route);
  void setRoute(std::int32_t id, std::shared_ptr<detail::ReplyRoute> route);
  // After the pool has closed the conversation: its replies are dropped from now on.
  void removeRoute(std::int32_t id);
  // Hands the reply to the route of its id; when that route's handler refuses it, to the route the
  // id names now, if it names another one.
  void deliver(const stretch::Reply& reply);

  stretch::ConversationPool& pool() { return *pool_; }

 private:
  std::shared_ptr<detail::ReplyRoute> routeOf(std::int32_t id);

  std::mutex lock_;
  std::map<std::int32_t, std::shared_ptr<detail::ReplyRoute>> routes_;
  std::int32_t nextRouteId_ = 0;
  std::unique_ptr<stretch::ConversationPool> pool_;
};

std::shared_ptr<LiveStretchers> makeLiveStretchers(stretch::PoolOptions options = {});

}  // namespace tessaro::audio_engine::render
