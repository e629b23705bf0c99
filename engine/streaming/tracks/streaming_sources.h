#pragma once
// The engine's client of a streaming table: signs the user in, downloads the streamed tracks the
// engine needs within the account's decks and serves their bytes; to the decoder the provider of
// "tso-stream://beatport/" + track id. One worker thread, "tso.streaming", applies settings, plans
// and schedules downloads and publishes changes.
#include <memory>
#include <string>

#include "engine/streaming/registry/stream_provider.h"
#include "engine/streaming/tables/stream_table_choice.h"
#include "engine/streaming/tracks/streaming_session_settings.h"

namespace tessaro::audio_engine::streaming {

class StreamingSources : public codec::StreamProvider {
 public:
  struct Impl;

  StreamingSources(StreamTableChoice choice, StreamingSourcesOptions options);
  ~StreamingSources() override;
  StreamingSources(const StreamingSources&) = delete;
  StreamingSources& operator=(const StreamingSources&) = delete;

  // Applied on the worker thread; equal settings again change nothing.
  void configure(const StreamingSessionSettings& settings);
  // Stops the worker, then drops the client; every later track operation fails.
  void shutDown();

  std::shared_ptr<codec::ByteSource> open(const std::string& url, std::string& error) override;
  std::int32_t availability(const std::string& url, std::string* reason) override;
  void setPriority(const std::string& url, double priority) override;
  void needBy(const std::string& url, double seconds) override;
  void clearNeeds() override;
  bool waitReady(const std::string& url, double seconds) override;
  std::int32_t subscribe(codec::StreamListener listener) override;
  void unsubscribe(std::int32_t id) override;

  const std::shared_ptr<Impl>& impl() const noexcept { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessaro::audio_engine::streaming
