'use strict';
// The ten-minute mix of render.bench.js and relay.bench.js: two five-minute tracks of stepped tones
// with a 16-beat crossfade between them, and the check that a render of it made the crossfade.
const { music, generate } = require('../common/node_timing');
const { MixRecords } = require('../../testing/node-fixtures/mix_records.js');
const { toneLevel } = require('../../testing/node-fixtures/tone_level.js');

const rate = 44100;
// The crossfade runs from the first track's end cue, mix beat 583 of 0.5 s, for 8 s.
const fadeStart = 291.5;
const fadeSeconds = 8;
// The seconds of the mix that checkCrossfade reads.
const fadeWindow = { from: 290, to: 300 };

function twoTrackMix(folder) {
  const tracks = ['a.wav', 'b.wav'].map((name) => generate(folder, name, music(rate), ['-c:a', 'pcm_s16le']));
  const mix = new MixRecords();
  tracks.forEach((file, i) => {
    mix.addAudio(`a${i}`, file, { bpm: 120, beats: 600 });
    mix.addMixTrack(`m${i}`, `a${i}`, { startCue: i === 0 ? 0 : 16 });
  });
  mix.addTransition('t0', 'm0', 16, ['AE_CrossFade']);
  return { tracks, mix };
}

// Throws unless the first track falls through the crossfade as its curve says (-20 dB mixed with
// full level as amplitudes). `samples`: the mix's interleaved stereo frames from fadeWindow.from on.
// Each second s of the track holds a left tone of 220 + 55 s Hz at 0.4, and the track plays at the
// mix's own time.
function checkCrossfade(samples) {
  for (let second = Math.ceil(fadeStart); second + 1 <= fadeStart + fadeSeconds; second += 1) {
    const progress = (second + 0.5 - fadeStart) / fadeSeconds;
    const expected = 0.4 * (1 - 0.9 * progress);
    const level = toneLevel(samples, {
      start: Math.round((second + 0.1 - fadeWindow.from) * rate), frames: Math.round(0.8 * rate),
      frequency: 220 + 55 * second,
    });
    if (!(Math.abs(level - expected) < 0.02)) {
      throw new Error(`no crossfade: the first track's level ${level.toFixed(3)} in second ${second}, not ${expected.toFixed(3)}`);
    }
  }
}

module.exports = { rate, fadeWindow, twoTrackMix, checkCrossfade };
