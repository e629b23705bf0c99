#pragma once
// Previews that the application fetches itself, served to the decoder through the stream bridge
// as "tso-stream://beatport-preview/" + preview id: a "previewOpen" request asks for one, the
// application's "preview" answer gives its size (or why it failed), "previewRead" requests fetch
// its bytes.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/streaming/registry/stream_provider.h"
#include "engine/streaming/providers/listener_list.h"
#include "engine/streaming/bridge/stream_bridge.h"

namespace tessaro::audio_engine::streaming {

class PreviewSources : public codec::StreamProvider {
 public:
  struct Entry {
    std::int32_t state = 0;  // 0 requested, 1 ready, 2 failed
    std::int64_t size = 0;
    std::string message;
    std::int64_t failedAt = 0;  // steady-clock nanoseconds
  };
  struct Impl {
    std::shared_ptr<StreamBridge> bridge;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::int64_t, Entry> previews;
    ListenerList listeners;  // called on the thread that delivers the answer, without mutex

    std::int32_t status(const std::string& url, std::string* message);
    // Under mutex: whether the preview must be asked for now.
    bool shouldRequest(std::int64_t id);
    void answer(std::int64_t id, std::int64_t size, const std::string& message);
  };

  // openWait bounds how long open waits for the application's answer, in seconds.
  explicit PreviewSources(std::shared_ptr<StreamBridge> bridge, double openWait = 20.0);
  ~PreviewSources() override;
  PreviewSources(const PreviewSources&) = delete;
  PreviewSources& operator=(const PreviewSources&) = delete;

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
  void request(const std::string& url);

  std::shared_ptr<Impl> impl_;
  const double openWait_;
};

}  // namespace tessaro::audio_engine::streaming
