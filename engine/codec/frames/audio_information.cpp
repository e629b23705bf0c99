/*
 * Builds the table of a source's decoded frames and cuts such tables into chunks that can be
 * decoded on their own. Plain PCM entries are laid out by arithmetic; for other input the calling
 * thread reads packets, a second thread decodes them and a third counts the frames, joined by two
 * bounded queues. Both ways end in countFrame, so parts, resume points and entries follow the same
 * rules. While the threads run, the entries, resume points and converter belong to the counting
 * thread, and the totals are summed after it has ended. The free functions at the end work on
 * finished entries and chunks.
 */
#include "engine/codec/frames/audio_information.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "engine/codec/decoding/audio_packet_decoder.h"
#include "engine/codec/decoding/pipeline_join.h"
#include "engine/codec/ffmpeg/silent_frame.h"
#include "engine/codec/frames/pcm_packets.h"
#include "engine/core/threads/thread_names.h"
#include "engine/core/trace/trace_scope.h"

namespace tessaro::audio_engine::codec {
namespace {

// The most samples per channel that a resume point holds; early in a part there are fewer, so
// countFrame works out the real number from the buffer's size.
constexpr std::size_t kCarriedSamples = 64;

// A source whose time stamps go back (a chained Ogg whose later part counts from 0 again) cannot be
// found again by them, nor by bytes: it gets no chunks, so that it is decoded whole.
bool timeStampsGoBack(const std::vector<FramePacket>& entries) {
  const FramePacket* previous = nullptr;
  for (const FramePacket& entry : entries) {
    // Entries without a stamp are passed over, and an equal stamp is no step back: 0, 1024, none,
    // 1024 passes, while 0, 1024, 0 does not.
    if (!entry.hasPts) continue;
    if (previous != nullptr && entry.pts < previous->pts) return true;
    previous = &entry;
  }
  return false;
}

// describeStream stores the opposite of this result as uncertainCodec. The PCM variants are
// matched by the prefix of their names instead of being listed one by one, and a codec not named
// here counts as uncertain.
bool certainCodec(AVCodecID id) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
  if (descriptor != nullptr && descriptor->name != nullptr && std::strncmp(descriptor->name, "pcm_", 4) == 0) {
    return true;
  }
  switch (id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_WAVPACK:
      return true;
    default:
      return false;
  }
}

// The skip-samples side data of a packet as the encoder's priming, when it holds a usable value.
std::uint32_t skipSamplesOf(const AVPacket& packet) {
  std::size_t size = 0;
  const std::uint8_t* data = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
  // The count of samples to skip at the start is the first four bytes, little-endian. A shorter
  // payload cannot be read, and a value with the top bit set, negative as a signed number, is
  // taken as no value.
  if (data == nullptr || size < 4) return 0;
  const std::uint32_t value = AV_RL32(data);
  return (value & 0x80000000u) != 0 ? 0 : value;
}

// Keeps the last kCarriedSamples samples of each channel, in the frame's own format: only the
// frame's tail is copied, as a frame holds far more samples than are carried.
void carryTail(const AVFrame& frame, std::vector<std::vector<std::uint8_t>>& rolling) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const auto bytesPerSample = static_cast<std::size_t>(av_get_bytes_per_sample(format));
  const auto samples = static_cast<std::size_t>(frame.nb_samples);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const std::size_t taken = std::min(samples, kCarriedSamples);
  const std::size_t first = samples - taken;
  for (std::size_t channel = 0; channel < rolling.size(); ++channel) {
    std::vector<std::uint8_t>& carried = rolling[channel];
    // Room is made for the new samples by dropping the oldest: with 40 samples carried and a frame
    // of 30, 34 are kept and 6 go. A frame of 64 or more replaces everything.
    const std::size_t kept = std::min(carried.size(), (kCarriedSamples - taken) * bytesPerSample);
    carried.erase(carried.begin(), carried.end() - static_cast<std::ptrdiff_t>(kept));
    if (planar) {
      const std::uint8_t* plane = frame.extended_data[channel];
      carried.insert(carried.end(), plane + first * bytesPerSample, plane + samples * bytesPerSample);
    } else {
      const std::uint8_t* interleaved = frame.data[0];
      // Interleaved channels alternate sample by sample: with 2 channels of 2 bytes, sample 10 of
      // channel 1 starts at byte (10 * 2 + 1) * 2 = 42.
      for (std::size_t i = first; i < samples; ++i) {
        const std::uint8_t* sample = interleaved + (i * rolling.size() + channel) * bytesPerSample;
        carried.insert(carried.end(), sample, sample + bytesPerSample);
      }
    }
  }
}

}  // namespace

// The order matters: both ways of counting need the converter, and they use the stream index and
// codec that describeStream sets. The PCM way goes first because it counts nothing when it
// declines, so the full pass can still start from an empty table.
AudioInformation::AudioInformation(const SourceFile& source, int outputRate)
    : AudioBase(source, 1), outputRate_(outputRate) {
  converter_ = makeResampler(outputRate);
  describeStream();
  if (!countPcmPackets()) extractAudioFrames();
  converter_.reset();
  close();
}

// The channel count is read before the stream description is moved out of the record; this holds
// because channels_ is declared before stream_, and members are initialised in declaration order.
// No converter is made, so the counting methods must not be called on such a table.
AudioInformation::AudioInformation(FrameTableRecord record)
    : outputRate_(static_cast<int>(record.outputRate)),
      channels_(record.stream.channels),
      stream_(std::move(record.stream)),
      duration_(record.duration),
      totalOutputFrames_(record.totalOutputFrames),
      entries_(std::move(record.entries)),
      resumePoints_(std::move(record.resumePoints)),
      primingSamples_(record.primingSamples),
      selection_(record.selection.begin(), record.selection.end()),
      reduced_(true) {}

AudioInformation::~AudioInformation() = default;

void AudioInformation::describeStream() {
  const int streamIndex = bestAudioStream();
  if (streamIndex < 0) throw std::runtime_error("Could not find audio stream");
  const AVStream* audio = formatContext()->streams[streamIndex];
  const AVCodecParameters& parameters = *audio->codecpar;
  stream_.codecName = avcodec_get_name(parameters.codec_id);
  stream_.codecId = parameters.codec_id;
  stream_.sampleRate = parameters.sample_rate;
  stream_.channels = parameters.ch_layout.nb_channels;
  stream_.bitRate = parameters.bit_rate;
  stream_.frameSize = parameters.frame_size;
  // Only a layout in native order has a channel mask; 0 stands for every other kind.
  stream_.channelMask = parameters.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? parameters.ch_layout.u.mask : 0;
  // A negative format means that the container does not tell it; planar float is recorded then.
  stream_.sampleFormat = parameters.format < 0 ? AV_SAMPLE_FMT_FLTP : parameters.format;
  if (parameters.extradata != nullptr && parameters.extradata_size > 0) {
    stream_.extradata.assign(parameters.extradata, parameters.extradata + parameters.extradata_size);
  }
  stream_.timeBaseDenominator = audio->time_base.den;
  stream_.timeBaseDenominatorAgain = audio->time_base.den;
  stream_.timeBaseNumerator = audio->time_base.num;
  stream_.streamIndex = streamIndex;
  stream_.uncertainCodec = !certainCodec(parameters.codec_id);
  channels_ = stream_.channels;
  // Padding reported by the decoder takes precedence. When it is 0, extractAudioFrames still looks
  // for a value in the packets' side data.
  const int padding = codecContext()->initial_padding;
  primingSamples_ = padding > 0 ? static_cast<std::uint32_t>(padding) : 0;
}

bool AudioInformation::countPcmPackets() {
  // Only a PCM stream can be laid out: any other is not opened a second time to find that out.
  if (!isPcm()) return false;
  FrameHandle frame;
  const std::optional<PcmPackets> packets = PcmPackets::of(heldFile(), frame);
  if (!packets) return false;
  Counting counting = startCounting();
  const std::int64_t count = packets->count();
  entries_.reserve(static_cast<std::size_t>(count));
  for (std::int64_t k = 0; k < count; ++k) {
    // One frame stands for every packet in turn: its length and time stamp change, while its other
    // parameters stay, so countFrame sees a single part.
    frame->nb_samples = packets->samples(k);
    frame->pts = packets->pts(k);
    countFrame(counting, *frame, packets->position(k), packets->size(k), false);
  }
  // Ending the part can add frames to the last entry, so it has to come before the totals.
  endPart();
  finishTotals();
  return true;
}

void AudioInformation::extractAudioFrames() {
  const int streamIndex = stream_.streamIndex;
  bool primingFound = primingSamples_ > 0;

  int failure = 0;
  {
    std::thread packets;
    std::thread frames;
    // Declared after the two threads so that it is destroyed before them, on an exception as well:
    // a std::thread destroyed while still joinable ends the program.
    const PipelineJoin finishing(packetQueue_, packets, frameQueue_, frames);
    // Both queues are closed whichever thread failed, so that neither the reader nor the other
    // thread stays blocked on a queue that nobody serves any more.
    const auto endAfterFailure = [this]() noexcept {
      packetQueue_.close();
      frameQueue_.close();
    };
    packets = std::thread([this, endAfterFailure] { failure_.run([this] { packetThread(); }, endAfterFailure); });
    frames = std::thread([this, endAfterFailure] { failure_.run([this] { frameThread(); }, endAfterFailure); });

    PacketHandle packet(av_packet_alloc());
    if (!packet) throw std::runtime_error("Could not allocate packet/frame");
    while (true) {
      const int read = av_read_frame(formatContext(), packet.get());
      // A negative result is the end of the input as well as an error; readFailure tells them
      // apart and leaves 0 for a plain end.
      if (read < 0) {
        failure = readFailure(read);
        break;
      }
      if (packet->stream_index == streamIndex) {
        // The first usable value is kept; later packets may carry skip counts of their own, which
        // are not the priming.
        if (!primingFound) {
          if (const std::uint32_t skip = skipSamplesOf(*packet); skip != 0) {
            primingSamples_ = skip;
            primingFound = true;
          }
        }
        // The queue gets its own reference to the data, so the reader can release and reuse its
        // packet at once.
        AVPacket* clone = av_packet_clone(packet.get());
        // The queue closes early only when a thread failed: the rest of the input is not wanted.
        if (clone != nullptr && !packetQueue_.push(PacketHandle(clone))) {
          av_packet_unref(packet.get());
          break;
        }
      }
      av_packet_unref(packet.get());
    }
  }
  // By now both threads have ended. Their failure is thrown first, since it also cuts the reading
  // short and is then the real cause; a read error comes next, and the totals are made only from a
  // complete pass.
  failure_.rethrow();
  if (failure != 0) throw std::runtime_error(readFailureText(failure));
  refuseFormatChange();
  finishTotals();
}

// Needs the last endPart to have run, as that may still raise an entry's count. With 441000 frames
// at 44100 the duration is 10.0 seconds; a rate of 0 gives 0 instead of a division by zero.
void AudioInformation::finishTotals() {
  totalOutputFrames_ = 0;
  for (const FramePacket& entry : entries_) totalOutputFrames_ += entry.outputFrames;
  duration_ = outputRate_ > 0 ? static_cast<double>(totalOutputFrames_) / outputRate_ : 0.0;
}

void AudioInformation::queueFrame(FrameHandle frame, std::int64_t position, std::int32_t size, bool end) {
  frameQueue_.push(FrameItem{std::move(frame), position, size, end});
}

void AudioInformation::packetThread() {
  core::setThreadName("tso.decode.pk");
  const core::trace::Scope scope("decode packets");
  AVCodecContext* codec = codecContext();
  const AVRational timeBase = formatContext()->streams[stream_.streamIndex]->time_base;
  FrameHandle frame(av_frame_alloc());
  // Starts from the codec's nominal frame size and then follows the frames really decoded; it is
  // passed on when the length of a refused packet has to be worked out.
  std::int64_t lastFrameSamples = codec->frame_size > 0 ? codec->frame_size : 0;
  auto receiveAll = [&](std::int64_t position, std::int32_t size, bool end) {
    // A packet can yield no frame, one or several. Each frame is given the position and size of
    // the packet sent last, even where the decoder delays its output.
    while (frame && avcodec_receive_frame(codec, frame.get()) == 0) {
      if (takesFrame(*frame)) {
        lastFrameSamples = frame->nb_samples;
        if (FrameHandle clone{av_frame_clone(frame.get())}) queueFrame(std::move(clone), position, size, end);
      }
      av_frame_unref(frame.get());
    }
  };
  while (const std::optional<PacketHandle> next = packetQueue_.pop()) {
    const AVPacket* packet = next->get();
    const int sent = avcodec_send_packet(codec, packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      // The whole-file decoder puts silence in place of a refused packet; the table counts it too.
      const std::int64_t samples = refusedPacketSamples(*packet, timeBase, codec->sample_rate, lastFrameSamples);
      if (FrameHandle silence = silentFrame(*codec, samples, packet->pts)) {
        queueFrame(std::move(silence), packet->pos, packet->size, false);
      }
    } else {
      receiveAll(packet->pos, packet->size, false);
    }
  }
  // A null packet starts the decoder's drain. What comes out belongs to no packet, hence position
  // -1, size 0 and the end mark, by which countFrame adds it to the last entry.
  avcodec_send_packet(codec, nullptr);
  receiveAll(-1, 0, true);
}

// The converter is prepared first because the counts are measured on it in that state.
void AudioInformation::beginPart(const AVFrame& frame) {
  converter_->prepare(frame);
  counts_ = ResampledCounts::measure(frame, *converter_);
}

// Within a part the change from measured counts to real conversion goes one way: once a frame is
// not covered, counts_ is empty and the following frames are converted too, until beginPart
// measures again. Only the returned number is used here.
std::int64_t AudioInformation::countFrames(const AVFrame& frame) {
  if (counts_ && counts_->covers(frame)) return counts_->convert(frame.nb_samples);
  stopMeasuredCounts();
  return converter_->convert(frame, {});
}

void AudioInformation::stopMeasuredCounts() {
  // Already converting, so nothing is left to hand over; this lets endPart call it in either
  // state.
  if (!counts_) return;
  // The converter has converted nothing of the part yet; silence of the right length puts it where
  // the counts are in their period, after which it counts as one fed from the part's start would.
  counts_->bringUp(*converter_);
  counts_.reset();
}

void AudioInformation::endPart() {
  // The drain must find the converter in the state that the whole part would have left, so the
  // counts are handed over first. If the last entry has 1000 frames and the drain gives 17, the
  // entry ends at 1017.
  stopMeasuredCounts();
  converter_->drain([this](const float*, std::int64_t frames) {
    if (!entries_.empty()) entries_.back().outputFrames += static_cast<std::int32_t>(frames);
  });
}

void AudioInformation::frameThread() {
  core::setThreadName("tso.decode.rs");
  const core::trace::Scope scope("resample frames");
  Counting counting = startCounting();
  while (std::optional<FrameItem> next = frameQueue_.pop()) {
    countFrame(counting, *next->frame, next->position, next->size, next->end);
  }
  // Earlier parts are ended by countFrame when the next one begins; the last has no successor to
  // do it.
  endPart();
}

AudioInformation::Counting AudioInformation::startCounting() const {
  Counting counting;
  // Samples are carried only for a codec whose chunk decodes read them: for the others a resume
  // point is its input position, which keeps a long source's table small.
  counting.carries = resumesFromCarriedSamples(static_cast<AVCodecID>(stream_.codecId));
  return counting;
}

void AudioInformation::countFrame(Counting& counting, const AVFrame& frame, std::int64_t position, std::int32_t size,
                                  bool end) {
  // Frames from the decoder were tested before they were queued, but the silence for refused
  // packets and the laid-out PCM frames meet this test here for the first time.
  if (!takesFrame(frame)) return;
  // A frame in other parameters begins a new part with a fresh resampler, as in every decode:
  // what the old one held counts to the part's last entry, and resume points count from the
  // new part's start.
  if (!counting.started || converter_->startsNewPart(frame)) {
    if (counting.started) endPart();
    counting.started = true;
    beginPart(frame);
    // One empty buffer per channel, or no buffers at all for a codec that does not carry, in which
    // case carryTail has nothing to loop over.
    counting.rolling.assign(counting.carries ? static_cast<std::size_t>(frame.ch_layout.nb_channels) : 0, {});
    counting.inputPosition = 0;
  }
  // A frame that states no rate counts as being at the converter's input rate.
  const bool resampled = (frame.sample_rate > 0 ? frame.sample_rate : converter_->inputRate()) != outputRate_;
  if (resampled) resampledPart_ = true;
  if (resampled && !end) {
    // The point is taken before this frame is added to the carried samples and the position, so it
    // describes what precedes the frame. In a part with frames of 1024 samples, the third gets
    // input position 2048 and, if samples are carried, the last 64 of the second. A frame without
    // a stamp gets no point but still moves both on.
    if (frame.pts != AV_NOPTS_VALUE) {
      ResumePoint point;
      point.carriedSamples = counting.rolling;
      const int bytesPerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame.format));
      point.sampleCount = counting.rolling.empty() || bytesPerSample == 0
                              ? 0
                              : static_cast<std::int32_t>(counting.rolling[0].size() /
                                                          static_cast<std::size_t>(bytesPerSample));
      point.inputPosition = counting.inputPosition;
      // The key is the index that this frame's entry is about to get below. Keys therefore rise,
      // which makes the end of the map the right hint.
      resumePoints_.emplace_hint(resumePoints_.end(), static_cast<std::int32_t>(entries_.size()), std::move(point));
    }
    carryTail(frame, counting.rolling);
    counting.inputPosition += frame.nb_samples;
  }
  const std::int64_t count = countFrames(frame);
  if (end) {
    // Drained frames make no entry of their own, so the last entry's output grows while its
    // decodedSamples stays; without any entry they are not counted.
    if (!entries_.empty()) entries_.back().outputFrames += static_cast<std::int32_t>(count);
    return;
  }
  FramePacket entry;
  entry.index = static_cast<std::int32_t>(entries_.size());
  entry.position = position;
  entry.size = size;
  entry.outputFrames = static_cast<std::int32_t>(count);
  entry.decodedSamples = frame.nb_samples;
  entry.hasPts = frame.pts != AV_NOPTS_VALUE;
  // The 0 is a filler and not a time, so hasPts must be tested before pts is used.
  entry.pts = entry.hasPts ? frame.pts : 0;
  entries_.push_back(entry);
}

FrameTableRecord AudioInformation::toRecord(const std::vector<std::int32_t>& indices) const {
  FrameTableRecord record;
  record.outputRate = static_cast<std::uint32_t>(outputRate_);
  record.stream = stream_;
  record.duration = duration_;
  record.totalOutputFrames = totalOutputFrames_;
  record.entries = entries_;
  record.primingSamples = primingSamples_;
  for (const std::int32_t index : indices) {
    // A reduced table kept points for its selection alone. Passing on another index would make the
    // rebuilt table accept chunks in canDecodeChunk whose exact resume point may be gone.
    if (reduced_ && selection_.count(index) == 0) continue;
    record.selection.push_back(index);
    // Finds the point at the index or the nearest before it: with points at 0, 5 and 9, index 7
    // takes 5 and index 5 takes 5 as well. It is stored under its own key, so resumePointFor finds
    // the same one in the rebuilt table; a point shared by two indices is stored once.
    auto point = resumePoints_.upper_bound(index);
    if (point == resumePoints_.begin()) continue;
    --point;
    record.resumePoints.emplace(point->first, point->second);
  }
  return record;
}

// In a reduced table the nearest earlier point may belong to another selected entry, so
// canDecodeChunk has to be asked first. The pointer leads into this table and is valid only as
// long as the table lives.
const ResumePoint* AudioInformation::resumePointFor(std::int32_t k) const {
  auto point = resumePoints_.upper_bound(k);
  if (point == resumePoints_.begin()) return nullptr;
  --point;
  return &point->second;
}

// An estimate: the map's nodes and the selection are not included.
std::int64_t AudioInformation::memoryBytes() const {
  std::int64_t bytes = static_cast<std::int64_t>(entries_.size() * sizeof(FramePacket) + stream_.extradata.capacity());
  for (const auto& [index, point] : resumePoints_) {
    for (const auto& carried : point.carriedSamples) bytes += static_cast<std::int64_t>(carried.capacity());
  }
  return bytes;
}

bool AudioInformation::canDecodeChunk(const ChunkMap::Chunk& chunk) const {
  // A chunk from outside (the application, a file) that does not lie inside this table cannot be
  // decoded with it, whatever else the table holds.
  if (!chunkFitsTable(chunk, entries_.size())) return false;
  if (!reduced_) return true;
  if (selection_.count(chunk.startOffset) == 0) return false;
  // A stamped chunk has two possible starting entries, its offset and the first entry at its start
  // stamp, and a reduced table must have kept both.
  if (chunk.hasTimeStamps() && selection_.count(firstEntryAtOrAfter(entries_, chunk.startPts)) == 0) return false;
  return true;
}

// The result 0 can mean a match at the first entry or no match at all. With stamps none, 0, 1024
// and 2048, a pts of 1000 gives 2.
std::int32_t firstEntryAtOrAfter(const std::vector<FramePacket>& entries, std::int64_t pts) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].hasPts && entries[i].pts >= pts) return static_cast<std::int32_t>(i);
  }
  return 0;
}

ChunkMap buildChunkMap(const std::vector<FramePacket>& entries, std::int64_t originalSampleCount,
                       std::int32_t sampleRate, std::int64_t target) {
  ChunkMap map;
  map.sampleRate = sampleRate;
  map.originalSampleCount = originalSampleCount;
  if (timeStampsGoBack(entries)) return map;
  // A single entry without a stamp leaves all chunks unstamped, with -1 in both fields.
  const bool stamped = std::all_of(entries.begin(), entries.end(), [](const FramePacket& entry) { return entry.hasPts; });
  std::size_t next = 0;
  while (next < entries.size()) {
    const std::size_t first = next;
    std::int64_t sum = 0;
    while (next < entries.size()) {
      sum += entries[next].outputFrames;
      ++next;
      // Unstamped entries that follow are drawn into this chunk, so that the next one starts at a
      // stamped entry; a source without any stamps thus becomes one chunk once the target is
      // reached. With a target of 2000 and five stamped entries of 1024 frames, the chunks have 2,
      // 2 and 1 entries, the last being shorter than the target.
      if (sum >= target) {
        while (next < entries.size() && !entries[next].hasPts) sum += entries[next++].outputFrames;
        break;
      }
    }
    ChunkMap::Chunk chunk;
    chunk.startOffset = static_cast<std::int32_t>(first);
    // Despite its name this is a number of entries: a chunk of entries 4 and 5 has startOffset 4
    // and endOffset 2.
    chunk.endOffset = static_cast<std::int32_t>(next - first);
    chunk.sampleLength = sum;
    chunk.startPts = stamped ? entries[first].pts : -1;
    chunk.lastPts = stamped ? entries[next - 1].pts : -1;
    map.chunks.push_back(chunk);
  }
  return map;
}

ChunkMap chunkMapOf(const AudioInformation& table, std::int32_t sampleRate, std::int64_t target) {
  return buildChunkMap(table.entries(), table.totalOutputFrames(), sampleRate, target);
}

std::vector<std::int32_t> chunkStartEntries(const ChunkMap& map, const std::vector<FramePacket>& entries) {
  // The highest stamp up to each entry rises, so the first entry stamped at or after a chunk's
  // start is found by a binary search instead of a walk from the first entry per chunk: a long
  // source has tens of thousands of entries and thousands of chunks.
  std::vector<std::int64_t> highest(entries.size());
  // The lowest value marks the entries before the first stamp, so the search passes over them.
  std::int64_t reached = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].hasPts) reached = std::max(reached, entries[i].pts);
    highest[i] = reached;
  }
  std::vector<std::int32_t> starts;
  for (const ChunkMap::Chunk& chunk : map.chunks) {
    starts.push_back(chunk.startOffset);
    if (!chunk.hasTimeStamps()) continue;
    // The running maximum first reaches a value at an entry that carries such a stamp, so this
    // gives the same entry as firstEntryAtOrAfter, including 0 for none. The two must agree, or
    // canDecodeChunk would look for an entry that was never kept.
    const auto found = std::lower_bound(highest.begin(), highest.end(), chunk.startPts);
    starts.push_back(found == highest.end() ? 0 : static_cast<std::int32_t>(found - highest.begin()));
  }
  return starts;
}

bool chunkFitsTable(const ChunkMap::Chunk& chunk, std::size_t entryCount) noexcept {
  // The signs are tested before the casts, which would turn a negative offset into a huge number,
  // and the 64-bit sum cannot overflow. In a table of 10 entries, start 8 with 2 entries fits and
  // start 9 with 2 does not.
  return chunk.startOffset >= 0 && chunk.endOffset >= 1 && chunk.sampleLength > 0 &&
         static_cast<std::uint64_t>(chunk.startOffset) + static_cast<std::uint64_t>(chunk.endOffset) <= entryCount;
}

// A map without chunks fits every table.
bool chunkMapFitsTable(const ChunkMap& map, std::size_t entryCount) noexcept {
  return std::all_of(map.chunks.begin(), map.chunks.end(),
                     [entryCount](const ChunkMap::Chunk& chunk) { return chunkFitsTable(chunk, entryCount); });
}

}  // namespace tessaro::audio_engine::codec
