'use strict';
// One measurement of long_sources.bench.js in a process of its own, so that its peak memory is
// the engine's with that one source: `node long_source_run.js export FILE MINUTES OUTPUT` renders
// the source played whole into OUTPUT and prints {peakMB}; `node long_source_run.js live FILE
// MINUTES` plays it 6 s from its middle on a fresh engine with the null device, seeks to three
// quarters once it is heard, and prints {startMs, seekMs}, each from the request to the first
// block heard. An engine without the file's frame table or chunk map on disk, as after the
// project's first load.
const fs = require('node:fs');
const path = require('node:path');
const { MixRecords } = require('../../testing/node-fixtures/mix_records.js');
const { engineSession, loadMix, render } = require('../../testing/node-fixtures/engine_session.js');

const [mode, file, minutes, output] = process.argv.slice(2);
const beats = Number(minutes) * 120;

const peakMB = () => Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) / 1024;

(async () => {
  const session = engineSession(mode === 'live' ? { device: { null: true } } : {});
  const mix = new MixRecords();
  mix.addAudio('a0', file, { beats });
  mix.addMixTrack('m0', 'a0', { endCue: beats - 2 });
  await loadMix(session, mix);
  if (mode === 'export') {
    const result = await render(session, 'r', { output: { path: output, format: 'wav' } });
    if (result.status !== 'done') throw new Error(`render of ${path.basename(file)}: ${JSON.stringify(result)}`);
    console.log(JSON.stringify({ peakMB: peakMB() }));
  } else {
    session.post({ type: 'play', beat: beats / 2 - 12 });
    const played = (await session.next((e) => e.type === 'playHeard' || e.type === 'error')).event;
    session.post({ type: 'seek', beat: (beats * 3) / 4 });
    const sought = (await session.next((e) => e.type === 'seekHeard' || e.type === 'error')).event;
    if (played.type !== 'playHeard' || sought.type !== 'seekHeard') {
      throw new Error(`play of ${path.basename(file)}: ${JSON.stringify([played, sought])}`);
    }
    console.log(JSON.stringify({ startMs: played.latencyMs, seekMs: sought.latencyMs }));
  }
  session.engine.close();
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
