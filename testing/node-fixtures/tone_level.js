'use strict';
// The amplitude of one tone in a stretch of interleaved stereo samples (the Goertzel filter at the
// tone's frequency): how loud one track of a mix is, apart from the tracks that play tones of their
// own beside it.

function toneLevel(samples, { channel = 0, start, frames, frequency, rate = 44100 }) {
  const coefficient = 2 * Math.cos((2 * Math.PI * frequency) / rate);
  let previous = 0;
  let beforePrevious = 0;
  for (let i = 0; i < frames; i += 1) {
    const value = samples[2 * (start + i) + channel] + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = value;
  }
  const power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
  return (2 * Math.sqrt(Math.max(power, 0))) / frames;
}

module.exports = { toneLevel };
