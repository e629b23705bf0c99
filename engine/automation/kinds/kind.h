#pragma once
// The auto-effect kinds the automation knows, by effect name: which parameters each reads, on which
// side of a transition it acts, which instance class evaluates it, and the setup that registers its
// handlers. One table per process.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "engine/automation/kinds/field.h"
#include "engine/automation/kinds/instance.h"

namespace tessaro::audio_engine::automation::detail {

struct Kind {
  // 0 every entry, 1 only ownSide entries (the outgoing side and track effects), 2 only the incoming side.
  static constexpr std::int32_t everyEntry = 0;
  static constexpr std::int32_t ownSideOnly = 1;
  static constexpr std::int32_t otherSideOnly = 2;

  FieldTable fields;
  std::int32_t mode = everyEntry;
  // Fills the new instance's handler lists; may hold values bound when the kind was entered.
  std::function<void(Instance& instance, const AutoEffect& owner)> setup;
  InstanceClass instanceClass = InstanceClass::plain;
};

// Compared bytewise, searchable by a borrowed text.
using KindTable = std::map<std::string, Kind, std::less<>>;

// Built on the first call (a second thread arriving meanwhile waits); read-only afterwards.
const KindTable& kinds();

// The families, entered in this order by kinds(); each assigns by name.
void volumeFamily(KindTable& table);
void eqFamily(KindTable& table, const std::string& prefix, const std::string& control, FieldTable fadeFields,
              FieldTable swapFields, bool lowBand);
void bassSwapFadeKind(KindTable& table);
void otherFamilies(KindTable& table);

}  // namespace tessaro::audio_engine::automation::detail
