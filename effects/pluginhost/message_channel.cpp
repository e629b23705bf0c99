/*
 * Carries framed messages over a socket pair. Senders write the header, then the payload, under
 * one lock; a reader thread feeds what it receives to a FrameReader and runs the frame callback
 * for complete frames. The `open` flag joins the two sides: a failed write, stop() or the end of
 * the reader clears it, and later sends return false. `stopping` separates a wanted end from a
 * lost peer, so that only the latter is reported.
 */
#include "effects/pluginhost/message_channel.h"

#include <array>
#include <system_error>

#include "effects/foundation/process/os_error_text.h"
#include "effects/pluginhost/frame_reader.h"
#include "platform/os/channels/descriptor_passing.h"
#include "platform/os/threads/thread_identity.h"

namespace tessaro {

namespace os = platform::os;

namespace {

// Shifting out one byte at a time gives little-endian order on any machine: 0x01020304 is stored
// as 04 03 02 01.
void putU32(std::byte* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = std::byte(value >> (8 * i));
}

std::span<const std::byte> bytesOf(const juce::MemoryBlock& block) {
  return {static_cast<const std::byte*>(block.getData()), block.getSize()};
}

}  // namespace

MessageChannel::MessageChannel(OwnedHandle readEnd_, OwnedHandle writeEnd_, bool acceptsHandles_)
    : readEnd(std::move(readEnd_)), writeEnd(std::move(writeEnd_)), acceptsHandles(acceptsHandles_) {}

MessageChannel::~MessageChannel() {
  // The reader uses the callbacks and the read socket without a lock, so it is joined before they
  // are released.
  stop();
  frameCallback = nullptr;
  closedCallback = nullptr;
  writeEnd.reset();
  readEnd.reset();
}

void MessageChannel::start(FrameCallback onFrame, ClosedCallback onClosed) {
  // Both callbacks are in place before the thread exists; the reader then needs no lock to see
  // them.
  frameCallback = std::move(onFrame);
  closedCallback = std::move(onClosed);
  reader = std::thread([this] { readLoop(); });
}

bool MessageChannel::send(std::int32_t route, const juce::MemoryBlock& payload, const std::vector<int>& handles) {
  std::lock_guard<std::mutex> lock(writeLock);
  return writeFrameLocked(route, payload, handles);
}

bool MessageChannel::trySend(const juce::MemoryBlock& payload) {
  // A try-lock may also fail with no other writer present, so false does not prove that the
  // channel is busy or closed.
  std::unique_lock<std::mutex> lock(writeLock, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  return writeFrameLocked(0, payload, {});
}

bool MessageChannel::writeFrameLocked(std::int32_t route, const juce::MemoryBlock& payload,
                                      const std::vector<int>& handles) {
  // The caller holds writeLock, because a frame may take two sends and bytes of another frame
  // between them would ruin the stream. The refusals here come before anything is written, so they
  // leave the channel open and usable.
  if (!open.load()) return false;
  if (payload.getSize() > kMaxPayloadSize || handles.size() > kMaxHandles) return false;
  // Descriptors go only from the engine side to the host.
  if (!handles.empty() && acceptsHandles) return false;

  // Sized for the largest header and zero-filled, which is what leaves the handle slots at 0. With
  // two handles, 16 + 2 * 8 = 32 of its 48 bytes are sent.
  std::array<std::byte, kHeaderSize + kMaxHandles * kHandleSlotSize> header{};
  std::memcpy(header.data(), "TOSC", 4);
  putU32(header.data() + 4, std::uint32_t(route));
  putU32(header.data() + 8, std::uint32_t(handles.size()));
  putU32(header.data() + 12, std::uint32_t(payload.getSize()));
  const std::size_t headerSize = kHeaderSize + handles.size() * kHandleSlotSize;
  try {
    os::sendWithDescriptors(writeEnd.get(), std::span(header.data(), headerSize), handles);
    if (payload.getSize() > 0) os::sendWithDescriptors(writeEnd.get(), bytesOf(payload), {});
  } catch (const std::system_error&) {
    closeAfterBrokenWrite();
    return false;
  }
  return true;
}

void MessageChannel::closeAfterBrokenWrite() {
  open.store(false);
  // The peer sees the stream end, and our reader ends and reports the closure.
  os::shutdownSocket(writeEnd.get());
  // The sockets are shut down but not closed: the reader may be inside a receive on this
  // descriptor, and the destructor releases it later.
  os::shutdownSocket(readEnd.get());
}

void MessageChannel::stop() {
  // Set before the shutdown below wakes the reader, which would otherwise take the end of the
  // stream for a lost peer and report it.
  stopping.store(true);
  open.store(false);
  // The first caller alone goes on to the join; a later one returns at once, even if the reader is
  // still finishing.
  if (stopped.exchange(true)) return;
  if (!reader.joinable()) return;
  os::shutdownSocket(readEnd.get());
  if (reader.get_id() == std::this_thread::get_id()) {
    // Called from inside a callback: the reader ends by itself once the callback returns.
    reader.detach();
    return;
  }
  reader.join();
}

void MessageChannel::readLoop() {
  try {
    os::setCurrentThreadName("Plugin host channel");
  } catch (const std::system_error&) {
    // A thread without a name works the same.
  }
  FrameReader frames(acceptsHandles);
  std::vector<std::byte> chunk(kReadChunkSize);
  Frame frame;
  while (!stopping.load()) {
    // Buffered frames are used up before the next receive, since one chunk may hold several
    // frames, and a frame may need several chunks.
    const FrameReader::Status status = frames.next(frame);
    if (status == FrameReader::Status::Broken) break;
    if (status == FrameReader::Status::Frame) {
      if (frameCallback) frameCallback(frame);
      // The same Frame object is filled again on the next pass, so nothing of this one may stay in
      // it.
      frame.handles.clear();
      frame.payload.reset();
      continue;
    }
    os::ReceivedMessage received;
    try {
      received = os::receiveWithDescriptors(readEnd.get(), chunk, acceptsHandles ? kMaxHandles : 0);
    } catch (const std::system_error&) {
      // A failed read, and descriptors sent to a side that accepts none.
      break;
    }
    // No bytes means the end of the stream: the peer closed its end, or a shutdown here woke the
    // receive.
    if (received.byteCount == 0) break;
    std::vector<OwnedHandle> handles;
    for (os::UniqueFd& fd : received.descriptors) handles.emplace_back(std::move(fd));
    frames.append(std::span(chunk.data(), received.byteCount), std::move(handles));
  }
  // Cleared before the callback runs, so that the callback already finds the channel closed.
  open.store(false);
  if (!stopping.load() && closedCallback) closedCallback();
}

bool createPipe(OwnedHandle& readEnd, OwnedHandle& writeEnd, juce::String& error) {
  try {
    os::SocketPair pair = os::SocketPair::create();
    os::setSocketBufferSizes(pair.first.get(), MessageChannel::kSocketBufferSize);
    os::setSocketBufferSizes(pair.second.get(), MessageChannel::kSocketBufferSize);
    // The arguments are assigned after the calls that can throw, so a failure cannot leave just
    // one of them replaced.
    readEnd = OwnedHandle(std::move(pair.first));
    writeEnd = OwnedHandle(std::move(pair.second));
    return true;
  } catch (const std::system_error& failure) {
    error = osErrorText(failure);
    return false;
  }
}

OwnedHandle duplicateInheritable(int handle, juce::String& error) {
  try {
    // Lower copies are held until one lands at 3 or above, then closed.
    std::vector<os::UniqueFd> low;
    os::UniqueFd copy = os::UniqueFd::duplicate(handle);
    while (copy.get() < 3) {
      // Closing a low copy at once would free its number for the next duplicate to land on again.
      // If 0 and 2 are free, copies may take both before the third lands at 3 or above.
      low.push_back(std::move(copy));
      copy = os::UniqueFd::duplicate(handle);
    }
    return OwnedHandle(std::move(copy));
  } catch (const std::system_error& failure) {
    error = osErrorText(failure);
    return OwnedHandle();
  }
}

std::uint64_t parseHandleValue(const std::string& text) {
  // At most 19 digits get through, and 9999999999999999999 still fits in 64 bits, so the sum below
  // cannot overflow. The text "0" also gives 0 and cannot be told from a refused one.
  if (text.empty() || text.size() >= 20) return 0;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + std::uint64_t(c - '0');
  }
  return value;
}

}  // namespace tessaro
