'use strict';
// What the add-on's track tests share: a signed-in object at the scripted service and served tracks.
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { startService } = require(path.join(process.env.TSO_SOURCE_DIR, 'testing/beatport-service/service.js'));

function account(decks) {
  return {
    id: 42, username: 'dj42', max_decks: decks, max_offline_tracks: 3, stream_quality: 1, full_track: true,
    offline_allowed: true, subscription_start: '2026-01-01', subscription_end: '2027-01-01',
  };
}

// The bytes the service serves for { size, seed } (the same sequence as its generator).
function generated(size, seed) {
  const bytes = Buffer.allocUnsafe(size);
  let state = (seed >>> 0) || 1;
  for (let i = 0; i < size; i++) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
}

function trackMetadata(id, origin, extra = {}) {
  return {
    id, name: `Track ${id}`, artists: [{ name: 'A' }], length_ms: 354000, stream_quality: '.128k.aac', bpm: 124,
    key: { name: 'A minor' }, release: { name: 'Release' }, genre: { name: 'House' },
    location: `${origin}/files/${id}`, sample_url: `${origin}/files/${id}`, ...extra,
  };
}

// Serves the bytes of a file the test writes (body holds e.g. chunkBytes/chunkDelayMs).
async function serveFile(service, id, file, body = {}) {
  await serveTrack(service, id, 0, { bytes: undefined, file, ...body });
}

async function serveTrack(service, id, size, body = {}) {
  const metadata = trackMetadata(id, service.origin);
  await service.route('GET', `/v4/catalog/tracks/${id}/download/`, { json: metadata });
  await service.route('GET', `/v4/catalog/tracks/${id}/`, { json: { ...metadata, location: null, length_ms: null } });
  const file = { bytes: { size, seed: id }, contentType: 'audio/mp4', ...body };
  await service.route('HEAD', `/files/${id}`, file);
  await service.route('GET', `/files/${id}`, file);
}

// Starts the service, signs `client` in with `decks` decks and returns { service, folder }.
async function signedIn(t, client, decks = 2) {
  const service = await startService();
  t.after(() => service.stop());
  Object.assign(process.env, service.environment);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-bridge-tracks-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  await service.route('POST', '/o/token/', {
    json: { access_token: 'access-1', refresh_token: 'refresh-1', expires_in: 3600, scope: 'catalog user:anon' },
  });
  await service.route('GET', '/v4/my/account/', { json: account(decks) });
  assert.strictEqual(await client.init('tessaro://signed-in', path.join(folder, 'data')), true);
  await client.login();
  assert.strictEqual((await client.login('the-code')).success, true);
  return { service, folder };
}

module.exports = { serveTrack, serveFile, signedIn, account, generated };
