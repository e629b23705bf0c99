#pragma once
// Tells failures caused by the user's own files or disk (a file that is not audio or cannot be
// opened, a read-only or full output folder, a locked file) from the engine's own failures, by the
// decoder's and the export's failure texts alone. Codes are FFmpeg's negated errno values.
#include <string_view>

namespace tessaro::audio_engine::host {

// A decode or waveform failure about the input file.
bool isInputFileError(std::string_view text);
// A render failure about the user's input files or output folder.
bool isUserFileError(std::string_view text);

}  // namespace tessaro::audio_engine::host
