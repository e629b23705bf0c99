'use strict';
// The fingerprint of a five-minute track (its first 120 seconds) against fpcalc.
const { trackdecode, music, generate, run, compare, report } = require('./bench_common');

(async () => {
  const file = generate('fingerprint.flac', music, ['-c:a', 'flac']);
  await trackdecode.getAudioFingerprint(file);
  const { ours, peer } = await compare(7, () => trackdecode.getAudioFingerprint(file), () => run('fpcalc', ['-length', '120', file]));
  report('fingerprint of the first 120 s', ours, peer, 'fpcalc');
})();
