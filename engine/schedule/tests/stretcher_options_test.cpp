/*
 * Pins the packed option word that stretcherOptions builds from a settings record, once for the
 * defaults and once with nine fields set.
 */
#include "engine/schedule/stretch/stretcher_options.h"

#include <gtest/gtest.h>

namespace schedule = tessaro::audio_engine::schedule;
namespace model = tessaro::audio_engine::model;

namespace {

TEST(StretcherOptions, WordOfTheSettings) {
  // The record's defaults: bits 29, 28, 25, 24, 21, 10 and 4.
  EXPECT_EQ(schedule::stretcherOptions(model::RepitchSettings{}), 0x33200410u);
  model::RepitchSettings settings;
  settings.channelsTogether = false;
  settings.pitchQuality = 2;
  settings.formantCorrection = false;
  settings.smoothening = true;
  settings.windowSize = 1;
  settings.phaseIndependent = true;
  settings.detectionMode = 2;
  settings.transientHandling = 3;
  settings.stretchPrecise = false;
  // The shifted values occupy separate bits, so adding them equals OR-ing them; 2u << 25, for
  // example, sets bit 26 alone.
  EXPECT_EQ(schedule::stretcherOptions(settings),
            (1u << 29) + (2u << 25) + (1u << 23) + (1u << 20) + (1u << 13) + (2u << 10) + (3u << 8));
}

}  // namespace
