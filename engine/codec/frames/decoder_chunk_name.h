#pragma once
#include <string>
#include <string_view>

namespace tessaro::audio_engine::codec {

// The name under which a source's chunk map and frame tables are kept: "decoder-chunk-2-2s-"
// followed by the source key percent-encoded (percentEncoded).
std::string decoderChunkName(std::string_view key);

// True for a name exactly as decoderChunkName writes it, of some key.
bool isDecoderChunkName(std::string_view name);

// The bytes percent-encoded byte by byte: A-Z a-z 0-9 and -_.!~*'() stay, every other byte becomes
// "%" and two upper-case hexadecimal digits. The result is a file name that reaches nowhere else.
std::string percentEncoded(std::string_view bytes);

}  // namespace tessaro::audio_engine::codec
