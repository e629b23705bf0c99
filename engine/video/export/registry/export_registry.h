#pragma once
// The process-wide meeting point where an export made in one place is taken by the JavaScript that
// draws it: exports waiting to be taken, the refusals of exports whose set-up failed, and exports
// that run without JavaScript with their last progress. A waiting export that nothing takes by its
// start deadline is ended there (its temporary file removed) and refused, rather than kept for the
// life of the process.
#include <memory>
#include <optional>
#include <string>

#include "engine/video/export/driver/export_driver.h"

namespace tessaro::audio_engine::video {

void registerExport(const std::string& id, std::shared_ptr<ExportDriver> driver);
void refuseExport(const std::string& id, const std::string& text);
void forgetExport(const std::string& id);
// driver may be null: the export runs in another process.
void trackExport(const std::string& id, const std::shared_ptr<ExportDriver>& driver);
void publishProgress(const std::string& id, const ExportProgress& progress);
std::optional<ExportProgress> progressOf(const std::string& id);
// The waiting export, marked attached; none when it was refused (refusal set), runs without
// JavaScript (native set) or did not arrive within timeoutMs.
std::shared_ptr<ExportDriver> takeExport(const std::string& id, int timeoutMs, std::string* refusal = nullptr,
                                         bool* native = nullptr);

}  // namespace tessaro::audio_engine::video
