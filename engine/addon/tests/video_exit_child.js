'use strict';
// A child process that runs a video export of every kind at once and then ends as END says, with
// all of them running: exports made by createVideoExport with a JavaScript sink, with an MP4 file
// and a sink, and with an MP4 file alone; one with a JavaScript sink on a worker thread; an engine
// render whose video JavaScript draws; and one whose video the engine draws with the system's GL
// (GL_FOLDER). FOLDER takes the files, SOURCE is
// the engine's track. Ways to end (END):
//   nan      a block pushed with a NaN beat, whose error nothing catches (status 1)
//   frame    process.exit(3) inside the JavaScript sink's onFrame (status 3)
//   draw     process.exit(4) inside the JavaScript drawing of the engine's video (status 4)
// It prints "running" once every export has shown a frame or its progress, just before it ends.
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const addon = require(process.env.ADDON);
const { MixRecords } = require(process.env.MIX_RECORDS);

const end = process.env.END;
const folder = process.env.FOLDER;
const rate = 48000;
const blockFrames = 4800;

function specJson() {
  return JSON.stringify({
    width: 64, height: 36, fps: 30, codec: 'h264',
    settings: [{ key: 'a', linkMixRecordKey: 't1', background: 'color', color: '#204080' }],
    timeline: [{ startBeat: 0, settingsKey: 'a' }],
    tracks: [{ mixRecordKey: 't1', startBeat: 0, artist: 'Ann', title: 'Tide' }],
    global: { fadeInSeconds: 0, fadeOutSeconds: 0, durationSeconds: 0 },
    assets: {},
  });
}

const shown = new Set();
const kinds = ['sink', 'tee', 'mp4', 'worker', 'drawn', 'native'];
let ending = false;
function show(kind) {
  shown.add(kind);
  if (ending || shown.size < kinds.length) return;
  ending = true;
  process.stdout.write('running\n');
  if (end === 'nan') setImmediate(() => feeds[0].pushAudio(new Float32Array(2 * blockFrames), NaN));
}

// The three exports of createVideoExport, each fed a block a turn.
const feeds = [];
const standalone = [
  { kind: 'sink', options: { sink: { onFrame: () => frameShown('sink') } } },
  { kind: 'tee', options: { sink: { onFrame: () => show('tee') }, output: path.join(folder, 'tee.mp4') } },
  { kind: 'mp4', options: { output: path.join(folder, 'alone.mp4') } },
];
function frameShown(kind) {
  if (ending && end === 'frame') process.exit(3);
  show(kind);
}
const running = standalone.map(({ kind, options }) => {
  const id = `${kind}-${process.pid}`;
  feeds.push(addon.createVideoExport(id, { specJson: specJson(), sampleRate: rate, ...options }));
  const exported = addon.attachVideoExport(id, 0);
  exported.run().catch(() => {});
  return { kind, exported };
});
let pushed = 0;
function pushTurn() {
  const samples = new Float32Array(2 * blockFrames).fill(0.1);
  for (const feed of feeds) feed.pushAudio(samples, (pushed / rate) * 2);
  pushed += blockFrames;
  for (const { kind, exported } of running) if (exported.progress().framesDrawn > 0 && kind === 'mp4') show(kind);
  setImmediate(pushTurn);
}
setImmediate(pushTurn);

// An export that a worker makes, feeds and runs, which tells of its first frame.
const worker = new Worker(`
  const { parentPort } = require('node:worker_threads');
  const addon = require(process.env.ADDON);
  let told = false;
  const feed = addon.createVideoExport('worker-${process.pid}', { specJson: ${JSON.stringify(specJson())},
    sampleRate: ${rate}, sink: { onFrame() { if (!told) parentPort.postMessage('frame'); told = true; } } });
  addon.attachVideoExport('worker-${process.pid}', 0).run().catch(() => {});
  let pushed = 0;
  const pushTurn = () => {
    feed.pushAudio(new Float32Array(${2 * blockFrames}).fill(0.1), (pushed / ${rate}) * 2);
    pushed += ${blockFrames};
    setImmediate(pushTurn);
  };
  pushTurn();`, { eval: true });
worker.on('message', () => show('worker'));

// The two engine renders, of a two-minute track.
const mix = new MixRecords();
mix.addAudio('a0', process.env.SOURCE, { beats: 240 });
mix.addMixTrack('m0', 'a0');
const video = JSON.parse(specJson());
video.settings[0].linkMixRecordKey = 'm0';
video.tracks[0].mixRecordKey = 'm0';
const engines = [];
for (const kind of ['drawn', 'native']) {
  const renderId = `${kind}-render-${process.pid}`;
  const options = kind === 'native' ? { videoAngleDirectory: process.env.GL_FOLDER } : {};
  const background = kind === 'native' ? 'color' : 'mine';
  const engine = addon.createEngine(options, (text) => {
    const event = JSON.parse(text);
    if (event.type === 'recordsApplied') {
      const output = { path: path.join(folder, `${kind}.mp4`), format: 'mp4',
        video: { ...video, settings: [{ ...video.settings[0], background }] } };
      engine.post(JSON.stringify({ type: 'render', id: renderId, mode: 'export', epoch: 1, rev: 1, output }));
      if (kind === 'drawn') attachDrawn(renderId);
    }
    if (event.type === 'renderProgress' && kind === 'native') show(kind);
    if (event.type === 'renderResult') process.stderr.write(`the ${kind} render ended: ${text}\n`);
  });
  engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' }));
  engine.post(mix.loadProject(1, 1));
  engines.push(engine);
}

function attachDrawn(renderId) {
  const exported = addon.attachVideoExport(renderId, 20000);
  exported.setBackground('mine', {
    draw() {
      if (ending && end === 'draw') process.exit(4);
      show('drawn');
    },
  });
  exported.run().catch(() => {});
}
