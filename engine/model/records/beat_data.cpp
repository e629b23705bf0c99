/*
 * Reads beat lists, wraps them for sharing and compares them. Both JSON forms go through one
 * template, and a missing or empty list comes out of shareBeats as null.
 */
#include "engine/model/records/beat_data.h"

namespace tessaro::audio_engine::model {
namespace {

template <class Fields>
std::vector<Beat> read(const Fields& record) {
  std::vector<Beat> beats;
  const auto array = record.findOfKind("beatData", FieldKind::array, "an array");
  if (!Fields::present(array)) return beats;
  beats.reserve(Fields::sizeOf(array));
  const FieldPath link{&record.path(), ".beatData"};
  Fields::forEachElement(array, [&](auto element) {
    const Fields fields = record.child(element, link);
    Beat& beat = beats.emplace_back();
    beat.nr = fields.readInt("nr", 0);
    beat.time = fields.readNumber("time", 0);
    beat.type = fields.readInt("type", 0);
    beat.phraseNr = fields.readInt("phraseNr", 0);
  });
  return beats;
}

}  // namespace

bool sameBeats(const SharedBeats& a, const SharedBeats& b) {
  // Two links to one list are equal without a look at the beats, even when a beat has a NaN time;
  // separate copies of such a list compare unequal.
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

bool BeatData::operator==(const BeatData& other) const {
  return key == other.key && sameBeats(beats, other.beats);
}

std::vector<Beat> readBeatData(const JsonFields& record) { return read(record); }
std::vector<Beat> readBeatData(const DomFields& record) { return read(record); }

SharedBeats shareBeats(std::vector<Beat>&& beats) {
  if (beats.empty()) return nullptr;
  return std::make_shared<const std::vector<Beat>>(std::move(beats));
}

}  // namespace tessaro::audio_engine::model
