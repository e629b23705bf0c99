'use strict';
// A mix of 200 short WAV tracks, each a file of its own, exported through tso_audio_engine.node in a
// process whose descriptor limit is 256: the engine keeps only some of the files it holds open. From
// 30 s into the render, the file of the first later track seen that the export opened ahead but whose
// descriptor is closed now is renamed within its folder. The export is done, and its output, decoded by ffmpeg,
// is the undisturbed export's sample for sample, that track's tone heard at its level.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { toneLevel } = require('../../../testing/node-fixtures/tone_level.js');

const folder = fixtureFolder('tso-engine-renamed-later-track');
const tracks = 200;
const descriptorLimit = 256;
const trackSeconds = 2;
const rate = 44100;
const renameAtSeconds = 30;
// The export opens the sources of the next 120 s of the mix ahead; a track starting before this
// was opened when the export began.
const openedAheadUntilSeconds = 118;

// Runs in the child: loads the mix, waits for the engine's background opening of its sources,
// exports it and, with RENAME set, renames a later track's file as described above; prints what
// it found as a line of JSON.
const script = `
const fs = require('node:fs');
const { MixRecords } = require(process.env.MIX_RECORDS);
const { engineSession, loadMix } = require(process.env.ENGINE_SESSION);
const [folder, tracks, trackSeconds] = [process.env.TRACKS, Number(process.env.TRACK_COUNT), Number(process.env.TRACK_SECONDS)];
const fileOf = (i) => folder + '/t' + i + '.wav';
// The tracks a descriptor of this process is open on now.
const inodes = new Map();
const openTracks = () => {
  const open = new Set();
  for (const fd of fs.readdirSync('/proc/self/fd')) {
    try {
      const status = fs.statSync('/proc/self/fd/' + fd);
      const track = inodes.get(status.dev + ':' + status.ino);
      if (track !== undefined) open.add(track);
    } catch {
      // A descriptor closed meanwhile.
    }
  }
  return open;
};
(async () => {
  for (let i = 0; i < tracks; i += 1) {
    const { dev, ino } = fs.statSync(fileOf(i));
    inodes.set(dev + ':' + ino, i);
  }
  const mix = new MixRecords();
  for (let i = 0; i < tracks; i += 1) {
    mix.addAudio('a' + i, fileOf(i), { bpm: 120, beats: 8, sampleRate: 44100 });
    mix.addMixTrack('m' + i, 'a' + i, { startCue: 0, endCue: 4 });
  }
  const session = engineSession();
  await loadMix(session, mix);
  await new Promise((resolve) => setTimeout(resolve, 3000));
  session.post({ type: 'render', id: 'x', mode: 'export', epoch: 1, rev: 1,
    output: { path: process.env.OUTPUT, format: 'wav', bitDepth: 32 } });
  let renamed = null;
  let looked = false;
  // Tracks seen open at an earlier progress event.
  const seenOpen = new Set();
  for (;;) {
    // 200 sources opened and read under a sanitizer on a loaded machine take minutes.
    const { event } = await session.next((e) => e.id === 'x' && (e.type === 'renderProgress' || e.type === 'renderResult'), 600);
    if (event.type === 'renderResult') {
      session.engine.close();
      console.log(JSON.stringify({ status: event.status, error: event.error,
        diagnostics: event.report && event.report.diagnostics, renamed, looked }));
      return;
    }
    if (process.env.RENAME && !renamed) {
      const open = openTracks();
      // From 30 s in, at each report until one is found: a track that was open before and is not
      // now, ahead of the render by 10 s at least (not read yet).
      if (event.mixSeconds >= ${renameAtSeconds}) {
        looked = true;
        for (let i = Math.ceil((event.mixSeconds + 10) / trackSeconds); i * trackSeconds < ${openedAheadUntilSeconds}; i += 1) {
          if (open.has(i) || !seenOpen.has(i)) continue;
          fs.renameSync(fileOf(i), folder + '/t' + i + '.renamed.wav');
          renamed = { track: i, atSeconds: event.mixSeconds };
          break;
        }
      }
      for (const track of open) seenOpen.add(track);
    }
  }
})().catch((error) => { console.log(JSON.stringify({ thrown: String(error) })); process.exit(1); });
`;

function decode(file) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-ac', '2', '-'],
    { maxBuffer: 1 << 30 });
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

// Exports the mix from the tracks' folder in a child process under the descriptor limit.
function exportMix(trackFolder, name, rename) {
  const output = folder.path(`${name}.wav`);
  const child = spawnSync('/bin/sh', ['-c', `ulimit -n ${descriptorLimit} && exec "$0" -e "$1"`, process.execPath, script], {
    env: {
      ...process.env,
      MIX_RECORDS: require.resolve('../../../testing/node-fixtures/mix_records.js'),
      ENGINE_SESSION: require.resolve('../../../testing/node-fixtures/engine_session.js'),
      TRACKS: trackFolder, TRACK_COUNT: String(tracks), TRACK_SECONDS: String(trackSeconds), OUTPUT: output,
      ...(rename ? { RENAME: '1' } : {}),
    },
    encoding: 'utf8',
    timeout: 900000,
  });
  assert.strictEqual(child.status, 0, `${child.stdout}\n${child.stderr}`);
  return { found: JSON.parse(child.stdout.trim().split('\n').pop()), output };
}

test(`a later track's file renamed within its folder while ${tracks} tracks export under a limit of ${descriptorLimit} descriptors: done, as undisturbed`, () => {
  // Each track overlaps the next by half: the tracks alternate between two tones, so that the
  // middle of a track's own span carries its tone alone.
  const tones = [440, 660].map((frequency) => folder.generate(`tone-${frequency}.wav`,
    `sine=frequency=${frequency}:sample_rate=${rate}:duration=${trackSeconds * 2}`, ['-ac', '2', '-c:a', 'pcm_s16le']));
  const trackFolder = (name) => {
    const made = folder.path(name);
    fs.mkdirSync(made);
    for (let i = 0; i < tracks; i += 1) fs.copyFileSync(tones[i % 2], path.join(made, `t${i}.wav`));
    return made;
  };
  const undisturbed = exportMix(trackFolder('undisturbed'), 'undisturbed', false);
  assert.strictEqual(undisturbed.found.status, 'done', undisturbed.found.error);
  const renamedFolder = trackFolder('renamed');
  const { found, output } = exportMix(renamedFolder, 'renamed', true);
  assert.ok(found.renamed, 'a track opened ahead whose descriptor was closed, to rename');
  const { track } = found.renamed;
  assert.ok(fs.existsSync(path.join(renamedFolder, `t${track}.renamed.wav`)));
  assert.strictEqual(found.status, 'done', found.error);
  assert.deepStrictEqual(found.diagnostics, []);

  const [wanted, got] = [decode(undisturbed.output), decode(output)];
  assert.strictEqual(got.length, wanted.length);
  // The renamed track's span, then the whole mix, sample for sample.
  const span = [2 * track * trackSeconds * rate, 2 * (track + 1) * trackSeconds * rate];
  const differing = (from, to) => {
    for (let i = from; i < to; i += 1) if (got[i] !== wanted[i]) return i;
    return -1;
  };
  assert.strictEqual(differing(...span), -1, `track ${track}'s span as undisturbed`);
  assert.strictEqual(differing(0, wanted.length), -1, 'the whole mix as undisturbed');
  // Its tone at the level of its file, as ffmpeg decodes it.
  const frequency = [440, 660][track % 2];
  const reference = toneLevel(decode(tones[track % 2]), { start: rate / 2, frames: rate, frequency, rate });
  const level = toneLevel(got, { start: Math.round((track * trackSeconds + 0.5) * rate), frames: rate, frequency });
  assert.ok(Math.abs(20 * Math.log10(level / reference)) < 1, `track ${track} at ${level} against ${reference}`);
});
