/*
 * Checks isInputFileError and isUserFileError against one table of failure texts, each row giving
 * the answer expected from both. The functions receive nothing but the text, so its wording, the
 * file size, the stage that failed and the code decide the result. Several rows come in near
 * pairs, where one changed detail turns true into false. No row expects true from both: the first
 * function answers for bare decoder texts, the second for render and write failures.
 */
#include "engine/host/diagnostics/user_file_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaro::audio_engine::host {
namespace {

// Rows are filled by position, and the two flags stand side by side, so swapping them still
// compiles and tests the opposite claim.
struct Case {
  // The whole message matters, not just the parts it contains: a "code: -13" that belongs to the
  // path after "3.2 MB)" must not count as the error code.
  std::string text;
  // The same decoder text gives true when bare and false once "cannot decode track" stands before
  // it; the wrapped form belongs to userFile.
  bool inputFile;
  // The code alone does not settle this: -2 is true after "Failed to open output file" but false
  // after "writing" or after a failed move.
  bool userFile;
};

// Error numbers differ between platforms, so the rows hold for Linux numbering: "Connection timed
// out" counts with -110 and not with -138.
TEST(SessionUserFileErrors, FailureTextsAboutTheUsersFilesWithLinuxCodes) {
  // A std::string, because the rows join it to literals with +, which two plain literals do not
  // allow.
  const std::string open = "Could not open input file (";
  // For write failures, "writing" with -28 is true and with -5 false; "encoding" with -28 is
  // false, as is -28 followed by " and more". A code that is empty or too long for 32 bits, such
  // as -99999999999, is expected to give false.
  const std::vector<Case> cases = {
      // The decoder's own failures about what the file holds, by prefix.
      {"Could not find codec", true, false},
      {"Could not find codec parameters for stream 0", true, false},
      {"Could not find audio stream", true, false},
      {"Could not find stream information", true, false},
      {"Invalid audio stream index", true, false},
      {"Could not determine track duration", true, false},
      {"Invalid track duration: -3", true, false},
      {open + "Invalid data found when processing input, 12 bytes, code: "
              "-1094995529): /m/a.mp3",
       true, false},
      {"peakCount out of range (1..100000)", false, false},
      {"Could not initialize resampler (sample rate 44100 to 0 is out of "
       "range)",
       false, false},
      // Open failures: the file must exist with its size read, and the code must be one of the four.
      {open + "Permission denied, 3.2 MB, code: -13): /m/a.flac", true, false},
      {open + "Permission denied, code: -13): /m/a.flac", false, false},
      {open + "Operation not permitted, 12 bytes, code: -1): /m/a.flac", true, false},
      {open + "Cannot allocate memory, 700 kB, code: -12): /m/a.flac", true, false},
      {open + "Connection timed out, 1.0 MB, code: -110): /mnt/share/a.flac", true, false},
      {open + "Connection timed out, 1.0 MB, code: -138): /mnt/share/a.flac", false, false},
      {open + "No such file or directory, code: -2): /m/gone.flac", false, false},
      {open + "Input/output error, 4.5 MB, code: -5): /m/a.flac", false, false},
      {open + "Permission denied, 3.2 MB, code: ): /m/a.flac", false, false},
      {open + "Permission denied, 3.2 MB, code: -99999999999): /m/a.flac", false, false},
      {open + "Permission denied, 3.2 MB): /m/code: -13", false, false},
      {open + "x kB", false, false},
      // A render's decoding failure carries the decoder's text.
      {"cannot decode track \"a\": " + open + "Permission denied, 3.2 MB, code: -13): /m/a.flac", false, true},
      {"cannot decode track \"a\": " + open + "Permission denied, code: -13): /m/a.flac", false, false},
      {"cannot decode track \"a\": Could not find codec", false, false},
      // Write failures: where they failed and the code.
      {"cannot write the WAV file /o/mix.wav: writing: No space left on device "
       "(code: -28)",
       false, true},
      {"cannot write the WAV file /o/mix.wav: writing: Input/output error "
       "(code: -5)",
       false, false},
      {"cannot write the MP3 file /o/mix.mp3: Failed to open output file "
       "'/o/mix.mp3' (code: -2)",
       false, true},
      {"cannot write the MP3 file /o/mix.mp3: writing: No such file or "
       "directory (code: -2)",
       false, false},
      {"cannot write the FLAC file /o/mix.flac: opening: Read-only file system "
       "(code: -30)",
       false, true},
      {"cannot write the FLAC file /o/mix.flac: opening: Device or resource "
       "busy (code: -16)",
       false, true},
      {"cannot write the FLAC file /o/mix.flac: closing: Permission denied "
       "(code: -13)",
       false, true},
      {"cannot write the WAV file /o/mix.wav: the header: Operation not "
       "permitted (code: -1)",
       false, true},
      {"cannot write the WAV file /o/mix.wav: the index: No space left on "
       "device (code: -28)",
       false, true},
      {"cannot write the WAV file /o/mix.wav: Error writing header (code: -28)", false, true},
      {"cannot write the WAV file /o/m.wav: cannot move the finished file "
       "there: Permission denied (code: -13)",
       false, true},
      {"cannot write the WAV file /o/m.wav: cannot move the finished file there: Is a directory (code: -21)", false,
       true},
      {"cannot write the WAV file /o/m.wav: Failed to open output file '/o/.m.wav.partial': Read-only file system "
       "(code: -30)",
       false, true},
      {"cannot write the WAV file /o/m.wav: Failed to open output file '/o/.m.wav.partial': No such file or directory "
       "(code: -2)",
       false, true},
      {"cannot write the WAV file /o/m.wav: cannot move the finished file there: No such file or directory "
       "(code: -2)",
       false, false},
      {"cannot write the WAV file /o/mix.wav: writing: No space left on device "
       "(code: )",
       false, false},
      {"cannot write the WAV file /o/mix.wav: writing: No space left on device "
       "(code: -28) and more",
       false, false},
      {"cannot write the WAV file /o/mix.wav: encoding: No space left on "
       "device (code: -28)",
       false, false},
      {"the export process ended (code: -28)", false, false},
      {"cannot write", false, false},
      {"", false, false},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong row.
  for (const auto& entry : cases) {
    // The text is streamed because all rows share this source line and could not be told apart
    // otherwise.
    EXPECT_EQ(isInputFileError(entry.text), entry.inputFile) << entry.text;
    EXPECT_EQ(isUserFileError(entry.text), entry.userFile) << entry.text;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::host
