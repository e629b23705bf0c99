/*
 * Runs the convolver's audio and builds its impulse responses. process cuts each block into chunks
 * that end at frame boundaries; processChunk feeds the gained input to irPath and bedPath and
 * mixes their sum back, and endFrame runs the JUCE engine on each full frame for use in the next.
 * updateParameters publishes the wanted response in two atomics, Worker::run builds it into
 * pending_, and takePendingIr puts it in use. pendingReady_ tells whose pending_ is: the worker's
 * at 0, the audio side's at 1.
 */
#include "effects/modules/convolver/convolver_impl.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/modules/convolver/file_ir_cache.h"
#include "effects/modules/dsp/levels.h"
#include "effects/modules/dsp/rounding.h"
#include "platform/os/threads/thread_identity.h"

namespace tso {

namespace convolver {

// Packs the source into the low three bits and the length in hundredths above them: source 5 at
// length 1.0 gives 100 * 8 + 5 = 805. Rounding to hundredths means that smaller moves of Length
// ask for no new response.
int irCode(int source, float length) {
  int irSource = source < 0 ? 0 : source;
  if (irSource == 3 || irSource == 4) irSource = 2;
  if (irSource > 5) irSource = 5;
  const int hundredths = int(std::lround(std::clamp(length, 0.1f, 1.5f) * 100.0f));
  return (hundredths << 3) | irSource;
}

// Keeps the delay near 2.7 ms as the rate doubles: 128 samples at 48 kHz, 256 at 96 kHz, 512 at
// 192 kHz. It must not drop below kFrame, because irPath reads a whole chunk from the line before
// it writes that chunk.
int regenDelayFor(double rate) { return rate <= 50000.0 ? 128 : (rate <= 100000.0 ? 256 : 512); }

}  // namespace convolver

using convolver::kFrame;

namespace {

bool isIrSource(int source) { return source <= 2 || source == 5; }

int sourceIndex(float value) { return int(std::clamp(std::lround(value), 0L, 5L)); }

bool workerStopping(const void* thread) { return static_cast<const juce::Thread*>(thread)->threadShouldExit(); }

}  // namespace

Convolver::Impl::Impl(Convolver& owner) : owner_(owner) {}

Convolver::Impl::~Impl() { worker_.stopThread(10000); }

void Convolver::Impl::Worker::run() {
  try {
    tessaro::platform::os::setCurrentThreadName("TSO Convolver IR");
  } catch (const std::exception&) {
    // The name is cosmetic; the worker runs without it.
  }
  const convolver::StopCheck stop{workerStopping, this};
  while (!threadShouldExit()) {
    const int code = owner_.requestCode_.load(std::memory_order_acquire);
    const int fit = owner_.requestFit_.load(std::memory_order_acquire);
    // Builds only while the pending slot is empty. Requests that change in the meantime aren't
    // queued; the next round reads just the newest.
    if ((code != owner_.builtCode_ || fit != owner_.builtFit_) && owner_.pendingReady_.load(std::memory_order_acquire) == 0) {
      bool aborted = false;
      const convolver::GeneratedIr ir = owner_.buildIr(code, fit, stop, &aborted);
      // Leaves before pending_ is touched, so an unfinished response is never handed over.
      if (aborted) break;
      PendingIr& pending = owner_.pending_;
      pending.tail = makeTailBuffer(ir, pending.head);
      pending.code = code;
      pending.fitSamples = fit;
      pending.feedbackGain = ir.feedbackGain;
      pending.lengthSamples = int(ir.left.size());
      owner_.builtCode_ = code;
      owner_.builtFit_ = fit;
      // Stored last: the release makes the fields above visible to the acquire in takePendingIr,
      // and from here on the worker leaves pending_ alone.
      owner_.pendingReady_.store(1, std::memory_order_release);
    }
    // The audio side only stores atomics and signals nobody, so new requests are found by polling,
    // about every 10 ms.
    wait(10);
  }
}

// Called by the worker and, with no stop check, by prepare. Without an asset, source 5 falls back
// to generated response 1.
convolver::GeneratedIr Convolver::Impl::buildIr(int code, int fitSamples, const convolver::StopCheck& stop, bool* aborted) {
  const int source = code & 7;
  const double length = convolver::codeLength(code);
  const std::shared_ptr<const AssetData>& asset = owner_.asset_;
  if (source == 5 && asset && !asset->channels.empty()) {
    double ratio = 1.0;
    if (fitSamples > 0) {
      // The asset's length in samples at the running rate: 44100 samples at 44.1 kHz are 48000 at
      // 48 kHz, so a fit of 24000 gives a ratio of 0.5.
      const double natural = double(asset->channels[0].size()) / asset->sampleRate * sampleRate_;
      if (natural > 0.0) ratio = double(fitSamples) / natural;
    }
    return convolver::fileIrCache().get(*asset, owner_.assetHash_, sampleRate_, fitSamples, code, ratio, length, stop, aborted);
  }
  return convolver::generateIr(source == 5 ? 1 : std::min(source, 2), length, sampleRate_, stop, aborted);
}

// Splits a response into the taps irPath runs directly and the rest for the engine: 1000 samples
// become 64 and 936. A short response gets a zero-padded head and a single silent tail sample, so
// the engine's buffer is never empty. Without a right channel, the left serves both.
juce::AudioBuffer<float> Convolver::Impl::makeTailBuffer(const convolver::GeneratedIr& ir, float head[2][kFrame]) {
  const int n = int(ir.left.size());
  const std::vector<float>* sources[2] = {&ir.left, ir.right.empty() ? &ir.left : &ir.right};
  juce::AudioBuffer<float> tail(2, std::max(n - kFrame, 1));
  tail.clear();
  for (int c = 0; c < 2; ++c) {
    std::fill(head[c], head[c] + kFrame, 0.0f);
    std::copy_n(sources[c]->begin(), std::min(n, kFrame), head[c]);
    if (n > kFrame) tail.copyFrom(c, 0, sources[c]->data() + kFrame, n - kFrame);
  }
  return tail;
}

// Returns the length in samples the asset is to be fitted to, or 0 for no fitting. One beat at 120
// bpm and 48 kHz gives 24000.
int Convolver::Impl::tempoFitSamples(double bpm, int current) const {
  if (irSource_ != 5 || !owner_.asset_ || owner_.paramValue(kTempoFit) < 0.5f) return 0;
  const double tempo = bpm > 0.0 ? bpm : 120.0;
  const int wanted = roundHalfAway(sampleRate_ * (double(owner_.paramValue(kFollow)) * 60.0 / tempo));
  const int cap = int(sampleRate_ * 10.0);
  const int m = wanted > cap ? cap : std::max(wanted, 256);
  // Small tempo drift keeps the present length and so avoids a rebuild: from 24000 the margin is
  // 60 samples, and 120.2 bpm asks for 23960, which is ignored.
  if (current > 0 && std::abs(m - current) <= int(double(current) * 0.0025)) return current;
  return m;
}

void Convolver::Impl::updateParameters(const Transport& transport) {
  const int s = sourceIndex(owner_.paramValue(kSource));
  if (s != lastSource_) {
    lastSource_ = s;
    // A switch to a bed keeps the last convolution source, so its response stays loaded while
    // irWeight_ fades it out.
    if (isIrSource(s)) irSource_ = s;
  }
  irWeight_.setTarget(isIrSource(s) ? 1.0f : 0.0f);
  toneWeight_.setTarget(s == 3 ? 1.0f : 0.0f);
  noiseWeight_.setTarget(s == 4 ? 1.0f : 0.0f);
  const int code = convolver::irCode(irSource_, owner_.paramValue(kLength));
  const double bpm = transport.bpm > 0.0 ? transport.bpm : 120.0;
  const int fit = tempoFitSamples(bpm, requestedFit_);
  if (code != requestedCode_ || fit != requestedFit_) {
    requestedCode_ = code;
    requestedFit_ = fit;
    // The fit goes first: the worker loads the code first, so if it sees the new code it also sees
    // the fit stored before it.
    requestFit_.store(fit, std::memory_order_release);
    requestCode_.store(code, std::memory_order_release);
  }
  mixRamp_.setTarget(owner_.paramValue(kMix));
  toneRamp_.setTarget(owner_.paramValue(kTone));
  regenRamp_.setTarget(owner_.paramValue(kRegen));
  levelRamp_.setTarget(std::pow(10.0f, owner_.paramValue(kLevel) * 0.05f));
  noteRamp_.setTarget(owner_.paramValue(kBend) + owner_.paramValue(kBedNote));
  offsetRamp_.setTarget(owner_.paramValue(kBedOffset));
  colourRamp_.setTarget(owner_.paramValue(kBedColour));
  followSamples_ = roundHalfAway(double(owner_.paramValue(kFollow)) * 60.0 / bpm * sampleRate_);
  follower_.setTarget(followSamples_);
}

void Convolver::Impl::takePendingIr() {
  if (pendingReady_.load(std::memory_order_acquire) != 1) return;
  engine_.loadImpulseResponse(std::move(pending_.tail), sampleRate_, juce::dsp::Convolution::Stereo::yes,
                              juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
  // The other slot keeps the previous head, which irPath needs for the crossfade started below.
  activeHead_ = 1 - activeHead_;
  for (int c = 0; c < 2; ++c) std::copy_n(pending_.head[c], kFrame, heads_[activeHead_][c]);
  fadePos_ = 0.0f;
  fadeTarget_ = 1.0f;
  fadeRemaining_ = fadeLength_;
  fadeStep_ = 1.0f / float(fadeLength_);
  activeCode_ = pending_.code;
  activeFit_ = pending_.fitSamples;
  activeFeedbackGain_ = pending_.feedbackGain;
  activeLength_ = pending_.lengthSamples;
  // Only now may the worker write to pending_ again, so everything has to be moved or copied out
  // before this line.
  pendingReady_.store(0, std::memory_order_release);
}

void Convolver::Impl::setTilt() {
  // Tone at 1 gives 4.5 dB: a gain of about 1.679 above the tilt's pivot and its inverse, 0.596,
  // below. At 0 both are 1.
  tiltBoost_ = std::pow(10.0f, toneRamp_.value * 4.5f * 0.05f);
  tiltCut_ = 1.0f / tiltBoost_;
}

void Convolver::Impl::resetFrame() {
  framePos_ = 0;
  frameSilent_ = true;
  frameAnyIr_ = frameAnyBed_ = false;
  framePeak_ = 0.0f;
}

// Forgets all audio history of the convolution and ends any head fade at its target. regenRamp_
// advances only in irPath, so it is snapped here rather than resuming from a stale value.
void Convolver::Impl::clearIrEngine() {
  engine_.reset();
  fadeTarget_ = fadePos_ = 1.0f;
  fadeRemaining_ = 0;
  fadeStep_ = 0.0f;
  for (int c = 0; c < 2; ++c) {
    std::fill(regenLine_[c].begin(), regenLine_[c].end(), 0.0f);
    std::fill(frameIn_[c].begin(), frameIn_[c].end(), 0.0f);
    std::fill(tailOut_[c].begin(), tailOut_[c].end(), 0.0f);
  }
  regenRamp_.snap(regenRamp_.target);
  regenWritePos_ = 0;
  irActive_ = false;
}

void Convolver::Impl::resetBeds() {
  follower_.reset();
  toneBed_.reset();
  noiseBed_.reset();
  noteRamp_.snap(noteRamp_.target);
  offsetRamp_.snap(offsetRamp_.target);
  colourRamp_.snap(colourRamp_.target);
  // bedPath calls these setters only while a ramp moves, so the snapped values must be passed on
  // here.
  toneBed_.setNote(noteRamp_.value);
  toneBed_.setOffset(offsetRamp_.value);
  toneBed_.setColour(colourRamp_.value);
  noiseBed_.setColour(colourRamp_.value);
  bedActive_ = false;
}

// No ramp advances while the module idles, so these jump to their targets. mixRamp_ is left out
// and still glides from where it stood; reset snaps it separately.
void Convolver::Impl::wake() {
  for (LinearRamp* ramp : {&irWeight_, &toneWeight_, &noiseWeight_, &toneRamp_, &levelRamp_}) ramp->snap(ramp->target);
  setTilt();
  clearIrEngine();
  resetBeds();
  tiltState_[0] = tiltState_[1] = 0.0f;
  silentRun_ = quietRun_ = 0;
  resetFrame();
}

void Convolver::Impl::prepare(double rate) {
  // Comes first because the worker reads the rate and writes pending_, both of which change below.
  worker_.stopThread(10000);
  sampleRate_ = rate;
  regenDelay_ = convolver::regenDelayFor(rate);
  for (int c = 0; c < 2; ++c) {
    for (std::vector<float>* v : {&wetIn_[c], &irOut_[c], &oldHeadOut_[c], &wetOut_[c], &tailOut_[c]}) v->assign(kFrame, 0.0f);
    regenLine_[c].assign(std::size_t(regenDelay_), 0.0f);
    // Holds kFrame - 1 samples of history followed by the current frame, just what kFrame direct
    // taps reach back to.
    frameIn_[c].assign(2 * kFrame - 1, 0.0f);
  }
  for (std::vector<float>* v : {&dryBuf_, &irWeightBuf_, &toneWeightBuf_, &noiseWeightBuf_, &fadeBuf_}) v->assign(kFrame, 0.0f);
  mixRamp_.prepare(rate, 20.0);
  toneRamp_.prepare(rate, 20.0);
  regenRamp_.prepare(rate, 50.0);
  levelRamp_.prepare(rate, 20.0);
  noteRamp_.prepare(rate, 30.0);
  offsetRamp_.prepare(rate, 30.0);
  colourRamp_.prepare(rate, 20.0);
  for (LinearRamp* weight : {&irWeight_, &toneWeight_, &noiseWeight_}) weight->prepare(rate, 50.0);
  fadeLength_ = std::max(1, roundHalfAway(rate * 50.0 * 0.001));
  fadeRemaining_ = 0;
  fadeStep_ = 0.0f;
  follower_.prepare(int(std::ceil(rate * 4.0)));
  toneBed_.prepare(rate);
  noiseBed_.prepare(rate);
  tiltCoef_ = onePoleCoeff(rate, 1200.0);
  lastSource_ = sourceIndex(owner_.paramValue(kSource));
  // A start on a bed still needs some response loaded, so source 1 stands in.
  irSource_ = isIrSource(lastSource_) ? lastSource_ : 1;

  const int code = convolver::irCode(irSource_, owner_.paramValue(kLength));
  // No transport is at hand yet, so the first fit uses the asset's tempo, or 120. reset uses the
  // same value and thus, right after this build, requests nothing new.
  prepareBpm_ = owner_.asset_ && owner_.asset_->tempo > 0.0 ? owner_.asset_->tempo : 120.0;
  const int fit = tempoFitSamples(prepareBpm_, 0);
  // Built on the calling thread, so that a response is there from the first block on.
  const convolver::GeneratedIr ir = buildIr(code, fit, {}, nullptr);
  engine_.loadImpulseResponse(makeTailBuffer(ir, heads_[0]), sampleRate_, juce::dsp::Convolution::Stereo::yes,
                              juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
  // Follows the load on purpose: JUCE's Convolution has a response loaded before prepare in use
  // when prepare returns, while later loads finish in the background.
  engine_.prepare(juce::dsp::ProcessSpec{sampleRate_, juce::uint32(kFrame), 2});
  activeHead_ = 0;
  // With the built, requested and active values equal, the worker finds nothing to do when it
  // starts.
  builtCode_ = requestedCode_ = activeCode_ = code;
  builtFit_ = requestedFit_ = activeFit_ = fit;
  requestFit_.store(fit);
  requestCode_.store(code);
  activeFeedbackGain_ = ir.feedbackGain;
  activeLength_ = int(ir.left.size());
  // Drops a response that may still have been waiting from before this call, built for the earlier
  // rate.
  pending_.tail = juce::AudioBuffer<float>(2, 0);
  pendingReady_.store(0);
  prepared_ = true;
  reset();
  // Started last, once all the state it reads is written.
  worker_.startThread();
}

void Convolver::Impl::reset() {
  if (!prepared_) return;
  updateParameters(Transport{sampleRate_, prepareBpm_, 0.0, false});
  mixRamp_.snap(mixRamp_.target);
  // Outside the range of Mix, so the next sample is sure to compute both gains.
  lastMix_ = -1.0f;
  wake();
  idle_ = mixRamp_.value == 0.0f;
}

void Convolver::Impl::process(float* const* channels, int numChannels, int numSamples, const Transport* transport) {
  if (!prepared_ || numChannels < 1 || numSamples < 1) return;
  const int count = std::min(numChannels, 2);
  const juce::ScopedNoDenormals noDenormals;
  updateParameters(transport != nullptr ? *transport : Transport{});
  takePendingIr();
  int i = 0;
  while (i < numSamples) {
    if (idle_) {
      // A settled mix of 0 means a dry gain of 1 and no wet signal, so the block may stay as it
      // is.
      if (mixRamp_.target == 0.0f && mixRamp_.remaining < 1) return;
      int first = numSamples;
      for (int c = 0; c < count; ++c)
        for (int j = i; j < first; ++j)
          if (!(channels[c][j] == 0.0f)) {
            first = j;
            break;
          }
      if (first == numSamples) return;
      // History is cleared before the first audible sample. The zeros ahead of it are skipped,
      // since they are already the right output.
      wake();
      idle_ = false;
      i = first;
    }
    // A chunk never crosses a frame boundary: with framePos_ at 40, a block of 100 runs as 24, 64
    // and 12.
    const int n = std::min(kFrame - framePos_, numSamples - i);
    processChunk(channels, count, i, n);
    i += n;
  }
}

void Convolver::Impl::processChunk(float* const* x, int channels, int start, int n) {
  bool silent = true, anyIr = false, anyTone = false, anyNoise = false;
  for (int j = 0; j < n; ++j) {
    const float mix = mixRamp_.next();
    if (mix != lastMix_) {
      lastMix_ = mix;
      // The ends are set outright because the cosine of pi / 2 doesn't come out as exactly 0.
      // Between them the gains keep equal power: a mix of 0.5 gives 0.707 for both.
      if (mix <= 0.0f) {
        dryGain_ = 1.0f;
        wetGain_ = 0.0f;
      } else if (mix >= 1.0f) {
        dryGain_ = 0.0f;
        wetGain_ = 1.0f;
      } else {
        dryGain_ = float(std::cos(double(mix) * std::numbers::pi / 2.0));
        wetGain_ = float(std::sin(double(mix) * std::numbers::pi / 2.0));
      }
    }
    dryBuf_[std::size_t(j)] = dryGain_;
    for (int c = 0; c < channels; ++c) {
      // The wet gain acts on the input, not the output, so tails already sounding ring on when Mix
      // is turned down.
      const float w = x[c][start + j] * wetGain_;
      wetIn_[c][std::size_t(j)] = w;
      silent = silent && w == 0.0f;
    }
    irWeightBuf_[std::size_t(j)] = irWeight_.next();
    toneWeightBuf_[std::size_t(j)] = toneWeight_.next();
    noiseWeightBuf_[std::size_t(j)] = noiseWeight_.next();
    anyIr = anyIr || irWeightBuf_[std::size_t(j)] > 0.0f;
    anyTone = anyTone || toneWeightBuf_[std::size_t(j)] > 0.0f;
    anyNoise = anyNoise || noiseWeightBuf_[std::size_t(j)] > 0.0f;
  }
  for (int c = 0; c < channels; ++c) std::fill_n(wetOut_[c].begin(), n, 0.0f);

  // The engine got no input while inactive, so what it still holds is stale and would sound if it
  // weren't cleared.
  if (anyIr && !irActive_) {
    clearIrEngine();
    irActive_ = true;
  }
  if (irActive_) irPath(channels, n);
  if ((anyTone || anyNoise) && !bedActive_) {
    resetBeds();
    bedActive_ = true;
  }
  if (bedActive_) bedPath(channels, n);

  float peak = 0.0f;
  for (int j = 0; j < n; ++j) {
    // Read before the step, so that the step which reaches the target still updates the tilt
    // gains.
    const bool toneMoving = toneRamp_.moving();
    toneRamp_.next();
    if (toneMoving) setTilt();
    const float g = levelRamp_.next();
    for (int c = 0; c < channels; ++c) {
      const float w = wetOut_[c][std::size_t(j)];
      const float lp = onePoleStep(tiltCoef_, tiltState_[c], w).low;
      const float y = ((w - lp) * tiltBoost_ + lp * tiltCut_) * g;
      float& sample = x[c][start + j];
      sample = dryBuf_[std::size_t(j)] * sample + y;
      peak = std::max(peak, std::fabs(y));
    }
  }
  frameSilent_ = frameSilent_ && silent;
  framePeak_ = std::max(framePeak_, peak);
  frameAnyIr_ = frameAnyIr_ || anyIr;
  frameAnyBed_ = frameAnyBed_ || anyTone || anyNoise;
  framePos_ += n;
  if (framePos_ == kFrame) endFrame(channels);
}

void Convolver::Impl::irPath(int channels, int n) {
  for (int j = 0; j < n; ++j) {
    const float r = regenRamp_.next();
    const std::size_t k = std::size_t((j + regenWritePos_) % regenDelay_);
    const float g = activeFeedbackGain_ * r;
    // tanh holds the feedback within -1 to 1 before the new input is added, which bounds the loop.
    for (int c = 0; c < channels; ++c)
      frameIn_[c][std::size_t(kFrame - 1 + framePos_ + j)] =
          (g > 0.0f ? std::tanh(g * regenLine_[c][k]) : 0.0f) + wetIn_[c][std::size_t(j)];
  }
  const bool fading = fadeRemaining_ > 0;
  if (fading)
    for (int j = 0; j < n; ++j) {
      // The fade is computed once per sample and shared by both channels. Its last step sets the
      // target itself, so rounding in the added steps leaves no error.
      if (fadeRemaining_ > 0) {
        fadePos_ += fadeStep_;
        if (--fadeRemaining_ == 0) fadePos_ = fadeTarget_;
      }
      fadeBuf_[std::size_t(j)] = fadePos_;
    }
  for (int c = 0; c < channels; ++c) {
    const float* head = heads_[activeHead_][c];
    const float* oldHead = heads_[1 - activeHead_][c];
    // Points past the history, so in - t stays in the buffer: at framePos_ 0 the last tap reads
    // index 0.
    const float* in = frameIn_[c].data() + (kFrame - 1 + framePos_);
    // The head taps over the whole piece, tap by tap, through JUCE's vectorised multiply-add: every
    // output sums its products in the same order as one output at a time would.
    float sums[kFrame];
    float olds[kFrame];
    std::fill_n(sums, n, 0.0f);
    for (int t = 0; t < kFrame; ++t) juce::FloatVectorOperations::addWithMultiply(sums, in - t, head[t], n);
    if (fading) {
      std::fill_n(olds, n, 0.0f);
      for (int t = 0; t < kFrame; ++t) juce::FloatVectorOperations::addWithMultiply(olds, in - t, oldHead[t], n);
    }
    for (int j = 0; j < n; ++j) {
      float sum = sums[j];
      if (fading) {
        const float old = olds[j];
        oldHeadOut_[c][std::size_t(j)] = old;
        sum = old + (sum - old) * fadeBuf_[std::size_t(j)];
      }
      // The engine's output comes from the previous frame. Its response starts kFrame taps in, so
      // that one-frame delay puts the tail exactly where it belongs after the head.
      irOut_[c][std::size_t(j)] = sum + tailOut_[c][std::size_t(framePos_ + j)];
    }
    for (int j = 0; j < n; ++j) {
      const float y = irOut_[c][std::size_t(j)];
      // Stored before the source weight is applied, so fading the source doesn't alter the
      // feedback. Tiny values become 0 so that they don't circulate as the loop decays.
      regenLine_[c][std::size_t((j + regenWritePos_) % regenDelay_)] = std::fabs(y) < 1e-15f ? 0.0f : y;
      wetOut_[c][std::size_t(j)] += y * irWeightBuf_[std::size_t(j)];
    }
  }
  regenWritePos_ = (regenWritePos_ + n) % regenDelay_;
}

void Convolver::Impl::bedPath(int channels, int n) {
  for (int j = 0; j < n; ++j) {
    if (noteRamp_.moving()) toneBed_.setNote(noteRamp_.next());
    if (offsetRamp_.moving()) toneBed_.setOffset(offsetRamp_.next());
    if (colourRamp_.moving()) {
      const float colour = colourRamp_.next();
      toneBed_.setColour(colour);
      noiseBed_.setColour(colour);
    }
    const float left = wetIn_[0][std::size_t(j)];
    const float right = wetIn_[channels < 2 ? 0 : 1][std::size_t(j)];
    // Takes the mean square of the two sides. For one channel, left stands in for right, which
    // gives the same level as equal stereo.
    const float e = follower_.push((double(left) * left + double(right) * right) * 0.5);
    const float toneWeight = toneWeightBuf_[std::size_t(j)];
    if (toneWeight > 0.0f) {
      const auto [l, r] = toneBed_.next();
      wetOut_[0][std::size_t(j)] += e * toneWeight * l;
      if (channels > 1) wetOut_[1][std::size_t(j)] += e * toneWeight * r;
    }
    const float noiseWeight = noiseWeightBuf_[std::size_t(j)];
    if (noiseWeight > 0.0f) {
      // One noise value goes to all channels, whereas the tone bed has a separate left and right.
      const float v = noiseBed_.next() * (e * noiseWeight);
      for (int c = 0; c < channels; ++c) wetOut_[c][std::size_t(j)] += v;
    }
  }
}

void Convolver::Impl::endFrame(int channels) {
  if (irActive_) {
    const float* inputs[2] = {frameIn_[0].data() + (kFrame - 1), frameIn_[1].data() + (kFrame - 1)};
    float* outputs[2] = {tailOut_[0].data(), tailOut_[1].data()};
    const juce::dsp::AudioBlock<const float> input(inputs, std::size_t(channels), std::size_t(kFrame));
    juce::dsp::AudioBlock<float> output(outputs, std::size_t(channels), std::size_t(kFrame));
    engine_.process(juce::dsp::ProcessContextNonReplacing<float>(input, output));
    // Moves the last kFrame - 1 inputs to the front as history for the next frame's direct taps.
    for (int c = 0; c < 2; ++c)
      std::copy(frameIn_[c].begin() + kFrame, frameIn_[c].end(), frameIn_[c].begin());
  }
  for (float& s : tiltState_) s = flushTiny(s);
  toneBed_.flushStates();
  noiseBed_.flushStates();
  // A path is switched off only after a full frame at zero weight; its next use then starts from
  // cleared state.
  if (!frameAnyIr_) irActive_ = false;
  if (!frameAnyBed_) bedActive_ = false;
  if (frameSilent_) {
    silentRun_ += kFrame;
    quietRun_ = framePeak_ < 1e-7f ? quietRun_ + kFrame : 0;
  } else {
    silentRun_ = quietRun_ = 0;
  }
  // Idling needs enough silent wet input to empty the paths in use: a response of 96000 samples
  // and a delay of 128 need 96128. The output must also have stayed under 1e-7 for 0.1 s, so
  // audible feedback keeps the module running beyond that count.
  const std::int64_t needed = regenDelay_ + (irActive_ ? activeLength_ : 0) + (bedActive_ ? follower_.currentLength() : 0);
  if (silentRun_ >= needed && quietRun_ >= std::int64_t(sampleRate_ * 0.1)) idle_ = true;
  resetFrame();
}

}  // namespace tso
