#pragma once
// The EGL display that stands in for ANGLE's Direct3D 11 platform display: Mesa's surfaceless
// platform, which renders off-screen without a window system.
#include <cstdint>

namespace tessaro::platform::gl {

inline constexpr std::int32_t kEglPlatformSurfacelessMesa = 0x31DD;
inline constexpr std::int32_t kEglNone = 0x3038;

// eglGetPlatformDisplayEXT's platform and attribute list (ending with EGL_NONE).
inline constexpr std::uint32_t kDisplayPlatform = kEglPlatformSurfacelessMesa;
inline constexpr std::int32_t kDisplayAttributes[] = {kEglNone};

}  // namespace tessaro::platform::gl
