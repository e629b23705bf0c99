/*
 * Walks the ALSA hints first and the cards second, and stops at the first text that is not
 * canonical UTF-8. The error travels up as an optional string that ends each loop on its way,
 * while the hint list, the card handle and the info block are still released. A hint list, card or
 * device that ALSA fails to open or describe yields no error and is passed over.
 */
#include "effects/playback/alsa_device_texts.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "effects/foundation/text/canonical_utf8.h"
#include "effects/foundation/text/outside_text.h"

namespace {

std::optional<juce::String> textError(const char* text, const juce::String& what) {
  if (text == nullptr || tessaro::isCanonicalUtf8(std::string_view(text))) return std::nullopt;
  return juce::String(
      tessaro::OutsideTextError((what + " \"" + tessaro::loggableText(text) + "\"").toStdString()).what());
}

// The hint text belongs to the caller and comes from malloc, so free releases it. A hint without
// this type gives null, which textError accepts.
std::optional<juce::String> hintError(const void* hint, const char* type) {
  const std::unique_ptr<char, decltype(&std::free)> text(snd_device_name_get_hint(hint, type), &std::free);
  return textError(text.get(), juce::String("The ALSA device hint ") + type);
}

std::optional<juce::String> pcmHintError() {
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) != 0) return std::nullopt;
  std::optional<juce::String> error;
  for (void** hint = hints; *hint != nullptr && !error; ++hint)
    for (const char* type : {"NAME", "DESC", "IOID"})
      if (!error) error = hintError(*hint, type);
  snd_device_name_free_hint(hints);
  return error;
}

// The names of one PCM device of a card, for each of its sub-devices, as JUCE's card listing reads them.
std::optional<juce::String> pcmDeviceError(snd_ctl_t* card, snd_pcm_info_t* info, int cardNumber, int device) {
  snd_pcm_info_set_device(info, unsigned(device));
  // The real count is known only after a query succeeds, so the loop starts with a bound of 1 and
  // raises it then: a count of 4 adds sub-devices 1 to 3.
  for (unsigned subDevice = 0, subDevices = 1; subDevice < subDevices; ++subDevice) {
    snd_pcm_info_set_subdevice(info, subDevice);
    snd_pcm_info_set_stream(info, SND_PCM_STREAM_CAPTURE);
    const bool isInput = snd_ctl_pcm_info(card, info) >= 0;
    snd_pcm_info_set_stream(info, SND_PCM_STREAM_PLAYBACK);
    const bool isOutput = snd_ctl_pcm_info(card, info) >= 0;
    // A sub-device that answers for neither direction has no names to check.
    if (!isInput && !isOutput) continue;
    if (subDevices == 1) subDevices = snd_pcm_info_get_subdevices_count(info);
    const juce::String where = "card " + juce::String(cardNumber) + ", device " + juce::String(device);
    if (auto error = textError(snd_pcm_info_get_name(info), "The ALSA PCM name of " + where)) return error;
    if (subDevices > 1)
      if (auto error = textError(snd_pcm_info_get_subdevice_name(info),
                                 "The ALSA sub-device name of " + where + ", sub-device " + juce::String(subDevice)))
        return error;
  }
  return std::nullopt;
}

std::optional<juce::String> cardPcmError() {
  snd_pcm_info_t* info = nullptr;
  if (snd_pcm_info_malloc(&info) != 0) return std::nullopt;
  std::optional<juce::String> error;
  // Both -1 starts ask ALSA for the first entry, and a -1 that comes back marks the end of the
  // cards or devices.
  for (int cardNumber = -1; !error && snd_card_next(&cardNumber) == 0 && cardNumber >= 0;) {
    snd_ctl_t* card = nullptr;
    if (snd_ctl_open(&card, ("hw:" + juce::String(cardNumber)).toRawUTF8(), SND_CTL_NONBLOCK) < 0) continue;
    for (int device = -1; !error && snd_ctl_pcm_next_device(card, &device) >= 0 && device >= 0;)
      error = pcmDeviceError(card, info, cardNumber, device);
    snd_ctl_close(card);
  }
  snd_pcm_info_free(info);
  return error;
}

}  // namespace

std::optional<juce::String> alsaDeviceTextError() {
  if (auto error = pcmHintError()) return error;
  return cardPcmError();
}
