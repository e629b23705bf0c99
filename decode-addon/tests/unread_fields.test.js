'use strict';
// Fields that TagLib does not read, so that its save would drop them: INFO fields of a WAV file whose
// text is Latin-1 (as Windows programs write INFO text), a WAV file's second INFO list, and an
// ID3v2.2 frame that TagLib knows no later frame for. A write of other fields keeps them, as mutagen
// reads them before and after, and the audio stays as it was.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { trackdecode, fixtureFolder, ffmpegSamples, mutagen } = require('./fixtures');

const folder = fixtureFolder('unread-fields');

function riffChunk(id, body) {
  const header = Buffer.alloc(8);
  header.write(id, 0, 'latin1');
  header.writeUInt32LE(body.length, 4);
  return Buffer.concat([header, body, Buffer.alloc(body.length % 2)]);
}

function infoList(fields) {
  return riffChunk('LIST', Buffer.concat([Buffer.from('INFO'), ...fields.map(([id, text]) => riffChunk(id, Buffer.from(`${text}\0`, 'latin1')))]));
}

// A WAV file made by ffmpeg with INFO lists put in: `before` ahead of its data chunk, `after` at its
// end.
function wavWithLists(name, before, after) {
  const plain = fs.readFileSync(folder.generate(`plain-${name}`, 'sine=duration=2', ['-c:a', 'pcm_s16le', '-fflags', '+bitexact']));
  const chunks = [];
  for (let at = 12; at + 8 <= plain.length;) {
    const size = plain.readUInt32LE(at + 4);
    const id = plain.toString('latin1', at, at + 4);
    if (id === 'data') chunks.push(...before.map(infoList));
    chunks.push(riffChunk(id, plain.subarray(at + 8, at + 8 + size)));
    at += 8 + size + (size % 2);
  }
  chunks.push(...after.map(infoList));
  const body = Buffer.concat([Buffer.from('WAVE'), ...chunks]);
  const header = Buffer.alloc(8);
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(body.length, 4);
  return folder.write(name, Buffer.concat([header, body]));
}

// The file's INFO lists as mutagen's RIFF reader finds them (each field's name and data in hex), and
// its ID3v2 tempo.
function mutagenInfo(file) {
  return mutagen(`from mutagen._riff import RiffFile
import mutagen.wave
with open(sys.argv[1], 'rb') as f:
    lists = [[[s.id, s.read().hex()] for s in c.subchunks()] for c in RiffFile(f).root.subchunks() if c.id == 'LIST' and c.name == 'INFO']
tags = mutagen.wave.WAVE(sys.argv[1]).tags
print(json.dumps({'lists': lists, 'bpm': str(tags['TBPM']) if tags and 'TBPM' in tags else None}))`, file);
}

const wavCases = [
  ['a Latin-1 artist in the list TagLib reads, and a second list', [[['INAM', 'Title'], ['IART', 'Bj\xf6rk']]], [[['ICMT', 'A comment'], ['IGNR', 'Ambient']]]],
  ['a list of a Latin-1 artist alone', [[['IART', 'Bj\xf6rk']]], []],
  ['a second list ahead of the data', [[['INAM', 'Title']], [['ICMT', 'A comment'], ['IGNR', 'Ambient']]], []],
];

test('INFO fields TagLib does not read survive writes of other fields, by path and in memory', async () => {
  for (const [what, before, after] of wavCases) {
    const file = wavWithLists(`${what}.wav`, before, after);
    const stored = mutagenInfo(file);
    assert.deepStrictEqual(stored.lists.length, before.length + after.length, what);
    const audio = ffmpegSamples(file);
    for (const [bpm, id3Version] of [[128, '2.4'], [129, '2.3']]) {
      assert.deepStrictEqual(await trackdecode.writeTags(file, { bpm }, { id3Version }), { success: true }, what);
      // Each list as it was, in its order, once; the tempo in the ID3v2 tag.
      assert.deepStrictEqual(mutagenInfo(file), { lists: stored.lists, bpm: String(bpm) }, `${what}, ID3v${id3Version}`);
      assert.deepStrictEqual(ffmpegSamples(file), audio, what);
    }
    const { buffer } = await trackdecode.writeTags(fs.readFileSync(file), { bpm: 130 });
    const written = folder.write(`in memory ${what}.wav`, buffer);
    assert.deepStrictEqual(mutagenInfo(written), { lists: stored.lists, bpm: '130' }, `${what}, in memory`);
  }
});

function synchsafe(value) {
  return Buffer.from([(value >> 21) & 0x7f, (value >> 14) & 0x7f, (value >> 7) & 0x7f, value & 0x7f]);
}

// A frame of ID3v2.2: a three-character ID and a size of three bytes.
function version22Frame(id, body) {
  const size = Buffer.alloc(4);
  size.writeUInt32BE(body.length);
  return Buffer.concat([Buffer.from(id, 'latin1'), size.subarray(1), body]);
}

const unknownBody = Buffer.from([...Array(40).keys()]);

// An MP3 file with an ID3v2.2 tag: a title, an artist and a frame no ID3v2 version after 2.2 knows.
function mp3WithVersion22Tag(name) {
  const audio = fs.readFileSync(folder.generate(`plain-${name}`, 'sine=duration=2', ['-c:a', 'libmp3lame', '-id3v2_version', '0']));
  const frames = Buffer.concat([version22Frame('TT2', Buffer.from('\0Old title')), version22Frame('XYZ', unknownBody),
    version22Frame('TP1', Buffer.from('\0Artist'))]);
  const padding = Buffer.alloc(64);
  return folder.write(name, Buffer.concat([Buffer.from('ID3\x02\x00\x00', 'latin1'), synchsafe(frames.length + padding.length), frames, padding, audio]));
}

// The tag as mutagen reads it: its version, its frames' text, and the frames it does not know with
// their IDs and bodies in hex.
function mutagenId3(file) {
  return mutagen(`import mutagen.id3
t = mutagen.id3.ID3(sys.argv[1])
head = 6 if t.version[1] == 2 else 10
unknown = [[f[:head - 3 if head == 6 else 4].decode('latin1'), f[head:].hex()] for f in t.unknown_frames]
print(json.dumps({'version': t.version[1], 'text': {k: str(v) for k, v in t.items()}, 'unknown': unknown}))`, file);
}

test('an ID3v2.2 frame that TagLib knows no later frame for survives a write of another field, by path and in memory', async () => {
  const file = mp3WithVersion22Tag('version22.mp3');
  const text = { TIT2: 'Old title', TPE1: 'Artist' };
  assert.deepStrictEqual(mutagenId3(file), { version: 2, text, unknown: [['XYZ', unknownBody.toString('hex')]] });
  const audio = ffmpegSamples(file);
  const kept = [['XXYZ', unknownBody.toString('hex')]];
  for (const [bpm, id3Version] of [[128, '2.4'], [129, '2.3']]) {
    assert.deepStrictEqual(await trackdecode.writeTags(file, { bpm }, { id3Version }), { success: true }, id3Version);
    assert.deepStrictEqual(mutagenId3(file), { version: Number(id3Version[2]), text: { ...text, TBPM: String(bpm) }, unknown: kept }, id3Version);
    assert.deepStrictEqual(ffmpegSamples(file), audio, id3Version);
  }
  const { buffer } = await trackdecode.writeTags(fs.readFileSync(mp3WithVersion22Tag('in-memory.mp3')), { bpm: 130 });
  const written = folder.write('in-memory-written.mp3', buffer);
  assert.deepStrictEqual(mutagenId3(written), { version: 4, text: { ...text, TBPM: '130' }, unknown: kept });
});
