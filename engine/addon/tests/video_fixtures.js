'use strict';
// What the video export tests share: the add-on, export descriptions, audio blocks, a temporary
// folder, and ffprobe/ffmpeg readings of the files an export writes.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));

const GL_FRAMEBUFFER = 0x8d40;
const GL_COLOR_BUFFER_BIT = 0x4000;

// One record of the given background over the whole mix.
function specJson({ width = 64, height = 36, background = 'color', color = '#204080', fadeInSeconds = 0,
  codec = 'h264' } = {}) {
  return JSON.stringify({
    width, height, fps: 30, codec,
    settings: [{ key: 'a', linkMixRecordKey: 't1', background, color }],
    timeline: [{ startBeat: 0, settingsKey: 'a' }],
    tracks: [{ mixRecordKey: 't1', startBeat: 0, artist: 'Ann', title: 'Tide' }],
    global: { fadeInSeconds, fadeOutSeconds: 0, durationSeconds: 2 },
    assets: {},
  });
}

// Interleaved stereo of a 440 Hz tone, frames long, starting at sample frame first.
function toneBlock(frames, first = 0, rate = 48000) {
  const block = new Float32Array(2 * frames);
  for (let i = 0; i < frames; ++i) {
    const value = 0.3 * Math.sin((2 * Math.PI * 440 * (first + i)) / rate);
    block[2 * i] = value;
    block[2 * i + 1] = value;
  }
  return block;
}

// Pushes seconds of tone in blocks of blockFrames with beats at 2 a second, then ends the audio.
function pushSeconds(feed, seconds, { blockFrames = 4800, rate = 48000 } = {}) {
  const total = Math.round(seconds * rate);
  const results = [];
  for (let pushed = 0; pushed < total; pushed += blockFrames) {
    const frames = Math.min(blockFrames, total - pushed);
    results.push(feed.pushAudio(toneBlock(frames, pushed, rate), (pushed / rate) * 2));
  }
  feed.endOfAudio();
  return results;
}

let counter = 0;
// An identifier no other test of the process uses.
function uniqueId(name) {
  counter += 1;
  return `${name}-${process.pid}-${counter}`;
}

function tempFolder() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'tso-video-'));
}

function ffprobe(file) {
  const run = spawnSync('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_streams', '-show_format', file],
    { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`ffprobe failed: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

// Frame index of the file as packed RGB bytes, decoded by the ffmpeg CLI.
function decodedFrame(file, index) {
  const run = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-vf', `select=eq(n\\,${index})`, '-frames:v', '1',
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 64 << 20 });
  if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
  return run.stdout;
}

// Every frame of the file as packed RGB bytes.
function decodedFrames(file, width, height) {
  const run = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
    { maxBuffer: 64 << 20 });
  if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
  const size = width * height * 3;
  const frames = [];
  for (let at = 0; at + size <= run.stdout.length; at += size) frames.push(run.stdout.subarray(at, at + size));
  return frames;
}

// The RGB of the centre pixel of a decoded frame.
function centrePixel(frame, width, height) {
  const at = (Math.floor(height / 2) * width + Math.floor(width / 2)) * 3;
  return [frame[at], frame[at + 1], frame[at + 2]];
}

function assertNearColour(assert, actual, expected, tolerance, what) {
  for (let i = 0; i < 3; ++i) {
    assert.ok(Math.abs(actual[i] - expected[i]) <= tolerance, `${what}: ${actual} is not near ${expected}`);
  }
}

// A VideoGl sharing the export's context whose drawing buffer is cleared to the colour.
function clearedGl(exported, rgb, width = 64, height = 36) {
  const gl = new addon.VideoGl({ shareWith: exported.context(), width, height });
  return {
    gl,
    fill() {
      gl.makeCurrent();
      gl.glBindFramebuffer(GL_FRAMEBUFFER, gl.drawingBufferFramebuffer());
      gl.glClearColor(rgb[0] / 255, rgb[1] / 255, rgb[2] / 255, 1);
      gl.glClear(GL_COLOR_BUFFER_BIT);
      return gl;
    },
  };
}

module.exports = {
  addon, specJson, toneBlock, pushSeconds, uniqueId, tempFolder, ffprobe, decodedFrame, decodedFrames, centrePixel,
  assertNearColour, clearedGl,
};
