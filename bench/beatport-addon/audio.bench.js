'use strict';
// beatport-bridge's decoding of a downloaded five-minute FLAC track, at the scripted service, against
// the ffmpeg CLI on the same file in the same run: getAudioData against
// `ffmpeg -i f -c:a pcm_s16le -f wav -` and getTrackAudioInformation against `ffmpeg -i f -f null -`
// (one full decode).
const fs = require('node:fs');
const path = require('node:path');

const timing = require('../common/node_timing');

const { startService } = require(path.join(process.env.TSO_SOURCE_DIR, 'testing/beatport-service/service.js'));
const { BeatportClient } = require(path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node'));

function report(name, ours, peer, peerName) {
  console.log(`${name}, 5 min FLAC: beatport-bridge ${ours.median.toFixed(1)} ms (worst ${ours.worst.toFixed(1)}), ` +
    `${peerName} ${peer.median.toFixed(1)} ms (worst ${peer.worst.toFixed(1)})`);
  timing.printRatio(`${name} / ${peerName}`, ours, peer);
}

// Signs a user in at the service with a scripted token and account.
async function signIn(service, folder) {
  Object.assign(process.env, service.environment);
  await service.route('POST', '/o/token/', {
    json: { access_token: 'access-1', refresh_token: 'refresh-1', expires_in: 3600, scope: 'catalog user:anon' },
  });
  await service.route('GET', '/v4/my/account/', {
    json: {
      id: 42, username: 'dj42', max_decks: 4, max_offline_tracks: 3, stream_quality: 1, full_track: true,
      offline_allowed: true, subscription_start: '2026-01-01', subscription_end: '2027-01-01',
    },
  });
  await BeatportClient.init('tessaro://signed-in', path.join(folder, 'data'));
  await BeatportClient.login();
  if (!(await BeatportClient.login('the-code')).success) throw new Error('the sign-in failed');
}

async function serve(service, id, file) {
  const metadata = {
    id, name: `Track ${id}`, artists: [{ name: 'A' }], length_ms: 300000, stream_quality: '.flac', bpm: 124,
    location: `${service.origin}/files/${id}`, sample_url: `${service.origin}/files/${id}`,
  };
  await service.route('GET', `/v4/catalog/tracks/${id}/download/`, { json: metadata });
  await service.route('GET', `/v4/catalog/tracks/${id}/`, { json: { ...metadata, location: null } });
  await service.route('HEAD', `/files/${id}`, { file, contentType: 'audio/flac' });
  await service.route('GET', `/files/${id}`, { file, contentType: 'audio/flac' });
}

(async () => {
  const folder = timing.benchFolder('beatport-addon-bench-');
  const service = await startService();
  try {
    await signIn(service, folder);
    const flac = timing.generate(folder, 'track.flac', timing.music(44100), ['-c:a', 'flac']);
    const id = 61;
    await serve(service, id, flac);
    // The first call downloads the track; the timed ones read it from the cache.
    const wav = await BeatportClient.getAudioData(id);
    console.log(`5 min FLAC of ${fs.statSync(flac).size} bytes, WAV of ${wav.byteLength} bytes`);

    let result = await timing.compare(7, () => BeatportClient.getAudioData(id),
      () => timing.run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', flac, '-c:a', 'pcm_s16le', '-f', 'wav', '-']));
    report('getAudioData', result.ours, result.peer, 'ffmpeg to WAV');

    result = await timing.compare(7, () => BeatportClient.getTrackAudioInformation(id),
      () => timing.run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', flac, '-f', 'null', '-']));
    report('getTrackAudioInformation', result.ours, result.peer, 'ffmpeg -f null');
  } finally {
    BeatportClient.release();
    await service.stop();
  }
})().catch((failure) => {
  console.error(failure);
  process.exitCode = 1;
});
