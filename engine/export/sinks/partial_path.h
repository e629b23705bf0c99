#pragma once
#include <filesystem>

namespace tessaro::audio_engine::exporter {

// The temporary name under which an export writes its target until the file is complete: the
// target's folder joined with "." + name + ".partial", or, when that would pass 255 bytes, the name
// cut to at most 229 bytes (never inside a UTF-8 character) with the 64-bit FNV-1a hash of the
// whole name in 16 hex digits before ".partial". The session removes a crashed helper's output by
// this name, so it must stay a pure function of the target.
std::filesystem::path partialPath(const std::filesystem::path& target);

}  // namespace tessaro::audio_engine::exporter
