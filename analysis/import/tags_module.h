#pragma once
// The tags module ("tags"): reads the track's file itself (no decoded audio): FFmpeg's container and
// stream metadata first, TagLib's property map for what FFmpeg left empty and for label, ISRC, track
// and year; stream facts and the embedded cover. Every job gets a JSON text, failures as
// {"error": "..."}.
#include <string>

#include "analysis/import/tag_info.h"
#include "analysis/worker/module.h"

namespace tessaro::inference::import {

class TagsModule : public worker::IModule {
 public:
  std::string name() const override { return "tags"; }
  bool needsAudio() const override { return false; }
  std::string analyzeFile(const std::string& path, worker::ProgressFunction progress) override;
};

// Opens the file only through the guarded audio input. Throws AudioLoadError FILE_NOT_FOUND or
// FILE_OPEN_FAILED "tags: failed to open (<FFmpeg text>): <path>".
TagInfo readTags(const std::string& path);
// The TagLib pass; fills what is empty, and label, isrc, track and year always.
void readTagLibTags(const std::string& path, TagInfo& info);
std::string tagsJson(const TagInfo& info);
// Tab, line feed, carriage return, quote and backslash escaped; other bytes below 0x20 as \u00xx.
std::string escapeJson(const std::string& text);

}  // namespace tessaro::inference::import
