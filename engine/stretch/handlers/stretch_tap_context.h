#pragma once
// The audio taps of one stretch request while it runs: the conversation thread points its slot at
// the request's context, and the answers its handler gives on that thread are written to the
// request's "stretched" tap.
#include <cstdint>
#include <string>

#include "engine/stretch/events/event_data_in.h"
#include "engine/stretch/events/event_data_out.h"

namespace tessaro::audio_engine::stretch {

class StretchTapContext {
 public:
  // Makes the context active on the calling thread until destruction.
  explicit StretchTapContext(std::string name);
  ~StretchTapContext();
  StretchTapContext(const StretchTapContext&) = delete;
  StretchTapContext& operator=(const StretchTapContext&) = delete;

  // The context active on the calling thread, or null.
  static StretchTapContext* active() noexcept;

  // Writes the request's input to the tap "<name> premix"; false when nothing was written.
  bool tapPremix(const EventDataIn& event);
  // Writes an answer's audio to the tap "<name> stretched" and counts its frames.
  void tapStretched(const EventDataOut& answer);

  const std::string& name() const { return name_; }
  // Set by tapPremix when it wrote.
  const std::string& premixFile() const { return premixFile_; }
  std::int64_t premixFrame() const { return premixFrame_; }
  std::int64_t outputFrames() const { return outputFrames_; }

 private:
  std::string name_;
  std::string premixFile_;
  std::int64_t premixFrame_ = 0;
  std::int64_t outputFrames_ = 0;
  StretchTapContext* previous_;
};

}  // namespace tessaro::audio_engine::stretch
