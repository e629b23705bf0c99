/*
 * Hands out players by key and keeps two containers in step: players_ owns the players and use_
 * orders their keys by last use. The pointer acquire returns lasts until its key is removed or
 * evicted.
 */
#include "engine/video/gl/background_video/video_player_cache.h"

#include <algorithm>

namespace tessaro::audio_engine::video {

VideoPlayer* VideoPlayerCache::acquire(const std::string& key, const std::function<std::filesystem::path()>& pathOf,
                                       double seconds, bool loop) {
  if (auto found = players_.find(key); found != players_.end()) {
    // A player that last showed 5 s is remade for a request at 3.9 s, but kept for 4.5 s.
    if (found->second->lastReturnedMicros() - seconds * 1'000'000 > 1'000'000) {
      remove(key);
    } else {
      touch(key);
      return found->second.get();
    }
  }
  const std::filesystem::path path = pathOf();
  if (path.empty()) return nullptr;
  auto& player = players_[key];
  player = std::make_unique<VideoPlayer>(path, loop ? 0 : seconds, key);
  VideoPlayer* made = player.get();
  // Touched before evicting, so the new key stands behind all older ones.
  touch(key);
  while (use_.size() > capacity_) remove(use_.front());
  return made;
}

void VideoPlayerCache::dropIfEnded(const std::string& key, bool loop) {
  if (!loop) return;
  if (auto found = players_.find(key); found != players_.end() && found->second->ended()) remove(key);
}

void VideoPlayerCache::remove(const std::string& key) {
  players_.erase(key);
  use_.remove(key);
}

void VideoPlayerCache::touch(const std::string& key) {
  use_.remove(key);
  use_.push_back(key);
}

}  // namespace tessaro::audio_engine::video
