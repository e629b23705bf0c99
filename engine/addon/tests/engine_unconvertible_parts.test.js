'use strict';
// Tracks whose later part no resampler converts (a chained Ogg whose second part gives a rate of a
// megahertz or more, or holds 100 channels), through tso_audio_engine.node: an export ends done or
// failed naming the file, a live play runs to its end, the decode and waveform jobs fail naming the
// file, and the engine goes on with the next request instead of ending the process.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { engineSession, loadMix, render } = require('../../../testing/node-fixtures/engine_session.js');

const folder = fixtureFolder('tso-engine-unconvertible-parts');

function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', ...args]);
}

// An Ogg page's checksum: CRC-32 with the polynomial 0x04C11DB7, not reflected, from 0.
function oggChecksum(bytes) {
  let crc = 0;
  for (const byte of bytes) {
    crc = (crc ^ (byte << 24)) >>> 0;
    for (let bit = 0; bit < 8; bit += 1) crc = (crc & 0x80000000 ? (crc << 1) ^ 0x04c11db7 : crc << 1) >>> 0;
  }
  return crc;
}

// The Vorbis stream with the rate of its identification header (its first page) set to `rate`.
function withVorbisRate(ogg, rate) {
  const bytes = Buffer.from(ogg);
  const segments = bytes[26];
  const header = 27 + segments;
  let length = header;
  for (let i = 0; i < segments; i += 1) length += bytes[27 + i];
  assert.strictEqual(bytes.toString('latin1', header + 1, header + 7), 'vorbis');
  bytes.writeUInt32LE(rate, header + 12);
  bytes.writeUInt32LE(0, 22);
  bytes.writeUInt32LE(oggChecksum(bytes.subarray(0, length)), 22);
  return bytes;
}

// A second of a 48-kHz stereo tone chained with a quarter second whose header gives `rate` and
// that holds `channels` channels (silence made through Opus when there are more than two, as
// ffmpeg's own conversion takes no more than 64).
function chainWithLaterPart(name, rate, channels) {
  const first = folder.generate(`${name}-first.ogg`, 'sine=frequency=440:sample_rate=48000:duration=1',
    ['-ac', '2', '-c:a', 'libvorbis']);
  let later = folder.path(`${name}-later.ogg`);
  if (channels <= 2) {
    later = folder.generate(`${name}-later.ogg`, 'sine=frequency=660:sample_rate=48000:duration=0.25',
      ['-ac', String(channels), '-c:a', 'libvorbis']);
  } else {
    const raw = folder.write(`${name}-later.f32`, Buffer.alloc(channels * 12000 * 4));
    const opus = folder.path(`${name}-later.opus`);
    ffmpeg('-f', 'f32le', '-ar', '48000', '-ac', String(channels), '-i', raw, '-c:a', 'libopus',
      '-mapping_family', '255', '-f', 'ogg', opus);
    ffmpeg('-i', opus, '-c:a', 'libvorbis', later);
  }
  const laterBytes = rate === 48000 ? fs.readFileSync(later) : withVorbisRate(fs.readFileSync(later), rate);
  return folder.write(`${name}.ogg`, Buffer.concat([fs.readFileSync(first), laterBytes]));
}

const chains = [
  { name: 'megahertz', rate: 1000000, channels: 2 },
  { name: 'highest-rate', rate: 2 ** 31 - 1, channels: 2 },
  { name: 'hundred-channels', rate: 48000, channels: 100 },
].map((chain) => ({ ...chain, file: chainWithLaterPart(chain.name, chain.rate, chain.channels) }));
const tone = folder.generate('tone.wav', 'sine=frequency=330:sample_rate=44100:duration=4',
  ['-ac', '2', '-c:a', 'pcm_s16le']);

// The chained track, then the tone; the audio record gives the chain's first rate, as a probe
// of its start reads it.
function mixOf(chain) {
  const mix = new MixRecords();
  mix.addAudio('a0', chain.file, { beats: 2, sampleRate: 48000 });
  mix.addAudio('a1', tone, { beats: 8 });
  mix.addMixTrack('m0', 'a0', { endCue: 1 });
  mix.addMixTrack('m1', 'a1', { endCue: 7 });
  return mix;
}

function tonesOnly() {
  const mix = new MixRecords();
  mix.addAudio('a1', tone, { beats: 8 });
  mix.addMixTrack('m1', 'a1', { endCue: 7 });
  return mix;
}

test('an export ends done or failed naming the file, and the next export of the engine is done', async () => {
  for (const chain of chains) {
    const session = engineSession();
    try {
      await loadMix(session, mixOf(chain));
      const result = await render(session, `r-${chain.name}`,
        { output: { path: folder.path(`out-${chain.name}.wav`), format: 'wav' } });
      assert.ok(['done', 'failed'].includes(result.status), `${chain.name}: ${JSON.stringify(result)}`);
      const told = result.status === 'failed' ? [result.error] : result.report.diagnostics.map(JSON.stringify);
      assert.ok(told.some((text) => text.includes(chain.file)), `${chain.name}: ${JSON.stringify(result)}`);
      await loadMix(session, tonesOnly(), 1, 2);
      const next = await render(session, `next-${chain.name}`,
        { rev: 2, output: { path: folder.path(`next-${chain.name}.wav`), format: 'wav' } });
      assert.strictEqual(next.status, 'done', `${chain.name}: ${next.error}`);
    } finally {
      session.engine.close();
    }
  }
});

// A track that cannot be decoded holds a live play at its start (as one without audio does); what
// matters here is that meeting it leaves the engine playing on.
test('a live play that meets such a track leaves the engine playing the next mix to its end', async () => {
  for (const chain of chains) {
    const session = engineSession();
    try {
      await loadMix(session, mixOf(chain));
      session.post({ type: 'play' });
      await session.next((e) => e.type === 'stateChanged' && e.state === 'holding');
      // The live cache opens the chained track meanwhile.
      await new Promise((resolve) => setTimeout(resolve, 3000));
      assert.deepStrictEqual(session.events.filter(({ event }) => event.type === 'error'), [], chain.name);
      session.post({ type: 'stop' });
      await session.next((e) => e.type === 'stateChanged' && e.state === 'stopped');
      await loadMix(session, tonesOnly(), 1, 2);
      session.post({ type: 'play' });
      const { event } = await session.next((e) => e.type === 'ended' || e.type === 'error', 60);
      assert.strictEqual(event.type, 'ended', `${chain.name}: ${JSON.stringify(event)}`);
    } finally {
      session.engine.close();
    }
  }
});

test('the decode and waveform jobs fail naming the file', async () => {
  const session = engineSession();
  try {
    for (const chain of chains) {
      session.post({ type: 'decode', id: `decode-${chain.name}`, path: chain.file, sampleRate: 44100 });
      session.post({ type: 'waveform', id: `view-${chain.name}`, path: chain.file, views: true });
      const decoded = await session.next((e) => e.type === 'decodeResult' && e.id === `decode-${chain.name}`);
      const viewed = await session.next((e) => e.type === 'waveformResult' && e.id === `view-${chain.name}`);
      for (const { event } of [decoded, viewed]) {
        assert.strictEqual(event.status, 'failed', `${chain.name}: ${JSON.stringify(event)}`);
        assert.match(event.error, /^Could not .* resampler /, chain.name);
        assert.ok(event.error.endsWith(`: ${chain.file}`), `${chain.name}: ${event.error}`);
      }
    }
  } finally {
    session.engine.close();
  }
});
