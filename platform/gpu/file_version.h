#pragma once
// VS_FIXEDFILEINFO's file version: the high and low 16 bits of dwFileVersionMS and dwFileVersionLS.
#include <cstdint>
#include <string>

namespace tessaro::platform::gpu {

struct FileVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t build = 0;
  std::uint16_t revision = 0;

  // "major.minor.build.revision", for example "1.15.4.0".
  std::string text() const;
};

}  // namespace tessaro::platform::gpu
