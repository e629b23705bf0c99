#pragma once
// A stream provider that hands each URL to the first of several providers whose prefix it begins
// with (the streamed tracks and the previews).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/streaming/registry/stream_provider.h"

namespace tessaro::audio_engine::streaming {

class StreamProviders : public codec::StreamProvider {
 public:
  struct Entry {
    std::string prefix;
    std::shared_ptr<codec::StreamProvider> provider;
  };

  // The list is fixed from here on, so it is read without a lock.
  explicit StreamProviders(std::vector<Entry> providers);

  std::shared_ptr<codec::ByteSource> open(const std::string& url, std::string& error) override;
  std::int32_t availability(const std::string& url, std::string* reason) override;
  void setPriority(const std::string& url, double priority) override;
  void needBy(const std::string& url, double seconds) override;
  void clearNeeds() override;
  bool waitReady(const std::string& url, double seconds) override;
  std::int32_t subscribe(codec::StreamListener listener) override;
  void unsubscribe(std::int32_t id) override;

 private:
  codec::StreamProvider* find(const std::string& url) const;

  const std::vector<Entry> providers_;
  std::mutex mutex_;  // guards only the subscriptions; never held while a provider is called
  std::map<std::int32_t, std::vector<std::int32_t>> subscriptions_;
  std::int32_t nextSubscription_ = 1;
};

}  // namespace tessaro::audio_engine::streaming
