'use strict';
// `node export_read_bytes.js TRACKS [CANCEL_AFTER]`, in a process of its own so that what it reads is
// the engine's: loads a mix that plays the files of the JSON list TRACKS one after another (30 s
// each at 120 BPM) and exports it, cancelled CANCEL_AFTER ms after the render's post where given.
// Prints {result, readBytes, seconds, afterCancel}: the render's result, what the process read from
// the post to the result (/proc/self/io rchar), the seconds between them, and the milliseconds from
// the cancel to the result (null without one). Needs TSO_OUT_DIR.
const fs = require('node:fs');
const { MixRecords } = require('./mix_records.js');
const { engineSession, loadMix } = require('./engine_session.js');

const [tracks, cancelText] = process.argv.slice(2);
const rchar = () => Number(/^rchar: (\d+)$/m.exec(fs.readFileSync('/proc/self/io', 'utf8'))[1]);

(async () => {
  const session = engineSession();
  const mix = new MixRecords();
  JSON.parse(tracks).forEach((file, i) => {
    mix.addAudio(`a${i}`, file, { beats: 60, sampleRate: 44100 });
    mix.addMixTrack(`m${i}`, `a${i}`, { endCue: 58 });
  });
  await loadMix(session, mix);
  const read = rchar();
  const posted = performance.now();
  session.post({ type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1 });
  let cancelled = null;
  if (cancelText !== undefined) {
    setTimeout(() => {
      cancelled = performance.now();
      session.post({ type: 'cancel', id: 'r' });
    }, Number(cancelText));
  }
  const { event } = await session.next((e) => e.id === 'r' && e.type === 'renderResult', 600);
  const ended = performance.now();
  const readBytes = rchar() - read;
  session.engine.close();
  console.log(JSON.stringify({ result: event, readBytes, seconds: (ended - posted) / 1000,
    afterCancel: cancelled === null ? null : ended - cancelled }));
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
