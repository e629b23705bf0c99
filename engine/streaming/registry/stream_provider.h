#pragma once
// The source of streamed tracks ("tso-stream://" URLs). The order of the virtual operations is
// binding for every implementation.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/streaming/registry/byte_source.h"

namespace tessaro::audio_engine::codec {

// Called with a track's URL whenever that track's state changes.
using StreamListener = std::function<void(const std::string& url)>;

class StreamProvider {
 public:
  virtual ~StreamProvider() = default;

  // The track's bytes, or null with error set when the URL cannot be opened.
  virtual std::shared_ptr<ByteSource> open(const std::string& url, std::string& error) = 0;

  // 0 the track can be read now, 1 not yet, 2 it cannot be read; for 2 the reason (when given)
  // receives a state name such as "unknownTrack", "loginRequired", "noDecks" or "unavailable".
  virtual std::int32_t availability(const std::string& url, std::string* reason) = 0;

  // Marks the track as wanted; among tracks without an urgent need, smaller priorities are
  // fetched first. A later call replaces the value.
  virtual void setPriority(const std::string& url, double priority) = 0;

  // The track's bytes are needed urgently by that time (seconds; smaller is more urgent). Tracks
  // with an urgent need are fetched before all others.
  virtual void needBy(const std::string& url, double seconds) = 0;

  // Forgets the urgent needs of every track.
  virtual void clearNeeds() = 0;

  // Waits at most that long; true when the track can be read at the end of the wait.
  virtual bool waitReady(const std::string& url, double seconds) = 0;

  // The provider keeps the listener until unsubscribe with the returned id.
  virtual std::int32_t subscribe(StreamListener listener) = 0;
  virtual void unsubscribe(std::int32_t id) = 0;
};

}  // namespace tessaro::audio_engine::codec
