#pragma once
// The few background video players in use, by key, least recently used evicted first.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "engine/video/gl/background_video/video_player.h"

namespace tessaro::audio_engine::video {

class VideoPlayerCache {
 public:
  explicit VideoPlayerCache(std::size_t capacity) : capacity_(capacity) {}

  // The key's player, made when missing or when seconds lies more than a second before what it
  // showed last; pathOf is asked only then, and an empty path gives none.
  VideoPlayer* acquire(const std::string& key, const std::function<std::filesystem::path()>& pathOf, double seconds,
                       bool loop);
  // A looping player whose frames ran out is dropped, to start afresh.
  void dropIfEnded(const std::string& key, bool loop);

  std::size_t size() const noexcept { return players_.size(); }
  bool holds(const std::string& key) const { return players_.count(key) != 0; }

 private:
  void remove(const std::string& key);
  void touch(const std::string& key);

  std::size_t capacity_;
  std::map<std::string, std::unique_ptr<VideoPlayer>> players_;
  std::list<std::string> use_;  // least recent first
};

}  // namespace tessaro::audio_engine::video
