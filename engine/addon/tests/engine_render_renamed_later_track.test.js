'use strict';
// A mix of 200 short tracks, each a file of its own, exported through tso_audio_engine.node in a
// process whose descriptor limit is 256: the engine keeps only some of the files it holds open. From
// 30 s into the render, the file of a later track whose descriptor is closed now is renamed within
// its folder, moved to another folder (alone or with its folder) or removed: one that the export
// opened ahead (seen open before), or one beyond what it opened so far. Renamed, the export is done,
// and its output, decoded by ffmpeg, is the undisturbed export's sample for sample, that track's
// tone heard at its level.
// Moved away (alone or with its folder) or removed (the tracks WAV, MP3 and FLAC by turns), the
// export fails naming the file and saying what became of it, as for a track replaced on disk,
// instead of playing it as silence.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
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
const formatsByTurns = ['wav', 'mp3', 'flac'];

// Runs in the child: loads the mix, waits for the engine's background opening of its sources,
// exports it and, with MOVE set, renames a later track's file within its folder ('rename'), moves it
// to another folder ('move'), removes it ('remove') or moves the tracks' whole folder ('folder'), as
// described above: with PICK 'ahead' a track
// the export opened ahead, with 'later' one it did not open yet, of the format FORMAT. Prints what
// it found as a line of JSON.
const script = `
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { MixRecords } = require(process.env.MIX_RECORDS);
const { engineSession, loadMix } = require(process.env.ENGINE_SESSION);
const [folder, tracks, trackSeconds] = [process.env.TRACKS, Number(process.env.TRACK_COUNT), Number(process.env.TRACK_SECONDS)];
const formats = process.env.FORMATS.split(',');
const fileOf = (i) => folder + '/t' + i + '.' + formats[i % formats.length];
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
    if (process.env.MOVE && !renamed) {
      const open = openTracks();
      // From 30 s in, at each report until one is found: a track whose descriptor is not open now,
      // that was open before and is ahead of the render by 10 s at least (opened ahead, not read
      // yet), or that starts beyond what the export opened ahead.
      if (event.mixSeconds >= ${renameAtSeconds}) {
        looked = true;
        const ahead = process.env.PICK === 'ahead';
        const from = Math.ceil((event.mixSeconds + (ahead ? 10 : 130)) / trackSeconds);
        const to = ahead ? ${openedAheadUntilSeconds} / trackSeconds : tracks;
        for (let i = from; i < to; i += 1) {
          if (open.has(i) || (ahead && !seenOpen.has(i)) || formats[i % formats.length] !== process.env.FORMAT) continue;
          // By another program, as a file manager or a tagger does it.
          if (process.env.MOVE === 'rename') execFileSync('mv', [fileOf(i), folder + '/t' + i + '.renamed.' + process.env.FORMAT]);
          if (process.env.MOVE === 'move') execFileSync('mv', [fileOf(i), process.env.ELSEWHERE + '/t' + i + '.' + process.env.FORMAT]);
          if (process.env.MOVE === 'remove') execFileSync('rm', [fileOf(i)]);
          if (process.env.MOVE === 'folder') execFileSync('mv', [folder, folder + '.moved']);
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

// Exports the mix from the tracks' folder (made by trackFolder) in a child process under the
// descriptor limit, with the change `move` (none: undisturbed).
function exportMix({ made, formats }, name, move = null) {
  const output = folder.path(`${name}.wav`);
  const elsewhere = folder.path(`${name}-elsewhere`);
  fs.mkdirSync(elsewhere);
  const child = spawnSync('/bin/sh', ['-c', `ulimit -n ${descriptorLimit} && exec "$0" -e "$1"`, process.execPath, script], {
    env: {
      ...process.env,
      MIX_RECORDS: require.resolve('../../../testing/node-fixtures/mix_records.js'),
      ENGINE_SESSION: require.resolve('../../../testing/node-fixtures/engine_session.js'),
      TRACKS: made, FORMATS: formats.join(','), TRACK_COUNT: String(tracks), TRACK_SECONDS: String(trackSeconds),
      OUTPUT: output, ELSEWHERE: elsewhere,
      ...(move ? { MOVE: move.move, PICK: move.pick, FORMAT: move.format } : {}),
    },
    encoding: 'utf8',
    timeout: 900000,
  });
  assert.strictEqual(child.status, 0, `${child.stdout}\n${child.stderr}`);
  return { found: JSON.parse(child.stdout.trim().split('\n').pop()), output };
}

// Each track overlaps the next by half: the tracks alternate between two tones, so that the middle
// of a track's own span carries its tone alone.
const encodings = { wav: ['-c:a', 'pcm_s16le'], mp3: ['-c:a', 'libmp3lame'], flac: ['-c:a', 'flac'] };
const tones = Object.fromEntries(Object.entries(encodings).map(([format, encoding]) => [format,
  [440, 660].map((frequency) => folder.generate(`tone-${frequency}.${format}`,
    `sine=frequency=${frequency}:sample_rate=${rate}:duration=${trackSeconds * 2}`, ['-ac', '2', ...encoding]))]));
// A folder of the tracks' files, in the formats by turns.
const trackFolder = (name, formats) => {
  const made = folder.path(name);
  fs.mkdirSync(made);
  for (let i = 0; i < tracks; i += 1) {
    const format = formats[i % formats.length];
    fs.copyFileSync(tones[format][i % 2], path.join(made, `t${i}.${format}`));
  }
  return { made, formats };
};

test(`a later track's file renamed within its folder while ${tracks} tracks export under a limit of ${descriptorLimit} descriptors: done, as undisturbed`, async (t) => {
  const undisturbed = exportMix(trackFolder('undisturbed', ['wav']), 'undisturbed');
  assert.strictEqual(undisturbed.found.status, 'done', undisturbed.found.error);
  const wanted = decode(undisturbed.output);
  for (const [pick, what] of [['ahead', 'opened ahead'], ['later', 'not opened yet']]) {
    await t.test(`a track ${what}`, () => {
      const renamedFolder = trackFolder(`renamed-${pick}`, ['wav']);
      const { found, output } = exportMix(renamedFolder, `renamed-${pick}`, { move: 'rename', pick, format: 'wav' });
      assert.ok(found.renamed, `a track ${what} whose descriptor was closed, to rename`);
      const { track } = found.renamed;
      assert.ok(fs.existsSync(path.join(renamedFolder.made, `t${track}.renamed.wav`)));
      assert.strictEqual(found.status, 'done', found.error);
      assert.deepStrictEqual(found.diagnostics, []);

      const got = decode(output);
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
      const reference = toneLevel(decode(tones.wav[track % 2]), { start: rate / 2, frames: rate, frequency, rate });
      const level = toneLevel(got, { start: Math.round((track * trackSeconds + 0.5) * rate), frames: rate, frequency });
      assert.ok(Math.abs(20 * Math.log10(level / reference)) < 1, `track ${track} at ${level} against ${reference}`);
    });
  }
});

const moves = [['move', 'moved to another folder', 'flac'], ['remove', 'removed', 'mp3'],
  ['folder', 'moved away with the whole folder', 'wav']];
for (const [move, what, format] of moves) {
  test(`a later track's ${format} file ${what} while ${tracks} tracks export under a limit of ${descriptorLimit} descriptors: failed naming the file`, () => {
    const movedFolder = trackFolder(`gone-${move}`, formatsByTurns);
    const { found } = exportMix(movedFolder, `gone-${move}`, { move, pick: 'later', format });
    assert.ok(found.renamed, `a track not opened yet whose descriptor was closed, to be ${what}`);
    const file = path.join(movedFolder.made, `t${found.renamed.track}.${format}`);
    assert.ok(!fs.existsSync(file));
    assert.strictEqual(found.status, 'failed', `played as silence in a done export: ${JSON.stringify(found.diagnostics)}`);
    // The folder's other tracks whose descriptors were closed are gone with it: the first met is named.
    assert.ok(found.error.includes(move === 'folder' ? `${movedFolder.made}/t` : file), found.error);
    assert.ok(found.error.includes('it was moved, removed or replaced on disk during the export'), found.error);
  });
}
