#pragma once
// One call of an entry that the effects library shim watches (set parameters, enable plug-in
// processing, set the Loopcloud volume), as the shim records it for the test that reads it back.
#include <cstdint>

struct TsoShimCall {
  std::int32_t entry = 0;  // the entry's slot number
  std::int32_t lane = -1;  // -1 for the Loopcloud volume
  float value = 0.0f;      // the first change's value, the enabled flag, or the volume
};
