#pragma once
// A stretch handler turns the events of one stretch conversation into stretched audio: it follows
// the conversation's beat plan to set the time ratio and pitch of every span it feeds, pushes each
// request's input through its stretcher, drains the output in chunks and hands each chunk out
// through its event callback. Where a passage starts after an unstretched lead-in, and where it
// must land on the unstretched source at its end point, it splices the stretcher's output onto the
// source. The two concrete handlers own the stretcher; this class owns everything around it.
//
// Used by one thread at a time (the one running its conversation's current event); the callbacks
// run on that thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/stretch/events/event_data_in.h"
#include "engine/stretch/events/event_data_out.h"
#include "engine/stretch/events/stretch_beat.h"

namespace tessaro::audio_engine::stretch {

class BaseStretchHandler {
 public:
  using EventCallback = std::function<void(EventDataOut)>;
  using WarningCallback = std::function<void(const std::string&)>;

  explicit BaseStretchHandler(EventCallback onEvent);
  virtual ~BaseStretchHandler();
  BaseStretchHandler(const BaseStretchHandler&) = delete;
  BaseStretchHandler& operator=(const BaseStretchHandler&) = delete;

  void setWarningCallback(WarningCallback onWarning);
  // Read before every call that feeds the stretcher: once it is set, the running request ends at
  // once without further answers. The flag must outlive the handler.
  void setStopFlag(const std::atomic<bool>* stop);

  // Handles one set-up or request; other names are dropped. Problems are reported through the
  // warning callback; a request that cannot be served is answered with one kErrorAnswer.
  void handleEvent(EventDataIn&& event);

  // Real-time factor of the last finished request.
  float speed() const { return speed_; }

 protected:
  // Frames of the input ring and of the lead-in reference.
  static constexpr int kRingFrames = 65536;
  static constexpr int kReferenceFrames = 512;
  // The head collects this many frames before it is spliced; 96 is the nominal head offset.
  static constexpr int kHeadFrames = 3072;
  static constexpr int kNominalHeadOffset = 96;
  // Tail frames after which a flush stops, and the most the tail holds.
  static constexpr int kTailFlushFrames = 8192;
  static constexpr int kTailFrames = 12288;
  static constexpr int kMaxBufferFrames = 65536;

  // Copies up to min(maxFrames, blockSize, frames ready) output frames into outputL_/outputR_;
  // returns the count.
  virtual int retrieve(int maxFrames) = 0;
  // Feeds input frames; `final` marks the end of the input. Returns the frames taken.
  virtual int process(const float* const* channels, std::size_t frames, bool final) = 0;
  virtual int latency() = 0;
  virtual void setPitchAndRatio(double pitchScale, double timeRatio) = 0;
  // Destroys any stretcher and makes a new one for the conversation's settings; the output frame
  // locates the beat whose options apply.
  virtual void create(int outputFrame) = 0;
  // Prepares a new stretcher with the request's pre-roll; sets discard_ and outputPos_.
  virtual void prime(const EventDataIn& event) = 0;
  // Pre-processing of the audio before a passage, for stretchers that have it; the frames written.
  virtual int preProcess(const float* const* input, int frames, float* const* output, int capacity) = 0;
  // Frames the stretcher wants next.
  virtual int samplesRequired();
  // Destroys the stretcher, frees what it holds and empties the work buffers.
  virtual void release();
  virtual bool hasStretcher() const = 0;

  // Sizes the six work buffers to 4 x max(blockSize, 2048) frames (at most 65536) of zeros. On
  // std::bad_alloc they are left empty and the exception passes on.
  void allocateBuffers();
  std::uint64_t workBufferBytes() const;
  void updateRatio(int outputFrame, std::uint64_t outputFrames);
  void warn(const std::string& message);

  std::vector<StretchBeat> beats_;
  std::int32_t sampleRate_ = 44100;
  std::int32_t blockSize_ = 8192;
  std::string mode_ = "pro";

  // Work buffers: silence fed when flushing and padding, retrieved output, staged input.
  std::vector<float> silenceL_, silenceR_, outputL_, outputR_, stagingL_, stagingR_;

  // Output frame of the next frame emitted; the output position estimated from the input fed.
  std::int32_t outputPos_ = 0;
  double estimatedPos_ = 0.0;
  double beatStartFrame_ = 0.0;
  double ratio_ = 1.0;
  // Applied to the ratio given to the stretcher, to land on a request's end point.
  double correction_ = 1.0;
  std::int32_t outputEnd_ = -1;
  std::int32_t startDelay_ = 0;
  std::int32_t startPad_ = 0;
  std::int32_t preFrames_ = 0;
  // Output frames still to be thrown away before anything is emitted.
  std::int32_t discard_ = 0;

 private:
  void handleSetup(EventDataIn& event);
  void handleRequest(const EventDataIn& event);
  // Makes and primes a stretcher for the request; false when the request cannot be served.
  bool startStretcher(const EventDataIn& event);
  void feed(const EventDataIn& event);
  void flush(const EventDataIn& event);
  bool stopped() const;

  void drain(const EventDataIn& event, int limit);
  void passThrough(const EventDataIn& event, int inputStart, int count);
  void emitChunk(const EventDataIn& event, const float* left, const float* right, int frames);
  void sendEndMarker(const EventDataIn& event);
  void sendError(const EventDataIn& event);
  EventDataOut answer(const EventDataIn& event, const char* name) const;
  void writeRing(const float* left, const float* right, int frames);

  // Splicing onto the source (base_stretch_handler_splice.cpp).
  int findHeadOffset() const;
  void spliceHead(const EventDataIn& event, int limit);
  void spliceTail(const EventDataIn& event, int limit);
  double ringLinear(double position, bool recentOnly) const;
  double ringCubic(const std::vector<float>& ring, double position) const;

  EventCallback onEvent_;
  WarningCallback onWarning_;
  const std::atomic<bool>* stop_ = nullptr;

  // Head: the first frames after a creation, held back for the head splice.
  bool headCollecting_ = false;
  std::vector<float> headL_, headR_;
  double startRatio_ = 1.0;
  // The pitch scale last given to the stretcher, and the one the head was made at.
  double pitch_ = 1.0;
  double startPitch_ = 1.0;
  // Lead-in passed through unstretched, and the input frames just before the beat start.
  bool passedThrough_ = false;
  double passedThroughFrames_ = 0.0;
  std::vector<float> referenceL_, referenceR_;
  // The last input frames fed, by input frame modulo kRingFrames.
  std::vector<float> ringL_, ringR_;
  double ringTotal_ = 0.0;
  // Input frame of the passage's end point.
  double endPos_ = 0.0;
  // Tail: output held back from tailStart_ on, for the tail splice.
  bool tailCollecting_ = false;
  std::int32_t tailStart_ = -1;
  std::vector<float> tailL_, tailR_;
  std::vector<float> spliceL_, spliceR_;
  float speed_ = 0.0f;
};

}  // namespace tessaro::audio_engine::stretch
