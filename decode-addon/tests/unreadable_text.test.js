'use strict';
// ID3v2 frames whose text another program stored in a form that is not valid UTF-8 or UTF-16, in MP3,
// WAV and AIFF files: a write of other fields keeps them byte for byte, and a write of their own
// field replaces them.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { trackdecode, fixtureFolder, ffmpegSamples, maxDifference, mutagen } = require('./fixtures');

const folder = fixtureFolder('unreadable-text');

function synchsafe(value) {
  return Buffer.from([(value >> 21) & 0x7f, (value >> 14) & 0x7f, (value >> 7) & 0x7f, value & 0x7f]);
}

function frame(id, body) {
  return Buffer.concat([Buffer.from(id, 'latin1'), synchsafe(body.length), Buffer.alloc(2), body]);
}

// Bodies as stored: an encoding byte, then the text.
const unreadable = {
  TIT2: Buffer.concat([Buffer.from([3]), Buffer.from('Caf\xe9 del Mar', 'latin1')]),
  TPE1: Buffer.from([1, 0xff, 0xfe, 0x00, 0xd8, 0x41, 0x00]),
  COMM: Buffer.concat([Buffer.from([3]), Buffer.from('eng\0\xff\xfe not text', 'latin1')]),
  TKEY: Buffer.concat([Buffer.from([3]), Buffer.from('8A \xc3', 'latin1')]),
};
const readable = { TCON: Buffer.concat([Buffer.from([3]), Buffer.from('Deep House', 'utf8')]) };

function id3v2Tag() {
  const frames = Buffer.concat(Object.entries({ ...unreadable, ...readable }).map(([id, body]) => frame(id, body)));
  const padding = Buffer.alloc(256);
  return Buffer.concat([Buffer.from('ID3\x04\x00\x00', 'latin1'), synchsafe(frames.length + padding.length), frames, padding]);
}

// The audio file with the tag: ahead of an MP3's audio, or in a chunk of its own at the end of a
// RIFF (little-endian sizes) or IFF (big-endian) file.
function withTag(name, args) {
  const plain = folder.generate(`plain-${name}`, 'sine=duration=2', [...args, '-fflags', '+bitexact']);
  const audio = fs.readFileSync(plain);
  const tag = id3v2Tag();
  if (name.endsWith('.mp3')) return folder.write(name, Buffer.concat([tag, audio]));
  const bigEndian = name.endsWith('.aiff');
  const header = Buffer.alloc(8);
  header.write('ID3 ', 0, 'latin1');
  const withChunk = Buffer.concat([audio, header, tag]);
  const put = (buffer, offset, value) => (bigEndian ? buffer.writeUInt32BE(value, offset) : buffer.writeUInt32LE(value, offset));
  put(withChunk, audio.length + 4, tag.length);
  put(withChunk, 4, withChunk.length - 8);
  return folder.write(name, withChunk);
}

const formats = [['track.mp3', ['-c:a', 'libmp3lame', '-id3v2_version', '0']],
  ['track.wav', ['-c:a', 'pcm_s16le']], ['track.aiff', ['-c:a', 'pcm_s16be']]];

test('frames of unreadable text survive a write of other fields byte for byte', async () => {
  for (const [name, args] of formats) {
    const file = withTag(name, args);
    const audio = ffmpegSamples(file);
    for (const id3Version of ['2.4', '2.3']) {
      assert.deepStrictEqual(await trackdecode.writeTags(file, { album: `Album ${id3Version}` }, { id3Version }), { success: true }, name);
      const bytes = fs.readFileSync(file);
      for (const [id, body] of Object.entries(unreadable)) {
        // Frames this short have the same header in both versions.
        assert.ok(bytes.includes(frame(id, body)), `${name}, ID3v${id3Version}: ${id} lost`);
      }
      const tags = await trackdecode.readTags(file);
      assert.deepStrictEqual([tags.album, tags.genre], [`Album ${id3Version}`, 'Deep House'], name);
      assert.strictEqual(maxDifference(ffmpegSamples(file), audio), 0, name);
      assert.strictEqual(ffmpegSamples(file).length, audio.length, name);
    }
    const frames = mutagen('f = mutagen.File(sys.argv[1]); print(json.dumps(sorted(k[:4] for k in f.tags.keys())))', file);
    for (const id of ['TALB', 'TCON']) assert.ok(frames.includes(id), `${name}: mutagen finds no ${id}`);
  }
});

test('a write of the field an unreadable frame holds replaces the frame', async () => {
  for (const [name, args] of formats) {
    const file = withTag(`replaced-${name}`, args);
    assert.deepStrictEqual(await trackdecode.writeTags(file, { title: 'Readable', artist: 'Someone', key: '8A' }), { success: true });
    const bytes = fs.readFileSync(file);
    for (const id of ['TIT2', 'TPE1', 'TKEY']) assert.ok(!bytes.includes(unreadable[id]), `${name}: ${id} kept`);
    assert.ok(bytes.includes(unreadable.COMM), `${name}: COMM lost`);
    const tags = await trackdecode.readTags(file);
    assert.deepStrictEqual([tags.title, tags.artist, tags.key], ['Readable', 'Someone', '8A'], name);
  }
});

// A FLAC file whose comment holds an artist and a mood that are not valid UTF-8.
function flacWithUnreadableFields(name) {
  const file = folder.generate(name, 'sine=duration=2', ['-c:a', 'flac', '-metadata', 'artist=CafeXdelXMar', '-metadata', 'MOOD=ZZZZ']);
  const bytes = fs.readFileSync(file);
  for (const [placeholder, stored] of [['=CafeXdelXMar', '=Caf\xe9 del Mar'], ['=ZZZZ', '=\xff\xfe\xfd\xfc']]) {
    const at = bytes.indexOf(placeholder, 0, 'latin1');
    assert.ok(at > 0, placeholder);
    bytes.write(stored, at, 'latin1');
  }
  fs.writeFileSync(file, bytes);
  return file;
}

const unreadableArtist = Buffer.from('=Caf\xe9 del Mar', 'latin1');
const unreadableMood = Buffer.from('=\xff\xfe\xfd\xfc', 'latin1');

test('FLAC comment fields of unreadable text survive writes of other fields byte for byte, the later one in place', async () => {
  const file = flacWithUnreadableFields('fields.flac');
  const audio = ffmpegSamples(file);
  let before;
  for (const album of ['First album', 'A later album']) {
    assert.deepStrictEqual(await trackdecode.writeTags(file, { album }), { success: true });
    const bytes = fs.readFileSync(file);
    assert.ok(bytes.includes(unreadableArtist), `${album}: artist lost`);
    assert.ok(bytes.includes(unreadableMood), `${album}: mood lost`);
    assert.strictEqual((await trackdecode.readTags(file)).album, album);
    const after = { ino: fs.statSync(file).ino, size: bytes.length };
    // TagLib trims the large padding of the first write to its own; the later write takes the
    // kept fields' room from that.
    if (before) assert.deepStrictEqual(after, before, 'the file was replaced or resized');
    before = after;
  }
  const fields = mutagen('f = mutagen.File(sys.argv[1]); print(json.dumps(sorted(k.upper() for k in f.tags.keys())))', file);
  for (const field of ['ALBUM', 'ARTIST', 'MOOD']) assert.ok(fields.includes(field), `mutagen finds no ${field}`);
  assert.strictEqual(maxDifference(ffmpegSamples(file), audio), 0);
});

test('a FLAC write of the field an unreadable comment field holds replaces it and keeps the others', async () => {
  const file = flacWithUnreadableFields('replaced-fields.flac');
  assert.deepStrictEqual(await trackdecode.writeTags(file, { artist: 'Someone' }), { success: true });
  const bytes = fs.readFileSync(file);
  assert.ok(!bytes.includes(unreadableArtist), 'the old artist kept');
  assert.ok(bytes.includes(unreadableMood), 'mood lost');
  assert.strictEqual((await trackdecode.readTags(file)).artist, 'Someone');
});
