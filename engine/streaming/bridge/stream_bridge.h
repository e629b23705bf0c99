#pragma once
// The engine's side of a streaming client that lives in the application: requests go out through a
// sink (fire-and-forget, or waiting for their answer up to a time-out), answers come back through
// the answer calls. One bridge per process; it serves one app client at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/streaming/bridge/bridge_request.h"
#include "engine/streaming/bridge/pending_request.h"

namespace tessaro::audio_engine::streaming {

class StreamBridge {
 public:
  struct Impl;
  using RequestSink = std::function<void(const BridgeRequest&)>;
  using PreviewHandler = std::function<void(std::int64_t previewId, std::int64_t size, const std::string& message)>;

  // Registers the bridge as the process's one; throws std::logic_error "one stream bridge per
  // process" while another is alive. A time-out of 0 or less means waiting requests do not wait.
  StreamBridge(RequestSink sink, double timeoutSeconds);
  ~StreamBridge();
  StreamBridge(const StreamBridge&) = delete;
  StreamBridge& operator=(const StreamBridge&) = delete;

  // Hands the request to the sink unless the bridge is closed; what the sink throws is swallowed.
  void post(const BridgeRequest& request);
  // Gives the request the next id, posts it and waits for its answer: the answered (or, when the
  // bridge closed, failed with -1) request, or null when no answer came in time.
  std::shared_ptr<PendingRequest> request(BridgeRequest request);

  // The "bytes" answer. Unknown or expired ids are ignored; bytes past the requested count are
  // dropped.
  void answerBytes(std::int64_t id, std::int64_t result, const void* data, std::size_t length, bool eof);
  // The app client's answers: sign-in, client events and the load progress of a stream.
  void answerSignedIn(bool signedIn, std::int32_t maximumDecks, const std::string& message);
  void answerEvent(std::int32_t code, const std::string& message);
  void answerLoad(std::int64_t track, std::int32_t status, std::int64_t total, std::int64_t downloaded,
                  const std::string& message);
  // The "preview" answer, handed to the preview handler outside the bridge's lock.
  void answerPreview(std::int64_t previewId, std::int64_t size, const std::string& message);

  // Wakes every waiting request (each fails with -1) and drops every later post.
  void close();
  // An empty function clears the handler.
  void setPreviewHandler(PreviewHandler handler);
  // Delivers a client event to the attached app client, one delivery at a time.
  void notifyClient(std::int32_t code, const std::string& message);

  // Asks the application for a preview; its size comes as a "preview" answer.
  void previewOpen(std::int64_t previewId);
  // Bytes of a preview: the count copied (at most count), 0 for a count of 0, -2 not there yet
  // (no answer in time included), -1 failure. endOfData (when given) tells that the copy reached the
  // preview's end.
  std::int64_t previewRead(std::int64_t previewId, std::int64_t offset, void* buffer, std::int64_t count,
                           bool* endOfData);

  std::shared_ptr<Impl> impl() const noexcept { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessaro::audio_engine::streaming
