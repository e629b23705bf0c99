'use strict';
// Writes a short MP4 of a rendered mix through the audio engine's createVideoExport: the mix's WAV
// is decoded by trackdecode and pushed in blocks; the engine draws two scenes (a colour with the
// waveform, then a gradient with spectrum bars, crossfading at the second track) and encodes
// H.264 and AAC.
const path = require('node:path');

const outDir = process.env.TSO_OUT_DIR;
const load = (name) => require(path.join(outDir, `${name}.node`));

const kBlockFrames = 4096;

// Two tracks of the mix, the second from secondTrackBeat on, each with its own scene.
function videoSpec(secondTrackBeat) {
  return JSON.stringify({
    width: 640, height: 360, fps: 30, codec: 'h264',
    settings: [
      { key: 'opening', linkMixRecordKey: 'track-1', background: 'color', color: '#1d3557', showWavLine: true },
      { key: 'drop', linkMixRecordKey: 'track-2', background: 'gradient', gradientColor: '#e63946',
        gradientBaseColor: '#14213d', spectrumAnalyzerStyle: 'bars', transitionStyle: 'crossfade',
        transitionLength: 4 },
    ],
    timeline: [{ startBeat: 0, settingsKey: 'opening' }, { startBeat: secondTrackBeat, settingsKey: 'drop' }],
    tracks: [
      { mixRecordKey: 'track-1', startBeat: 0, artist: 'Demo', title: 'First' },
      { mixRecordKey: 'track-2', startBeat: secondTrackBeat, artist: 'Demo', title: 'Second' },
    ],
    global: { fadeInSeconds: 1, fadeOutSeconds: 1, durationSeconds: 0 },
    assets: {},
  });
}

// The MP4 of at most maxSeconds of the mix at wavPath, beats counted at bpm; resolves to its path.
async function writeMixVideo(wavPath, { outputPath, bpm = 120, maxSeconds = 12 } = {}) {
  const trackdecode = load('trackdecode');
  const engine = load('tso_audio_engine');
  const decoded = await trackdecode.decodeAudioData(wavPath);
  const rate = decoded.sampleRate;
  const left = new Float32Array(decoded.data[0]);
  const right = decoded.channels > 1 ? new Float32Array(decoded.data[1]) : left;
  const frames = Math.min(left.length, Math.round(maxSeconds * rate));
  const seconds = frames / rate;
  const beatsPerSecond = bpm / 60;
  const output = outputPath || path.join(path.dirname(wavPath), `${path.basename(wavPath, '.wav')}.mp4`);

  const id = `demo-mix-video-${process.pid}`;
  const feed = engine.createVideoExport(id, {
    specJson: videoSpec(Math.floor((seconds / 2) * beatsPerSecond)), sampleRate: rate, angleDirectory: '', output,
  });
  const exported = engine.attachVideoExport(id, 0);
  const done = exported.run();
  const block = new Float32Array(2 * kBlockFrames);
  for (let start = 0; start < frames; start += kBlockFrames) {
    const count = Math.min(kBlockFrames, frames - start);
    for (let i = 0; i < count; ++i) {
      block[2 * i] = left[start + i];
      block[2 * i + 1] = right[start + i];
    }
    if (!feed.pushAudio(block.subarray(0, 2 * count), (start / rate) * beatsPerSecond)) break;
  }
  feed.endOfAudio();
  await done;
  const progress = exported.progress();
  console.log(`demo: video of ${seconds.toFixed(1)} s of the mix: ${progress.framesDrawn} frames ` +
    `(drawing ${Math.round(progress.drawMs + progress.composeMs)} ms, readback ${Math.round(progress.readbackMs)} ms)`);
  console.log(`demo: wrote ${output}`);
  return output;
}

module.exports = { writeMixVideo };
