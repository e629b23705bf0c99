'use strict';
// Tags whose text another program stored in a form that is not valid UTF-8 or UTF-16, ID3v2 frames in
// MP3, WAV and AIFF files and Xiph comment fields in FLAC, Ogg Vorbis and Ogg Opus files: a write of
// other fields keeps them byte for byte, and a write of their own field replaces them.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { trackdecode, fixtureFolder, ffmpegSamples, ffprobe, maxDifference, mutagen } = require('./fixtures');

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

// Ogg pages carry a checksum of their bytes (CRC-32, polynomial 0x04C11DB7, not reflected).
const oggChecksumTable = Array.from({ length: 256 }, (_, byte) => {
  let value = byte << 24;
  for (let bit = 0; bit < 8; bit++) value = value & 0x80000000 ? (value << 1) ^ 0x04c11db7 : value << 1;
  return value >>> 0;
});

function oggPageChecksum(page) {
  let value = 0;
  for (const byte of page) value = ((value << 8) ^ oggChecksumTable[((value >>> 24) ^ byte) & 0xff]) >>> 0;
  return value;
}

// The file's Ogg pages, each with its segment table.
function oggPages(bytes) {
  const pages = [];
  for (let at = 0; at + 27 <= bytes.length && bytes.toString('latin1', at, at + 4) === 'OggS';) {
    const segments = [...bytes.subarray(at + 27, at + 27 + bytes[at + 26])];
    const size = 27 + segments.length + segments.reduce((sum, length) => sum + length, 0);
    pages.push({ at, size, segments, body: bytes.subarray(at + 27 + segments.length, at + size) });
    at += size;
  }
  return pages;
}

// The packets of the file's pages (one stream), as the segment lengths join them.
function oggPackets(bytes) {
  const packets = [];
  let parts = [];
  for (const page of oggPages(bytes)) {
    let at = 0;
    for (const length of page.segments) {
      parts.push(page.body.subarray(at, at + length));
      at += length;
      if (length < 255) {
        packets.push(Buffer.concat(parts));
        parts = [];
      }
    }
  }
  return packets;
}

// The stored entries ("NAME=value" as bytes) of the comment packet of an Ogg file's bytes, after the
// packet's first bytes.
function oggCommentEntries(bytes, start) {
  const packet = oggPackets(bytes)[1];
  assert.strictEqual(packet.toString('latin1', 0, start.length), start);
  let at = start.length;
  at += 4 + packet.readUInt32LE(at);
  const entries = [];
  for (let count = packet.readUInt32LE(at), i = 0; i < count; i++) {
    const length = packet.readUInt32LE(at + 4);
    entries.push(packet.subarray(at + 8, at + 8 + length));
    at += 4 + length;
  }
  return entries;
}

// An Ogg Vorbis or Opus file whose comment holds an artist and a mood that are not valid UTF-8, its
// pages' checksums made anew.
function oggWithUnreadableFields(name, codec) {
  const file = folder.generate(name, 'sine=duration=2', ['-c:a', codec, '-metadata', 'artist=CafeXdelXMar', '-metadata', 'MOOD=ZZZZ']);
  const bytes = fs.readFileSync(file);
  for (const [placeholder, stored] of [['=CafeXdelXMar', '=Caf\xe9 del Mar'], ['=ZZZZ', '=\xff\xfe\xfd\xfc']]) {
    const at = bytes.indexOf(placeholder, 0, 'latin1');
    assert.ok(at > 0, placeholder);
    bytes.write(stored, at, 'latin1');
  }
  for (const page of oggPages(bytes)) {
    bytes.writeUInt32LE(0, page.at + 22);
    bytes.writeUInt32LE(oggPageChecksum(bytes.subarray(page.at, page.at + page.size)), page.at + 22);
  }
  return folder.write(name, bytes);
}

const storedArtist = Buffer.from('artist=Caf\xe9 del Mar', 'latin1');
const storedMood = Buffer.from('MOOD=\xff\xfe\xfd\xfc', 'latin1');
const oggFormats = [['fields.ogg', 'libvorbis', '\x03vorbis'], ['fields.opus', 'libopus', 'OpusTags']];

// How often each of the entries is stored.
function countsOf(entries, wanted) {
  return wanted.map((entry) => entries.filter((stored) => stored.equals(entry)).length);
}

test('Ogg Vorbis and Opus comment fields of unreadable text survive writes of other fields byte for byte', async () => {
  for (const [name, codec, start] of oggFormats) {
    const file = oggWithUnreadableFields(name, codec);
    assert.deepStrictEqual(countsOf(oggCommentEntries(fs.readFileSync(file), start), [storedArtist, storedMood]), [1, 1], name);
    const audio = ffmpegSamples(file);
    // A Vorbis comment takes the cover too, which spreads the packet over pages.
    const cover = codec === 'libvorbis' ? { coverArt: { data: Buffer.alloc(200000, 7) } } : {};
    const writes = [{ album: 'First album' }, { album: 'A later album', ...cover }];
    for (const tags of writes) {
      assert.deepStrictEqual(await trackdecode.writeTags(file, tags), { success: true }, name);
      const entries = oggCommentEntries(fs.readFileSync(file), start);
      const album = Buffer.from(`ALBUM=${tags.album}`);
      assert.deepStrictEqual(countsOf(entries, [storedArtist, storedMood, album]), [1, 1, 1], `${name}, ${tags.album}`);
      assert.strictEqual((await trackdecode.readTags(file)).album, tags.album, name);
      const { streams: [stream] } = ffprobe(file, 'stream_tags:stream=duration');
      assert.strictEqual(stream.tags.ALBUM, tags.album, name);
      assert.strictEqual(maxDifference(ffmpegSamples(file), audio), 0, name);
      assert.strictEqual(ffmpegSamples(file).length, audio.length, name);
    }
    const fields = mutagen('f = mutagen.File(sys.argv[1]); print(json.dumps(sorted(k.upper() for k in f.tags.keys())))', file);
    for (const field of ['ALBUM', 'ARTIST', 'MOOD']) assert.ok(fields.includes(field), `${name}: mutagen finds no ${field}`);
    // A write into the bytes of the file keeps them as well.
    const { buffer } = await trackdecode.writeTags(fs.readFileSync(file), { album: 'In memory' });
    const entries = oggCommentEntries(buffer, start);
    assert.deepStrictEqual(countsOf(entries, [storedArtist, storedMood, Buffer.from('ALBUM=In memory')]), [1, 1, 1], name);
  }
});

test('an Ogg Vorbis or Opus write of the field an unreadable comment field holds replaces it and keeps the others', async () => {
  for (const [name, codec, start] of oggFormats) {
    const file = oggWithUnreadableFields(`replaced-${name}`, codec);
    assert.deepStrictEqual(await trackdecode.writeTags(file, { artist: 'Someone' }), { success: true });
    const entries = oggCommentEntries(fs.readFileSync(file), start);
    assert.deepStrictEqual(countsOf(entries, [storedArtist, storedMood, Buffer.from('ARTIST=Someone')]), [0, 1, 1], name);
    assert.strictEqual((await trackdecode.readTags(file)).artist, 'Someone', name);
    assert.strictEqual(ffprobe(file, 'stream_tags').streams[0].tags.ARTIST, 'Someone', name);
  }
});
