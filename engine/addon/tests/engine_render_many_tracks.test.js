'use strict';
// A mix of 300 short WAV tracks, each a file of its own, loaded and exported through
// tso_audio_engine.node in a process whose descriptor limit is 256: the engine holds only a bounded
// number of the files open, so the export is done with every track heard at its level, and the
// process's other opens (trackdecode's readTags and writeTags of an unrelated file) still work
// while the project is loaded. The tracks are at 44.1 kHz, read in place, or at 48 kHz, read in
// place and converted a window at a time. The output is decoded by ffmpeg.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { toneLevel } = require('../../../testing/node-fixtures/tone_level.js');

const folder = fixtureFolder('tso-engine-many-tracks');
const tracks = 300;
const descriptorLimit = 256;
const trackSeconds = 2;
const outputRate = 44100;

// Runs in the child: loads the mix, waits for the engine's background opening of its sources,
// tags an unrelated file, exports, tags again, and prints what it found as a line of JSON.
const script = `
const { MixRecords } = require(process.env.MIX_RECORDS);
const { engineSession, loadMix, render } = require(process.env.ENGINE_SESSION);
const trackdecode = require(process.env.TSO_OUT_DIR + '/trackdecode.node');
const [folder, tracks, rate] = [process.env.TRACKS, Number(process.env.TRACK_COUNT), Number(process.env.TRACK_RATE)];
(async () => {
  const mix = new MixRecords();
  for (let i = 0; i < tracks; i += 1) {
    mix.addAudio('a' + i, folder + '/t' + i + '.wav', { bpm: 120, beats: 8, sampleRate: rate });
    mix.addMixTrack('m' + i, 'a' + i, { startCue: 0, endCue: 4 });
  }
  const session = engineSession();
  await loadMix(session, mix);
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const tagsDuringLoad = await trackdecode.readTags(process.env.UNRELATED);
  const writtenDuringLoad = await trackdecode.writeTags(process.env.UNRELATED, { title: 'while loaded' });
  // 300 sources opened and read under a sanitizer on a loaded machine take minutes.
  const result = await render(session, 'many', { output: { path: process.env.OUTPUT, format: 'wav', bitDepth: 32 } }, 600);
  const tagsAfter = await trackdecode.readTags(process.env.UNRELATED);
  session.engine.close();
  console.log(JSON.stringify({
    status: result.status, error: result.error, diagnostics: result.report && result.report.diagnostics,
    tagsDuringLoad: Boolean(tagsDuringLoad && !tagsDuringLoad.error), writtenDuringLoad, titleAfter: tagsAfter.title,
  }));
})().catch((error) => { console.log(JSON.stringify({ thrown: String(error) })); process.exit(1); });
`;

function decode(file) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-ac', '2', '-'],
    { maxBuffer: 1 << 30 });
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

for (const rate of [44100, 48000]) {
  test(`${tracks} tracks of files of their own at ${rate} Hz, exported under a limit of ${descriptorLimit} descriptors: none silent`, () => {
    // Each track overlaps the next by half: the tracks alternate between two tones, so that the
    // middle of a track's own span carries its tone alone.
    const tones = [440, 660].map((frequency) => folder.generate(`tone-${frequency}-${rate}.wav`,
      `sine=frequency=${frequency}:sample_rate=${rate}:duration=${trackSeconds * 2}`, ['-ac', '2', '-c:a', 'pcm_s16le']));
    const toneOf = (i) => [440, 660][i % 2];
    const trackFolder = folder.path(`tracks-${rate}`);
    fs.mkdirSync(trackFolder);
    for (let i = 0; i < tracks; i += 1) fs.copyFileSync(tones[i % 2], path.join(trackFolder, `t${i}.wav`));
    const unrelated = folder.generate(`unrelated-${rate}.mp3`, `sine=frequency=330:sample_rate=44100:duration=1`,
      ['-c:a', 'libmp3lame']);
    const output = folder.path(`many-${rate}.wav`);
    const child = spawnSync('/bin/sh', ['-c', `ulimit -n ${descriptorLimit} && exec "$0" -e "$1"`, process.execPath, script], {
      env: {
        ...process.env,
        MIX_RECORDS: require.resolve('../../../testing/node-fixtures/mix_records.js'),
        ENGINE_SESSION: require.resolve('../../../testing/node-fixtures/engine_session.js'),
        TRACKS: trackFolder, TRACK_COUNT: String(tracks), TRACK_RATE: String(rate), UNRELATED: unrelated, OUTPUT: output,
      },
      encoding: 'utf8',
      timeout: 900000,
    });
    assert.strictEqual(child.status, 0, `${child.stdout}\n${child.stderr}`);
    const found = JSON.parse(child.stdout.trim().split('\n').pop());
    assert.strictEqual(found.status, 'done', found.error);
    assert.deepStrictEqual(found.diagnostics, []);
    assert.ok(found.tagsDuringLoad, 'readTags of another file while the project is loaded');
    assert.deepStrictEqual(found.writtenDuringLoad, { success: true });
    assert.strictEqual(found.titleAfter, 'while loaded');

    const samples = decode(output);
    // The tones' levels in the tracks' own files, as ffmpeg decodes them.
    const references = tones.map((tone, i) => toneLevel(decode(tone), { start: rate / 2, frames: rate, frequency: toneOf(i),
      rate }));
    // The tracks whose tone is not at its level in the middle half of the two seconds from their start.
    const notHeard = (mixed) => {
      const found = [];
      for (let i = 0; i < tracks; i += 1) {
        const level = toneLevel(mixed, { start: Math.round((i * trackSeconds + 0.5) * outputRate), frames: outputRate,
          frequency: toneOf(i) });
        if (!(Math.abs(20 * Math.log10(level / references[i % 2])) < 1)) found.push(`${i}: ${level}`);
      }
      return found;
    };
    // The check finds track 17 planted silent where it is measured.
    const planted = samples.slice();
    planted.fill(0, 2 * (17 * trackSeconds + 0.5) * outputRate, 2 * (17 * trackSeconds + 1.5) * outputRate);
    assert.deepStrictEqual(notHeard(planted).map((entry) => entry.split(':')[0]), ['17']);
    const silent = notHeard(samples);
    assert.deepStrictEqual(silent, [], 'every track at the tone\'s level');
  });
}
