'use strict';
// The exports of one round of held_file_looks.bench.js in a process of its own, so that what it
// reads is the engine's with that one source: `node held_file_looks_run.js FILE SECONDS OUTPUT
// CHANGES` loads the source as a project's one track and, once the engine's background opening of
// it for live play has ended (5 s after the load), renders it played whole into OUTPUT once for
// each of the comma-separated CHANGES in turn, while from the render's start to its result another
// process makes that change to the file ('none': nothing; 'touch': its modification time set every
// 400 ms; 'retag': a frame of its id3 chunk rewritten in place by mutagen every 400 ms; 'append': 4
// bytes appended after its data chunk every 5 ms). Prints a JSON array of {change, status, error, seconds, readBytes, processRead}: the
// render's time from its request to its result, what this process read meanwhile (/proc/self/io
// rchar), and what it had read from before the load to that result (rchar, and read_bytes: what
// came from the drive rather than the page cache).
const fs = require('node:fs');
const { spawn } = require('node:child_process');
const { MixRecords } = require('../../testing/node-fixtures/mix_records.js');
const { engineSession, loadMix } = require('../../testing/node-fixtures/engine_session.js');

const [file, seconds, output, changeList] = process.argv.slice(2);

const changers = {
  touch: ['import os, sys, time', 'while True:', '    os.utime(sys.argv[1], None)', '    time.sleep(0.4)'],
  retag: ['import sys, time', 'from mutagen.wave import WAVE', 'from mutagen.id3 import TIT2', 'n = 0', 'while True:',
    '    n += 1', '    track = WAVE(sys.argv[1])', '    track.tags.add(TIT2(encoding=3, text="take %06d" % n))',
    '    track.save()', '    time.sleep(0.4)'],
  append: ['import sys, time', 'with open(sys.argv[1], "ab", buffering=0) as f:', '    while True:',
    '        f.write(b"\\0\\0\\0\\0")', '        time.sleep(0.005)'],
};

const counters = () => {
  const io = fs.readFileSync('/proc/self/io', 'utf8');
  const counter = (name) => Number(new RegExp(`^${name}: (\\d+)$`, 'm').exec(io)[1]);
  return { rchar: counter('rchar'), readBytes: counter('read_bytes') };
};
const readBytes = () => counters().rchar;

(async () => {
  const beats = Number(seconds) * 2;
  const session = engineSession();
  const start = counters();
  const mix = new MixRecords();
  mix.addAudio('a0', file, { beats, sampleRate: 44100 });
  mix.addMixTrack('m0', 'a0', { endCue: beats - 2 });
  await loadMix(session, mix);
  // The background opening has ended once the process reads no more, 6 s after the load.
  const loaded = Date.now();
  for (let last = readBytes(); ;) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    const now = readBytes();
    if (Date.now() - loaded > 6000 && now - last < 1 << 20) break;
    last = now;
  }
  const figures = [];
  for (const [index, change] of changeList.split(',').entries()) {
    const id = `r${index}`;
    const before = readBytes();
    const started = process.hrtime.bigint();
    session.post({ type: 'render', id, mode: 'export', epoch: 1, rev: 1, output: { path: output, format: 'wav' } });
    let changer = null;
    if (change !== 'none') {
      await session.next((e) => e.id === id && (e.type === 'renderStarted' || e.type === 'renderResult'), 600);
      changer = spawn('/usr/bin/python3', ['-c', changers[change].join('\n'), file], { stdio: 'ignore' });
    }
    const { event } = await session.next((e) => e.id === id && e.type === 'renderResult', 900);
    const ended = process.hrtime.bigint();
    const after = readBytes();
    const whole = counters();
    if (changer) {
      const exited = new Promise((resolve) => changer.on('exit', resolve));
      changer.kill();
      await exited;
    }
    figures.push({ change, status: event.status, error: event.error, seconds: Number(ended - started) / 1e9,
      readBytes: after - before,
      processRead: { rchar: whole.rchar - start.rchar, readBytes: whole.readBytes - start.readBytes } });
  }
  session.engine.close();
  console.log(JSON.stringify(figures));
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
