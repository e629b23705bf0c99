'use strict';
// The planning of a render of a very long project through tso_audio_engine.node: what it holds
// follows how far it plans ahead, not the mix's length, and a cancel during the planning is
// answered. The process's own memory figures are read from /proc.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { engineSession, loadMix } = require('../../../testing/node-fixtures/engine_session.js');

const folder = fixtureFolder('tso-engine-planning');

// Megabytes resident now, and at most since the peak was last reset.
function memory() {
  const status = fs.readFileSync('/proc/self/status', 'utf8');
  return { rss: Number(status.match(/VmRSS:\s+(\d+)/)[1]) / 1024, peak: Number(status.match(/VmHWM:\s+(\d+)/)[1]) / 1024 };
}

test('a 500,000-beat project plans within what its load took, and a cancel during the planning is answered',
  async (t) => {
    const source = folder.generate('short.wav', 'sine=frequency=440:sample_rate=44100:duration=16', ['-ac', '2']);
    const mix = new MixRecords();
    mix.addAudio('a0', source, { beats: 500000 });
    mix.addMixTrack('m0', 'a0');
    const session = engineSession();
    t.after(() => session.engine.close());
    const before = memory().rss;
    await loadMix(session, mix);
    const loaded = memory().rss;

    // From the render's start until its first beat is rendered, planning included.
    fs.writeFileSync('/proc/self/clear_refs', '5');
    const started = Date.now();
    const output = { path: folder.path('long.wav'), format: 'wav' };
    session.post({ type: 'render', id: 'long', mode: 'export', epoch: 1, rev: 1, output });
    await session.next((e) => (e.type === 'renderProgress' || e.type === 'renderResult') && e.id === 'long');
    const planned = Date.now() - started;
    const grown = memory().peak - loaded;
    session.post({ type: 'cancel', id: 'long' });
    const { event: long } = await session.next((e) => e.type === 'renderResult' && e.id === 'long');
    assert.deepStrictEqual(long, { type: 'renderResult', id: 'long', status: 'cancelled' });
    t.diagnostic(`load +${Math.round(loaded - before)} MB, render +${Math.round(grown)} MB, first beat after ${planned} ms`);
    assert.ok(grown < 2 * (loaded - before), `the render grew by ${grown} MB, the load by ${loaded - before} MB`);

    // A cancel right after the start ends the planning.
    const cancelledAt = Date.now();
    session.post({ type: 'render', id: 'early', mode: 'export', epoch: 1, rev: 1, output });
    session.post({ type: 'cancel', id: 'early' });
    const { event: early } = await session.next((e) => e.type === 'renderResult' && e.id === 'early');
    assert.deepStrictEqual(early, { type: 'renderResult', id: 'early', status: 'cancelled' });
    t.diagnostic(`a cancel during the planning was answered after ${Date.now() - cancelledAt} ms`);
    assert.deepStrictEqual(session.events.filter(({ event }) => event.id === 'early' && event.type !== 'renderResult'), []);
    assert.strictEqual(fs.existsSync(output.path), false);
  });
