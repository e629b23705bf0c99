/*
 * Groups a border's colour and alpha, each zero until assigned.
 */
#pragma once

namespace tessaro::audio_engine::video::bc {

struct BorderColor {
  double r = 0, g = 0, b = 0, a = 0;
};

}  // namespace tessaro::audio_engine::video::bc
