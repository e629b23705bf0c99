/*
 * Runs a lane's audio through an external effects host, block by block. shaderVst keeps a
 * VSTTracker in the shader state and calls process, which has prepareRequest copy the input into
 * separate left and right buffers, read the controls and tell the host what changed. The request
 * is then either processed at once and written to the output, or queued in the engine's batch
 * while one is being collected; finishBlock stores and writes a result that arrives separately. A
 * parameter table built from the control list drives these steps, and records and strings are kept
 * between blocks for reuse.
 */
#include "engine/synth/shaders/vst_tracker.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/synth/channels/control_handler.h"
#include "engine/synth/engine.h"
#include "engine/synth/shaders/shader_dispatch.h"

namespace tessaro::audio_engine::synth {
namespace {

// Pairs the name the host is given with the number of the control its value is read from.
struct BuiltInParameter {
  const char* name;
  std::uint32_t control;
};

// Order matters: adoptControlList puts these names at the front of parameterNames, and
// prepareRequest uses one index for kBuiltIns, parameterNames, sent and lastSent.
constexpr BuiltInParameter kBuiltIns[VSTTracker::kBuiltInParameters] = {
    {"effect_block_enabled", 210},
    {"effect_block_effect0", 211},
    {"effect_block_effect1", 212},
    {"effect_block_dry_wet", 213},
    {"effect_block_effect_type", 214},
    {"transition_effect_delay_time", 215},
    {"transition_effect_delay_dry_wet", 216},
    {"track_compressor_amount", 300},
    {"production_effects_limiter_enabled", 310},
    {"production_effects_limiter_gain", 311},
    {"production_effects_limiter_ceiling", 312},
    {"production_effects_limiter_attack", 313},
    {"production_effects_limiter_release", 314},
    {"production_effects_limiter_knee", 315},
    {"production_effects_limiter_lookahead", 316},
    {"production_effects_limiter_soft_clip", 317},
    {"production_effects_limiter_stereo_link", 318},
    {"production_effects_limiter_envelope_mode", 319},
};

// A plug-in entry with this as its second path component turns the plug-in on or off instead of
// sending a value.
constexpr const char* kSwitchParameter = "tessaro-enabled";
// The longest built-in name is 40 bytes, a plug-in's id 36.
constexpr std::size_t kNameRoom = 64;

// The changes are assigned into kept records, whose strings keep their buffers.
void setBuiltInChange(ParameterChange& change, const std::string& name, double value) {
  change.parameterId.assign(name);
  change.parameterName.assign(name);
  change.pluginId.clear();
  change.value = value;
  change.hasParameterId = true;
  change.hasPluginId = false;
}

// Here the id stays empty and the name carries the parameter without its plug-in prefix; the two
// flags tell the receiver which fields count. Every field is written because a reused record still
// holds its former contents.
void setPluginChange(ParameterChange& change, const std::string& parameterId, const std::string& pluginId,
                     double value) {
  change.parameterId.clear();
  change.parameterName.assign(parameterId);
  change.pluginId.assign(pluginId);
  change.value = value;
  change.hasParameterId = false;
  change.hasPluginId = true;
}

// A send-state rule: a value goes out when it was not sent since the last reset or differs from
// what was (NaN never equals, so it goes out every block).
bool shouldSend(std::uint8_t sentBefore, double last, double value) { return sentBefore == 0 || !(value == last); }

// splitEffectPath's two components, as views into the name.
std::pair<std::string_view, std::string_view> effectPathParts(std::string_view name) {
  // "a/b/c" gives "a" and "b" and drops the rest; a name without a slash gives itself and an empty
  // second part. The views are valid only while the name's characters live.
  const auto slash = name.find('/');
  if (slash == std::string_view::npos) return {name, {}};
  const auto next = name.find('/', slash + 1);
  return {name.substr(0, slash),
          name.substr(slash + 1, next == std::string_view::npos ? std::string_view::npos : next - slash - 1)};
}

// Gives `buffer` room for `size` elements; when it must grow, its elements move into a larger one
// and the outgrown buffer goes to `outgrown` (empty before) instead of being freed here.
template <class T>
void reserveKeeping(std::vector<T>& buffer, std::size_t size, std::vector<T>& outgrown) {
  if (buffer.capacity() >= size) return;
  std::vector<T> grown;
  grown.reserve(size);
  std::move(buffer.begin(), buffer.end(), std::back_inserter(grown));
  // The first swap parks the old storage in outgrown and leaves buffer empty; the second installs
  // the larger one. With outgrown empty on entry, grown has nothing left to free.
  outgrown.swap(buffer);
  buffer.swap(grown);
}

}  // namespace

std::pair<std::string, std::string> splitEffectPath(const std::string& name) {
  const auto [first, second] = effectPathParts(name);
  return {std::string(first), std::string(second)};
}

// The block buffers are sized here for blockSize frames and reused from then on. Lane -1, which
// shaderVst passes when there are no controls, counts as master.
VSTTracker::VSTTracker(Engine& engine, std::int32_t lane)
    : engine(&engine), lane(lane), isMaster(lane == engine.masterLane || lane == -1) {
  const auto n = static_cast<std::size_t>(engine.options.blockSize);
  for (InputSlot& slot : inputSlots) {
    slot.left.assign(n, 0.0f);
    slot.right.assign(n, 0.0f);
  }
  loopcloudLeft.assign(n, 0.0f);
  loopcloudRight.assign(n, 0.0f);
  // With zero here, block 1 counts as following on; a tracker whose first block is any other one
  // meets the gap test in prepareRequest.
  lastBlock = 0;
}

void shaderVst(Engine& engine, TrackLineInfo* input, TrackLineInfo* output, SynthShaderInfo& shader, SynthNote& note,
               double, double, double) {
  ControlHandler* controls = shader.controlsFor(note);
  const std::int32_t lane = controls != nullptr ? controls->channel : -1;
  // A missing state, or one of another type, is replaced, which makes the cast below valid. An
  // existing VSTTracker keeps the lane it was created with.
  if (dynamic_cast<VSTTracker*>(shader.state.get()) == nullptr) {
    shader.state.reset();
    shader.state = std::make_unique<VSTTracker>(engine, lane);
  }
  static_cast<VSTTracker&>(*shader.state).process(engine.effectsHost, controls, input, output);
}

// The master lane never defers, and other lanes do so only inside a pass run; waitBeforeLaneChange
// and sendParameters both build on this.
bool VSTTracker::mayDefer() const { return engine->insidePassRun() && !isMaster; }

// Called ahead of host calls that reset a lane, switch its plug-ins or set its parameters, so that
// they come after the engine's wait for effects work. Where nothing may be deferred, it does
// nothing.
void VSTTracker::waitBeforeLaneChange() {
  if (mayDefer()) engine->waitEffects();
}

void VSTTracker::process(IEffectsHost* host, ControlHandler* controls, TrackLineInfo* input, TrackLineInfo* output) {
  if (host == nullptr) {
    throw std::runtime_error(
        "shdr_VST: no effects host installed (Engine.effectsHost) — the JS engine equally throws (TypeError on fxrack) "
        "when useVST is on without fxrack");
  }
  if (controls == nullptr) throw std::runtime_error("shdr_VST: the effects node has no controls");
  if (isMaster) {
    // Both master steps come before prepareRequest, which for this lane blends in reset lanes and
    // calls the host.
    engine->completeMasterRequest(true);
    engine->initMasterLatency();
  }
  EffectsRequest request;
  prepareRequest(request, *host, *controls, input, output);
  if (engine->collecting != 0) {
    // The request points at this tracker's own changes and input slot instead of copying them, so
    // both must stay untouched until the request has been finished. This path returns without
    // storing or writing a result.
    request.parameters = &changes;
    growKeeping(engine->batch, engine->batch.size() + 1, engine->discards);
    engine->batch.push_back(std::move(request));
    return;
  }
  // The host works in place on the slot's buffers. If it returns no result, default gains are
  // stored and whatever the buffers hold is still written out.
  const std::optional<LaneResult> result = host->processAudio(lane, request.job.left, request.job.right,
                                                              request.job.frames, request.job.transport, changes);
  storeResult(result.value_or(LaneResult{}), isMaster && engine->metronomeSounding != 0, request.job.left,
              request.job.right);
  writeOutput(output, request.job.left, request.job.right);
}

// Fills one request in a fixed order: handle a gap, copy the input, read the transport, refresh
// the table, collect changes, then pass switches and parameters to the host. It leaves the audio
// processing itself to the caller.
void VSTTracker::prepareRequest(EffectsRequest& request, IEffectsHost& host, ControlHandler& controls,
                                TrackLineInfo* input, TrackLineInfo* output) {
  const std::int64_t blockIndex = engine->blockIndex;
  // Three slots in rotation keep the audio of the two previous blocks intact while this one is
  // filled: block 7 uses slot 1, and slot 1 comes round again at block 10.
  InputSlot& slot = inputSlots[static_cast<std::size_t>(blockIndex % 3)];
  const std::int32_t n = engine->options.blockSize;
  // A gap in block numbers means the host's lane state is stale. If the host cannot reset now, the
  // switches and send state are kept as they are.
  if (lastBlock + 1 != blockIndex && host.canResetProcessing()) {
    // When the engine takes the reset request, the host is not asked for a reset here; the steps
    // below run in both cases.
    if (!engine->takeResetRequest(lane, this)) {
      waitBeforeLaneChange();
      host.resetProcessing(lane);
    }
    for (std::size_t k = 0; k < switchedOn.size(); ++k) {
      for (std::size_t i = 0; i < switchedOnCount[k]; ++i) {
        waitBeforeLaneChange();
        host.enablePluginProcessing(switchedOn[k][i].lane, switchedOn[k][i].pluginId, false);
      }
      // Only the count is cleared; the records stay so that their strings can be reused.
      switchedOnCount[k] = 0;
    }
    // Clearing sent makes each value go out again at its next check, even if it equals lastSent.
    std::fill(sent.begin(), sent.end(), 0);
  }
  lastBlock = blockIndex;

  const float* in = input != nullptr ? engine->slotPointer(*input) : nullptr;
  if (in == nullptr) {
    std::fill_n(slot.left.begin(), n, 0.0f);
    std::fill_n(slot.right.begin(), n, 0.0f);
  } else {
    std::int32_t i = 0;
    // Four frames at a time: floats 0 and 1 of four items into four lefts and four rights.
    for (; i + 4 <= n; i += 4) {
      const float* items = in + 4 * static_cast<std::int64_t>(i);
      // low holds L0 R0 L1 R1 and high holds L2 R2 L3 R3; the next two shuffles take the even
      // places as L0 to L3 and the odd ones as R0 to R3.
      const __m128 low = _mm_shuffle_ps(_mm_loadu_ps(items), _mm_loadu_ps(items + 4), _MM_SHUFFLE(1, 0, 1, 0));
      const __m128 high = _mm_shuffle_ps(_mm_loadu_ps(items + 8), _mm_loadu_ps(items + 12), _MM_SHUFFLE(1, 0, 1, 0));
      _mm_storeu_ps(slot.left.data() + i, _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(slot.right.data() + i, _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    // Handles the last one to three frames when the block size is not a multiple of four.
    for (; i < n; ++i) {
      slot.left[i] = in[4 * i];
      slot.right[i] = in[4 * i + 1];
    }
  }
  if (isMaster) engine->blendResetLanes(slot.left.data(), slot.right.data(), n);

  const double t = engine->time;
  auto value = [&](std::uint32_t control) { return controls.valueAt(t, control, NAN); };
  const double limiter = value(310);
  if (!(limiter == limiterEnabled)) limiterEnabled = limiter;
  const double compressor = value(300);
  // A control without a value reads as NaN and counts as off.
  compressorOn = !std::isnan(compressor) && compressor != 0.0;
  Transport transport;
  transport.tempo = value(146);
  // Both positions are moved back by half a block. With n = 128 that is 64 samples; with tempo 120
  // and a blockDuration of 0.01 it is 120 * 0.01 / 60 * 0.5 = 0.01 beats. The tempo must be read
  // first because the beat shift uses it.
  transport.samplePosition = value(145) - static_cast<double>(n / 2);
  transport.beatPosition = value(144) - transport.tempo * engine->blockDuration / 60 * 0.5;

  // A new tracker has no table yet: building its first frees nothing.
  if (parameterNames.empty() || controls.controlList != controlList ||
      (controlList != nullptr && controlList->generation != generation)) {
    rebuildParameterTable(controls.controlList);
  }

  // Last block's records return to the spares for addChange to hand out again. This ends the life
  // of the contents that an earlier request's pointer to changes refers to.
  for (ParameterChange& change : changes) spareChanges.push_back(std::move(change));
  changes.clear();
  for (int index = 0; index < kBuiltInParameters; ++index) {
    const double v = value(kBuiltIns[index].control);
    if (shouldSend(sent[index], lastSent[index], v)) {
      sent[index] = 1;
      lastSent[index] = v;
      setBuiltInChange(addChange(), parameterNames[index], v);
    }
  }
  switchCount = 0;
  for (const PluginParameterBinding& binding : pluginBindings) {
    if (binding.overrideOnly != 0 && !controls.hasOverride(binding.control)) continue;
    // A plug-in the lane does not have is passed over without marking its value as sent, so a
    // value not sent before goes out once the plug-in is there.
    if (!host.hasPlugin(lane, binding.pluginId)) continue;
    const double v = value(binding.control);
    if (binding.isSwitch == 0) {
      // Bindings with the same plug-in and parameter share one index, so a second one with an
      // equal value sends nothing more.
      const auto index = static_cast<std::size_t>(binding.nameIndex);
      if (shouldSend(sent[index], lastSent[index], v)) {
        sent[index] = 1;
        lastSent[index] = v;
        setPluginChange(addChange(), binding.parameterId, binding.pluginId, v);
      }
    } else if (v == 1.0) {
      // Only a value of exactly 1 lists the plug-in as on; for any other value it is left out,
      // which updatePluginSwitches reads as off. Entries past switchCount are leftovers whose
      // strings get reused.
      if (switchCount == switches.size()) switches.emplace_back();
      PluginSwitch& entry = switches[switchCount++];
      entry.parameterName.assign(kSwitchParameter);
      entry.pluginId.assign(binding.pluginId);
      entry.lane = lane;
    }
  }
  updateCount = 0;
  for (const MultiEffectBinding& binding : multiEffectBindings) {
    if (binding.overrideOnly != 0 && !controls.hasOverride(binding.control)) continue;
    if (!host.multiEffectInstanceNameInto(lane, binding.effectId, instanceName)) continue;
    // Only the first updateCount updates belong to this block, so the search stops there; several
    // bindings of one instance gather in a single update.
    const auto used = updates.begin() + static_cast<std::ptrdiff_t>(updateCount);
    auto update = std::find_if(updates.begin(), used,
                               [&](const MultiEffectUpdate& existing) { return existing.instance == instanceName; });
    if (update == used) {
      if (updateCount == updates.size()) {
        // Room for every parameter the table can address, so that the update never regrows.
        updates.emplace_back().parameters.reserve(multiEffectBindings.size());
        updateSizes.push_back(0);
      }
      // emplace_back may have moved the vector, so the iterator is taken afresh from the index.
      update = updates.begin() + static_cast<std::ptrdiff_t>(updateCount);
      update->instance.assign(instanceName);
      updateSizes[updateCount++] = 0;
    }
    // Taken only after updateSizes has grown, since a push_back could leave the reference
    // dangling.
    std::size_t& size = updateSizes[static_cast<std::size_t>(update - updates.begin())];
    const double v = value(binding.control);
    const auto filled = update->parameters.begin() + static_cast<std::ptrdiff_t>(size);
    auto parameter = std::find_if(update->parameters.begin(), filled,
                                  [&](const MultiEffectParameter& p) { return p.id == binding.parameterName; });
    if (parameter != filled) {
      // The last binding wins: two bindings for the same id with 0.2 and then 0.7 leave one
      // parameter holding 0.7.
      parameter->value = v;
    } else {
      if (size == update->parameters.size()) {
        if (spareParameters.empty()) {
          update->parameters.emplace_back();
        } else {
          update->parameters.push_back(std::move(spareParameters.back()));
          spareParameters.pop_back();
        }
      }
      MultiEffectParameter& added = update->parameters[size++];
      added.id.assign(binding.parameterName);
      added.value = v;
    }
  }
  // Parameters past this block's go to the spares with their strings instead of being destroyed.
  for (std::size_t k = 0; k < updates.size(); ++k) {
    std::vector<MultiEffectParameter>& parameters = updates[k].parameters;
    // An update not used this block keeps no parameters. For used ones the vector's size must
    // match the count, because sendParameters passes the whole vector to the host.
    const std::size_t kept = k < updateCount ? updateSizes[k] : 0;
    while (parameters.size() > kept) {
      spareParameters.push_back(std::move(parameters.back()));
      parameters.pop_back();
    }
  }
  updatePluginSwitches(host);
  const bool deferred = sendParameters(host, slot, transport);

  request.lane = this;
  // The changes travel with the job only when deferred; otherwise sendParameters has already given
  // them to the host, and the null pointer says so.
  request.job = LaneJob{lane, slot.left.data(), slot.right.data(), n, transport, deferred ? &changes : nullptr};
  request.deferred = deferred;
  request.line = output;
}

// The returned ReplacedTable is dropped here, so the old table's storage is freed within this
// call. A caller that must not free at this point can use adoptControlList and keep the result.
void VSTTracker::rebuildParameterTable(const ControlList* list) { adoptControlList(list); }

// Builds the new table beside the old one, carries the send state over by name, swaps the two and
// returns everything replaced, so the caller decides when it is freed. A null list leaves just the
// built-in parameters.
VSTTracker::ReplacedTable VSTTracker::adoptControlList(const ControlList* list) {
  std::size_t pluginEntries = 0;
  std::size_t multiEffectEntries = 0;
  if (list != nullptr) {
    for (const ControlListEntry& entry : list->entries) {
      // Entries marked 1 become plug-in bindings and those marked 2 multi-effect bindings; others
      // are ignored. This pass only counts, so that the vectors below can be reserved in full.
      pluginEntries += entry.isEffect == 1 ? 1 : 0;
      multiEffectEntries += entry.isEffect == 2 ? 1 : 0;
    }
  }
  // Everything is sized before it is filled and every string made is kept, so that building the
  // table frees nothing; the old table is moved out whole.
  std::vector<std::string> names;
  names.reserve(kBuiltInParameters + pluginEntries);
  std::unordered_map<std::string, std::int32_t> index;
  index.reserve(kBuiltInParameters + pluginEntries);
  // The built-ins must go in first so that their positions equal their places in kBuiltIns.
  for (const BuiltInParameter& builtIn : kBuiltIns) {
    index.emplace(builtIn.name, static_cast<std::int32_t>(names.size()));
    names.emplace_back(builtIn.name);
  }
  std::vector<PluginParameterBinding> plugins;
  plugins.reserve(pluginEntries);
  std::vector<MultiEffectBinding> multiEffects;
  multiEffects.reserve(multiEffectEntries);
  std::size_t switchBindings = 0;
  if (list != nullptr) {
    for (const ControlListEntry& entry : list->entries) {
      if (entry.isEffect != 1 && entry.isEffect != 2) continue;
      const auto [first, second] = effectPathParts(entry.name);
      if (entry.isEffect == 2) {
        // The parameter name is cut at its first dash: "fx/mix-2" gives effect "fx" and parameter
        // "mix". Without a dash the whole second part is kept.
        multiEffects.push_back(MultiEffectBinding{entry.number, std::string(first),
                                                  std::string(second.substr(0, second.find('-'))), entry.flags});
        continue;
      }
      // The key joins just the first two components, so "p/gain/x" and "p/gain" both become
      // "p/gain" and share one index.
      std::string key;
      key.reserve(first.size() + 1 + second.size());
      key.append(first).append("/").append(second);
      PluginParameterBinding binding{entry.number, {}, std::string(second), second == kSwitchParameter ? 1 : 0, 0,
                                     entry.flags};
      switchBindings += binding.isSwitch != 0 ? 1 : 0;
      if (const auto found = index.find(key); found != index.end()) {
        binding.nameIndex = found->second;
        // The key of a name already known is not kept: its buffer holds the plug-in id instead.
        key.resize(first.size());
        binding.pluginId = std::move(key);
      } else {
        binding.nameIndex = static_cast<std::int32_t>(names.size());
        // The index copies the key before names takes it over; the other way round it would store
        // a moved-from string. The plug-in id can still be read afterwards because first views the
        // entry's name.
        index.emplace(key, binding.nameIndex);
        names.push_back(std::move(key));
        binding.pluginId.assign(first);
      }
      plugins.push_back(std::move(binding));
    }
  }
  std::vector<double> newLastSent(names.size(), 0.0);
  std::vector<std::uint8_t> newSent(names.size(), 0);
  // A name found in both tables keeps its send state even if its position changes: what stood at
  // 20 may now stand at 18, and an unchanged value is not sent again. New names start as unsent.
  for (std::size_t i = 0; i < parameterNames.size() && i < lastSent.size(); ++i) {
    if (const auto found = index.find(parameterNames[i]); found != index.end()) {
      newLastSent[static_cast<std::size_t>(found->second)] = lastSent[i];
      newSent[static_cast<std::size_t>(found->second)] = sent[i];
    }
  }

  ReplacedTable replaced;
  controlList = list;
  generation = list != nullptr ? list->generation : 0;
  replaced.names = std::exchange(parameterNames, std::move(names));
  replaced.index = std::exchange(parameterIndex, std::move(index));
  replaced.pluginBindings = std::exchange(pluginBindings, std::move(plugins));
  replaced.multiEffectBindings = std::exchange(multiEffectBindings, std::move(multiEffects));
  replaced.lastSent = std::exchange(lastSent, std::move(newLastSent));
  replaced.sent = std::exchange(sent, std::move(newSent));
  // The block buffers get room for what the table can ask of a block, so that no block regrows
  // them: each built-in and plug-in parameter sent at most once, a switch per switch binding, an
  // update per multi-effect binding.
  const std::size_t most = parameterNames.size() + pluginBindings.size();
  reserveKeeping(changes, most, replaced.changes);
  reserveKeeping(spareChanges, most, replaced.spareChanges);
  reserveKeeping(switches, switchBindings, replaced.switches[0]);
  reserveKeeping(switchedOn[0], switchBindings, replaced.switches[1]);
  reserveKeeping(switchedOn[1], switchBindings, replaced.switches[2]);
  reserveKeeping(updates, multiEffectBindings.size(), replaced.updates);
  reserveKeeping(updateSizes, multiEffectBindings.size(), replaced.updateSizes);
  reserveKeeping(spareParameters, multiEffectBindings.size(), replaced.spareParameters);
  // Each update gets its own empty holder, since reserveKeeping expects outgrown to be empty.
  replaced.updateParameters.resize(updates.size());
  for (std::size_t k = 0; k < updates.size(); ++k) {
    reserveKeeping(updates[k].parameters, multiEffectBindings.size(), replaced.updateParameters[k]);
  }
  return replaced;
}

// Returns a record whose fields may still hold old values, so the caller must set them all, as
// setBuiltInChange and setPluginChange do. Use the reference before adding another change, which
// may move the vector.
ParameterChange& VSTTracker::addChange() {
  if (spareChanges.empty()) {
    // Room for every built-in name and a plug-in's id, so that a record assigned a longer name
    // later frees no buffer on the render thread.
    ParameterChange& made = changes.emplace_back();
    made.parameterId.reserve(kNameRoom);
    made.parameterName.reserve(kNameRoom);
    made.pluginId.reserve(kNameRoom);
    return made;
  }
  changes.push_back(std::move(spareChanges.back()));
  spareChanges.pop_back();
  return changes.back();
}

// Compares this block's switches with the stored ones and tells the host only the differences.
// With A and B stored and B and C wanted, A is turned off, C is turned on and B is left alone.
void VSTTracker::updatePluginSwitches(IEffectsHost& host) {
  const std::size_t list = isMaster ? 1 : 0;
  std::vector<PluginSwitch>& stored = switchedOn[list];
  std::size_t& storedCount = switchedOnCount[list];
  // Only the first count entries are live; those behind them are kept for their strings and must
  // not match.
  auto contains = [](const std::vector<PluginSwitch>& entries, std::size_t count, const std::string& pluginId) {
    return std::any_of(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count),
                       [&](const PluginSwitch& entry) { return entry.pluginId == pluginId; });
  };
  for (std::size_t i = 0; i < storedCount; ++i) {
    if (!contains(switches, switchCount, stored[i].pluginId)) {
      waitBeforeLaneChange();
      host.enablePluginProcessing(stored[i].lane, stored[i].pluginId, false);
    }
  }
  for (std::size_t i = 0; i < switchCount; ++i) {
    if (!contains(stored, storedCount, switches[i].pluginId)) {
      waitBeforeLaneChange();
      host.enablePluginProcessing(switches[i].lane, switches[i].pluginId, true);
    }
  }
  // This block's list becomes the stored one, and the old records move to switches for reuse. The
  // count they bring along is reset in prepareRequest before the next block is collected.
  stored.swap(switches);
  std::swap(storedCount, switchCount);
}

// Sends multi-effect values, then the collected changes, and on the master mixes in extra host
// audio. Returns true when the changes were held back to travel with the request.
bool VSTTracker::sendParameters(IEffectsHost& host, InputSlot& slot, const Transport& transport) {
  // Changes wait for the batch only while one is being collected: a block processed at once must
  // have its changes applied now (the host may ignore those that travel with processAudio).
  const bool deferAllowed = mayDefer() && engine->collecting != 0;
  host.multiEffectInstancesInto(lane, instances);
  auto send = [&](const std::string& instance, const std::vector<MultiEffectParameter>& parameters) {
    // The host is asked first, so an unchanged set of values costs neither a wait nor a call.
    if (host.multiEffectParametersChanged(lane, instance, parameters)) {
      if (mayDefer()) engine->waitEffects();
      host.setMultiEffectParameters(lane, instance, parameters);
    }
  };
  const auto used = updates.begin() + static_cast<std::ptrdiff_t>(updateCount);
  for (auto update = updates.begin(); update != used; ++update) {
    // An update for an instance the lane does not list is dropped.
    if (instances.contains(update->instance)) {
      send(update->instance, update->parameters);
    }
  }
  for (const std::string& instance : instances) {
    const bool named = std::any_of(updates.begin(), used,
                                   [&](const MultiEffectUpdate& update) { return update.instance == instance; });
    // An instance that no binding addressed this block gets neutralMacro, so that it does not hold
    // on to values from earlier blocks.
    if (!named) send(instance, neutralMacro);
  }
  const bool hasPluginChange =
      std::any_of(changes.begin(), changes.end(), [](const ParameterChange& change) { return change.hasPluginId; });
  // One plug-in change is enough to stop the whole list from being deferred: it is then sent here,
  // built-in changes included.
  const bool deferred = deferAllowed && !hasPluginChange;
  if (!deferred) {
    waitBeforeLaneChange();
    host.setParameters(lane, changes);
  }
  if (isMaster) {
    // The buffers are cleared first because their contents are added to the slot: without this,
    // samples the host leaves unwritten would repeat from the block before.
    std::fill(loopcloudLeft.begin(), loopcloudLeft.end(), 0.0f);
    std::fill(loopcloudRight.begin(), loopcloudRight.end(), 0.0f);
    host.processLoopcloudAudio(loopcloudLeft.data(), loopcloudRight.data(), engine->options.blockSize, transport);
    for (std::size_t i = 0; i < slot.left.size(); ++i) {
      slot.left[i] += loopcloudLeft[i];
      slot.right[i] += loopcloudRight[i];
    }
  }
  return deferred;
}

void VSTTracker::storeResult(const LaneResult& result, bool peaksWanted, const float* left, const float* right) {
  // NaN and zero, negative zero included, are stored as plain 0.0; the other gains are taken as
  // they come.
  limiterReductionGain =
      std::isnan(result.limiterReductionGain) || result.limiterReductionGain == 0.0 ? 0.0 : result.limiterReductionGain;
  trackCompressorReductionGain = result.trackCompressorReductionGain;
  limiterOutputGain = result.limiterOutputGain;
  trackCompressorOutputGain = result.trackCompressorOutputGain;
  // Peaks fall back to zero when they are not wanted, so no old reading remains. A NaN sample
  // leaves the peak unchanged, because std::max keeps its first argument when the comparison
  // fails.
  peakLeft = peakRight = 0.0;
  if (peaksWanted) {
    for (std::int32_t i = 0; i < engine->options.blockSize; ++i) {
      peakLeft = std::max(peakLeft, static_cast<double>(std::fabs(left[i])));
      peakRight = std::max(peakRight, static_cast<double>(std::fabs(right[i])));
    }
  }
}

void VSTTracker::writeOutput(TrackLineInfo* output, const float* left, const float* right) {
  float* out = output != nullptr ? engine->slotPointer(*output) : nullptr;
  if (out == nullptr) return;
  const std::int32_t n = engine->options.blockSize;
  std::int32_t i = 0;
  // Floats 0 and 1 of four items at a time; floats 2 and 3 are left as they are.
  for (; i + 4 <= n; i += 4) {
    const __m128 l = _mm_loadu_ps(left + i), r = _mm_loadu_ps(right + i);
    // low becomes L0 R0 L1 R1 and high L2 R2 L3 R3; each half is one frame's pair and goes to the
    // start of its own four-float item.
    const __m128 low = _mm_unpacklo_ps(l, r), high = _mm_unpackhi_ps(l, r);
    float* items = out + 4 * static_cast<std::int64_t>(i);
    _mm_storel_pi(reinterpret_cast<__m64*>(items), low);
    _mm_storeh_pi(reinterpret_cast<__m64*>(items + 4), low);
    _mm_storel_pi(reinterpret_cast<__m64*>(items + 8), high);
    _mm_storeh_pi(reinterpret_cast<__m64*>(items + 12), high);
  }
  for (; i < n; ++i) {
    out[4 * i] = left[i];
    out[4 * i + 1] = right[i];
  }
}

// Does for a collected request what process does at once for the others. left and right must be
// the buffers the host worked on, and output the line noted in the request; whether peaks are
// wanted is decided now, not when the request was prepared.
void VSTTracker::finishBlock(TrackLineInfo* output, const LaneResult& result, const float* left, const float* right) {
  storeResult(result, isMaster && engine->metronomeSounding != 0, left, right);
  writeOutput(output, left, right);
}

}  // namespace tessaro::audio_engine::synth
