#pragma once
// Input for JUCE's audio readers that ends before a WAV or AIFF metadata chunk claiming more bytes
// than the input holds. JUCE's WAV and AIFF readers allocate such a chunk's claimed size (up to
// 4 GB) while they read the header, and its WAV reader walks a LIST chunk's sub-chunks until the
// claimed end, for ever once the input has ended; cut there, the reader sees the input end instead,
// and everything before the chunk (the format and, when it comes first, the audio) reads as before.
#include <cstdint>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

namespace tessaro {

// Where a RIFF/RF64 WAVE or FORM AIFF/AIFC input should end for JUCE: the start of its first chunk
// that the reader allocates or walks (WAV: bext, smpl, inst, cue, LIST; AIFF: INST) whose length
// runs past the input's end; the whole input otherwise (also for other formats). Every chunk is
// looked at, as JUCE's reader walks them all. The stream's position is left at 0.
std::int64_t boundedAudioInputLength(juce::InputStream& input);

// The input itself, or a stream over its first boundedAudioInputLength bytes.
std::unique_ptr<juce::InputStream> boundedAudioInput(std::unique_ptr<juce::InputStream> input);

// As juce::AudioFormatManager::createReaderFor(file) (formats chosen by the file's extension), each
// through a bounded input; null when no format reads the file, it is not a regular file or its WAV
// header is refused (wav_header_check.h: too many channels, XML texts that are not UTF-8; logged).
std::unique_ptr<juce::AudioFormatReader> createBoundedReader(juce::AudioFormatManager& formats, const juce::File& file);
std::unique_ptr<juce::AudioFormatReader> createBoundedReader(juce::AudioFormatManager& formats,
                                                            std::unique_ptr<juce::InputStream> input);

}  // namespace tessaro
