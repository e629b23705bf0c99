#pragma once
// Beat grids given by the application: checks, tempo derivation and uniformity figures.
#include <napi.h>

#include <string>
#include <vector>

#include "rekordbox-addon/js/inputs/beat_grid_entry.h"
#include "rekordbox-addon/js/inputs/grid_report.h"

namespace tessaro::exporter::rekordbox::js {

// rekordbox.validateBeatGrid(beats, [opts]) -> grid report object.
Napi::Value validateBeatGrid(const Napi::CallbackInfo& info);

// The `beatGrid` generation option: the checked beats (empty when absent, not an array or
// empty), or Error "invalid beatGrid: <messages>" when the grid has errors.
std::vector<BeatGridEntry> readBeatGridOption(const Napi::Object& options, GridReport& report);

std::vector<BeatGridEntry> parseBeatGrid(const Napi::Array& beats, GridReport& report);
void checkMonotonic(const std::vector<BeatGridEntry>& beats, GridReport& report);
void applyTempoMode(const Napi::Object& options, std::vector<BeatGridEntry>& beats, GridReport& report);
void deriveTempo(std::vector<BeatGridEntry>& beats);
double estimateJitter(const std::vector<BeatGridEntry>& beats);
double fitBeatPeriod(const std::vector<BeatGridEntry>& beats, std::size_t count);
double maxGridDrift(const std::vector<BeatGridEntry>& beats, std::size_t count, double period);
void reportUniformity(const std::vector<BeatGridEntry>& beats, GridReport& report);

Napi::Object gridReportToJs(Napi::Env env, const GridReport& report);
Napi::Array warningsToJs(Napi::Env env, const std::vector<ReportItem>& items);
std::string joinMessages(const std::vector<ReportItem>& items);

}  // namespace tessaro::exporter::rekordbox::js
