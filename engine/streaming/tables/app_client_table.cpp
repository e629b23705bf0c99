/*
 * Implements the functions of a streaming table by turning them into requests that the stream
 * bridge passes to the application. A client is created on the registered bridge, opens streams,
 * and reads them by polling: a read answers from the stream's cached block or asks the bridge for
 * a new one. The bridge's mutex guards the client and the state of its streams, while a stream's
 * read mutex guards its block. Where both are needed, the read mutex is taken first. Stream
 * handles stay valid after closing, until their client is destroyed.
 */
#include "engine/streaming/tables/app_client_table.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "engine/streaming/bridge/stream_bridge_impl.h"

namespace tessaro::audio_engine::streaming {
namespace {

// Returned by a read whose bytes are not there yet; the caller may try again, whereas -1 is a
// failure.
constexpr std::int64_t kNotYet = -2;
constexpr std::int64_t kMinimumBlock = 524288;
constexpr std::int32_t kCancelled = 14;

// Copies at most size - 1 bytes and a NUL; returns the bytes copied.
std::size_t copyText(char* buffer, std::size_t size, std::string_view text) {
  // With no room for even the NUL nothing is written. With a size of 10, "no stream bridge in this
  // process" becomes "no stream".
  if (buffer == nullptr || size == 0) return 0;
  const std::size_t count = std::min(size - 1, text.size());
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return count;
}

AppClient* clientOf(TsoBpsClient* client) { return reinterpret_cast<AppClient*>(client); }
AppClientStream* streamOf(BpsStream* stream) { return reinterpret_cast<AppClientStream*>(stream); }

const char* version() { return "app client"; }

TsoBpsClient* createClient(int32_t, const char*, const char*, BpsEventCallback onEvent, void* user, char* error,
                           size_t errorSize) {
  std::shared_ptr<StreamBridge::Impl> bridge = StreamBridge::Impl::registered();
  if (!bridge) {
    copyText(error, errorSize, "no stream bridge in this process");
    return nullptr;
  }
  // Held from the check to the assignment, so two simultaneous calls cannot both find the place
  // free.
  std::lock_guard lock(bridge->mutex);
  if (bridge->client != nullptr) {
    copyText(error, errorSize, "the stream bridge serves one client at a time");
    return nullptr;
  }
  auto* client = new AppClient{bridge, onEvent, user};
  bridge->client = client;
  return reinterpret_cast<TsoBpsClient*>(client);
}

// The order matters. Streams are first marked closed and pending requests failed, so that readers
// stop waiting; only then are their read mutexes waited for, and the memory goes last. The client
// itself is deleted after its streams, because a reader reaches the bridge through it.
void destroyClient(TsoBpsClient* handle) {
  AppClient* client = clientOf(handle);
  if (client == nullptr) return;
  StreamBridge::Impl& bridge = *client->bridge;
  std::vector<std::int64_t> released;
  {
    std::lock_guard lock(bridge.mutex);
    if (bridge.client == client) bridge.client = nullptr;
    for (const auto& stream : bridge.clientStreams) {
      // A stream closed earlier has already posted its release and must not post a second one.
      if (stream->client != client || stream->closed) continue;
      stream->closed = true;
      stream->status = kCancelled;
      released.push_back(stream->track);
    }
    bridge.failPending();
  }
  // A delivery under way finishes before the records go.
  { std::lock_guard events(bridge.eventMutex); }
  for (std::int64_t track : released) {
    BridgeRequest request;
    request.kind = BridgeRequest::release;
    request.track = track;
    bridge.post(request);
  }
  std::vector<std::unique_ptr<AppClientStream>> freed;
  {
    // The records leave the list under the lock but are freed outside it. Waiting for a read mutex
    // with this lock held could deadlock, since a reader takes the two in the opposite order.
    std::lock_guard lock(bridge.mutex);
    auto mine = std::stable_partition(bridge.clientStreams.begin(), bridge.clientStreams.end(),
                                      [&](const auto& stream) { return stream->client != client; });
    std::move(mine, bridge.clientStreams.end(), std::back_inserter(freed));
    bridge.clientStreams.erase(mine, bridge.clientStreams.end());
  }
  // A read that was failed above may still be leaving its record.
  for (const auto& stream : freed) std::lock_guard reading(stream->readMutex);
  freed.clear();
  delete client;
}

void signIn(TsoBpsClient* handle) {
  // A default-constructed request is the login request.
  if (AppClient* client = clientOf(handle)) client->bridge->post(BridgeRequest{});
}

int32_t userState(TsoBpsClient* handle) {
  AppClient* client = clientOf(handle);
  if (client == nullptr) return 0;
  std::lock_guard lock(client->bridge->mutex);
  return client->bridge->signedIn ? 2 : 0;
}

int32_t maximumDecks(TsoBpsClient* handle) {
  AppClient* client = clientOf(handle);
  if (client == nullptr) return 0;
  std::lock_guard lock(client->bridge->mutex);
  return client->bridge->signedIn ? client->bridge->maximumDecks : 0;
}

uint8_t clientFlag(TsoBpsClient* handle) { return handle != nullptr ? 1 : 0; }

int32_t trackStreamQuality(TsoBpsClient*, int64_t) { return 0; }

BpsStream* openStream(TsoBpsClient* handle, int64_t track, BpsProgressCallback onProgress, void* user) {
  AppClient* client = clientOf(handle);
  if (client == nullptr) return nullptr;
  auto record = std::make_unique<AppClientStream>();
  record->client = client;
  record->track = track;
  record->onProgress = onProgress;
  record->user = user;
  // The raw pointer is taken before the record moves into the bridge's list, which owns it from
  // then on.
  AppClientStream* stream = record.get();
  {
    std::lock_guard lock(client->bridge->mutex);
    // Listed before the request is posted, so that even an immediate answer finds its record.
    client->bridge->clientStreams.push_back(std::move(record));
  }
  BridgeRequest request;
  request.kind = BridgeRequest::open;
  request.track = track;
  client->bridge->post(request);
  return reinterpret_cast<BpsStream*>(stream);
}

int32_t streamStatus(BpsStream* handle, int64_t* total, int64_t* downloaded) {
  AppClientStream* stream = streamOf(handle);
  if (stream == nullptr) return -1;
  std::lock_guard lock(stream->client->bridge->mutex);
  if (total != nullptr) *total = stream->total;
  if (downloaded != nullptr) *downloaded = stream->downloaded;
  return stream->status;
}

// Serves a read from the stream's cached block: the count copied, or -1 when the block does not
// hold offset. The read mutex is held.
int64_t readCached(AppClientStream& stream, int64_t offset, void* buffer, int64_t length, int32_t* endOfStream) {
  const int64_t cacheEnd = stream.cacheStart + static_cast<int64_t>(stream.cache.size());
  // Just past a final block the answer is 0 bytes and the end, not a miss; this also covers an
  // empty final block.
  if (stream.cacheReachesEnd && offset == cacheEnd) {
    if (endOfStream != nullptr) *endOfStream = 1;
    return 0;
  }
  if (offset < stream.cacheStart || offset >= cacheEnd) return -1;
  // With a final block covering 0 to 300000, a read of 100 at 299950 yields 50 bytes and sets the
  // end flag.
  const int64_t count = std::min(length, cacheEnd - offset);
  std::memcpy(buffer, stream.cache.data() + (offset - stream.cacheStart), static_cast<std::size_t>(count));
  if (stream.cacheReachesEnd && offset + count == cacheEnd && endOfStream != nullptr) *endOfStream = 1;
  return count;
}

int64_t readStream(BpsStream* handle, int64_t offset, void* buffer, int64_t length, int32_t* endOfStream) {
  if (endOfStream != nullptr) *endOfStream = 0;
  AppClientStream* stream = streamOf(handle);
  if (stream == nullptr || buffer == nullptr || length < 0 || offset < 0) return -1;
  // Held to the end, also while waiting for the bridge, so reads of one stream run one after
  // another and the block cannot change under the copy.
  std::lock_guard reading(stream->readMutex);
  StreamBridge::Impl& bridge = *stream->client->bridge;
  int32_t status = 0;
  int64_t total = 0;
  int64_t downloaded = 0;
  {
    // Only a snapshot is taken here. The lock is free again before the bridge is asked, so that
    // status calls and closing can go on during the wait.
    std::lock_guard lock(bridge.mutex);
    if (stream->closed || bridge.client == nullptr || bridge.closed) return -1;
    status = stream->status;
    total = stream->total;
    downloaded = stream->downloaded;
  }
  // Must come before the next check, as this state is also greater than 1.
  if (status == TSO_BPS_STATE_NO_REPORT) return kNotYet;
  if (status > 1) return -1;
  if (total > 0 && offset >= total) {
    if (endOfStream != nullptr) *endOfStream = 1;
    return 0;
  }
  if (length == 0) return 0;
  // Tried before the download check, so bytes already held are served without regard to the
  // reported progress.
  if (const int64_t cached = readCached(*stream, offset, buffer, length, endOfStream); cached >= 0) return cached;
  if (status != 0 && offset >= downloaded) return kNotYet;
  BridgeRequest request;
  request.kind = BridgeRequest::read;
  request.track = stream->track;
  request.offset = offset;
  // Small reads fetch at least 512 KiB, so the following ones come from the block. The known total
  // caps this: a read of 100 at 999 of 300000 asks for 299001 bytes.
  request.count = std::max(length, kMinimumBlock);
  if (total > 0) request.count = std::min(request.count, total - offset);
  const std::shared_ptr<PendingRequest> answer = bridge.request(request);
  // No answer in time is no failure; the former block stays as it was.
  if (!answer) return kNotYet;
  if (answer->result < 0) return answer->result == kNotYet ? kNotYet : -1;
  stream->cacheStart = offset;
  stream->cache = std::move(answer->bytes);
  // An end of data short of the stream's known total is bytes not there yet, never its end.
  const int64_t cacheEnd = offset + static_cast<int64_t>(stream->cache.size());
  stream->cacheReachesEnd = answer->eof && (total <= 0 || cacheEnd >= total);
  const int64_t cached = readCached(*stream, offset, buffer, length, endOfStream);
  // An empty block that is not the end holds nothing at offset, which means trying again later.
  return cached >= 0 ? cached : kNotYet;
}

void reportPosition(BpsStream* handle, int32_t milliseconds) {
  AppClientStream* stream = streamOf(handle);
  if (stream == nullptr) return;
  StreamBridge::Impl& bridge = *stream->client->bridge;
  BridgeRequest request;
  {
    std::lock_guard lock(bridge.mutex);
    if (stream->closed) return;
    request.kind = BridgeRequest::position;
    request.track = stream->track;
    request.milliseconds = milliseconds;
  }
  bridge.post(request);
}

size_t streamText(BpsStream* handle, char* buffer, size_t size) {
  AppClientStream* stream = streamOf(handle);
  if (stream == nullptr || buffer == nullptr || size == 0) return 0;
  std::lock_guard lock(stream->client->bridge->mutex);
  return copyText(buffer, size, stream->text);
}

void closeStream(BpsStream* handle) {
  AppClientStream* stream = streamOf(handle);
  if (stream == nullptr) return;
  StreamBridge::Impl& bridge = *stream->client->bridge;
  {
    std::lock_guard lock(bridge.mutex);
    // The first close alone posts a release. The record stays, so later calls on the handle still
    // find the cancelled status.
    if (stream->closed) return;
    stream->closed = true;
    stream->status = kCancelled;
  }
  BridgeRequest request;
  request.kind = BridgeRequest::release;
  request.track = stream->track;
  bridge.post(request);
}

// The values are matched by position, so their order must follow the declaration of
// BeatportStreamAbi.
constexpr BeatportStreamAbi kAppClientTable{
    TSO_BPS_ABI_SIZE, TSO_BPS_ABI_VERSION, version,     createClient, destroyClient, signIn,       userState,
    maximumDecks,     clientFlag,          trackStreamQuality, openStream, streamStatus, readStream, reportPosition,
    streamText,       closeStream,
};
static_assert(sizeof(BeatportStreamAbi) == TSO_BPS_ABI_SIZE);

}  // namespace

const BeatportStreamAbi* appClientTable() noexcept { return &kAppClientTable; }

// Usable without a look at the bridge; whether one is registered shows only when a client is
// created.
StreamTableChoice appClientChoice() { return {appClientTable(), "app client", true}; }

}  // namespace tessaro::audio_engine::streaming
