'use strict';
// Presets of the external multi-effect suite (the test suite as the multi-effect path) loaded and
// replaced from JavaScript, whose preset entries would be costly to read: each call returns within a
// second with DEBUG off and on, and the suite takes each preset with DEBUG off.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { fxrack, home, logFile } = require('./fxrack_fixture');

const { Fxrack } = fxrack;
const suite = path.join(process.env.TSO_TEST_DIR, 'multieffect/libTsoTestSuite.so');
fxrack.setMultiEffect(suite);
const probe = require(path.join(process.env.TSO_TEST_DIR, 'suite_control_probe.node'));

// Zip archives of one "preset.json" entry each, made by Python's zipfile as another program makes
// them: the entry's head, `blanks` spaces and its tail, deflated.
function presetsOf(entries) {
  const folder = fs.mkdtempSync(path.join(home, 'suite-presets-'));
  const script = `
import json, sys, zipfile
for name, head, blanks, tail in json.load(sys.stdin):
    with zipfile.ZipFile(sys.argv[1] + "/" + name, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        with archive.open("preset.json", "w", force_zip64=False) as entry:
            entry.write(head.encode())
            chunk = b" " * (1 << 20)
            while blanks > 0:
                entry.write(chunk[:blanks])
                blanks -= len(chunk)
            entry.write(tail.encode())
`;
  execFileSync('python3', ['-c', script, folder], { input: JSON.stringify(entries) });
  const presets = {};
  for (const [name] of entries) {
    const bytes = fs.readFileSync(path.join(folder, name));
    presets[name] = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
  }
  fs.rmSync(folder, { recursive: true });
  return presets;
}

const members = Array.from({ length: 100000 }, (_, i) => `, "m${i}": 0`).join('');
const presets = presetsOf([
  ['start', '{"preset": {"name": "Start"}}', 0, ''],
  ['wide', '{"preset": {"name": "Wide"}' + members, 0, '}'],
  ['padded', '{"preset": {"name": "Padded"}', 255000000 - 30, '}'],
  ['not JSON', 'not json', 0, ''],
]);

test('costly presets of the suite load and replace within a second, with DEBUG off and on', () => {
  const rack = new Fxrack();
  const id = rack.loadMultiEffect(0, presets.start);
  assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
  const cases = [['wide', true], ['padded', true], ['not JSON', false]];
  try {
    for (const [level, debug] of [[3, false], [2, true]]) {
      fxrack.initializeLog(logFile, level, 0, false, true, true);
      for (const [name, loadsWithDebug] of cases) {
        const what = `${name}, DEBUG ${debug ? 'on' : 'off'}`;
        const loads = !debug || loadsWithDebug;
        const began = process.hrtime.bigint();
        if (loads) {
          assert.strictEqual(typeof rack.loadMultiEffect(0, presets[name]), 'string', what);
        } else {
          assert.throws(() => rack.loadMultiEffect(0, presets[name]),
            (error) => error.message === 'Failed to parse MultiEffect preset JSON', what);
        }
        assert.strictEqual(rack.setMultiEffectPreset(0, id, presets[name]), loads, what);
        const seconds = Number(process.hrtime.bigint() - began) / 1e9;
        assert.ok(seconds < 1, `${what}: ${seconds} s`);
      }
    }
  } finally {
    fxrack.initializeLog(logFile, 1, 0, false, true, true);
  }
  assert.strictEqual(rack.getMultiEffectInstances(0).length, 6);
});

// The preset's bytes with every `from` (its entry name in the local header and the central
// directory; the entry itself is deflated) replaced by the bytes of `to`, of the same length.
function withBytes(preset, from, to) {
  const bytes = Buffer.from(preset.slice(0));
  for (let at = bytes.indexOf(from); at >= 0; at = bytes.indexOf(from, at + to.length)) to.copy(bytes, at);
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
}

test('a refused preset says what the host found in it, or that the suite refused it', () => {
  const rack = new Fxrack();
  // The suite is loaded with the lane's first instance.
  assert.strictEqual(typeof rack.loadMultiEffect(1, presets.start), 'string');
  const cases = [
    ['truncated archive', presets.start.slice(0, presets.start.byteLength / 2), false,
      'MultiEffect preset is not a valid ZipFile'],
    ['entry name not UTF-8',
      withBytes(presets.start, Buffer.from('preset.json'), Buffer.from('pr\xC0\xAFet.json', 'latin1')), false,
      'MultiEffect preset rejected, an entry name is not UTF-8 text: pr\\xc0\\xafet.json'],
    ['refused by the suite', presets.start, true, 'The multi-effect suite did not take the preset'],
  ];
  for (const [what, preset, suiteRefuses, message] of cases) {
    probe.refuseState(suite, suiteRefuses);
    try {
      assert.throws(() => rack.loadMultiEffect(1, preset),
        (error) => error.constructor === Error && error.message === message, what);
    } finally {
      probe.refuseState(suite, false);
    }
  }
  assert.strictEqual(rack.getMultiEffectInstances(1).length, 1);
  assert.strictEqual(typeof rack.loadMultiEffect(1, presets.start), 'string');
});
