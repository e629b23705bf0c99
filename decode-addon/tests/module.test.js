'use strict';
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { trackdecode } = require('./fixtures');

test('the module exports exactly its twenty functions, none with a name of its own', () => {
  assert.deepStrictEqual(Object.keys(trackdecode), [
    'getAudioDuration', 'getAudioPreview', 'getFullAudioPreview', 'getAudioInformation', 'decodeAudioData',
    'decodePacketAudioData', 'decodeChunkAudioData', 'decodeChunkByPts', 'getWaveformPreview', 'convertToWav', 'testDecode',
    'startEncoder', 'processEncoder', 'flushEncoder', 'closeEncoder', 'resampleAudio', 'writeTags', 'readTags', 'getAudioHash',
    'getAudioFingerprint']);
  for (const value of Object.values(trackdecode)) {
    assert.strictEqual(typeof value, 'function');
    assert.strictEqual(value.name, '');
  }
});
