// Pass planning and pass groups: every entry of every sounding note's chain gets its lines for the
// block, the passes run one after another, and inside a pass the entries that may share state
// (one channel and shader kind, or one shared mix-down line) form a group; independent groups run
// in parallel on the worker pool.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/core/threads/thread_pool.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/synth/engine.h"
#include "engine/synth/kernels/kernel_table.h"
#include "engine/synth/shaders/shader_dispatch.h"

namespace tessaro::audio_engine::synth {
namespace {

// buildGroups sets this top bit on a line's slot to form a mix-down key, which keeps it apart from
// the other keys, where the shader kind starts at bit 32 and the channel lies below.
constexpr std::uint64_t kMixdownKeyBit = std::uint64_t{1} << 63;

// Walks back from the pass to the nearest line that is not null, because planLines pads chains
// with nulls. With lines A, null, null, B the input of pass 3 is A; pass 0 has no input and gives
// null.
TrackLineInfo* inputLineOf(const SynthNote& note, std::int32_t pass) {
  for (std::int32_t j = std::min<std::int32_t>(pass, static_cast<std::int32_t>(note.passLines.size())) - 1; j >= 0;
       --j) {
    if (note.passLines[j] != nullptr) return note.passLines[j];
  }
  return nullptr;
}

bool isSerialKind(ShaderKind kind) { return kind == kShaderNoise || kind == kShaderVst; }

std::int32_t hardwareThreadsOnce() {
  static const std::int32_t threads = core::hardwareThreads();
  return threads;
}

// Marks the engine as inside a pass run for as long as it lives.
class PassRunMark {
 public:
  explicit PassRunMark(bool& flag) : flag_(flag), previous_(flag) { flag_ = true; }
  // Restores the earlier value instead of false, so that the end of a nested run leaves the outer
  // run still marked.
  ~PassRunMark() { flag_ = previous_; }
  PassRunMark(const PassRunMark&) = delete;
  PassRunMark& operator=(const PassRunMark&) = delete;

 private:
  bool& flag_;
  bool previous_;
};

}  // namespace

// Only adds lines that are missing; prepareLines does the trimming. A parent with two effects
// needs three lines: one for the entry's input stage and one for the output of each effect.
void Engine::makeLines(SynthBaseEntry& entry, SynthMixer* parent) {
  if (parent != nullptr && !parent->effects.empty()) {
    const std::size_t stages = parent->effects.size() + 1;
    growKeeping(entry.lines, stages, discards);
    while (entry.lines.size() < stages) {
      const std::size_t i = entry.lines.size();
      const std::int32_t hint = i == 0 ? 0 : parent->effects[i - 1]->params.slotsPerBlock;
      entry.lines.push_back(std::make_unique<TrackLineInfo>(pool, hint, i != 0));
    }
    return;
  }
  if (entry.lines.empty()) entry.lines.push_back(std::make_unique<TrackLineInfo>(pool, 0, false));
}

void Engine::prepareNote(SynthNote& note) {
  makeLines(note, note.parent);
  // The pass lists of its chain at most: the lines of every entry up to the root, the mix-down
  // into a shared parent, and the empty passes that put a parent's first line on its own pass.
  std::size_t stages = 1;
  for (SynthBaseEntry* entry = &note; entry != nullptr && entry->parent != nullptr; entry = entry->parent) {
    stages += entry->parent->effects.size() + 1;
  }
  // A note under a mixer with two effects, itself under a root with none, counts 1 + 3 + 1 = 5
  // stages; with passCount 8 the lists get room for 5 + 8 = 13 elements.
  const std::size_t capacity = stages + std::max(stages, static_cast<std::size_t>(std::max(passCount, 0)));
  note.passLines.reserve(capacity);
  note.passShaders.reserve(capacity);
}

// Claims the entry's lines on rising passes, starting no earlier than the given one, and returns
// the pass after the last, which is the earliest the parent's first line may take.
std::int32_t Engine::prepareLines(SynthBaseEntry& entry, SynthMixer* parent, std::int32_t pass) {
  if (parent != nullptr && !parent->effects.empty()) {
    const std::size_t stages = parent->effects.size() + 1;
    // A parent whose effect list became shorter: the extra lines go, so that lines and stages
    // stay paired.
    while (entry.lines.size() > stages) {
      pool.release(*entry.lines.back());
      discard(discards, std::move(entry.lines.back()));
      entry.lines.pop_back();
    }
    makeLines(entry, parent);
    for (std::size_t i = 0; i < stages; ++i) {
      double history = 0.0;
      if (i < parent->effects.size()) {
        EffectShaderInfo& effect = *parent->effects[i];
        // Line i is what effect i reads, so it must hold that effect's history besides the current
        // block. A lookback of zero or NaN counts as two blocks, which gives a ratio of 3 and
        // three blocks; half a block gives 1.5, rounded up to two. The last line gets one block.
        history = effect.params.lookback;
        if (std::isnan(history) || history == 0.0) history = 2 * blockDuration;
        effect.lookbackUnknown = 0;
      }
      const double ratio = std::max(1.0, (blockDuration + history) / blockDuration);
      const auto blocks = static_cast<std::int32_t>(std::min(std::ceil(ratio), 2147483647.0));
      pass = pool.claim(*entry.lines[i], pass, blocks) + 1;
      entry.lines[i]->updateSlot(blockIndex);
    }
    return pass;
  }
  while (entry.lines.size() > 1) {
    pool.release(*entry.lines.back());
    discard(discards, std::move(entry.lines.back()));
    entry.lines.pop_back();
  }
  makeLines(entry, parent);
  const std::int32_t claimed = pool.claim(*entry.lines.front(), pass, 1);
  entry.lines.front()->updateSlot(blockIndex);
  return claimed + 1;
}

// The first walk claims lines for all chains, since a shared mixer is reached once per note and
// each visit may push its lines to a later pass. Only when these positions are final does the
// second walk write them into the notes' lists.
void Engine::planLines(const std::vector<SynthNote*>& active, std::vector<SynthNote*>& rootNotes) {
  passCount = 0;
  for (SynthNote* note : active) {
    std::int32_t pass = 0;
    for (SynthBaseEntry* entry = note; entry != nullptr; entry = entry->parent) {
      entry->engine = this;
      entry->visited = 0;
      pass = prepareLines(*entry, entry->parent, pass);
      passCount = std::max(passCount, pass);
    }
  }
  rootNotes.clear();
  SynthMixer* root = track.root.get();
  for (SynthNote* note : active) {
    note->passLines.clear();
    note->passShaders.clear();
    SynthBaseEntry* d = note;
    while (true) {
      if (d->visited != 0) break;
      if (d == root) {
        growKeeping(rootNotes, rootNotes.size() + 1, discards);
        rootNotes.push_back(note);
        break;
      }
      // The first chain to reach an entry takes over its stages. The root is never marked, so each
      // chain that gets that far is recorded in rootNotes.
      d->visited = 1;
      SynthMixer* p = d->parent;
      if (p == nullptr) break;
      for (auto& line : d->lines) note->passLines.push_back(line.get());
      // The parent's input shader, or a plain mix-down, fills this entry's first line and the
      // effects fill the following ones, so both lists grow by effects + 1 and stay in step index
      // for index.
      note->passShaders.push_back(p->input ? static_cast<SynthShaderInfo*>(p->input.get()) : &mixdown);
      for (auto& effect : p->effects) note->passShaders.push_back(effect.get());
      if (p != root && !p->lines.empty()) {
        // Suppose a note directly under p has its one line on pass 0, while a sub-mixer has pushed
        // p's first line to pass 2. One null is added, so that p's line lands at index 2, after
        // the longer branch is finished.
        const auto firstPass = static_cast<std::size_t>(std::max(p->lines.front()->pass, 0));
        while (note->passLines.size() < firstPass) {
          note->passLines.push_back(nullptr);
          note->passShaders.push_back(nullptr);
        }
      }
      if (p->visited != 0) {
        if (!p->lines.empty()) {
          note->passLines.push_back(p->lines.front().get());
          note->passShaders.push_back(&mixdown);
        }
        break;
      }
      d = p;
    }
  }
}

// An explicit thread count is capped at the hardware; otherwise rendering leaves two threads free
// and the remaining case takes half, at most four. With 12 hardware threads that is 10 and 4, with
// one it is 1 either way.
std::int32_t Engine::passWorkers(std::int32_t threads, bool rendering, std::int32_t hardware) {
  if (threads >= 1) return std::max(1, std::min(threads, hardware));
  if (rendering) return std::max(1, hardware - 2);
  return std::max(1, std::min(hardware / 2, 4));
}

std::int32_t Engine::workerCount() const { return passWorkers(options.threads, rendering != 0, hardwareThreadsOnce()); }

// The groups are reused between calls: only the first groupCount are valid, the rest stay empty.
// Entries keep the order of the notes, which fixes the order in which a shared line is added up.
std::size_t Engine::buildGroups(const std::vector<SynthNote*>& notes, std::int32_t i, std::vector<PassGroup>& groups) {
  for (PassGroup& group : groups) group.entries.clear();
  std::size_t groupCount = 0;
  for (SynthNote* note : notes) {
    if (static_cast<std::int32_t>(note->passLines.size()) <= i || note->passLines[i] == nullptr) continue;
    SynthShaderInfo* shader = note->passShaders[i];
    if (shader == nullptr) continue;
    // Chains that mix down into one line share its slot and so fall into one group, which keeps
    // two threads from adding to it at once. The cast through uint32 stops a negative slot from
    // filling the upper half with ones.
    const std::uint64_t key =
        shader == &mixdown ? (static_cast<std::uint64_t>(static_cast<std::uint32_t>(note->passLines[i]->slot)) |
                              kMixdownKeyBit)
                           : (static_cast<std::uint64_t>(shader->kind) << 32) + note->channel;
    std::size_t g = 0;
    while (g < groupCount && groups[g].key != key) ++g;
    if (g == groupCount) {
      if (groupCount == groups.size()) {
        growKeeping(groups, groupCount + 1, discards);
        groups.emplace_back();
      }
      groups[g].key = key;
      groups[g].entries.clear();
      ++groupCount;
    }
    growKeeping(groups[g].entries, groups[g].entries.size() + 1, discards);
    groups[g].entries.push_back(PassEntry{note, shader, static_cast<std::uint8_t>(i != 0 ? 1 : 0), 0});
  }
  return groupCount;
}

// Tells whether a pass may join a segment, where channels run without waiting for each other
// between passes. A pass without groups qualifies, so a gap does not end a segment.
bool Engine::channelLocal(const std::vector<PassGroup>& groups, std::size_t groupCount, std::int32_t pass,
                          bool opening) const {
  auto ownShader = [&](const SynthShaderInfo* side) {
    for (std::size_t g = 0; g < groupCount; ++g) {
      if (groups[g].entries.front().shader == side) return true;
    }
    return false;
  };
  for (std::size_t g = 0; g < groupCount; ++g) {
    const PassGroup& group = groups[g];
    const SynthShaderInfo* shader = group.entries.front().shader;
    if (isSerialKind(shader->kind)) return false;
    // Only the opening pass of a segment gets a snapshot of its side inputs, so one in a later
    // pass ends the segment, as does one whose shader leads none of this pass's groups.
    if (shader->params.sideInput != nullptr && !(opening && ownShader(shader->params.sideInput))) return false;
    for (const SynthShaderInfo* side : shader->params.sideInputs) {
      if (!(opening && ownShader(side))) return false;
    }
    const std::uint32_t channel = group.entries.front().note->channel;
    for (const PassEntry& entry : group.entries) {
      if (entry.note->channel != channel) return false;
      // runSegment does not call settleMasterRequest, so a pass that reads the request's line has
      // to take the single-pass path.
      if (masterRequest && inputLineOf(*entry.note, pass) == masterRequest->line.line) return false;
    }
  }
  return true;
}

void Engine::runPasses(const std::vector<SynthNote*>& notes, std::int32_t first, std::int32_t last) {
  if (first >= last) return;
  // A run inside a run (a job's tail finished from within a pass) keeps its own groups.
  std::vector<std::vector<PassGroup>> nestedGroups;
  std::vector<std::size_t> nestedCounts;
  std::vector<std::size_t> nestedParallel, nestedSerial;
  std::vector<ChannelTask> nestedTasks;
  std::vector<std::vector<PassGroup>>& passGroups = runningPasses ? nestedGroups : passGroups_;
  std::vector<std::size_t>& groupCounts = runningPasses ? nestedCounts : groupCounts_;
  std::vector<std::size_t>& parallel = runningPasses ? nestedParallel : parallelGroups_;
  std::vector<std::size_t>& serial = runningPasses ? nestedSerial : serialGroups_;
  std::vector<ChannelTask>& tasks = runningPasses ? nestedTasks : channelTasks_;
  // Set after the lists above are chosen; any earlier, the outermost run would take itself for a
  // nested one.
  PassRunMark mark(runningPasses);
  const std::int32_t workers = workerCount();
  // The lists grow to the block's passes and groups: storage they outgrow goes to the discards.
  auto groupsOf = [&](std::int32_t offset) -> std::vector<PassGroup>& {
    const auto wanted = static_cast<std::size_t>(offset) + 1;
    growKeeping(passGroups, wanted, discards);
    while (passGroups.size() < wanted) passGroups.emplace_back();
    growKeeping(groupCounts, wanted, discards);
    if (groupCounts.size() < wanted) groupCounts.resize(wanted);
    return passGroups[static_cast<std::size_t>(offset)];
  };
  for (std::int32_t i = first; i < last;) {
    // Sized up front so that groupsOf(0), called within the assignment below, does not resize
    // groupCounts while its first element is the target.
    growKeeping(groupCounts, 1, discards);
    groupCounts.resize(std::max<std::size_t>(groupCounts.size(), 1));
    groupCounts[0] = buildGroups(notes, i, groupsOf(0));

    // Passes in which every group keeps to one channel (no shared lines, nothing serial, nothing
    // the master request concerns, and side inputs only in the first pass and only among that pass's
    // own groups) run as a segment: each channel's groups of all its passes, in pass order, are one
    // task, so that a block forks once per segment instead of once per pass and a task works
    // through its channel's lines while they are in cache.
    std::int32_t end = i;
    while (end < last) {
      const std::int32_t offset = end - i;
      std::vector<PassGroup>& candidate = groupsOf(offset);
      // Offset 0 was built above. A later pass that fails the test ends the segment and is built
      // again as offset 0 of the next round.
      if (offset > 0) groupCounts[static_cast<std::size_t>(offset)] = buildGroups(notes, end, candidate);
      if (!channelLocal(candidate, groupCounts[static_cast<std::size_t>(offset)], end, offset == 0)) break;
      ++end;
    }
    if (end > i) {
      // The first pass's side inputs as they stand before any of its groups runs.
      snapshotSideInputs(passGroups[0], groupCounts[0]);
      runSegment(passGroups, groupCounts, i, end, workers, tasks);
      i = end;
      continue;
    }
    // Taken only now: making room for a segment's passes may have moved the groups.
    std::vector<PassGroup>& groups = passGroups[0];
    const std::size_t groupCount = groupCounts[0];

    snapshotSideInputs(groups, groupCount);
    const bool mixdownRuns = std::any_of(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(groupCount),
                                         [&](const PassGroup& group) { return group.entries.front().shader == &mixdown; });
    // Written before the fork, because several groups may use the shared mixdown shader at once;
    // runPassGroup leaves this field alone for it.
    if (mixdownRuns) mixdown.lastBlock = blockIndex;

    settleMasterRequest(groups, groupCount, notes, i);
    openBatch();

    auto runGroup = [&](PassGroup& group) {
      core::trace::Scope scope("pass group", "pass", i, "tracks", static_cast<std::int64_t>(group.entries.size()));
      runPassGroup(group, i);
    };
    parallel.clear();
    serial.clear();
    growKeeping(parallel, groupCount, discards);
    growKeeping(serial, groupCount, discards);
    // With one worker or one group both lists stay empty and everything runs in order. Of three
    // groups with one noise group, two are forked and the noise group follows; of two groups with
    // one serial, nothing is forked.
    if (workers > 1 && groupCount >= 2) {
      for (std::size_t g = 0; g < groupCount; ++g) {
        (isSerialKind(groups[g].entries.front().shader->kind) ? serial : parallel).push_back(g);
      }
    }
    if (parallel.size() >= 2) {
      const auto count = static_cast<std::int64_t>(parallel.size());
      core::parallelFor(
          count, 1,
          [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t k = begin; k < end; ++k) runGroup(groups[parallel[static_cast<std::size_t>(k)]]);
          },
          static_cast<std::int32_t>(std::min<std::int64_t>(count, workers)));
      for (std::size_t g : serial) runGroup(groups[g]);
      ++parallelPasses;
    } else {
      for (std::size_t g = 0; g < groupCount; ++g) runGroup(groups[g]);
    }
    submitBatch(i);
    ++i;
  }
}

// Runs before the pass's groups, so that the recorded values do not depend on whether the side
// shader's own group has run yet. A shader without state records block -1.
void Engine::snapshotSideInputs(std::vector<PassGroup>& groups, std::size_t groupCount) {
  auto snapshot = [](SynthShaderInfo* side) {
    if (side == nullptr) return;
    side->snapshotLastBlock = side->lastBlock;
    side->snapshotState = side->state.get();
    side->snapshotStateBlock = side->state ? side->state->lastBlock : -1;
  };
  for (std::size_t g = 0; g < groupCount; ++g) {
    SynthShaderInfo* shader = groups[g].entries.front().shader;
    if (shader == &mixdown) continue;
    for (SynthShaderInfo* side : shader->params.sideInputs) snapshot(side);
    snapshot(shader->params.sideInput);
  }
}

// Passes are walked in order, so each task meets a channel's groups in pass order. Channel 1 with
// groups in passes 0 to 2 and channel 2 in passes 0 and 1 make two tasks, of three and two groups.
void Engine::runSegment(std::vector<std::vector<PassGroup>>& passGroups, const std::vector<std::size_t>& groupCounts,
                        std::int32_t first, std::int32_t end, std::int32_t workers, std::vector<ChannelTask>& tasks) {
  for (ChannelTask& task : tasks) task.groups.clear();
  std::size_t taskCount = 0;
  for (std::int32_t pass = first; pass < end; ++pass) {
    const auto offset = static_cast<std::size_t>(pass - first);
    std::vector<PassGroup>& groups = passGroups[offset];
    for (std::size_t g = 0; g < groupCounts[offset]; ++g) {
      if (groups[g].entries.front().shader == &mixdown) mixdown.lastBlock = blockIndex;
      const std::uint32_t channel = groups[g].entries.front().note->channel;
      std::size_t t = 0;
      while (t < taskCount && tasks[t].channel != channel) ++t;
      if (t == taskCount) {
        if (taskCount == tasks.size()) {
          growKeeping(tasks, taskCount + 1, discards);
          tasks.emplace_back();
        }
        tasks[t].channel = channel;
        tasks[t].groups.clear();
        ++taskCount;
      }
      growKeeping(tasks[t].groups, tasks[t].groups.size() + 1, discards);
      // The tasks keep pointers into passGroups, so those lists must not grow until the tasks have
      // run.
      tasks[t].groups.push_back({&groups[g], pass});
    }
  }
  auto runTask = [&](ChannelTask& task) {
    for (const ChannelTask::Group& group : task.groups) {
      core::trace::Scope scope("pass group", "pass", group.pass, "tracks",
                               static_cast<std::int64_t>(group.group->entries.size()));
      runPassGroup(*group.group, group.pass);
    }
  };
  if (workers > 1 && taskCount >= 2) {
    const auto count = static_cast<std::int64_t>(taskCount);
    core::parallelFor(
        count, 1,
        [&](std::int64_t begin, std::int64_t stop) {
          for (std::int64_t k = begin; k < stop; ++k) runTask(tasks[static_cast<std::size_t>(k)]);
        },
        static_cast<std::int32_t>(std::min<std::int64_t>(count, workers)));
    parallelPasses += end - first;
  } else {
    for (std::size_t t = 0; t < taskCount; ++t) runTask(tasks[t]);
  }
}

void Engine::runPassGroup(PassGroup& group, std::int32_t pass) {
  SynthShaderInfo& shader = *group.entries.front().shader;
  const ShaderKind kind = shader.kind;
  const ShaderFunction function = kind >= 0 && kind < kShaderKindCount ? shaderDispatchTable[kind] : nullptr;
  if (function == nullptr && kind != kShaderCopy) {
    throw std::runtime_error("synth-engine-native: shader '" + shader.name + "' has no dispatch-table entry");
  }
  const KernelTable& k = kernels();
  bool first = true;
  for (PassEntry& entry : group.entries) {
    SynthNote& note = *entry.note;
    TrackLineInfo* out = note.passLines[pass];
    const bool firstEntry = first;
    first = false;
    if (out->firstSlot == -1) continue;
    // The first entry of a shared line starts it: copying its input is the same as clearing the
    // line and adding the input (but for the sign of zeros), without the extra pass.
    bool started = false;
    if (kind == kShaderMixdown && firstEntry) {
      if (float* target = slotPointer(*out)) {
        const std::int64_t outFloats = static_cast<std::int64_t>(slotFloats) * std::max(out->slotsPerBlock, 1);
        TrackLineInfo* source = entry.skip == 0 ? inputLineOf(note, pass) : nullptr;
        const float* from = source != nullptr && source->firstSlot != -1 ? slotPointer(*source) : nullptr;
        // Copying and clearing together cover the line's whole block. A skipped entry or a missing
        // input copies nothing, so the line is cleared in full and later entries can still add to
        // it.
        const std::int64_t copied =
            from != nullptr ? static_cast<std::int64_t>(slotFloats) *
                                  std::max(std::min(source->slotsPerBlock, out->slotsPerBlock), 1)
                            : 0;
        if (copied > 0) k.copyFloats(target, from, copied);
        k.zeroFloats(target + copied, outFloats - copied);
        started = copied > 0;
      }
    }
    const double sinceStart = time - note.startedAt;
    double from = 0.0, to = 0.0;
    if (pass > 0) {
      from = sinceStart;
      to = sinceStart + blockDuration;
    } else {
      // Only the first pass reads the source, at the note's speed: a control lookup per note.
      const double speed = note.playSpeedAt(time);
      // drift is the start time that would put the note at its current position at speed 1. Four
      // seconds in at speed 1.5 it becomes startedAt - 2, so from is 6 plus the offset. While the
      // block ends before the note starts, it is worked out anew.
      if (std::isnan(note.drift) || sinceStart + blockDuration < 0) {
        note.drift = note.startedAt + sinceStart * (1 - speed);
      }
      from = time - note.drift + note.sourceOffset;
      to = from + blockDuration * speed;
      // Moves drift so that, once time has advanced by a block, from equals this block's to. The
      // position then stays continuous when the speed changes.
      note.drift += blockDuration * (1 - speed);
    }
    TrackLineInfo* input = inputLineOf(note, pass);
    // Checked only now, after the clearing and the drift update, so that a skipped entry still
    // starts its shared line and keeps its source position moving.
    if (entry.skip != 0) continue;
    // An input line that got no slots ("out of buffers") leaves this stage silent.
    if (input != nullptr && input->firstSlot == -1) {
      // A mix-down line was already started by the group's first entry and may hold other entries'
      // sound, so only the other kinds clear it here.
      if (kind != kShaderMixdown) {
        if (float* target = slotPointer(*out)) {
          k.zeroFloats(target, static_cast<std::int64_t>(slotFloats) * std::max(out->slotsPerBlock, 1));
        }
      }
      continue;
    }
    // The copy already put this input into the line; running the mix-down as well would add it
    // twice.
    if (started) continue;
    if (function != nullptr) {
      if (&shader != &mixdown) shader.lastBlock = blockIndex;
      function(*this, input, out, shader, note, sinceStart, from, to);
    } else {
      copyLine(input, out);
    }
  }
}

// Adds the last non-null line of each chain that reached the root into one slot of the ring, on
// top of what the slot already holds.
void Engine::copyLinesToOutput(const std::vector<SynthNote*>& rootNotes, std::int32_t ringIndex) {
  auto lastLineOf = [](const SynthNote& note) -> TrackLineInfo* {
    for (auto it = note.passLines.rbegin(); it != note.passLines.rend(); ++it) {
      if (*it != nullptr) return *it;
    }
    return nullptr;
  };
  auto servedByRequest = [&](const TrackLineInfo* line) {
    if (line == masterRequest->line.line) return true;
    return std::any_of(masterRequest->copyTo.begin(), masterRequest->copyTo.end(),
                       [&](const LineAllocation& copy) { return copy.line == line; });
  };
  if (masterRequest && masterRequest->block == blockIndex) {
    // One root line outside the request is enough to complete it here; the loop below then tests
    // masterRequest afresh for each line.
    const bool bypassed = std::any_of(rootNotes.begin(), rootNotes.end(), [&](const SynthNote* note) {
      const TrackLineInfo* line = lastLineOf(*note);
      return line != nullptr && !servedByRequest(line);
    });
    if (bypassed) completeMasterRequest(false);
  }
  float* target = ring + static_cast<std::int64_t>(ringIndex) * slotFloats;
  const KernelTable& k = kernels();
  for (const SynthNote* note : rootNotes) {
    TrackLineInfo* line = lastLineOf(*note);
    if (line == nullptr) continue;
    if (masterRequest && masterRequest->block == blockIndex && servedByRequest(line)) {
      // The request adds its result here when it completes.
      ++masterRequest->count;
      masterRequest->ringIndex = ringIndex;
      continue;
    }
    if (const float* source = slotPointer(*line)) k.addInto(target, source, slotFloats);
  }
}

}  // namespace tessaro::audio_engine::synth
