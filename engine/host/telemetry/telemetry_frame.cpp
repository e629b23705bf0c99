/*
 * Turns a telemetry frame into one flat run of bytes: a fixed head, 16 bytes for each entry, then
 * the optional sections that are set. serialize goes over the frame twice, first to add up the
 * length and count the sections, then to write through Writer, which keeps the running offset.
 * Both passes must agree byte for byte, because Writer takes the buffer as already large enough.
 */
#include "engine/host/telemetry/telemetry_frame.h"

#include <bit>
#include <cstring>

namespace tessaro::audio_engine::host {
namespace {

static_assert(std::endian::native == std::endian::little, "packets are written in the machine's byte order");

// Writes values at a running offset, unaligned.
class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  template <typename T>
  void put(T value) {
    // The field's declared type fixes the bytes it takes, so widening a 32-bit field to 64 bits
    // moves everything behind it by 4.
    std::memcpy(bytes_.data() + offset_, &value, sizeof(T));
    offset_ += sizeof(T);
  }
  void putFloats(const std::vector<float>& values) {
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (values.empty()) return;
    std::memcpy(bytes_.data() + offset_, values.data(), values.size() * sizeof(float));
    offset_ += values.size() * sizeof(float);
  }
  // The length leaves out these 8 bytes: the device section says 24 and takes 32.
  void section(std::uint32_t kind, std::uint32_t length) {
    put(kind);
    put(length);
  }

 private:
  std::vector<std::uint8_t>& bytes_;
  std::size_t offset_ = 0;
};

}  // namespace

void TelemetryFrame::serialize(std::vector<std::uint8_t>& bytes) const {
  std::size_t length = kHeaderBytes + 16 * entries.size();
  std::uint32_t sections = 0;
  if (samples) {
    length += 8 + 16 + 4 * samples->interleaved.size();
    ++sections;
  }
  if (controlValues) {
    // Two control values add 8 + 8 + 8 = 24 bytes here, and the section's own length then says 16.
    length += 8 + 8 + 4 * controlValues->values.size();
    ++sections;
  }
  if (device) {
    length += 8 + 24;
    ++sections;
  }
  if (renderLoad) {
    length += 8 + 40;
    ++sections;
  }
  bytes.assign(length, 0);
  Writer out(bytes);
  out.put(kVersion);
  out.put(sequence);
  out.put(time);
  out.put(heardTime);
  out.put(heardBeat);
  out.put(tempo);
  out.put(positionBeat);
  out.put(flags);
  out.put(anchor);
  out.put(revision);
  out.put(underruns);
  out.put(coverageMisses);
  out.put(blockFrames);
  out.put(mixerLatency);
  out.put(masterLatency);
  out.put(deviceLatency);
  out.put(static_cast<std::uint32_t>(entries.size()));
  out.put(sections);
  out.put(sampleRate);
  out.put(peakLeft);
  out.put(peakRight);
  out.put(levelA);
  out.put(levelB);
  for (const TelemetryEntry& entry : entries) {
    out.put(entry.integer);
    for (const float real : entry.reals) out.put(real);
  }
  if (samples) {
    out.section(1, static_cast<std::uint32_t>(16 + 4 * samples->interleaved.size()));
    out.put(samples->position);
    // The count is in stereo frames, so 4096 floats give 2048.
    out.put(static_cast<std::uint32_t>(samples->interleaved.size() / 2));
    out.put(std::uint32_t{0});
    out.putFloats(samples->interleaved);
  }
  if (controlValues) {
    out.section(2, static_cast<std::uint32_t>(8 + 4 * controlValues->values.size()));
    out.put(controlValues->subscription);
    out.put(static_cast<std::uint32_t>(controlValues->values.size()));
    out.putFloats(controlValues->values);
  }
  if (device) {
    out.section(4, 24);
    out.put(device->ringTarget);
    out.put(device->ringFill);
    out.put(device->ringUnderruns);
    out.put(device->newestAnchor);
    out.put(device->newestBeat);
  }
  if (renderLoad) {
    out.section(5, 40);
    out.put(renderLoad->meanMs);
    out.put(renderLoad->maxMs);
    out.put(renderLoad->deviationMs);
    out.put(renderLoad->load);
    out.put(renderLoad->blocks);
    out.put(renderLoad->leastQueued);
    out.put(renderLoad->lateStretches);
    out.put(renderLoad->missedNoteStarts);
    out.put(renderLoad->worstNoteLatenessMs);
    out.put(renderLoad->fromTimeAdjustments);
  }
}

}  // namespace tessaro::audio_engine::host
