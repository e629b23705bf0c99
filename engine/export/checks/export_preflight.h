#pragma once
// The checks an export runs before it renders, with the failure texts the application sees:
// streamed tracks that must be downloaded first, and stem segments missing from the stem cache.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::audio_engine::model {
struct Project;
}
namespace tessaro::audio_engine::schedule {
struct ExportSchedule;
}

namespace tessaro::audio_engine::exporter {

// How long checkStreamingTracks waits; the clock is replaceable for tests.
struct StreamingWait {
  double pollSeconds = 0.25;
  double limitSeconds = 600.0;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// Asks the stream providers for every streamed track the schedule's notes play (each once, its
// index as its priority) and waits until each is ready. Throws std::runtime_error "the mix has
// streaming tracks, and the engine has no streaming library", "streaming track <url> is
// unavailable: <reason>" or "streaming track <url> did not download in time" (600 s over all
// tracks), and ExportCancelled when isCancelled says so.
void checkStreamingTracks(const model::Project& project, const schedule::ExportSchedule& schedule,
                          const std::function<bool()>& isCancelled, const StreamingWait& wait = {});
// The same for the audio keys that notes play, in the order the notes play them.
void checkStreamingTracks(const model::Project& project, const std::vector<std::string>& noteKeys,
                          const std::function<bool()>& isCancelled, const StreamingWait& wait = {});

// "<count> stem segment(s) is/are missing from the stem cache; the render would play silence for
// them", then ": " and the first name (cut to 200 bytes at a character boundary, then "...") and
// " (and <n> more)" for the other names.
std::string stemCacheText(std::uint64_t count, const std::vector<std::string>& names);
// The text up to the end of the stem cache phrase (the names dropped), else the text unchanged.
std::string stemCacheMessageHead(std::string_view text);

}  // namespace tessaro::audio_engine::exporter
