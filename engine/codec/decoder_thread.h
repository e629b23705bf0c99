#pragma once
// Names the calling thread as one of the decode threads that a whole-file decode or a frame-table
// build starts ("tso.decode.pk", "tso.decode.rs"); the name sets its trace category.
namespace tessaro::audio_engine::codec {

void nameDecoderThread(const char* name) noexcept;

}  // namespace tessaro::audio_engine::codec
