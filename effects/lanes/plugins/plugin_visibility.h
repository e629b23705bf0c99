#pragma once
#include <cstdint>

// The state of a plug-in's editor window.
enum class PluginVisibility : std::int32_t {
  Hidden = 0,
  Visible = 1,
  HiddenByHideAll = 2,  // closed by a request to hide all editors, reopened by a restore request
};
