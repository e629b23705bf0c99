/*
 * Runs a two-line feedback delay sample by sample. The parameters are read once per piece and
 * become targets for ramps and glides, which then advance inside the loop. A sample first moves
 * the delay time, then reads both lines, mixes the taps into a feedback pair, adds the input and
 * sends the sum through colour, clipping and a DC blocker back into the lines. The taps also feed
 * the width, pan and ducking stages, which shape only what is heard and not what circulates.
 * prepare() has to run before audio because it sizes the lines, and it ends in reset(), which
 * snaps the smoothed values to the current parameters.
 */
#include "effects/modules/delay_reverb/echo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/levels.h"
#include "effects/modules/dsp/rounding.h"
#include "effects/modules/dsp/sample_rate.h"
#include "effects/modules/dsp/svf.h"

namespace tso {

namespace {

// computeDelay() tests these positions as numbers: 0 takes the "beats" parameter, 1 reads kDj6 and
// 2 reads kWide8.
constexpr std::array<std::string_view, 3> kBeatTableChoices = {"custom", "dj6", "wide8"};
constexpr std::array<std::string_view, 2> kClockChoices = {"beats", "ms"};
constexpr std::array<std::string_view, 3> kBalanceLawChoices = {"linear", "equal_power", "dj"};
constexpr std::array<std::string_view, 5> kVoicingChoices = {"straight", "bounce", "dual", "tape", "spiral"};
constexpr std::array<std::string_view, 2> kOnOff = {"off", "on"};

// The rows stand in the order of Echo::Param, so a new parameter needs its place in both lists.
constexpr std::array<ParamSpec, 24> kParams = {{
    {"time_select", "Beat", "", ParamKind::Linear, 0.0f, 1.0f, 0.5f, 1, {}},
    {"beat_table", "Beat set", "", ParamKind::Choice, 0.0f, 2.0f, 1.0f, 0, kBeatTableChoices},
    {"beats", "Beats", "beats", ParamKind::Beats, 0.0625f, 16.0f, 1.0f, 1, {}},
    {"clock", "Clock", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kClockChoices},
    {"time_ms", "Free time", "ms", ParamKind::Time, 1.0f, 4000.0f, 375.0f, 1, {}},
    {"repeats", "Repeats", "x", ParamKind::Linear, 0.0f, 1.1f, 0.5f, 1, {}},
    {"balance", "Balance", "%", ParamKind::Linear, 0.0f, 100.0f, 50.0f, 1, {}},
    {"balance_law", "Balance law", "", ParamKind::Choice, 0.0f, 2.0f, 0.0f, 0, kBalanceLawChoices},
    {"send", "Send", "%", ParamKind::Linear, 0.0f, 100.0f, 100.0f, 1, {}},
    {"voicing", "Voicing", "", ParamKind::Choice, 0.0f, 4.0f, 2.0f, 0, kVoicingChoices},
    {"cross_feed", "Cross-feed", "%", ParamKind::Linear, 0.0f, 100.0f, 0.0f, 0, {}},
    {"width", "Width", "%", ParamKind::Linear, 0.0f, 100.0f, 50.0f, 0, {}},
    {"skew", "Head skew", "%", ParamKind::Linear, -5.0f, 5.0f, 0.0f, 0, {}},
    {"color", "Colour", "", ParamKind::Linear, -1.0f, 1.0f, 0.0f, 0, {}},
    {"drive", "Drive", "dB", ParamKind::Decibels, 0.0f, 18.0f, 0.0f, 0, {}},
    {"wobble", "Wobble", "%", ParamKind::Linear, 0.0f, 100.0f, 0.0f, 0, {}},
    {"glide_ms", "Glide", "ms", ParamKind::Time, 5.0f, 2000.0f, 300.0f, 0, {}},
    {"jump_fade_ms", "Jump fade", "ms", ParamKind::Time, 5.0f, 200.0f, 40.0f, 0, {}},
    {"ducking", "Ducking", "dB", ParamKind::Decibels, -24.0f, 0.0f, 0.0f, 0, {}},
    {"duck_release_ms", "Duck release", "ms", ParamKind::Time, 50.0f, 1000.0f, 180.0f, 0, {}},
    {"wet_pan", "Wet pan", "", ParamKind::Linear, -1.0f, 1.0f, 0.0f, 1, {}},
    {"freeze", "Freeze", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 1, kOnOff},
    {"bounce_stereo", "Bounce stereo", "%", ParamKind::Linear, 0.0f, 100.0f, 0.0f, 0, {}},
    {"rotate_deg", "Rotation", "deg", ParamKind::Linear, -90.0f, 90.0f, 0.0f, 0, {}},
}};

// The entry counts of both tables, 6 and 8, are repeated in the beatSelector_.init() call in
// computeDelay() and must change with it.
constexpr double kDj6[6] = {0.125, 0.25, 0.5, 0.75, 1.0, 2.0};
constexpr double kWide8[8] = {0.0625, 0.125, 0.25, 0.5, 0.75, 1.0, 2.0, 4.0};

constexpr double kPi = std::numbers::pi;

// Linear up to the ceiling, then a tanh curve that approaches 1 and meets the straight part with
// the same slope. With a ceiling of 0.5, an input of 1.0 gives 0.5 + 0.5 * tanh(1), about 0.88.
// The ceiling must stay below 1 or the range becomes zero; process passes at most 0.99.
float softClip(float x, float ceiling) {
  const float a = std::fabs(x);
  if (a <= ceiling) return x;
  const float range = 1.0f - ceiling;
  return std::copysign(ceiling + range * std::tanh((a - ceiling) / range), x);
}

float onePoleLow(float coeff, float& state, float x) { return onePoleStep(coeff, state, x).low; }

}  // namespace

Echo::Echo() { loadDefaults(); }

std::span<const ParamSpec> Echo::params() const { return kParams; }

int Echo::voicingParam() const { return choiceIndex(paramValue(kVoicing), 0, 4); }

// Only the tape voicing may feed back more than it reads, so its echoes can build up; the soft
// clipper in the loop then bounds them. Spiral shares the tape glide but keeps the 0.98 limit.
float Echo::repeatsLimit(int voicing) const {
  return std::clamp(paramValue(kRepeats), 0.0f, voicing == kTape ? 1.1f : 0.98f);
}

// Starts from the straight routing and overwrites what a voicing changes. For bounce with 0 %
// stereo, the left line gets half of both inputs, the right line gets none, and kCrossBase = 1
// sends the whole feedback across, so echoes alternate sides. At 100 % each line takes its own
// input again, while the feedback still crosses. kCrossScale decides whether the cross-feed
// parameter has an effect.
void Echo::routingTargets(int voicing, float bounceStereo, float out[kRoutingCount]) const {
  const float e = bounceStereo * 0.01f;
  const float straight[kRoutingCount] = {1, 0, 0, 1, 0, 0, 0, 0};
  std::copy(straight, straight + kRoutingCount, out);
  switch (voicing) {
    case kBounce:
      out[kLeftFromLeft] = 0.5f + e / 2.0f;
      out[kLeftFromRight] = 0.5f - e / 2.0f;
      out[kRightFromLeft] = 0.0f;
      out[kRightFromRight] = e;
      out[kCrossBase] = 1.0f;
      break;
    case kDual: out[kCrossScale] = 1.0f; break;
    case kTape:
      out[kCrossScale] = 1.0f;
      out[kDriveEnable] = 1.0f;
      break;
    case kSpiral:
      out[kCrossScale] = 1.0f;
      out[kDriveEnable] = 1.0f;
      out[kDarkEnable] = 1.0f;
      break;
    default: break;
  }
}

// At a balance of 25 the linear law gives dry 0.75 and wet 0.25, equal power gives about 0.92 and
// 0.38, and "dj" gives 1 and 0.5. "dj" holds both at full level at 50.
void Echo::balanceGains(float balance, float& dry, float& wet) const {
  const float b = balance / 100.0f;
  switch (choiceIndex(paramValue(kBalanceLaw), 0, 2)) {
    case 1:
      // Exact 1 and 0 here let processPiece() skip the wet mix and leave the samples untouched.
      if (b <= 0.0f) {
        dry = 1.0f;
        wet = 0.0f;
      } else {
        dry = float(std::cos(double(b) * kPi / 2.0));
        wet = float(std::sin(double(b) * kPi / 2.0));
      }
      break;
    case 2:
      dry = std::min(1.0f, 2.0f * (1.0f - b));
      wet = std::min(1.0f, 2.0f * b);
      break;
    default:
      dry = 1.0f - b;
      wet = b;
      break;
  }
}

// The entries are left tap to left, left to right, right to left, right to right. Width 100 gives
// the identity, width 0 gives about 0.707 in all four places and so the same signal on both sides.
// The max calls keep rounding from turning a zero gain slightly negative.
void Echo::updateWidthMatrix(float width) {
  const double w = std::clamp(double(width) * 0.01, 0.0, 1.0);
  widthMatrix_[0] = float(std::cos((1.0 - w) * kPi / 4.0));
  widthMatrix_[1] = float(std::max(0.0, std::sin((1.0 - w) * kPi / 4.0)));
  widthMatrix_[2] = float(std::max(0.0, std::cos((1.0 + w) * kPi / 4.0)));
  widthMatrix_[3] = float(std::sin((1.0 + w) * kPi / 4.0));
}

// The sign picks the filter and the size sets both its cutoff and its share. The share is already
// full at 0.125, so small settings fade the filter in instead of switching it. At full size the
// low-pass sits at 1500 Hz and the high-pass at 600 Hz.
void Echo::updateColour(float colour) {
  const float magnitude = std::fabs(colour);
  colourIsLow_ = colour < 0.0f;
  colourAmount_ = std::min(1.0f, 8.0f * magnitude);
  // With a share of zero the filter is bypassed, so the old coefficients may stay.
  if (magnitude <= 0.0f) return;
  if (colourIsLow_)
    colourLowCoeff_ = onePoleCoeff(sampleRate_, 20000.0 * std::pow(0.075, double(magnitude)));
  else
    colourHighCoeff_ = onePoleCoeff(sampleRate_, 20.0 * std::pow(30.0, double(magnitude)));
}

double Echo::computeDelay(double bpm) {
  const int table = choiceIndex(paramValue(kBeatTable), 0, 2);
  const float select = paramValue(kTimeSelect);
  if (table == beatTable_) {
    beatSelector_.selectWithHysteresis(select);
  } else {
    // Hysteresis needs an earlier step to hold on to. A new table has none, so the first choice is
    // made plainly; reset() sets beatTable_ to -1 to force this path.
    beatSelector_.init(table == 2 ? 8 : 6, 0.015f);
    beatSelector_.select(select);
    beatTable_ = table;
  }
  double beats = double(paramValue(kBeats));
  if (table == 1) beats = kDj6[beatSelector_.current];
  if (table == 2) beats = kWide8[beatSelector_.current];
  double seconds = double(paramValue(kTimeMs)) * 0.001;
  // A tempo that is not finite or not above 1 falls back to the free time in milliseconds, which
  // also avoids a division by zero.
  if (choiceIndex(paramValue(kClock), 0, 1) == 0 && std::isfinite(bpm) && bpm > 1.0) seconds = beats * 60.0 / bpm;
  return std::clamp(seconds, 0.002, 4.2) * sampleRate_;
}

double Echo::tailSeconds() const {
  const float r = repeatsLimit(voicingParam());
  if (paramValue(kFreeze) >= 0.5f || r >= 1.0f) return std::numeric_limits<double>::infinity();
  const double t = targetDelay_ / sampleRate_;
  // Below this the logarithm would run towards minus infinity; a single echo remains.
  if (r < 0.000001f) return t;
  return t * (1.0 - 90.0 / (20.0 * std::log10(double(r))));
}

void Echo::prepare(double sampleRate, int) {
  sampleRate_ = usableSampleRate(sampleRate);
  // 4.41 is the 4.2 s limit of computeDelay() times the largest head skew of 1.05. The factor
  // 1.012 leaves room for the wobble, which adds at most 0.625 % of the delay. Raising any of
  // those limits means raising this one too.
  maxDelay_ = sampleRate_ * 4.41 * 1.012 + 16.0;
  for (DelayLine& line : lines_) line.prepare(int(std::ceil(maxDelay_)) + 8);
  for (LinearRamp* ramp : {&balanceRamp_, &sendRamp_, &crossFeedRamp_, &widthRamp_, &wetPanRamp_})
    ramp->prepare(sampleRate_, 10.0);
  freezeRamp_.prepare(sampleRate_, 30.0);
  for (LinearRamp& ramp : routing_) ramp.prepare(sampleRate_, 30.0);
  repeatsGlide_.prepare(sampleRate_, 20.0, 0.000001f);
  colourGlide_.prepare(sampleRate_, 10.0, 0.00001f);
  driveGlide_.prepare(sampleRate_, 10.0, 0.0001f);
  wobbleGlide_.prepare(sampleRate_, 50.0, 0.0001f);
  skewGlide_.prepare(sampleRate_, 50.0, 0.000001f);
  darkCoeff_ = onePoleCoeff(sampleRate_, 8000.0);
  const double r = std::exp(-2.0 * kPi * 5.0 / sampleRate_);
  dcCoeff_ = float(r);
  // A DC blocker's gain is highest at half the sample rate, where the plain difference filter
  // gives 2 / (1 + r). This factor brings it to 1, so the blocker does not add gain to the
  // feedback loop.
  dcGain_ = float((1.0 + r) / 2.0);
  ducker_.prepare(sampleRate_);
  reset();
}

void Echo::reset() {
  for (DelayLine& line : lines_) line.clear();
  for (int c = 0; c < 2; ++c) {
    colourLowState_[c] = colourHighState_[c] = darkState_[c] = 0.0f;
    dcState_[c] = {};
  }
  checkCounter_ = 0;
  balanceRamp_.snap(paramValue(kBalance));
  sendRamp_.snap(paramValue(kSend));
  crossFeedRamp_.snap(paramValue(kCrossFeed));
  widthRamp_.snap(paramValue(kWidth));
  wetPanRamp_.snap(paramValue(kWetPan));
  freezeRamp_.snap(paramValue(kFreeze) >= 0.5f ? 1.0f : 0.0f);
  colourGlide_.snap(paramValue(kColor));
  driveGlide_.snap(paramValue(kDrive));
  wobbleGlide_.snap(paramValue(kWobble));
  skewGlide_.snap(paramValue(kSkew));
  voicing_ = voicingParam();
  bounceStereo_ = paramValue(kBounceStereo);
  float routing[kRoutingCount];
  routingTargets(voicing_, bounceStereo_, routing);
  for (int i = 0; i < kRoutingCount; ++i) routing_[i].snap(routing[i]);
  repeatsGlide_.snap(repeatsLimit(voicing_));
  updateWidthMatrix(widthRamp_.value);
  updateColour(colourGlide_.value);
  // Clearing the table makes computeDelay() below start the selector afresh. The 120 BPM is
  // provisional, since no transport is known here; clearing synced_ lets the next piece take the
  // delay of its real tempo at once, without a glide or a jump.
  beatTable_ = -1;
  targetDelay_ = currentDelay_ = previousDelay_ = computeDelay(120.0);
  jumping_ = false;
  jumpPos_ = 0.0;
  glideVelocity_ = 0.0;
  tapeMode_ = voicing_ == kTape || voicing_ == kSpiral;
  wobblePhase_[0] = wobblePhase_[1] = wobblePhase_[2] = 0.0;
  ducker_.snap(0.0f);
  synced_ = false;
}

// The six-point Lagrange read, for the tape winding back (nodes -2..3 around floor(d)).
float Echo::readLagrange(int channel, double delay) const {
  const DelayLine& line = lines_[channel];
  const double whole = std::floor(delay);
  const double f = delay - whole;
  const long i = long(whole);
  double sum = 0.0;
  // Each node gets the weight that is 1 at its own position and 0 at the other five, so a
  // whole-number delay returns the stored sample itself.
  for (int j = -2; j <= 3; ++j) {
    double weight = 1.0;
    for (int m = -2; m <= 3; ++m)
      if (m != j) weight *= (f - double(m)) / double(j - m);
    // Near the ends of the line the outer nodes would fall outside it; they repeat the edge sample
    // instead.
    const long d = std::clamp(i + j, 0L, long(line.maxIndex));
    sum += weight * double(line.readAt(std::size_t(d)));
  }
  return float(sum);
}

float Echo::readLine(int channel, double delay) const {
  // max, then min: before prepare maxDelay_ lies below the 2 ms floor.
  const double d = std::min(std::max(delay, 0.002 * sampleRate_), maxDelay_) - 1.0;
  // A negative velocity means the delay is shrinking and the line is read faster than it was
  // written. Slower movement uses the cubic read.
  if (tapeMode_ && glideVelocity_ < -0.01) return readLagrange(channel, d);
  return lines_[channel].readCubic(d);
}

void Echo::process(float* const* channels, int numChannels, int numSamples, const Transport* transport) {
  const Transport t = transport != nullptr ? *transport : Transport{};
  processFiniteStereo(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int count, int length) { processPiece(stretch, count, length, t); }, [&] { reset(); });
}

void Echo::processPiece(float* const* channels, int numChannels, int numSamples, const Transport& transport) {
  const int v = voicingParam();
  const float bounceStereo = paramValue(kBounceStereo);
  // The new routing is a ramp target, so a change of voicing blends over 30 ms instead of
  // clicking.
  if (v != voicing_ || !(bounceStereo == bounceStereo_)) {
    voicing_ = v;
    bounceStereo_ = bounceStereo;
    float routing[kRoutingCount];
    routingTargets(v, bounceStereo, routing);
    for (int i = 0; i < kRoutingCount; ++i) routing_[i].setTarget(routing[i]);
  }
  const bool tape = v == kTape || v == kSpiral;
  // The velocity belongs to the tape glide alone. Zeroing it starts a new glide from rest and
  // keeps an old one from carrying over.
  if (tape != tapeMode_) {
    tapeMode_ = tape;
    glideVelocity_ = 0.0;
  }

  balanceRamp_.setTarget(paramValue(kBalance));
  sendRamp_.setTarget(paramValue(kSend));
  crossFeedRamp_.setTarget(paramValue(kCrossFeed));
  widthRamp_.setTarget(paramValue(kWidth));
  wetPanRamp_.setTarget(paramValue(kWetPan));
  freezeRamp_.setTarget(paramValue(kFreeze) >= 0.5f ? 1.0f : 0.0f);
  repeatsGlide_.setTarget(repeatsLimit(voicing_));
  colourGlide_.setTarget(paramValue(kColor));
  driveGlide_.setTarget(paramValue(kDrive));
  wobbleGlide_.setTarget(paramValue(kWobble));
  skewGlide_.setTarget(paramValue(kSkew));

  ducker_.setTimes(duckAttackMs_, paramValue(kDuckReleaseMs));
  const float ducking = paramValue(kDucking);

  targetDelay_ = computeDelay(transport.bpm);
  if (!synced_) {
    currentDelay_ = previousDelay_ = targetDelay_;
    glideVelocity_ = 0.0;
    jumping_ = false;
    synced_ = true;
  }
  // The glide is a critically damped spring in samples. This coefficient leaves about 5 % of a
  // step after the glide time, because (1 + 4.74) * exp(-4.74) is about 0.05, unless the velocity
  // limit below slows it further.
  glideCoeff_ = 4.74 / (double(paramValue(kGlideMs)) * 0.001 * sampleRate_);
  jumpStep_ = 1.0 / std::max(1.0, double(paramValue(kJumpFadeMs)) * 0.001 * sampleRate_);

  float dry = 1.0f, wet = 0.0f;
  balanceGains(balanceRamp_.value, dry, wet);
  auto driveGainNow = [&] {
    // Freeze pulls the drive towards 0 dB, so a held loop is not driven harder on its way round.
    return float(std::pow(10.0, 0.05 * double(driveGlide_.value) * double(routing_[kDriveEnable].value) *
                                     (1.0 - double(freezeRamp_.value))));
  };
  float driveGain = driveGainNow();
  const double theta = double(paramValue(kRotateDeg)) * kPi / 180.0;
  const float cosTheta = float(std::cos(theta));
  const float sinTheta = float(std::sin(theta));
  const double minDelay = 0.002 * sampleRate_;
  const bool stereo = numChannels > 1;

  for (int i = 0; i < numSamples; ++i) {
    // Once in 64 samples is enough to stop decaying filter states from lingering at tiny values
    // that are slow to compute with.
    if (++checkCounter_ > 63) {
      checkCounter_ = 0;
      for (int c = 0; c < 2; ++c) {
        colourLowState_[c] = flushTiny(colourLowState_[c]);
        colourHighState_[c] = flushTiny(colourHighState_[c]);
        darkState_[c] = flushTiny(darkState_[c]);
        dcState_[c].y1 = flushTiny(dcState_[c].y1);
      }
    }
    if (balanceRamp_.moving()) balanceGains(balanceRamp_.next(), dry, wet);
    if (widthRamp_.moving()) updateWidthMatrix(widthRamp_.next());
    if (colourGlide_.moving) updateColour(colourGlide_.next());
    // driveGain depends on three smoothed values, so they advance together. This is the only place
    // where freezeRamp_ and the drive routing step, which is why the routing loop below leaves
    // kDriveEnable out.
    if (driveGlide_.moving || routing_[kDriveEnable].moving() || freezeRamp_.moving()) {
      freezeRamp_.next();
      routing_[kDriveEnable].next();
      driveGlide_.next();
      driveGain = driveGainNow();
    }
    const float freeze = freezeRamp_.value;
    const float send = sendRamp_.next();
    const float crossFeed = crossFeedRamp_.next();
    const float wetPan = wetPanRamp_.next();
    const float repeats = repeatsGlide_.next();
    const float wobble = wobbleGlide_.next();
    const float skew = skewGlide_.next();
    for (int r = 0; r < kRoutingCount; ++r)
      if (r != kDriveEnable) routing_[r].next();
    const float cross = std::min(1.0f, crossFeed / 100.0f * routing_[kCrossScale].value + routing_[kCrossBase].value);

    // Advanced before the tape branch, so a crossfade that was running when a tape voicing was
    // chosen still finishes.
    if (jumping_) {
      jumpPos_ += jumpStep_;
      if (jumpPos_ >= 1.0) {
        jumpPos_ = 1.0;
        jumping_ = false;
      }
    }
    if (tapeMode_) {
      double velocity = glideVelocity_ + (targetDelay_ - currentDelay_) * glideCoeff_ * glideCoeff_ -
                        2.0 * glideCoeff_ * glideVelocity_;
      // Keeps the delay from changing by a full sample per sample. The read position therefore
      // keeps moving forward, at 0.1 to 1.9 times normal speed.
      velocity = std::clamp(velocity, -0.9, 0.9);
      glideVelocity_ = velocity;
      currentDelay_ += velocity;
      // Landing exactly on the target ends the endless approach of the spring.
      if (std::fabs(targetDelay_ - currentDelay_) < 0.000001 && std::fabs(velocity) < 0.000000001) {
        currentDelay_ = targetDelay_;
        glideVelocity_ = 0.0;
      }
    } else if (!jumping_) {
      const double d = targetDelay_ - currentDelay_;
      // Large changes crossfade and small ones slew. From 24000 samples the limit is 720: a target
      // of 12000 jumps, while 23500 is approached by 0.003 samples at a time, about 3.5 s at 48
      // kHz. A change that arrives during a crossfade waits for its end.
      if (std::fabs(d) > 0.03 * currentDelay_) {
        previousDelay_ = currentDelay_;
        currentDelay_ = targetDelay_;
        jumpPos_ = 0.0;
        jumping_ = true;
      } else {
        currentDelay_ += std::clamp(d, -0.003, 0.003);
      }
    }

    double offL = 0.0, offR = 0.0;
    const double w = double(wobble) / 100.0;
    if (w > 0.0) {
      // The depth follows the delay length. At full wobble and 24000 samples, a is 144 and b is 6,
      // so a tap moves by at most 150 samples. The right side uses shifted phases, so the two taps
      // drift apart.
      const double a = 0.006 * w * currentDelay_;
      const double b = 0.00025 * w * currentDelay_;
      const double p1 = 2.0 * kPi * wobblePhase_[0];
      const double p2 = 2.0 * kPi * wobblePhase_[1];
      const double p3 = 2.0 * kPi * wobblePhase_[2];
      offL = a * (0.25 * std::sin(p3) + 0.75 * std::sin(p1)) + b * std::sin(p2);
      offR = a * (0.25 * std::sin(p3 + kPi) + 0.75 * std::sin(p1 + 0.5 * kPi)) + b * std::sin(p2 + 2.0 * kPi * 0.37);
    }
    const double rates[3] = {0.53, 6.1, 0.17};
    // The phases run on even without wobble and are wrapped to 0..1, which keeps the sine
    // arguments small.
    for (int k = 0; k < 3; ++k) {
      wobblePhase_[k] += rates[k] / sampleRate_;
      wobblePhase_[k] -= std::floor(wobblePhase_[k]);
    }

    const double skewFactor = 1.0 + double(skew) * 0.01;
    float tapL = readLine(0, std::max(currentDelay_ + offL, minDelay));
    float tapR = readLine(1, std::max(skewFactor * currentDelay_ + offR, minDelay));
    // The old and new taps share the same wobble and skew, and their raised-cosine weights add up
    // to 1. The old tap stays at previousDelay_ until the fade ends.
    if (jumping_) {
      const float x = float(0.5 - 0.5 * std::cos(kPi * jumpPos_));
      const auto oldRead = [&](int channel, double delay) {
        return lines_[channel].readCubic(std::min(std::max(delay, minDelay), maxDelay_) - 1.0);
      };
      const float oldL = oldRead(0, std::max(previousDelay_ + offL, minDelay));
      const float oldR = oldRead(1, std::max(skewFactor * previousDelay_ + offR, minDelay));
      tapL = oldL + (tapL - oldL) * x;
      tapR = oldR + (tapR - oldR) * x;
    }

    // Freeze moves the loop gain to exactly 1 from either side, also from 1.1, so the held loop
    // neither fades nor grows through this gain.
    const float g = freeze >= 1.0f ? 1.0f : repeats + (1.0f - repeats) * freeze;
    const float fbL = g * ((1.0f - cross) * tapL + cross * tapR);
    const float fbR = g * ((1.0f - cross) * tapR + cross * tapL);
    const float inL = channels[0][i];
    const float inR = stereo ? channels[1][i] : inL;
    const float s = send / 100.0f * (1.0f - freeze);
    // The rotation turns the feedback pair as a vector and so keeps its energy. At 90 degrees the
    // left line receives minus the right feedback and the right line receives the left.
    const float writes[2] = {
        (inL * routing_[kLeftFromLeft].value + inR * routing_[kLeftFromRight].value) * s + fbL * cosTheta - fbR * sinTheta,
        (inL * routing_[kRightFromLeft].value + inR * routing_[kRightFromRight].value) * s + fbL * sinTheta + fbR * cosTheta,
    };
    // Freeze fades both filters out and lifts the clipper's ceiling to 0.99; otherwise repeated
    // passes would dull and squash the held loop more and more.
    const float colourShare = (1.0f - freeze) * colourAmount_;
    const float darkShare = (1.0f - freeze) * routing_[kDarkEnable].value;
    const float ceiling = freeze <= 0.0f ? 0.5f : 0.5f + 0.49f * freeze;
    for (int c = 0; c < 2; ++c) {
      float x = writes[c];
      if (colourShare > 0.0f) {
        if (colourIsLow_)
          x = x + colourShare * (onePoleLow(colourLowCoeff_, colourLowState_[c], x) - x);
        else
          x = x - colourShare * onePoleLow(colourHighCoeff_, colourHighState_[c], x);
      }
      if (darkShare > 0.0f) x = x + darkShare * (onePoleLow(darkCoeff_, darkState_[c], x) - x);
      // Dividing by the drive gain leaves quiet signals at their level and only lowers the point
      // where clipping starts. At 12 dB, a gain of about 3.98, the result stays below about 0.25.
      x = driveGain != 1.0f ? softClip(x * driveGain, ceiling) / driveGain : softClip(x, ceiling);
      DcState& dc = dcState_[c];
      const float y = (x - dc.x1) * dcGain_ + dc.y1 * dcCoeff_;
      dc.x1 = x;
      dc.y1 = y;
      lines_[c].push(flushTiny(y));
    }

    float duckTarget = 0.0f;
    if (ducking < 0.0f) {
      const float level = std::max(std::fabs(inL), std::fabs(inR));
      // This is the input level in decibels above -30 dB. A 12 dB wide knee leads into a slope of
      // 0.75: o = 0 gives k = 1.5 and a target of -1.125 dB, o = 20 gives -15 dB unless the
      // ducking parameter stops it earlier.
      const float o = powerToDb(level * level) + 30.0f;
      if (o > -6.0f) {
        const float k = o >= 6.0f ? o : (o + 6.0f) * (o + 6.0f) / 24.0f;
        duckTarget = std::max(ducking, -0.75f * k);
      }
    }
    // Stepped even with ducking off, so a gain still held down can release.
    const float duckGain = dbToGain(ducker_.step(duckTarget));

    // Only the mix is skipped at zero wet; the lines above keep recording, so echoes are there
    // when the balance comes up.
    if (wet > 0.0f) {
      float wetL = widthMatrix_[0] * tapL + widthMatrix_[2] * tapR;
      float wetR = widthMatrix_[1] * tapL + widthMatrix_[3] * tapR;
      if (wetPan != 0.0f) {
        // Panning turns down the opposite side and does not move its sound across. At 0.5 the left
        // side falls to about 0.71.
        const float panGain = float(std::max(0.0, std::cos(double(wetPan) * kPi / 2.0)));
        if (wetPan > 0.0f) wetL *= panGain;
        if (wetPan < 0.0f) wetR *= panGain;
      }
      const float k = wet * duckGain;
      if (stereo) {
        channels[0][i] = inL * dry + k * wetL;
        channels[1][i] = inR * dry + k * wetR;
      } else {
        channels[0][i] = inL * dry + 0.5f * k * (wetL + wetR);
      }
    } else if (dry != 1.0f) {
      channels[0][i] = inL * dry;
      if (stereo) channels[1][i] = inR * dry;
    }
  }
}

}  // namespace tso
