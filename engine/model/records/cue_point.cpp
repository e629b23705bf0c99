/*
 * Walks from a record to its "cueData" object and on to the "systemCuePoints" array, and appends
 * one CuePoint for each element; an absent array gives an empty vector.
 */
#include "engine/model/records/cue_point.h"

namespace tessaro::audio_engine::model {
namespace {

template <class Fields>
std::vector<CuePoint> read(const Fields& record) {
  std::vector<CuePoint> cuePoints;
  const FieldPath cueDataLink{&record.path(), ".cueData"};
  const Fields cueData = record.child(record.findOfKind("cueData", FieldKind::object, "an object"), cueDataLink);
  const auto array = cueData.findOfKind("systemCuePoints", FieldKind::array, "an array");
  if (!Fields::present(array)) return cuePoints;
  cuePoints.reserve(Fields::sizeOf(array));
  // Points at cueDataLink, which points at the record's path, so both must stay alive until the
  // loop ends. One link without an index serves all elements, unlike the numbered pieces of
  // control defaults.
  const FieldPath link{&cueDataLink, ".systemCuePoints"};
  Fields::forEachElement(array, [&](auto element) {
    const Fields fields = cueData.child(element, link);
    CuePoint& cue = cuePoints.emplace_back();
    cue.beat = fields.readNumber("beat", -1);
    cue.time = fields.readNumber("time", -1);
    cue.length = fields.readNumber("length", 0);
    cue.type = fields.readInt("type", 0);
    cue.name = fields.readString("name");
    cue.cueKey = fields.readString("cueKey");
  });
  return cuePoints;
}

}  // namespace

std::vector<CuePoint> readCueData(const JsonFields& record) { return read(record); }
std::vector<CuePoint> readCueData(const DomFields& record) { return read(record); }

}  // namespace tessaro::audio_engine::model
