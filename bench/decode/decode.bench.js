'use strict';
// Full decode of a five-minute MP3 and FLAC file against `ffmpeg -i f -f f32le -`.
const { trackdecode, music, generate, run, compare, report } = require('./bench_common');

(async () => {
  const inputs = [
    ['MP3', generate('track.mp3', music, ['-c:a', 'libmp3lame', '-b:a', '320k'])],
    ['FLAC', generate('track.flac', music, ['-c:a', 'flac'])],
  ];
  for (const [name, file] of inputs) {
    await trackdecode.decodeAudioData(file);
    const { ours, peer } = await compare(7, () => trackdecode.decodeAudioData(file),
      () => run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-']));
    report(`full decode 5 min ${name}`, ours, peer, 'ffmpeg');
  }
})();
