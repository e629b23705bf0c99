#pragma once
#include <string>
#include <string_view>

namespace tessaro::audio_engine::codec {

// The name under which a source's chunk map and frame tables are kept: "decoder-chunk-2-2s-"
// followed by the source key percent-encoded byte by byte (A-Z a-z 0-9 and -_.!~*'() stay).
std::string decoderChunkName(std::string_view key);

}  // namespace tessaro::audio_engine::codec
