'use strict';
// A title written into a 1-GB WAV that has no tag yet, against mutagen adding the same title to the
// same file and ffmpeg copying the file with the title (-c copy -metadata).
const path = require('node:path');
const { trackdecode, folder, run, compare, report } = require('./bench_common');
const { silentWav } = require('../../testing/node-fixtures/silent_wav.js');

const audioBytes = 1024 * 1048576;

const mutagenTitle = 'import sys\nfrom mutagen.wave import WAVE\nfrom mutagen.id3 import TIT2\n' +
  'f = WAVE(sys.argv[1])\nf.add_tags()\nf.tags.add(TIT2(encoding=3, text=[sys.argv[2]]))\nf.save()';

(async () => {
  const ours = path.join(folder, 'ours.wav');
  const peer = path.join(folder, 'peer.wav');
  const copied = path.join(folder, 'copied.wav');
  const tagged = await compare(5, async () => {
    silentWav(ours, audioBytes);
    const result = await trackdecode.writeTags(ours, { title: 'A title' });
    if (!result.success) throw new Error('the title was not written');
  }, async () => {
    silentWav(peer, audioBytes);
    await run('/usr/bin/python3', ['-c', mutagenTitle, peer, 'A title']);
  });
  report('a title into a 1-GB WAV', tagged.ours, tagged.peer, 'mutagen');
  const copiedRounds = await compare(3, async () => {
    silentWav(ours, audioBytes);
    await trackdecode.writeTags(ours, { title: 'A title' });
  }, async () => {
    silentWav(peer, audioBytes);
    await run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-i', peer, '-c', 'copy', '-metadata', 'title=A title', copied]);
  });
  report('a title into a 1-GB WAV, against a copy', copiedRounds.ours, copiedRounds.peer, 'ffmpeg -c copy -metadata');
})();
