#pragma once
// The frame table of a source as a decoder at one output rate sees it: its stream description,
// one entry per decoded frame, its priming samples and, when the output rate differs from the
// source's, the resume points that let a decoder started mid-source line up with a decode from
// the start. Built by decoding the whole source once (three threads), counting each frame's output
// frames from the measured counts of its part's resampler rather than converting it, or rebuilt
// from a stored record; read-only and shared afterwards. A plain PCM WAV or AIFF file's packets
// are all of one size but the last, so its table is laid out from its chunks instead of read.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/codec/ffmpeg/audio_base.h"
#include "engine/codec/ffmpeg/av_handles.h"
#include "engine/codec/frames/chunk_map.h"
#include "engine/codec/frames/frame_packet.h"
#include "engine/codec/frames/frame_table_record.h"
#include "engine/codec/decoding/handoff_queue.h"
#include "engine/codec/decoding/pipeline_failure.h"
#include "engine/codec/frames/resampled_counts.h"
#include "engine/codec/frames/resume_point.h"
#include "engine/codec/frames/stream_description.h"

namespace tessaro::audio_engine::codec {

class AudioInformation : public AudioBase {
 public:
  // Builds the table and closes the input. A read error of the input (not its end) throws
  // std::runtime_error, and a later part of the stream that cannot be converted throws
  // AudioContextException naming the source, so that no table of a failed pass exists.
  AudioInformation(const SourceFile& source, int outputRate);
  // A reduced table from a stored record: resume points only for its selection.
  explicit AudioInformation(FrameTableRecord record);
  ~AudioInformation() override;

  // The plain form, with the resume points that the listed entries start from.
  FrameTableRecord toRecord(const std::vector<std::int32_t>& indices) const;
  // The resume point stored for entry k, else the nearest one before it; null when none.
  const ResumePoint* resumePointFor(std::int32_t k) const;
  std::int64_t memoryBytes() const;
  // False for a chunk that does not lie inside the table; a reduced table can also decode a chunk
  // only from the entries that it kept resume points for.
  bool canDecodeChunk(const ChunkMap::Chunk& chunk) const;

  int outputRate() const noexcept { return outputRate_; }
  int channels() const noexcept { return channels_; }
  const StreamDescription& stream() const noexcept { return stream_; }
  double duration() const noexcept { return duration_; }
  std::int64_t totalOutputFrames() const noexcept { return totalOutputFrames_; }
  const std::vector<FramePacket>& entries() const noexcept { return entries_; }
  const std::map<std::int32_t, ResumePoint>& resumePoints() const noexcept { return resumePoints_; }
  std::uint32_t primingSamples() const noexcept { return primingSamples_; }
  bool reduced() const noexcept { return reduced_; }
  // True when some of the source's frames are at another rate than the output rate, so that its
  // chunks need the table's resume points: a source at another rate, or one whose later part is
  // (a reduced table is kept only for such a source).
  bool resamples() const noexcept { return reduced_ || outputRate_ != stream_.sampleRate || resampledPart_; }
  const std::set<std::int32_t>& selection() const noexcept { return selection_; }

 private:
  struct FrameItem {
    FrameHandle frame;
    std::int64_t position = -1;
    std::int32_t size = 0;
    bool end = false;  // from the decoder's drain, belonging to no packet
  };

  // The pipeline's queues hold a bounded stretch of the source: a reader that outruns the
  // resampler waits instead of queueing the whole file.
  static constexpr std::size_t kMaxQueuedPackets = 256;
  static constexpr std::size_t kMaxQueuedFrames = 64;

  // What counting the frames of a part carries from frame to frame.
  struct Counting {
    bool carries = false;  // resume points hold the samples decoded before them
    std::vector<std::vector<std::uint8_t>> rolling;
    std::int64_t inputPosition = 0;
    bool started = false;
  };

  // The best audio stream's description and priming, before its frames are counted.
  void describeStream();
  // The entries of a plain PCM file laid out from its chunks and first and last packets, the same as
  // reading every packet gives; false, with nothing counted, for any other input.
  bool countPcmPackets();
  void extractAudioFrames();
  void packetThread();
  void frameThread();
  Counting startCounting() const;
  // One decoded frame (or the drain's, `end`) into the entries and resume points.
  void countFrame(Counting& counting, const AVFrame& frame, std::int64_t position, std::int32_t size, bool end);
  void finishTotals();
  void queueFrame(FrameHandle frame, std::int64_t position, std::int32_t size, bool end);
  // A part begins: the converter gets ready for its parameters, and their counts are measured.
  void beginPart(const AVFrame& frame);
  // The frames the frame becomes at the output rate: from the part's measured counts while they
  // cover its frames, else by converting it.
  std::int64_t countFrames(const AVFrame& frame);
  // Hands the counting over to the converter, brought to where the counts had got to.
  void stopMeasuredCounts();
  // What the converter still holds of the part counts to the part's last entry.
  void endPart();

  std::unique_ptr<FrameConverter> converter_;
  std::optional<ResampledCounts> counts_;
  int outputRate_ = 0;
  int channels_ = 0;
  StreamDescription stream_;
  double duration_ = 0;
  std::int64_t totalOutputFrames_ = 0;
  std::vector<FramePacket> entries_;

  HandoffQueue<PacketHandle> packetQueue_{kMaxQueuedPackets};
  HandoffQueue<FrameItem> frameQueue_{kMaxQueuedFrames};
  PipelineFailure failure_;

  std::map<std::int32_t, ResumePoint> resumePoints_;
  std::uint32_t primingSamples_ = 0;
  std::set<std::int32_t> selection_;
  bool reduced_ = false;
  bool resampledPart_ = false;
};

// Cuts chunks of at least `target` frames from the entries; time stamps only when every entry
// has one. Entries whose time stamps go back get no chunks: such a source is decoded whole.
ChunkMap buildChunkMap(const std::vector<FramePacket>& entries, std::int64_t originalSampleCount,
                       std::int32_t sampleRate, std::int64_t target);
ChunkMap chunkMapOf(const AudioInformation& table, std::int32_t sampleRate, std::int64_t target);

// The entries that the chunks start from (and, for stamped chunks, the first entry at their
// start time), for the resume points a stored table must keep.
std::vector<std::int32_t> chunkStartEntries(const ChunkMap& map, const std::vector<FramePacket>& entries);

// The first entry whose time stamp is at least pts; 0 when none is.
std::int32_t firstEntryAtOrAfter(const std::vector<FramePacket>& entries, std::int64_t pts);

// True when every chunk lies inside a table of `entryCount` entries (offsets inside it, at least
// one entry) and decodes to a positive number of frames, so that nothing reads out of bounds.
bool chunkFitsTable(const ChunkMap::Chunk& chunk, std::size_t entryCount) noexcept;
bool chunkMapFitsTable(const ChunkMap& map, std::size_t entryCount) noexcept;

}  // namespace tessaro::audio_engine::codec
