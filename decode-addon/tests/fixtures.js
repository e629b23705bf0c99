'use strict';
// Audio fixtures made with the ffmpeg CLI at test time, and the independent readers the tests compare
// against: ffmpeg and ffprobe for audio, fpcalc for fingerprints, mutagen for tags.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');

const trackdecode = require(path.join(process.env.TSO_OUT_DIR, 'trackdecode.node'));

const { fixtureFolder } = require('../../testing/node-fixtures/fixture_folder');

// Interleaved float samples as the ffmpeg CLI decodes them.
function ffmpegSamples(file, extraArguments = []) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-map', '0:a:0', ...extraArguments, '-f', 'f32le', '-'],
    { maxBuffer: 1 << 30 });
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

function ffprobe(file, entries) {
  const text = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-show_entries', entries, '-of', 'json', file],
    { encoding: 'utf8', maxBuffer: 1 << 28 });
  return JSON.parse(text);
}

// fpcalc 1.5.1 with FFmpeg 5.1 reports the end of some files as a decoding error and exits non-zero
// after printing its result, so its output counts, not its exit status.
function fpcalc(file, length = 120) {
  const run = spawnSync('fpcalc', ['-json', '-raw', '-length', String(length), file], { encoding: 'utf8' });
  return JSON.parse(run.stdout);
}

// Runs Debian's python3 with mutagen on a script that prints JSON.
function mutagen(script, ...args) {
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', `import json, sys, mutagen\n${script}`, ...args], { encoding: 'utf8' }));
}

function arrayBufferOf(file) {
  const bytes = fs.readFileSync(file);
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
}

function maxDifference(a, b) {
  let largest = 0;
  for (let i = 0; i < Math.min(a.length, b.length); i++) largest = Math.max(largest, Math.abs(a[i] - b[i]));
  return largest;
}

function interleave(channels) {
  const views = channels.map((buffer) => new Float32Array(buffer));
  const result = new Float32Array(views[0].length * views.length);
  for (let i = 0; i < views[0].length; i++) for (let c = 0; c < views.length; c++) result[i * views.length + c] = views[c][i];
  return result;
}

module.exports = { trackdecode, fixtureFolder, ffmpegSamples, ffprobe, fpcalc, mutagen, arrayBufferOf, maxDifference, interleave };
