// The frame table of any bytes that the engine lays out from a plain PCM file's chunks instead of
// reading its packets: at two output rates, its entries must be the packets that FFmpeg's demuxer
// reads from the same file one after the other, each where it lies, as long and stamped as it is
// and decoding to the frames it lasts. The bytes stand in a memory file opened by its /proc path,
// as the engine opens any path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/ffmpeg/audio_base.h"
#include "engine/codec/frames/audio_information.h"
#include "engine/codec/frames/pcm_packets.h"

namespace codec = tessaro::audio_engine::codec;

namespace {

constexpr int kOutputRates[] = {44100, 48000};

const std::string& memoryFilePath(int& descriptor) {
  static int file = memfd_create("pcm-table-input", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(file);
  if (file < 0) std::abort();
  descriptor = file;
  return path;
}

bool laidOut(const std::string& path) {
  try {
    const codec::SourceFile source = codec::holdSourceFile(path);
    codec::FrameHandle first;
    return codec::PcmPackets::of(source.held, first).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

struct Packet {
  std::int64_t position;
  std::int64_t size;
  std::int64_t pts;
  std::int64_t duration;
};

// Every packet of the stream, read one after the other.
std::vector<Packet> packetsOf(const std::string& path) {
  codec::AudioBase input(path, 1);
  std::vector<Packet> packets;
  codec::PacketHandle packet(av_packet_alloc());
  if (!packet) std::abort();
  while (av_read_frame(input.formatContext(), packet.get()) >= 0) {
    if (packet->stream_index == input.bestAudioStream()) {
      packets.push_back({packet->pos, packet->size, packet->pts, packet->duration});
    }
    av_packet_unref(packet.get());
  }
  return packets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int descriptor = -1;
  const std::string& path = memoryFilePath(descriptor);
  if (ftruncate(descriptor, 0) != 0 || pwrite(descriptor, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  if (!laidOut(path)) return 0;
  std::vector<Packet> packets;
  try {
    packets = packetsOf(path);
  } catch (const std::exception&) {
    return 0;
  }
  for (const int rate : kOutputRates) {
    std::unique_ptr<codec::AudioInformation> table;
    try {
      table = std::make_unique<codec::AudioInformation>(path, rate);
    } catch (const std::exception&) {
      continue;
    }
    const std::vector<codec::FramePacket>& entries = table->entries();
    if (entries.size() != packets.size()) std::abort();
    std::int64_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const codec::FramePacket& entry = entries[i];
      const Packet& packet = packets[i];
      if (entry.position != packet.position || entry.size != packet.size || !entry.hasPts ||
          entry.pts != packet.pts || entry.decodedSamples != packet.duration) {
        std::abort();
      }
      total += entry.outputFrames;
    }
    if (total != table->totalOutputFrames()) std::abort();
  }
  return 0;
}
