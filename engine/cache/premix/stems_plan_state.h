#pragma once
// What the stems controller remembers between stem plans: the high-quality separation last chosen
// per source, and the segments already asked for, so that each is asked for once.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace tessaro::audio_engine::render {

// The protocol's "stemType" values.
enum StemType : std::int32_t { stemsType = 0, stemsFastType = 1, mdxVocalsType = 2, mdxInstrumentalType = 3 };

struct StemsPlanState {
  struct Requested {
    std::int32_t segment = 0;
    std::int32_t stemType = 0;  // "stems-fast" is kept as "stems": either serves the other
    std::string key;
    auto operator<=>(const Requested& other) const {
      return std::tie(key, stemType, segment) <=> std::tie(other.key, other.stemType, other.segment);
    }
    bool operator==(const Requested&) const = default;
  };

  std::map<std::string, std::int32_t> stemTypeByKey;  // 2 or 3
  std::set<Requested> requested;
};

void markRequested(StemsPlanState& state, const std::string& key, std::int32_t stemType, std::int64_t firstSegment,
                   std::int64_t count);
void forgetRequested(StemsPlanState& state, const std::string& key, std::int32_t stemType, std::int64_t firstSegment,
                     std::int64_t count);
// Every entry of the key, or all entries without one.
void clearRequested(StemsPlanState& state, const std::optional<std::string>& key);
bool allRequested(const StemsPlanState& state, const std::string& key, std::int32_t stemType,
                  std::int64_t firstSegment, std::int64_t count);
bool isRequested(const StemsPlanState& state, const std::string& key, std::int32_t stemType, std::int64_t segment);

}  // namespace tessaro::audio_engine::render
