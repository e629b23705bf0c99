// The stream entries of the table: opening a track, its progress, reads, texts and the close.
#include "beatport-stream/stream_entries.h"
#include "beatport-stream/tso_bps_client.h"

namespace beatport_stream {
namespace {

// The client library's read takes a 32-bit offset and count, so readStream refuses offsets above
// this and trims the length to stay within it.
constexpr std::int64_t kLargestOffset = 2147483647;

bool isReadable(std::int32_t state) noexcept { return state == 0 || state == 1; }

void release(TsoBpsClient& owner, beatport::AssetReader* reader) noexcept {
  if (reader == nullptr) return;
  try {
    owner.client->closeReader(reader);
  } catch (...) {
    // A reader that cannot be released is left to the client library's end.
  }
}

// The client library's reports of one stream, on the opening thread or a download thread.
void onReaderReport(beatport::client*, void* user, std::int64_t, std::int32_t state, std::int32_t total, std::int32_t downloaded,
                    beatport::AssetReader* reader) {
  auto* stream = static_cast<BpsStream*>(user);
  if (stream->owner->closing.load() || stream->closed.load()) return;
  {
    std::lock_guard<std::mutex> guard(stream->stateLock);
    // closeStreamLocked sets closed under this lock, so a report that passed the first test just
    // before a close cannot overwrite state 14 or put the reader back.
    if (stream->closed.load()) return;
    stream->total = total;
    stream->downloaded = downloaded;
    stream->state = state;
    // opened keeps the first reader even when the report is a failure, because the close must
    // still release it; reader below holds it only while reads may use it.
    if (reader != nullptr && stream->opened == nullptr) stream->opened = reader;
    stream->reader = isReadable(state) ? reader : nullptr;
  }
  // Called with stateLock released: a close holds readLock while it takes stateLock, and a
  // listener that asks for the stream's text takes readLock, so holding stateLock here could make
  // the two wait for each other.
  if (stream->onProgress != nullptr) stream->onProgress(stream->user, stream, state, total, downloaded);
}

}  // namespace

BpsStream* openStream(TsoBpsClient* owner, std::int64_t trackId, BpsProgressCallback onProgress, void* user) noexcept {
  BpsStream* stream = nullptr;
  try {
    auto record = std::make_unique<BpsStream>();
    record->owner = owner;
    record->trackId = trackId;
    record->onProgress = onProgress;
    record->user = user;
    stream = record.get();
    std::lock_guard<std::mutex> guard(owner->streamsLock);
    // The record joins the list before the download starts, since reports may carry its pointer
    // before this method returns. Moving the unique_ptr leaves the record's address unchanged.
    owner->streams.push_back(std::move(record));
  } catch (...) {
    return nullptr;
  }
  try {
    beatport::AssetReader* reader = owner->client->openTrackReader(&onReaderReport, stream, trackId);
    bool closedMeanwhile = false;
    {
      std::lock_guard<std::mutex> guard(stream->stateLock);
      if (reader != nullptr) {
        if (stream->closed.load()) {
          closedMeanwhile = true;
        } else {
          if (stream->opened == nullptr) stream->opened = reader;
          const std::int32_t state = stream->state.load();
          // A failure reported during openTrackReader has already cleared reader, and it must stay
          // cleared: after a report of state 2, for example, reads keep answering -1.
          if (stream->reader.load() == nullptr && (state == TSO_BPS_STATE_NO_REPORT || isReadable(state))) stream->reader = reader;
        }
      }
    }
    // A close that came before the reader was known could not release it.
    if (closedMeanwhile) release(*owner, reader);
  } catch (...) {
    std::lock_guard<std::mutex> guard(stream->stateLock);
    // The caller still gets a valid stream; this path makes no onProgress call, so the failure
    // shows in streamStatus.
    stream->state = 4;
  }
  return stream;
}

std::int32_t streamStatus(BpsStream* stream, std::int64_t* total, std::int64_t* downloaded) noexcept {
  if (total != nullptr) *total = stream->total.load();
  if (downloaded != nullptr) *downloaded = stream->downloaded.load();
  return stream->state.load();
}

std::int64_t readStream(BpsStream* stream, std::int64_t offset, void* buffer, std::int64_t length, std::int32_t* endOfStream) noexcept {
  if (endOfStream != nullptr) *endOfStream = 0;
  if (offset < 0 || length < 0 || offset > kLargestOffset) return -1;
  try {
    // Held through the library's read, so a close, which takes the same lock first, cannot release
    // the reader under it.
    std::lock_guard<std::mutex> guard(stream->readLock);
    beatport::AssetReader* reader = stream->reader.load();
    if (reader == nullptr || stream->closed.load()) return stream->state.load() == TSO_BPS_STATE_NO_REPORT ? -2 : -1;
    // At offset 2147483640 a length of 100 is cut to 7.
    const std::int64_t count = std::min(length, kLargestOffset - offset);
    std::uint8_t end = 0;
    const std::int32_t got = stream->owner->client->readAsset(reader, static_cast<std::uint8_t*>(buffer), static_cast<std::int32_t>(offset),
                                                              static_cast<std::int32_t>(count), &end);
    if (end != 0 && endOfStream != nullptr) *endOfStream = 1;
    if (got == -2) return -2;
    return got < 0 ? -1 : got;
  } catch (...) {
    return -1;
  }
}

void reportPosition(BpsStream* stream, std::int32_t position) noexcept {
  beatport::AssetReader* reader = stream->reader.load();
  if (reader != nullptr) stream->owner->client->reportPosition(reader, position);
}

std::size_t streamText(BpsStream* stream, char* buffer, std::size_t size) noexcept {
  std::string text;
  try {
    std::lock_guard<std::mutex> guard(stream->readLock);
    if (beatport::AssetReader* reader = stream->reader.load()) text = stream->owner->client->readerStatusText(reader);
  } catch (...) {
    text.clear();
  }
  copyText(text, buffer, size);
  // The uncut length, so a caller can tell that its buffer was too small.
  return text.size();
}

// The lock order is streamsLock, readLock, stateLock. A second close returns at the closed test.
// If no reader is known yet, openStream releases it when it finds the stream closed.
void closeStreamLocked(TsoBpsClient& owner, BpsStream& stream) noexcept {
  std::lock_guard<std::mutex> reads(stream.readLock);
  beatport::AssetReader* toRelease = nullptr;
  {
    std::lock_guard<std::mutex> guard(stream.stateLock);
    if (stream.closed.load()) return;
    stream.closed = true;
    stream.state = 14;
    beatport::AssetReader* readable = stream.reader.exchange(nullptr);
    // The reader a failure report took away from reads is released here too.
    toRelease = stream.opened != nullptr ? stream.opened : readable;
    stream.opened = nullptr;
  }
  // Done after stateLock is given up, so a report running meanwhile can take that lock and see the
  // close.
  release(owner, toRelease);
}

void closeStream(BpsStream* stream) noexcept {
  try {
    std::lock_guard<std::mutex> guard(stream->owner->streamsLock);
    closeStreamLocked(*stream->owner, *stream);
  } catch (...) {
    // Only the lock can fail here; the stream stays open then.
  }
}

}  // namespace beatport_stream
