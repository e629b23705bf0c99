#pragma once
// The render the render thread runs (at most one): a live play's, whose blocks fill the output
// ring up to the fill target, or a driven one, rendered up to a target on request.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "engine/engine/engine_impl.h"
#include "engine/engine/render/held_entries.h"
#include "engine/export/synth/synth_session.h"

namespace tessaro::audio_engine::timeline::runtime {
struct BeatMap;
}

namespace tessaro::audio_engine::engine {

struct Engine::Impl::Render {
  static constexpr std::uint64_t kBeatTimes = 256;
  struct BeatTimeEntry {
    double time = 0.0;
    double planOffset = 0.0;
    std::uint64_t anchorId = 0;
    std::uint8_t cut = 0;
    std::uint64_t segmentKey = 0;
    const timeline::runtime::BeatMap* beatMap = nullptr;
    // Owned by the play's edit marks, which outlive the entry.
    const exporter::ControlTable* controlTable = nullptr;
  };

  std::unique_ptr<exporter::SynthSession> session;
  const timeline::runtime::BeatMap* beatMap = nullptr;
  std::int32_t kind = 0;
  std::uint64_t anchorId = 0;
  double target = -std::numeric_limits<double>::infinity();
  double end = std::numeric_limits<double>::infinity();
  double horizon = std::numeric_limits<double>::infinity();
  double start = -std::numeric_limits<double>::infinity();
  std::uint64_t segmentKey = 0;
  std::uint64_t ticket = 0;
  std::uint64_t blockCount = 0;
  std::array<BeatTimeEntry, kBeatTimes> beatTimes{};
  std::uint64_t stepReader = 0;
  std::uint64_t sinkReader = 0;
  std::uint64_t writer = 0;
  // The last dynamic control table applied.
  std::unique_ptr<exporter::ControlTable> controlTable;
  // A live render with effects keeps what it was posted, for re-priming lanes after a late switch.
  std::unique_ptr<HeldEntries> held;

  bool live() const { return session != nullptr && kind == 0; }
  bool keepsHeld() const { return live() && session->effectsHost() != nullptr; }
  bool beatTimesFull() const { return writer - std::min(stepReader, sinkReader) >= kBeatTimes; }
};

}  // namespace tessaro::audio_engine::engine
