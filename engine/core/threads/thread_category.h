#pragma once
// Engine thread names are "tso." + role [+ "." + qualifier]; the role is the thread's work
// category in traces, signposts and CPU reports.
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaro::audio_engine::core {

// "tso." + base + "." + index, e.g. tso.pool.3.
std::string threadName(std::string_view base, std::int64_t index);

// "render", "stretch", "premix", "decode", "pool" or "writer" when the role is exactly one of
// them, "other" for any other role, and an empty view for a name without the "tso." prefix.
std::string_view threadCategory(std::string_view name) noexcept;

}  // namespace tessaro::audio_engine::core
