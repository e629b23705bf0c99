'use strict';
// Fields that TagLib does not read, so that its save would drop or change them: INFO fields of a WAV
// file whose text is Latin-1 (as Windows programs write INFO text), a WAV file's second INFO list,
// an ID3v2.2 frame that TagLib knows no later frame for, and the fields of the files other taggers
// leave in the table below. A write of other fields keeps them, as mutagen reads them before and
// after, and the audio stays as it was; what TagLib cannot store refuses the write, the file as it was.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { trackdecode, fixtureFolder, ffmpegSamples, ffprobe, mutagen } = require('./fixtures');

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
  // TagLib keeps the last field of a name; a reader that takes the first must still find the first.
  ['two artists in the list TagLib reads', [[['IART', 'Artist one'], ['IART', 'Artist two'], ['INAM', 'Title']]], []],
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

// A tag as mutagen renders it, alone.
function mutagenTagBytes(name, frames) {
  const file = folder.write(name, Buffer.alloc(0));
  mutagen(`import mutagen.id3 as id3
t = id3.ID3()
for frame in json.loads(sys.argv[2]): t.add(getattr(id3, frame[0])(encoding=3, **frame[1]))
t.save(sys.argv[1])
print('null')`, file, JSON.stringify(frames));
  return fs.readFileSync(file);
}

// A chunk appended to a RIFF (little-endian sizes) or AIFF (big-endian) file, its form's size made anew.
function withChunkAppended(file, id, body) {
  const bytes = fs.readFileSync(file);
  const bigEndian = bytes.toString('latin1', 0, 4) === 'FORM';
  const header = Buffer.alloc(8);
  header.write(id, 0, 'latin1');
  if (bigEndian) header.writeUInt32BE(body.length, 4); else header.writeUInt32LE(body.length, 4);
  const whole = Buffer.concat([bytes, Buffer.alloc(bytes.length % 2), header, body, Buffer.alloc(body.length % 2)]);
  if (bigEndian) whole.writeUInt32BE(whole.length - 8, 4); else whole.writeUInt32LE(whole.length - 8, 4);
  fs.writeFileSync(file, whole);
  return file;
}

// A WAV or AIFF file that mutagen tagged, with a second ID3v2 chunk after it that another program
// added under the other spelling of the name.
function withTwoTagChunks(name, codec, secondName) {
  const file = folder.generate(name, 'sine=duration=2', ['-c:a', codec, '-fflags', '+bitexact']);
  mutagen(`f = mutagen.File(sys.argv[1]); f.add_tags()
import mutagen.id3 as id3
f.tags.add(id3.TIT2(encoding=3, text='Title one')); f.tags.add(id3.TPE1(encoding=3, text='Artist')); f.save(); print('null')`, file);
  const second = mutagenTagBytes(`second-${name}.id3`,
    [['TKEY', { text: '8A' }], ['TXXX', { desc: 'B', text: 'b value' }], ['TIT2', { text: 'Title two' }]]);
  return withChunkAppended(file, secondName, second);
}

// Each ID3v2 chunk of a WAV or AIFF file, in file order, as mutagen reads its tag.
function tagChunks(file) {
  return mutagen(`import io, struct, mutagen.id3
data = open(sys.argv[1], 'rb').read()
order = '>I' if data[:4] == b'FORM' else '<I'
chunks, at = [], 12
while at + 8 <= len(data):
    size = struct.unpack(order, data[at + 4:at + 8])[0]
    if data[at:at + 4] in (b'ID3 ', b'id3 '):
        chunks.append({k: str(v) for k, v in mutagen.id3.ID3(io.BytesIO(data[at + 8:at + 8 + size])).items()})
    at += 8 + size + (size & 1)
print(json.dumps(chunks))`, file);
}

// A FLAC or Ogg Vorbis file whose comment mutagen gave an empty field and an empty artist ahead of
// the artist.
function withEmptyFields(name, codec) {
  const file = folder.generate(name, 'sine=duration=2', ['-c:a', codec]);
  mutagen(`f = mutagen.File(sys.argv[1]); f.tags['EMPTY'] = ['']; f.tags['ARTIST'] = ['', 'Someone']; f.tags['MOOD'] = ['Calm']
f.save(); print('null')`, file);
  return file;
}

// The comment's fields as mutagen reads them: the values of each name in their order, and the tempo.
function xiphComment(file) {
  return mutagen(`f = mutagen.File(sys.argv[1])
names = {}
for key, value in f.tags: names.setdefault(key.upper(), []).append(value)
print(json.dumps(names))`, file);
}

function synchsafeSize(value) {
  return Buffer.from([(value >> 21) & 0x7f, (value >> 14) & 0x7f, (value >> 7) & 0x7f, value & 0x7f]);
}

// An MP3 file with an ID3v2.3 tag holding a title, an encryption method registration (ENCR) and a
// subtitle frame encrypted with that method.
function mp3WithEncryptedFrame(name) {
  const audio = fs.readFileSync(folder.generate(`plain-${name}`, 'sine=duration=2', ['-c:a', 'libmp3lame', '-id3v2_version', '0']));
  const frame = (id, flags, body) => {
    const header = Buffer.alloc(10);
    header.write(id, 0, 'latin1');
    header.writeUInt32BE(body.length, 4);
    header.writeUInt16BE(flags, 8);
    return Buffer.concat([header, body]);
  };
  const frames = Buffer.concat([
    frame('TIT2', 0, Buffer.from('\0Title')),
    frame('ENCR', 0, Buffer.from('owner@example.com\0\x80key', 'latin1')),
    frame('TIT3', 0x0040, Buffer.from([0x80, 0x13, 0x57, 0x9b, 0xdf, 0x24, 0x68])),
  ]);
  const padding = Buffer.alloc(128);
  return folder.write(name, Buffer.concat([Buffer.from('ID3\x03\x00\x00', 'latin1'), synchsafeSize(frames.length + padding.length), frames, padding, audio]));
}

// An M4A file whose freeform item mutagen gave a text value and a value of bytes (implicit type).
function m4aWithMixedItem(name) {
  const file = folder.generate(name, 'sine=duration=2', ['-c:a', 'aac', '-b:a', '64k']);
  mutagen(`from mutagen.mp4 import MP4FreeForm, AtomDataType
f = mutagen.File(sys.argv[1])
f.tags['----:com.apple.iTunes:MY KEY'] = [MP4FreeForm(b'text', dataformat=AtomDataType.UTF8), MP4FreeForm(b'\\x00\\x01\\xfe', dataformat=AtomDataType.IMPLICIT)]
f.save(); print('null')`, file);
  return file;
}

function mp4FreeformValues(file) {
  return mutagen(`f = mutagen.File(sys.argv[1])
print(json.dumps([[int(v.dataformat), bytes(v).hex()] for v in f.tags['----:com.apple.iTunes:MY KEY']]))`, file);
}

// Files other taggers leave: how each is made, its fields as an outside reader finds them without
// the tempo, and the tempo; or the refusal a BPM write meets.
const otherTaggersFiles = [
  {
    what: 'a WAV file with an "id3 " chunk and a second "ID3 " chunk',
    make: () => withTwoTagChunks('two-tags.wav', 'pcm_s16le', 'ID3 '),
    fields: (file) => tagChunks(file).map(({ TBPM, ...frames }) => frames),
    bpm: (file) => tagChunks(file)[0].TBPM,
  },
  {
    what: 'an AIFF file with an "ID3 " chunk and a second "id3 " chunk',
    make: () => withTwoTagChunks('two-tags.aiff', 'pcm_s16be', 'id3 '),
    fields: (file) => tagChunks(file).map(({ TBPM, ...frames }) => frames),
    bpm: (file) => tagChunks(file)[0].TBPM,
  },
  {
    what: 'a FLAC comment with empty fields',
    make: () => withEmptyFields('empty-fields.flac', 'flac'),
    fields: (file) => { const { BPM, RATING, ...names } = xiphComment(file); return names; },
    bpm: (file) => xiphComment(file).BPM[0],
  },
  {
    what: 'an Ogg Vorbis comment with empty fields',
    make: () => withEmptyFields('empty-fields.ogg', 'libvorbis'),
    fields: (file) => { const { BPM, RATING, ...names } = xiphComment(file); return names; },
    bpm: (file) => xiphComment(file).BPM[0],
  },
  {
    what: 'an ID3v2.3 tag with an encrypted frame',
    make: () => mp3WithEncryptedFrame('encrypted.mp3'),
    refusal: 'Failed to save tags: the encrypted ID3v2 frame "TIT3" cannot be stored',
  },
  {
    what: 'an M4A freeform item of a text and a byte value',
    make: () => m4aWithMixedItem('mixed-item.m4a'),
    refusal: 'Failed to save tags: the MP4 item "----:com.apple.iTunes:MY KEY" cannot be stored',
  },
];

test('a BPM write keeps every field of the files other taggers leave, or refuses and leaves the file as it was', async () => {
  for (const { what, make, fields, bpm, refusal } of otherTaggersFiles) {
    const file = make();
    const stored = fs.readFileSync(file);
    const audio = ffmpegSamples(file);
    if (refusal) {
      await assert.rejects(trackdecode.writeTags(file, { bpm: 128 }), { message: refusal }, what);
      assert.ok(fs.readFileSync(file).equals(stored), `${what}: the file changed`);
      await assert.rejects(trackdecode.writeTags(stored, { bpm: 128 }), { message: refusal }, `${what}, in memory`);
      continue;
    }
    const before = fields(file);
    assert.deepStrictEqual(await trackdecode.writeTags(file, { bpm: 128 }), { success: true }, what);
    assert.deepStrictEqual(fields(file), before, what);
    assert.strictEqual(bpm(file), '128', what);
    assert.strictEqual((await trackdecode.readTags(file)).bpm, 128, what);
    assert.deepStrictEqual(ffmpegSamples(file), audio, what);
    const { buffer } = await trackdecode.writeTags(stored, { bpm: 129 });
    const written = folder.write(`in memory ${path.basename(file)}`, buffer);
    assert.deepStrictEqual([fields(written), bpm(written)], [before, '129'], `${what}, in memory`);
  }
});

test('a write of a field that a later ID3v2 chunk holds too replaces it there, the rest of the chunk kept', async () => {
  // FFmpeg reads a WAV file's later chunk over the first (an AIFF file's "id3 " chunk not at all).
  const ffmpegKey = (file) => ffprobe(file, 'format_tags').format.tags.TKEY;
  for (const [name, codec, secondName] of [['key.wav', 'pcm_s16le', 'ID3 '], ['key.aiff', 'pcm_s16be', 'id3 ']]) {
    const file = withTwoTagChunks(name, codec, secondName);
    const wav = name.endsWith('.wav');
    if (wav) assert.strictEqual(ffmpegKey(file), '8A');
    assert.deepStrictEqual(await trackdecode.writeTags(file, { key: '9A' }), { success: true }, name);
    assert.deepStrictEqual(tagChunks(file), [
      { TIT2: 'Title one', TPE1: 'Artist', TKEY: '9A' },
      { 'TXXX:B': 'b value', TIT2: 'Title two' },
    ], name);
    if (wav) assert.strictEqual(ffmpegKey(file), '9A');
    assert.strictEqual((await trackdecode.readTags(file)).key, '9A', name);
  }
});

test('a write that names the MP4 item TagLib cannot store as it is replaces it', async () => {
  const file = m4aWithMixedItem('replaced-mixed-item.m4a');
  assert.deepStrictEqual(mp4FreeformValues(file), [[1, Buffer.from('text').toString('hex')], [0, '0001fe']]);
  const other = { 'com.apple.iTunes:MY KEY': 'replaced' };
  assert.deepStrictEqual(await trackdecode.writeTags(file, { bpm: 128, other }), { success: true });
  assert.deepStrictEqual(mp4FreeformValues(file), [[1, Buffer.from('replaced').toString('hex')]]);
  assert.strictEqual((await trackdecode.readTags(file)).bpm, 128);
});
