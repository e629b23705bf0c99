// Records changes spliced into a live play of the generated 9-minute mix of 20 stretched tracks,
// heard through the engine's null device at its own pace, as the application sends them: a tempo
// change of the second track, the first track's transition removed or added back, the multi-effect
// list emptied or grown (its preset is not among the assets: the lanes are set up again without it),
// the second track's scratch removed or added back, and the last track removed from the mix or added
// back.
//
// The CPU of each kind: the process's CPU (every engine thread) over a 4-s window of a fresh play,
// 2 s after it is first heard, in which 6 changes of that kind come 500 ms apart, beside the same
// window of the same play with no change (played first, amid the kinds and last; their median the
// peer). The extra CPU per change is printed against the undisturbed play's CPU over 250 ms, the
// span between changes below: a ratio of 1 means that a change every 250 ms doubles the play's CPU.
//
// A play pinned to 2 cores (a child process of this program on CPUs 0 and 1) with a change every
// 250 ms, the kinds in turn, for 25 s: the device's callbacks that found no block while the play did
// not hold, against the same play for the same span with no change, in the same child. With
// build/out/libfxrack_c.so the plays render through the library's effects host.
//
// The memory the stretchers book (their plans, inputs and pending output) after 20 s of a fresh play
// in which the first transition is dragged, its length changed every 250 ms, against the same play
// with no change.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/generated_mix.h"
#include "bench/common/ratio_reporter.h"
#include "engine/core/memory/memory_report.h"
#include "engine/engine/device/device_output.h"
#include "engine/engine/engine.h"
#include "testing/paths/test_folders.h"

namespace engine = tessaro::audio_engine::engine;
namespace memory = tessaro::audio_engine::core::memory;
namespace exporter = tessaro::audio_engine::exporter;
namespace model = tessaro::audio_engine::model;
using nlohmann::json;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kTracks = 20;
constexpr int kTrackBeats = 64;
constexpr std::int32_t kFramesPerCallback = 512;
constexpr int kChangesPerKind = 6;
constexpr auto kKindSpacing = 500ms;
constexpr auto kLead = 2s;
constexpr auto kKindWindow = 4s;
constexpr auto kPinnedSpacing = 250ms;
constexpr auto kPinnedSpan = 25s;
constexpr char kPinnedArgument[] = "pinned-plays";
constexpr char kPinnedMisses[] = "missed callbacks in 25 s, a change every 250 ms on 2 cores";
constexpr auto kDragSpacing = 250ms;
constexpr auto kDragSpan = 20s;
constexpr char kDragMemory[] = "stretcher memory after 20 s of a transition dragged / the undisturbed play";

struct Mix : tessaro::audio_engine::bench::GeneratedMix {
  Mix() : GeneratedMix(kTracks, kTrackBeats) {}
};

std::optional<exporter::EffectsOptions> effects(const Mix& m) {
  const std::filesystem::path library = test_folders::out() / "libfxrack_c.so";
  if (!std::filesystem::exists(library)) return std::nullopt;
  exporter::EffectsOptions options;
  options.library = library;
  options.assets = m.folder.file("no-assets");
  return options;
}

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The records changes of each kind, each undoing the one before of its kind: the records are kept as
// the engine holds them, so that every change set is a true edit of the last revision.
class RecordsChanges {
 public:
  static constexpr int kKinds = 5;
  static constexpr const char* kNames[kKinds] = {"tempo change", "transition removed or added",
                                                 "multi-effect list emptied or grown", "scratch removed or added",
                                                 "last track removed or added"};

  explicit RecordsChanges(const Mix& m) : records_(m.records) {
    tempo_ = records_.record(model::Table::mixData, "m1").value("mixBpm", -1.0);
    transition_ = records_.record(model::Table::autoEffects, "t0");
    scratch_ = records_.record(model::Table::trackEffects, "s1");
    last_ = records_.record(model::Table::mixData, lastKey());
    grownList_ = json::parse(R"([{"id": "fx1", "name": "trim.tsofx.json", "enabled": true,
      "channelList": [{"channelNr": 0, "instanceId": "fx1-0"}, {"channelNr": 1, "instanceId": "fx1-1"}]}])");
  }

  model::ChangeSet next(int kind) {
    model::ChangeSet changes;
    switch (kind) {
      case 0: {
        json& track = records_.record(model::Table::mixData, "m1");
        track["mixBpm"] = track.value("mixBpm", -1.0) == tempo_ ? 124.0 : tempo_;
        upsert(changes, model::Table::mixData, "m1");
        break;
      }
      case 1:
        toggle(changes, model::Table::autoEffects, "t0", transition_);
        break;
      case 2: {
        json& project = records_.project();
        const bool grown = project.contains("multiEffectList") && !project["multiEffectList"].empty();
        project["multiEffectList"] = grown ? json::array() : grownList_;
        upsert(changes, model::Table::project, "project");
        break;
      }
      case 3:
        toggle(changes, model::Table::trackEffects, "s1", scratch_);
        break;
      default: {
        const bool present = toggle(changes, model::Table::mixData, lastKey(), last_);
        json& mixList = records_.project()["mixList"];
        if (present) {
          mixList.push_back(lastKey());
        } else {
          mixList.erase(mixList.size() - 1);
        }
        upsert(changes, model::Table::project, "project");
        break;
      }
    }
    return changes;
  }

 private:
  static std::string lastKey() { return "m" + std::to_string(kTracks - 1); }
  void upsert(model::ChangeSet& changes, model::Table table, const std::string& key) {
    changes.upserts.push_back({table, key, records_.record(table, key), {}});
  }
  // Removes the record when present, adds it back when not; true when it is present afterwards.
  bool toggle(model::ChangeSet& changes, model::Table table, const std::string& key, const json& record) {
    if (records_.has(table, key)) {
      records_.remove(table, key);
      changes.removes.push_back({table, key});
      return false;
    }
    records_.record(table, key) = record;
    upsert(changes, table, key);
    return true;
  }

  tessaro::audio_engine::timeline::fixtures::ProjectRecords records_;
  double tempo_ = -1.0;
  json transition_, scratch_, last_, grownList_;
};

// The mix playing through the null device from its start, once the device plays its first block.
class DevicePlay {
 public:
  explicit DevicePlay(const Mix& m) {
    engine::EngineOptions options;
    options.effects = effects(m);
    engine_ = std::make_unique<engine::Engine>(std::move(options));
    if (!engine_->loadProject(m.records.changeSet()).accepted) {
      error_ = "the records did not load";
      return;
    }
    device_ = engine::DeviceOutput::openNull(*engine_, kFramesPerCallback, nullptr);
    std::string error;
    if (!device_->start(error, "", "")) {
      error_ = "the null device did not start: " + error;
      return;
    }
    engine_->play(engine::PlayOptions{});
    const auto startBy = Clock::now() + 30s;
    while (!engine_->lastTiming().flag && Clock::now() < startBy) std::this_thread::sleep_for(1ms);
    if (!engine_->lastTiming().flag) {
      error_ = "the play did not start";
      return;
    }
    device_->awaitPlay(static_cast<std::uint64_t>(engine_->lastTiming().values[0]));
    const auto heardBy = Clock::now() + 30s;
    while (device_->status().playing == 0 && Clock::now() < heardBy) std::this_thread::sleep_for(1ms);
    if (device_->status().playing == 0) error_ = "the device did not hear the play";
  }
  ~DevicePlay() {
    if (device_) device_->stop();
    if (engine_) engine_->stop();
  }

  const std::string& error() const { return error_; }
  std::uint64_t missed() const { return device_->status().missedBuffers; }
  std::uint64_t underruns() const { return engine_->statsSnapshot().ringUnderruns; }
  // Waits out the span, sending the changes `every` apart from its start (none for a zero `every`);
  // false when one was refused or the play failed.
  bool playFor(Clock::duration span, Clock::duration every, const std::function<model::ChangeSet()>& change) {
    const auto start = Clock::now();
    auto nextChange = start;
    while (Clock::now() < start + span) {
      if (engine_->playState() == engine::kPlayFailed || device_->status().ended != 0) {
        error_ = "the play failed or ended early";
        return false;
      }
      if (every != Clock::duration::zero() && Clock::now() >= nextChange) {
        if (!engine_->applyRecords(change()).accepted) {
          error_ = "a records change was refused";
          return false;
        }
        nextChange += every;
      }
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

 private:
  std::unique_ptr<engine::Engine> engine_;
  std::unique_ptr<engine::DeviceOutput> device_;
  std::string error_;
};

// CPU seconds per wall second over the span.
struct CpuRate {
  double cpu = 0, wall = 0;
  double rate() const { return wall > 0 ? cpu / wall : 0; }
};

template <typename Span>
CpuRate measured(Span&& span) {
  const double cpuBefore = cpuSeconds();
  const auto wallBefore = Clock::now();
  span();
  return {cpuSeconds() - cpuBefore, std::chrono::duration<double>(Clock::now() - wallBefore).count()};
}

// One fresh play of the mix: after its lead, the CPU of its window, in which the changes of the kind
// (none for a negative kind) come 500 ms apart from the window's start.
std::optional<CpuRate> windowOf(const Mix& m, int kind, std::string& error) {
  DevicePlay play(m);
  RecordsChanges changes(m);
  if (!play.error().empty() || !play.playFor(kLead, {}, {})) {
    error = play.error();
    return std::nullopt;
  }
  bool played = true;
  const CpuRate window = measured([&] {
    if (kind >= 0) {
      played = play.playFor(kKindSpacing * kChangesPerKind, kKindSpacing, [&] { return changes.next(kind); });
    }
    played = played && play.playFor(kKindWindow - (kind >= 0 ? kKindSpacing * kChangesPerKind : 0ms), {}, {});
  });
  if (!played) {
    error = play.error();
    return std::nullopt;
  }
  return window;
}

// A drag of the first transition's edge: each change sets its length one beat longer, from 8 to 16
// beats and round again.
class TransitionDrag {
 public:
  explicit TransitionDrag(const Mix& m)
      : transition_(tessaro::audio_engine::timeline::fixtures::ProjectRecords(m.records)
                        .record(model::Table::autoEffects, "t0")) {}
  model::ChangeSet next() {
    length_ = length_ >= 16 ? 8 : length_ + 1;
    transition_["duration"] = length_;
    model::ChangeSet changes;
    changes.upserts.push_back({model::Table::autoEffects, "t0", transition_, {}});
    return changes;
  }

 private:
  json transition_;
  int length_ = 8;
};

// The bytes booked now for the stretchers' plans, inputs and pending output.
double stretcherBytes() {
  const memory::Report report = memory::report({});
  double bytes = 0;
  for (const auto category :
       {memory::Category::plans, memory::Category::stretchInputs, memory::Category::stretchPending}) {
    bytes += static_cast<double>(report.categories[static_cast<int>(category)].heap.current);
  }
  return bytes;
}

int measureDragMemory(const Mix& m) {
  double booked[2] = {};
  for (int dragged = 0; dragged < 2; ++dragged) {
    DevicePlay play(m);
    TransitionDrag drag(m);
    if (!play.error().empty() ||
        !play.playFor(kDragSpan, dragged != 0 ? kDragSpacing : Clock::duration::zero(), [&] { return drag.next(); })) {
      printUnmeasuredRatio(kDragMemory, play.error());
      return 1;
    }
    booked[dragged] = stretcherBytes();
  }
  std::printf("stretcher memory after 20 s: %.1f MB with a drag, %.1f MB without\n", booked[1] / 1e6, booked[0] / 1e6);
  printRatio(kDragMemory, booked[1] / std::max(booked[0], 1.0), "MB with the drag", booked[1] / 1e6);
  return 0;
}

int measureKinds(const Mix& m) {
  auto label = [](int kind) { return std::string(RecordsChanges::kNames[kind]) + " / 250 ms of the undisturbed play (CPU)"; };
  auto unmeasured = [&](const std::string& why) {
    for (int kind = 0; kind < RecordsChanges::kKinds; ++kind) printUnmeasuredRatio(label(kind), why);
    return 1;
  };
  // The undisturbed play first, amid the kinds and last, so that a change of load on the machine
  // shows as their spread; their median is the peer.
  const std::vector<int> order{-1, 0, 1, 2, -1, 3, 4, -1};
  std::vector<CpuRate> undisturbed;
  std::vector<CpuRate> changed(RecordsChanges::kKinds);
  for (int kind : order) {
    std::string error;
    const std::optional<CpuRate> window = windowOf(m, kind, error);
    if (!window) return unmeasured(error);
    if (kind < 0) {
      undisturbed.push_back(*window);
    } else {
      changed[kind] = *window;
    }
  }
  std::vector<double> rates;
  for (const CpuRate& window : undisturbed) rates.push_back(window.rate());
  std::printf("undisturbed play: %.3f, %.3f and %.3f CPU s per s\n", rates[0], rates[1], rates[2]);
  std::sort(rates.begin(), rates.end());
  const double undisturbedRate = rates[1];
  for (int kind = 0; kind < RecordsChanges::kKinds; ++kind) {
    const CpuRate& window = changed[kind];
    const double extra = (window.rate() - undisturbedRate) * window.wall / kChangesPerKind;
    std::printf("%s: %.3f CPU s per s with a change every 500 ms\n", RecordsChanges::kNames[kind], window.rate());
    printRatio(label(kind), extra / (undisturbedRate * 0.25), "extra CPU per change (ms)", extra * 1e3);
  }
  return 0;
}

// In the pinned child: the undisturbed play, then the play with the changes, each for the span; one
// line "undisturbedMissed undisturbedUnderruns changedMissed changedUnderruns changesSent".
int pinnedPlays(const Mix& m) {
  std::uint64_t figures[4] = {};
  int sent = 0;
  for (int changed = 0; changed < 2; ++changed) {
    DevicePlay play(m);
    RecordsChanges changes(m);
    if (!play.error().empty()) {
      std::fprintf(stderr, "%s\n", play.error().c_str());
      return 1;
    }
    const std::uint64_t missed = play.missed(), underruns = play.underruns();
    const bool played = play.playFor(kPinnedSpan, changed != 0 ? kPinnedSpacing : Clock::duration::zero(), [&] {
      return changes.next(sent++ % RecordsChanges::kKinds);
    });
    if (!played) {
      std::fprintf(stderr, "%s\n", play.error().c_str());
      return 1;
    }
    figures[changed * 2] = play.missed() - missed;
    figures[changed * 2 + 1] = play.underruns() - underruns;
  }
  std::printf("%llu %llu %llu %llu %d\n", static_cast<unsigned long long>(figures[0]),
              static_cast<unsigned long long>(figures[1]), static_cast<unsigned long long>(figures[2]),
              static_cast<unsigned long long>(figures[3]), sent);
  return 0;
}

// Runs this program's pinned plays in a child on CPUs 0 and 1 (every thread of the child inherits
// the mask) and prints their figures.
int measurePinned(const char* program) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) {
    printUnmeasuredRatio(kPinnedMisses, "no pipe to the child");
    return 1;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    CPU_SET(0, &cores);
    CPU_SET(1, &cores);
    if (::sched_setaffinity(0, sizeof cores, &cores) != 0) ::_exit(3);
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ::execl("/proc/self/exe", program, kPinnedArgument, static_cast<char*>(nullptr));
    ::_exit(4);
  }
  ::close(pipeEnds[1]);
  std::string output;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(got));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  unsigned long long figures[4] = {};
  int sent = 0;
  std::istringstream line(output);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      !(line >> figures[0] >> figures[1] >> figures[2] >> figures[3] >> sent)) {
    printUnmeasuredRatio(kPinnedMisses, "the pinned child failed (status " + std::to_string(status) + ")");
    return 1;
  }
  std::printf("pinned to 2 cores, 25 s: %d records changes; missed callbacks %llu (engine underruns %llu), "
              "without changes %llu (engine underruns %llu)\n",
              sent, figures[2], figures[3], figures[0], figures[1]);
  printRatio(kPinnedMisses, static_cast<double>(figures[2]), "the same play without changes",
             static_cast<double>(figures[0]));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Mix m;
  if (argc > 1 && std::string(argv[1]) == kPinnedArgument) return pinnedPlays(m);
  const int kinds = measureKinds(m);
  const int pinned = measurePinned(argv[0]);
  const int dragMemory = measureDragMemory(m);
  return kinds != 0 || pinned != 0 || dragMemory != 0 ? 1 : 0;
}
