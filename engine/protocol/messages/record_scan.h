#pragma once
// A byte scanner over a record message (loadProject, applyRecords) that finds the body of every
// upserted record without building any JSON value. It walks only the members that lead to the
// upserts; the insides of every value are skipped with a bracket and string walk.
#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

namespace tessaro::audio_engine::host {

class RecordScan {
 public:
  static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

  // A byte range of the text, end exclusive.
  struct Range {
    std::size_t start = none;
    std::size_t end = none;
  };

  // One element of an upserts array; its range is that of its cut-out record body, if any.
  struct UpsertEntry {
    Range body;
    bool cut = false;
  };

  struct TopLevel {
    std::string_view type;        // the raw "type" value, quotes included; empty when absent
    std::size_t records = none;   // position of the "records" value
    std::size_t upserts = none;   // position of the top-level "upserts" value
    std::size_t end = none;       // just past the message's closing brace
  };

  enum class Outcome {
    walked,     // the object or array was walked to its closing byte
    stopped,    // the walk stopped at a byte that does not fit
    // A member that the scan looks for appears twice, or a member name at a scanned level is
    // written with escapes (so it might be one of the names looked for). The JSON parse decides
    // which member counts, and the scan cannot tell which, so the caller must not use its ranges.
    ambiguous,
  };

  // How the walk over objects and arrays finds the special bytes of each 64-byte block. Every way
  // gives the same results; best is the fastest that this processor runs.
  enum class Blocks { bytes, sse2, avx2, best };

  RecordScan(const char* data, std::size_t size, Blocks blocks = Blocks::best) noexcept;

  // Whether this processor and build run that way of reading blocks.
  static bool runs(Blocks blocks) noexcept;

  // The first position at or after pos that is not tab, line feed, carriage return or space.
  std::size_t skipWhiteSpace(std::size_t pos) const noexcept;
  // The position just past the value that starts at pos, or none when the text ends inside it.
  std::size_t skipValue(std::size_t pos) const noexcept;

  Outcome scanMessage(std::size_t pos, TopLevel& found) const;
  // Stores the position of the "upserts" value of the "records" object at pos.
  Outcome scanRecords(std::size_t pos, std::size_t& upserts) const;
  // Appends one entry per element of the array at pos, and one cut per record body.
  Outcome scanUpserts(std::size_t pos, std::vector<UpsertEntry>& entries, std::vector<Range>& cuts) const;
  // On walked, end is the position just past the element.
  Outcome scanUpsert(std::size_t pos, UpsertEntry& entry, std::vector<Range>& cuts, std::size_t& end) const;

 private:
  // Walks the object at pos member by member; onMember(key, value start, value end) returns
  // false when the member makes the scan ambiguous. On walked, end is just past the object.
  template <typename OnMember>
  Outcome walkObject(std::size_t pos, OnMember&& onMember, std::size_t& end) const;
  // The position of the closing quote of the string whose opening quote is at open, or none.
  std::size_t closingQuote(std::size_t open) const noexcept;
  // The position just past the object or array at pos of the text, or none.
  using NestedWalk = std::size_t (*)(const char* data, std::size_t size, std::size_t pos) noexcept;
  // Null when this processor or build does not run that way.
  static NestedWalk nestedWalk(Blocks blocks) noexcept;

  const char* data_;
  std::size_t size_;
  NestedWalk skipNested_;
};

}  // namespace tessaro::audio_engine::host
