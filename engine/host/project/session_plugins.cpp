// The plugin message: parameter-like operations go to the engine's plug-in operations; every other
// operation runs later on the engine's thread against its live effects host. Answers and failures
// come back through the event queue, from whichever thread produced them.
#include <exception>

#include "engine/core/system/exception_text.h"
#include "engine/effects/fxrack_host.h"
#include "engine/effects/plugin_description.h"
#include "engine/effects/plugin_host_status.h"
#include "engine/host/session/session.h"
#include "engine/protocol/events/outgoing_events.h"

namespace tessaro::audio_engine::host {
namespace {

// Lanes run from 0 to 63; plugin() refuses 64 and above before the number is narrowed to 32 bits.
constexpr std::int64_t kSynthChannels = 64;

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

nlohmann::json pluginResult(const std::string& id, nlohmann::json result) {
  return {{"type", "pluginResult"}, {"id", id}, {"result", std::move(result)}};
}

// The request's field when it is a text, else empty.
std::string textOrEmpty(const nlohmann::json& params, const char* name) {
  const auto found = params.find(name);
  return found != params.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Name and format are required, and at() throws when either is missing. The rest is optional:
// value() falls back only for an absent key, so a present key of the wrong type still throws.
// runPluginOp turns the throw into an error event.
effects::PluginDescription pluginDescription(const nlohmann::json& params) {
  effects::PluginDescription description;
  description.name = params.at("pluginName").get<std::string>();
  description.formatName = params.at("pluginFormat").get<std::string>();
  const auto found = params.find("pluginDescription");
  if (found == params.end() || !found->is_object()) return description;
  const nlohmann::json& given = *found;
  description.manufacturer = given.value("manufacturerName", std::string());
  description.version = given.value("version", std::string());
  description.fileOrIdentifier = given.value("fileOrIdentifier", std::string());
  description.uniqueId = given.value("uniqueId", std::int32_t{0});
  description.descriptiveName = given.value("descriptiveName", std::string());
  description.isEffect = given.value("isEffect", true);
  description.xml = given.value("xml", std::string());
  return description;
}

// The engine's operation carries one plug-in id for all its changes, so a list naming several
// plug-ins goes as one operation per run of changes to the same plug-in, in the list's order.
std::vector<engine::PluginOpRequest> parameterOps(const nlohmann::json& params, std::int32_t channel) {
  std::vector<engine::PluginOpRequest> ops;
  for (const nlohmann::json& change : params.at("parameterChanges")) {
    auto pluginId = change.at("pluginId").get<std::string>();
    engine::PluginParameterEntry entry;
    entry.parameterId = change.at("parameterId").get<std::string>();
    entry.value = change.at("value").get<double>();
    // A new operation starts only when the plug-in differs from the previous change's. Changes for
    // A, A, B, A give three operations: A with two parameters, B with one, A with one. Merging the
    // two runs of A would move its last change ahead of B's.
    if (ops.empty() || ops.back().pluginId != pluginId) {
      engine::PluginOpRequest op;
      op.kind = 0;
      op.lane = channel;
      op.pluginId = std::move(pluginId);
      ops.push_back(std::move(op));
    }
    ops.back().parameters.push_back(std::move(entry));
  }
  return ops;
}

}  // namespace

// Checks the lane, then either hands the engine an operation at once or queues a task that runs
// runPluginOp. Missing or mistyped fields read here throw to the caller, while those read in the
// task end up as error events.
void Session::plugin(const PluginRequest& request) {
  if (!options_.effects) {
    sendError("unsupported", "plugins need the effects library", "plugin", request.id);
    return;
  }
  const nlohmann::json& params = request.params;
  std::int64_t channel = 0;
  // A request without a channel means lane 0. The range is checked on the 64-bit value, so
  // 4294967296 is refused rather than narrowed to lane 0.
  if (params.contains("channel")) {
    channel = params.at("channel").get<std::int64_t>();
    if (channel < 0 || channel >= kSynthChannels) {
      sendError("badMessage", "lane " + std::to_string(channel) + " is not a synth channel", "plugin", request.id);
      return;
    }
  }
  const auto lane = static_cast<std::int32_t>(channel);
  if (request.op == "setParameters") {
    // The whole list is parsed before the loop's first call, so a malformed change throws before
    // the engine has received any of them.
    for (auto& op : parameterOps(params, lane)) engine_->pluginOp(std::move(op));
    return;
  }
  if (request.op == "enablePluginProcessing") {
    engine::PluginOpRequest op;
    op.kind = 1;
    op.lane = lane;
    op.pluginId = params.at("pluginId").get<std::string>();
    op.enabled = params.at("enabled").get<bool>();
    engine_->pluginOp(std::move(op));
    return;
  }
  if (request.op == "setLoopcloudVolume") {
    engine::PluginOpRequest op;
    op.kind = 2;
    op.lane = lane;
    const nlohmann::json& volume = params.at("volume");
    if (!volume.is_number() && !volume.is_boolean()) volume.get<double>();  // throws the library's type error
    op.volume = volume.is_boolean() ? (volume.get<bool>() ? 1.0f : 0.0f) : volume.get<float>();
    engine_->pluginOp(std::move(op));
    return;
  }
  // The request is copied into the task, because the task may run after this method has returned
  // and the caller's message is gone. The session itself is captured by pointer and must outlive
  // the task.
  auto task = [this, request, lane](effects::FxrackHost* host) { runPluginOp(request, lane, host); };
  const auto pluginId = params.find("pluginId");
  // A load's pluginId is excluded because it is an argument of the load, not a plug-in to look up
  // first. A request that lacks a text id takes the general path, where at("pluginId") throws for
  // the operations that need one.
  if (request.op != "loadPlugin" && pluginId != params.end() && pluginId->is_string()) {
    engine_->withLivePlugin(lane, pluginId->get<std::string>(), std::move(task));
  } else {
    engine_->withLiveEffects(std::move(task));
  }
}

// Runs one queued operation against the live host. Anything thrown, by a missing field or by the
// host, is caught at the end and sent as an "internal" error that carries the request's id.
void Session::runPluginOp(const PluginRequest& request, std::int32_t channel, effects::FxrackHost* host) {
  try {
    // A null host is reported through the same catch as every other failure, so the request still
    // gets an event.
    if (host == nullptr) throw std::runtime_error("the effects library did not load");
    const nlohmann::json& params = request.params;
    const std::string& op = request.op;
    if (op == "loadPlugin") {
      const auto description = pluginDescription(params);
      ++pluginLoadsPending_;  // before the call: a load the library answers at once completes inside it
      // The callback owns copies of the request and lane, since the load may complete long after
      // this task has ended.
      const auto ticket = host->loadPluginAsync(
          channel, description, textOrEmpty(params, "pluginId"),
          [this, request, channel](const std::string& result) { onPluginLoaded(request, channel, result); });
      // Ticket 0 means the load was not accepted, so the pending count is taken back here and the
      // answer is sent at once. For an accepted load, onPluginLoaded does both.
      if (ticket == 0) {
        --pluginLoadsPending_;
        emit(pluginResult(request.id, {{"errorMessage", "the effects library refused the load"}}));
      }
    } else if (op == "setPluginGuiVisibility") {
      const bool visible = params.at("visible").get<bool>();
      const auto pluginId = params.at("pluginId").get<std::string>();
      // Here false becomes an error event. The toggle below instead passes the host's return value
      // on as the result.
      if (!host->setPluginGuiVisibility(channel, pluginId, visible)) {
        throw std::runtime_error("no plugin " + inQuotes(pluginId) + " on lane " + std::to_string(channel));
      }
      emit(pluginResult(request.id, true));
    } else if (op == "togglePluginGuiVisibility") {
      const auto pluginId = params.at("pluginId").get<std::string>();
      emit(pluginResult(request.id, host->togglePluginGuiVisibility(channel, pluginId)));
    } else if (op == "hideAllPluginGuis") {
      host->hideAllPluginGuis();
    } else if (op == "restorePluginGuiVisibility") {
      host->restorePluginGuiVisibility(channel);
      emit(pluginResult(request.id, nullptr));
    } else if (op == "getPluginState") {
      const auto pluginId = params.at("pluginId").get<std::string>();
      const auto state = host->getPluginState(channel, pluginId);
      // "data" is present in either case: without a state it is an empty text, and errorMessage
      // tells that apart from a state that is really empty.
      nlohmann::json result = {{"data", state.value_or("")}};
      if (!state) result["errorMessage"] = "no state for plugin " + inQuotes(pluginId);
      emit(pluginResult(request.id, std::move(result)));
    } else if (op == "openLoopcloudPlugin") {
      const auto text = host->openLoopcloud();
      // Parsing with exceptions off gives a discarded value for bad text. That is not an object,
      // and neither is the null used when no text came, so the one test below covers both.
      auto result = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
      if (!result.is_object()) result = {{"errorMessage", "Loopcloud did not open"}};
      emit(pluginResult(request.id, std::move(result)));
    } else if (op == "bringPluginEditorsToFront") {
      host->bringPluginEditorsToFront();
    } else if (op == "setPluginEditorsHidden") {
      host->setPluginEditorsHidden(params.at("hidden").get<bool>());
    } else if (op == "restartPluginHost") {
      emit(pluginResult(request.id, host->restartPluginHost()));
    } else if (op == "getPluginHostStatus") {
      const auto status = host->pluginHostStatus();
      emit(pluginResult(request.id, {{"state", effects::pluginHostStateName(status.state)},
                                     {"epoch", status.epoch},
                                     {"pid", status.pid},
                                     {"crashes", static_cast<std::int32_t>(status.crashes)},
                                     {"offlineDryBlocks", status.offlineDryBlocks}}));
    }
  } catch (...) {
    emit(errorMessage({"internal", core::exceptionText(std::current_exception()), "plugin", request.id}));
  }
}

// Completes a load, possibly while loadPluginAsync is still on the stack. The pending count drops
// first, whatever the result text holds.
void Session::onPluginLoaded(const PluginRequest& request, std::int32_t channel, const std::string& resultText) {
  --pluginLoadsPending_;
  auto result = nlohmann::json::parse(resultText, nullptr, false);
  if (result.is_discarded()) result = {{"errorMessage", "an unreadable result"}};
  // An errorMessage that is an empty text counts as success; any other, even null, counts as
  // failure. So {"errorMessage": "", "pluginId": "x"} still reaches the engine below.
  const bool failed = result.is_object() && result.contains("errorMessage") &&
                      !(result["errorMessage"].is_string() && result["errorMessage"].get<std::string>().empty());
  if (!failed && result.is_object() && result.contains("pluginId") && result["pluginId"].is_string()) {
    // The engine gets the id the request named, empty if it named none, together with the id the
    // library reported, before the answer is emitted.
    engine_->pluginLoadResult(channel, textOrEmpty(request.params, "pluginId"), result["pluginId"].get<std::string>());
  }
  emit(pluginResult(request.id, std::move(result)));
}

}  // namespace tessaro::audio_engine::host
