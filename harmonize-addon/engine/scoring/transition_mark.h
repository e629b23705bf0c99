#pragma once

namespace tso::harmonize {

// What one transition of a scored order does wrong.
struct TransitionMark {
  bool clash = false;     // keys clash after the chosen key shifts
  bool rawClash = false;  // keys clash as the tracks are
  bool jump = false;      // the tempo change leaves the jump window
};

}  // namespace tso::harmonize
