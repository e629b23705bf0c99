'use strict';
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { trackdecode, fixtureFolder, mutagen } = require('./fixtures');

const folder = fixtureFolder('tags');
const tone = 'sine=frequency=440:duration=1';
const cover = (() => {
  const file = folder.path('cover.png');
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-f', 'lavfi', '-i', 'color=red:size=16x16', '-frames:v', '1', file]);
  return file;
})();

function copyOf(file, name) {
  const target = folder.path(name);
  fs.copyFileSync(file, target);
  return target;
}

// An MP3 with ID3v2.3 tags and a front cover, as ffmpeg writes them.
function taggedMp3(name = 'tagged.mp3') {
  const file = folder.path(name);
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', tone, '-i', cover,
    '-map', '0:a', '-map', '1:v', '-c:a', 'libmp3lame', '-c:v', 'copy', '-id3v2_version', '3',
    '-metadata', 'title=Night Drive', '-metadata', 'artist=Ünïcode Artist', '-metadata', 'album=Roads',
    '-metadata', 'genre=House', '-metadata', 'date=2021', '-metadata', 'track=7', '-metadata', 'publisher=Label One',
    '-metadata', 'TBPM=124', '-metadata', 'TKEY=8A', '-metadata', 'TSRC=GBAAA2100001',
    '-metadata:s:v', 'comment=Cover (front)', file]);
  return file;
}

const id3Frames = `
f = mutagen.File(sys.argv[1])
tags = f.tags
out = {'version': list(tags.version), 'frames': {}}
for key, frame in tags.items():
    if key.startswith('APIC'):
        out['frames'][key] = {'type': int(frame.type), 'mime': frame.mime, 'size': len(frame.data)}
    elif key.startswith('GEOB'):
        out['frames'][key] = {'name': frame.filename, 'data': frame.data.decode('latin-1')}
    elif hasattr(frame, 'text'):
        out['frames'][key] = [str(t) for t in frame.text]
print(json.dumps(out))`;

const mp4Items = `
f = mutagen.File(sys.argv[1])
out = {}
for key, value in f.tags.items():
    if key == 'covr':
        out[key] = [len(v) for v in value]
    elif key.startswith('----'):
        out[key] = [v.decode('utf-8') for v in value]
    else:
        out[key] = [v if isinstance(v, (int, str)) else str(v) for v in value]
print(json.dumps(out))`;

const xiphFields = `
f = mutagen.File(sys.argv[1])
out = {'fields': {k.upper(): v for k, v in f.tags.items()}}
out['pictures'] = [p.type for p in getattr(f, 'pictures', [])]
print(json.dumps(out))`;

test('readTags reads an ID3v2 tag with its cover', async () => {
  const file = taggedMp3();
  const tags = await trackdecode.readTags(file);
  assert.strictEqual(tags.title, 'Night Drive');
  assert.strictEqual(tags.artist, 'Ünïcode Artist');
  assert.strictEqual(tags.album, 'Roads');
  assert.strictEqual(tags.genre, 'House');
  assert.strictEqual(tags.year, 2021);
  assert.strictEqual(tags.track, 7);
  assert.strictEqual(tags.label, 'Label One');
  assert.strictEqual(tags.bpm, 124);
  assert.strictEqual(tags.key, '8A');
  assert.strictEqual(tags.isrc, 'GBAAA2100001');
  assert.strictEqual(tags.rating, 0);
  assert.strictEqual(tags.tag_type, 'ID3');
  assert.strictEqual(tags.sampleRate, 44100);
  assert.strictEqual(tags.duration, 1);
  assert.deepStrictEqual(tags.coverArt.data, fs.readFileSync(cover));
  assert.strictEqual(tags.coverArt.mimeType, 'image/png');
  assert.strictEqual(tags.coverArt.type, 3);
  assert.deepStrictEqual(await trackdecode.readTags(fs.readFileSync(file)), tags);
  const bytes = fs.readFileSync(file);
  assert.deepStrictEqual(await trackdecode.readTags(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length)), tags);
});

test('writeTags writes ID3v2.4 frames that mutagen reads back', async () => {
  const file = copyOf(taggedMp3('w24.mp3'), 'w24-copy.mp3');
  const result = await trackdecode.writeTags(file, {
    title: 'New Title', label: 'Label Two', bpm: 127.9, key: 'Am', isrc: 'US1234567890', rating: 9, releaseDate: '2022-05-06',
    geob: [{ data: Buffer.from('first'), name: 'Markers', description: 'Cue Markers' },
      { data: Buffer.from('second'), name: 'Markers' }],
    coverArt: { data: fs.readFileSync(cover), type: 4 },
  });
  assert.deepStrictEqual(result, { success: true });
  const { version, frames } = mutagen(id3Frames, file);
  assert.deepStrictEqual(version.slice(0, 2), [2, 4]);
  assert.deepStrictEqual(frames.TIT2, ['New Title']);
  assert.deepStrictEqual(frames.TPE1, ['Ünïcode Artist']);
  assert.deepStrictEqual(frames.TPUB, ['Label Two']);
  assert.deepStrictEqual(frames.TBPM, ['127']);
  assert.deepStrictEqual(frames.TKEY, ['Am']);
  assert.deepStrictEqual(frames.TSRC, ['US1234567890']);
  assert.deepStrictEqual(frames['TXXX:RATING'], ['5']);
  assert.deepStrictEqual(frames.TDRL, ['2022-05-06']);
  // A back cover is added beside the front cover, never in its place.
  const pictures = Object.values(frames).filter((frame) => frame.type !== undefined).map((frame) => frame.type).sort();
  assert.deepStrictEqual(pictures, [3, 4]);
  const objects = Object.values(frames).filter((frame) => frame.name !== undefined);
  assert.deepStrictEqual(objects, [{ name: 'Markers', data: 'second' }]);
  assert.deepStrictEqual(fs.readdirSync(folder.path('.')).filter((name) => name.endsWith('.partial')), []);

  const back = await trackdecode.readTags(file);
  assert.strictEqual(back.rating, 5);
  assert.strictEqual(back.releaseDate, '2022-05-06');
  assert.strictEqual(back.coverArt.type, 3);
});

test('an ID3v2.3 save keeps the release date', async () => {
  const file = copyOf(taggedMp3('w23.mp3'), 'w23-copy.mp3');
  await trackdecode.writeTags(file, { releaseDate: '2020-01-02' }, { id3Version: '2.3' });
  const { version, frames } = mutagen(id3Frames, file);
  assert.deepStrictEqual(version.slice(0, 2), [2, 3]);
  assert.deepStrictEqual(frames['TXXX:RELEASEDATE'], ['2020-01-02']);
  assert.strictEqual((await trackdecode.readTags(file)).releaseDate, '2020-01-02');
});

test('absent fields leave the file alone: no rating, null and undefined, empty texts', async () => {
  const file = copyOf(taggedMp3('absent.mp3'), 'absent-copy.mp3');
  await trackdecode.writeTags(file, { rating: 4 });
  await trackdecode.writeTags(file, { title: null, artist: undefined, album: '', year: 0, bpm: 0, comment: 'Fresh' });
  const tags = await trackdecode.readTags(file);
  assert.strictEqual(tags.rating, 4);
  assert.strictEqual(tags.title, 'Night Drive');
  assert.strictEqual(tags.artist, 'Ünïcode Artist');
  assert.strictEqual(tags.album, 'Roads');
  assert.strictEqual(tags.year, 2021);
  assert.strictEqual(tags.bpm, 124);
  assert.strictEqual(tags.comment, 'Fresh');
  const { frames } = mutagen(id3Frames, file);
  assert.ok(!Object.values(frames).flat().includes('null'));
  assert.ok(!Object.values(frames).flat().includes('undefined'));
});

test('MP4 ratings go to the freeform RATING item, never to the content advisory', async () => {
  const file = folder.generate('a.m4a', tone, ['-c:a', 'aac', '-metadata', 'title=M4A']);
  mutagen(`f = mutagen.File(sys.argv[1]); f.tags['rtng'] = [60]; f.save(); print('null')`, file);
  assert.strictEqual((await trackdecode.readTags(file)).rating, 3);  // written by the old rule
  await trackdecode.writeTags(file, { rating: 2, label: 'Pub', key: 'F#m', bpm: 100, releaseDate: '2019',
    other: { 'com.apple.iTunes:MOOD': 'calm', plain: 'ignored' }, coverArt: { data: fs.readFileSync(cover) } });
  let items = mutagen(mp4Items, file);
  assert.deepStrictEqual(items['----:com.apple.iTunes:RATING'], ['2']);
  assert.strictEqual(items.rtng, undefined);
  assert.deepStrictEqual(items['\u00a9pub'], ['Pub']);
  assert.deepStrictEqual(items['----:com.apple.iTunes:KEY'], ['F#m']);
  assert.deepStrictEqual(items.tmpo, [100]);
  assert.deepStrictEqual(items['----:com.apple.iTunes:MOOD'], ['calm']);
  assert.deepStrictEqual(items.covr, [fs.statSync(cover).size]);
  const tags = await trackdecode.readTags(file);
  assert.strictEqual(tags.rating, 2);
  assert.strictEqual(tags.tag_type, 'MP4');
  assert.strictEqual(tags.other['com.apple.iTunes:MOOD'], 'calm');
  assert.strictEqual(tags.coverArt.mimeType, 'image/jpeg');

  // A real advisory (2: clean) stays as it is.
  mutagen(`f = mutagen.File(sys.argv[1]); f.tags['rtng'] = [2]; f.save(); print('null')`, file);
  await trackdecode.writeTags(file, { rating: 5 });
  items = mutagen(mp4Items, file);
  assert.deepStrictEqual(items.rtng, [2]);
  assert.deepStrictEqual(items['----:com.apple.iTunes:RATING'], ['5']);
});

// TagLib rewrites as many chunk offsets as a table's count says, and reads that count where the
// table stood before its save, where a new tag may stand now (a table outside the tracks, where a file
// without a tag gets its new one): either makes a write of a few bytes run for minutes. It pads the
// tag to the room its atoms claim: one that claims gigabytes would make the file gigabytes long.
const mp4Atom = (name, body) => {
  const atom = Buffer.alloc(8);
  atom.writeUInt32BE(8 + body.length, 0);
  atom.write(name, 4);
  return Buffer.concat([atom, body]);
};
// The file without its movie's user data (so without a tag), and a table of no entries made the
// movie's first atom.
function withTableOutsideTheTracks(bytes) {
  const userData = bytes.indexOf('udta') - 4;
  const movie = bytes.indexOf('moov') - 4;
  const untagged = Buffer.concat([bytes.subarray(0, userData), bytes.subarray(userData + bytes.readUInt32BE(userData))]);
  const movieSize = untagged.readUInt32BE(movie) - (bytes.length - untagged.length);
  return Buffer.concat([untagged.subarray(0, movie),
    mp4Atom('moov', Buffer.concat([mp4Atom('stco', Buffer.alloc(8)), untagged.subarray(movie + 8, movie + movieSize)])),
    untagged.subarray(movie + movieSize)]);
}

test('an MP4 file whose chunk offset table counts more than it holds or stands outside the tracks, or whose tag claims more than it has, rejects the write and loses nothing', async () => {
  const file = folder.generate('damaged.m4a', tone, ['-c:a', 'aac', '-movflags', '+faststart']);
  const made = fs.readFileSync(file);
  const counted = Buffer.from(made);
  // TagLib would write this many entries over what follows the table.
  counted.writeUInt32BE(0x1000, counted.indexOf('stco') + 8);
  // The tag, last in the file, and its last item claim gigabytes: TagLib takes the file.
  const claiming = fs.readFileSync(folder.generate('claiming.m4a', tone, ['-c:a', 'aac', '-metadata', 'title=Old']));
  const items = claiming.indexOf('ilst') - 4;
  let lastItem = items + 8;
  while (lastItem + claiming.readUInt32BE(lastItem) < claiming.length) lastItem += claiming.readUInt32BE(lastItem);
  claiming.writeUInt32BE(0xffffff00, items);
  claiming.writeUInt32BE(0xffffffe3, lastItem);
  for (const [what, bytes, message] of [
    ['a count past the table', counted, 'the MP4 chunk offset table (stco, co64) counts more entries than it holds'],
    ['a tag that claims gigabytes', claiming, 'an MP4 atom reaches past the end of the atom or file that holds it'],
    ['a table outside the tracks', withTableOutsideTheTracks(made),
      'an MP4 chunk offset table (stco, co64) stands outside the tracks'],
  ]) {
    fs.writeFileSync(file, bytes);
    const refused = { message: `Failed to save tags: ${message}` };
    // A cover moves the audio, so that the offsets would be moved.
    const tags = { title: 'Lost', coverArt: { data: Buffer.alloc(20000, 1), mimeType: 'image/png' } };
    await assert.rejects(trackdecode.writeTags(file, tags), refused, what);
    await assert.rejects(trackdecode.writeTags(bytes, tags), refused, what);
    assert.deepStrictEqual(fs.readFileSync(file), bytes, what);
  }
});

test('an MP4 item that cannot be stored under its key rejects the write and loses nothing', async () => {
  const file = folder.generate('objects.m4a', tone, ['-c:a', 'aac']);
  // A freeform key of a mean and a name is stored.
  await trackdecode.writeTags(file, { geob: [{ data: Buffer.from('kept'), name: '----:com.tessaro.dj:markersv2' }] });
  assert.deepStrictEqual(mutagen(mp4Items, file)['----:com.tessaro.dj:markersv2'], [Buffer.from('kept').toString('base64')]);

  const before = fs.readFileSync(file);
  const refused = (key) => ({ message: `Failed to save tags: the MP4 item "${key}" cannot be stored` });
  for (const [key, tags] of [
    ['Cue Markers', { title: 'Lost', geob: [{ data: Buffer.from('x'), name: 'Cue Markers' }] }],
    ['----:com.apple.iTunes:GEOB:Markers', { geob: [{ data: Buffer.from('x'), name: '----:com.apple.iTunes:GEOB:Markers' }] }],
    ['----:a:b:c', { other: { 'a:b:c': 'value' } }],
  ]) {
    await assert.rejects(trackdecode.writeTags(file, tags), refused(key));
    assert.deepStrictEqual(fs.readFileSync(file), before, key);
    await assert.rejects(trackdecode.writeTags(before, tags), refused(key));
  }

  // An object item that another program wrote, which cannot be stored again, is not dropped by a write.
  mutagen(`import mutagen.mp4 as mp4
f = mutagen.File(sys.argv[1])
f.tags['----:com.apple.iTunes:GEOB:Cue Markers'] = [mp4.MP4FreeForm(b'\\x00\\x01bin', dataformat=mp4.AtomDataType.IMPLICIT)]
f.save(); print('null')`, file);
  const tagged = fs.readFileSync(file);
  await assert.rejects(trackdecode.writeTags(file, { title: 'Lost' }), refused('----:com.apple.iTunes:GEOB:Cue Markers'));
  assert.deepStrictEqual(fs.readFileSync(file), tagged);
  const [object] = (await trackdecode.readTags(file)).geob;
  assert.strictEqual(object.name, 'Cue Markers');
  assert.deepStrictEqual(object.data, Buffer.from([0, 1, 0x62, 0x69, 0x6e]));
});

test('FLAC and Ogg Vorbis fields are Xiph comments', async () => {
  for (const [name, args] of [['x.flac', ['-c:a', 'flac']], ['x.ogg', ['-c:a', 'libvorbis']]]) {
    const file = folder.generate(name, tone, [...args, '-metadata', 'title=Xiph', '-metadata', 'INITIAL KEY=Dm']);
    await trackdecode.writeTags(file, { label: 'Pub', bpm: 90, rating: 3, releaseDate: '2018-03-04', isrc: 'X1',
      coverArt: { data: fs.readFileSync(cover), mimeType: 'image/png', type: 3 } });
    const { fields, pictures } = mutagen(xiphFields, file);
    assert.deepStrictEqual(fields.PUBLISHER, ['Pub'], name);
    assert.deepStrictEqual(fields.BPM, ['90'], name);
    assert.deepStrictEqual(fields.RATING, ['3'], name);
    assert.deepStrictEqual(fields.RELEASEDATE, ['2018-03-04'], name);
    if (name.endsWith('.flac')) assert.deepStrictEqual(pictures, [3]);
    const tags = await trackdecode.readTags(file);
    assert.strictEqual(tags.tag_type, 'VORBIS', name);
    assert.strictEqual(tags.title, 'Xiph', name);
    assert.strictEqual(tags.key, 'Dm', name);
    assert.strictEqual(tags.rating, 3, name);
    assert.strictEqual(tags.coverArt.mimeType, 'image/png', name);
  }
});

// Pictures of a FLAC file or of an Ogg Vorbis comment, in their order, as mutagen reads them.
const xiphPictures = `
import base64
from mutagen.flac import Picture
f = mutagen.File(sys.argv[1])
if hasattr(f, 'pictures'):
    pictures = f.pictures
else:
    pictures = [Picture(base64.b64decode(v)) for v in f.tags.get('metadata_block_picture', [])]
print(json.dumps([[p.type, p.mime, p.desc, p.data.decode('latin-1')] for p in pictures]))`;

// Adds pictures, given as [type, data] pairs, to a FLAC file or to an Ogg Vorbis comment.
const addXiphPictures = `
import base64
from mutagen.flac import Picture
f = mutagen.File(sys.argv[1])
encoded = []
for picture_type, data in json.loads(sys.argv[2]):
    p = Picture()
    p.type, p.mime, p.desc, p.data = picture_type, 'image/png', 'given', data.encode('latin-1')
    if hasattr(f, 'add_picture'):
        f.add_picture(p)
    else:
        encoded.append(base64.b64encode(p.write()).decode('ascii'))
if encoded:
    f.tags['metadata_block_picture'] = encoded
f.save()
print('null')`;

test('Xiph comments hold each named object as one Base64 field of its name', async () => {
  const binary = Buffer.from([0, 1, 2, 0xfe, 0xff]);
  for (const [name, args] of [['objects.flac', ['-c:a', 'flac']], ['objects.ogg', ['-c:a', 'libvorbis']]]) {
    const file = folder.generate(name, tone, [...args, '-metadata', 'title=Objects']);
    mutagen(`f = mutagen.File(sys.argv[1]); f.tags['MARKERS'] = ['old one', 'old two']; f.save(); print('null')`, file);
    await trackdecode.writeTags(file, {
      geob: [
        { data: Buffer.from('first'), name: 'Markers', mimeType: 'application/x-markers', description: 'Cue Markers' },
        { data: binary, name: 'Beatgrid' },
        { data: Buffer.from('second'), name: 'Markers' },  // replaces the field the first object wrote
        { data: Buffer.from('nameless'), description: 'No name' },
        { data: Buffer.alloc(0), name: 'Empty' },
      ],
    });
    const { fields } = mutagen(xiphFields, file);
    assert.deepStrictEqual(fields.MARKERS, [Buffer.from('second').toString('base64')], name);
    assert.deepStrictEqual(fields.BEATGRID, ['AAEC/v8='], name);
    assert.strictEqual(fields.EMPTY, undefined, name);
    assert.deepStrictEqual(fields.TITLE, ['Objects'], name);
    const values = Object.values(fields).flat();
    for (const absent of [Buffer.from('nameless').toString('base64'), 'application/x-markers', 'Cue Markers', 'No name']) {
      assert.ok(!values.includes(absent), `${name}: ${absent}`);
    }
  }
});

test('a FLAC or Ogg Vorbis cover replaces the first picture of its type and keeps the others', async () => {
  for (const [name, args] of [['pictures.flac', ['-c:a', 'flac']], ['pictures.ogg', ['-c:a', 'libvorbis']]]) {
    const file = folder.generate(name, tone, args);
    mutagen(addXiphPictures, file, JSON.stringify([[3, 'front A'], [4, 'back B'], [3, 'front C']]));
    const sorted = (pictures) => pictures.map((picture) => JSON.stringify(picture)).sort();

    // A type below 1 is a front cover; an empty MIME type and description get "image/jpeg" and "Cover".
    await trackdecode.writeTags(file, { coverArt: { data: Buffer.from('front D'), type: 0 } });
    assert.deepStrictEqual(sorted(mutagen(xiphPictures, file)), sorted([
      [4, 'image/png', 'given', 'back B'], [3, 'image/png', 'given', 'front C'], [3, 'image/jpeg', 'Cover', 'front D'],
    ]), name);

    await trackdecode.writeTags(file, { coverArt: { data: Buffer.from('back E'), type: 4, mimeType: 'image/gif', description: 'Back' } });
    assert.deepStrictEqual(sorted(mutagen(xiphPictures, file)), sorted([
      [3, 'image/png', 'given', 'front C'], [3, 'image/jpeg', 'Cover', 'front D'], [4, 'image/gif', 'Back', 'back E'],
    ]), name);
  }
});

test('WAV and AIFF carry ID3v2 tags', async () => {
  for (const name of ['x.wav', 'x.aiff']) {
    const file = folder.generate(name, tone, []);
    await trackdecode.writeTags(file, { title: 'Riff', bpm: 120, rating: 1 });
    const { frames } = mutagen(id3Frames, file);
    assert.deepStrictEqual(frames.TIT2, ['Riff'], name);
    assert.deepStrictEqual(frames.TBPM, ['120'], name);
    const tags = await trackdecode.readTags(fs.readFileSync(file));
    assert.strictEqual(tags.tag_type, 'ID3', name);
    assert.strictEqual(tags.title, 'Riff', name);
    assert.strictEqual(tags.rating, 1, name);
  }
});

test('a write through bytes hands back a changed copy and leaves the caller\'s bytes alone', async () => {
  const original = fs.readFileSync(taggedMp3('bytes.mp3'));
  const before = Buffer.from(original);
  const result = await trackdecode.writeTags(original, { title: 'In Memory' });
  assert.deepStrictEqual(Object.keys(result), ['buffer', 'success']);
  assert.deepStrictEqual(original, before);
  assert.strictEqual((await trackdecode.readTags(result.buffer)).title, 'In Memory');
  await assert.rejects(trackdecode.writeTags(Buffer.from('not audio at all, not at all'), { title: 'x' }), { message: 'Unable to parse audio buffer' });
  for (const empty of [Buffer.alloc(0), new ArrayBuffer(0), new Uint8Array(0)]) {
    await assert.rejects(trackdecode.writeTags(empty, { title: 'x' }), { message: 'Input buffer is empty or invalid' });
  }
});

test('a failed rewrite leaves the file as it was and no copy behind', async () => {
  const file = copyOf(taggedMp3('ro.mp3'), 'ro-copy.mp3');
  const before = fs.readFileSync(file);
  // What stands at a name another writer might have used is not this writer's: it stays, and the
  // file is rewritten all the same.
  fs.mkdirSync(`${file}.partial`);
  fs.writeFileSync(`${file}.partial/keep`, 'mine');
  assert.deepStrictEqual(await trackdecode.writeTags(file, { title: 'Yes' }), { success: true });
  assert.strictEqual((await trackdecode.readTags(file)).title, 'Yes');
  assert.strictEqual(fs.readFileSync(`${file}.partial/keep`, 'utf8'), 'mine');
  fs.rmSync(`${file}.partial`, { recursive: true });
  fs.writeFileSync(file, before);
  if (process.getuid() !== 0) {
    // A folder that takes no new file: the file itself still takes its tags, in place.
    fs.chmodSync(folder.path('.'), 0o555);
    try {
      assert.deepStrictEqual(await trackdecode.writeTags(file, { title: 'In place' }), { success: true });
      assert.strictEqual((await trackdecode.readTags(file)).title, 'In place');
    } finally {
      fs.chmodSync(folder.path('.'), 0o755);
    }
    fs.writeFileSync(file, before);
  }
  if (process.getuid() !== 0) {
    // A read-only file stays read-only and unchanged.
    fs.chmodSync(file, 0o444);
    await assert.rejects(trackdecode.writeTags(file, { title: 'Nope' }), { message: `Failed to save tags: the drive or the file is read-only: ${file}` });
    assert.deepStrictEqual(fs.readFileSync(file), before);
  }
  const junk = folder.path('junk.bin');
  fs.writeFileSync(junk, 'plain text, no audio');
  await assert.rejects(trackdecode.writeTags(junk, { title: 'Nope' }), { message: `Invalid or unsupported audio file (${junk})` });
  assert.deepStrictEqual(fs.readdirSync(folder.path('.')).filter((name) => name.endsWith('.partial')), []);
});

test('a rewrite that cannot be written in full rejects and leaves the file as it was', () => {
  const file = copyOf(taggedMp3('full.mp3'), 'full-copy.mp3');
  const before = fs.readFileSync(file);
  const picture = folder.path('large-cover.bin');
  fs.writeFileSync(picture, Buffer.alloc(300000, 7));
  // A child whose files may not grow beyond 200 KiB (as on a full disk, writes past that fail).
  const script = `require(${JSON.stringify(process.env.TSO_OUT_DIR + '/trackdecode.node')})
    .writeTags(${JSON.stringify(file)}, { title: 'Long', coverArt: { data: require('fs').readFileSync(${JSON.stringify(picture)}) } })
    .then(() => console.log('resolved'), (error) => console.log(error.message));`;
  const outcome = execFileSync('bash', ['-c', `trap '' XFSZ; ulimit -f 200; exec "${process.execPath}" -e "$0"`, script],
    { encoding: 'utf8' });
  assert.strictEqual(outcome.trim(), 'Failed to save tags');
  assert.deepStrictEqual(fs.readFileSync(file), before);
  assert.deepStrictEqual(fs.readdirSync(folder.path('.')).filter((name) => name.endsWith('.partial')), []);
});

test('tag functions check their arguments', async () => {
  assert.throws(() => trackdecode.readTags(5), { name: 'TypeError', message: 'Expected file path (string) or buffer' });
  assert.throws(() => trackdecode.writeTags('x.mp3', null), { name: 'TypeError', message: 'Expected file path (string) or buffer and tags (object)' });
  assert.throws(() => trackdecode.writeTags('x.mp3', {}, 'v4'), { name: 'TypeError', message: 'Expected options (object) as third argument' });
  assert.throws(() => trackdecode.writeTags('x.mp3', {}, { id3Version: 3 }), { name: 'TypeError', message: "Expected id3Version '2.3' or '2.4', got '3'" });
  assert.throws(() => trackdecode.writeTags('x.mp3', { geob: [null] }), TypeError);
  await assert.rejects(trackdecode.readTags(Buffer.alloc(0)), { message: 'Input buffer is empty or invalid' });
  await assert.rejects(trackdecode.readTags(''), { message: 'Invalid or unsupported audio file ()' });
  const file = copyOf(taggedMp3('v.mp3'), 'v-copy.mp3');
  assert.deepStrictEqual(await trackdecode.writeTags(file, {}, { id3Version: 2.3 }), { success: true });
  assert.deepStrictEqual(await trackdecode.writeTags(file, {}, null), { success: true });
});

test('readTags reads ratings and alternative fields as stored by other programs', async () => {
  const file = folder.generate('r.mp3', tone, ['-c:a', 'libmp3lame']);
  const setRating = (description, text) => mutagen(`from mutagen.id3 import ID3, TXXX
tags = ID3(sys.argv[1]); tags.delall('TXXX'); tags.add(TXXX(encoding=3, desc=sys.argv[2], text=[sys.argv[3]])); tags.save(); print('null')`,
  file, description, text);
  for (const [text, rating] of [['4.5', 4], ['7', 5], ['-1', 0], ['stars', 0], ['80', 5], ['255', 5]]) {
    setRating('RATING', text);
    assert.strictEqual((await trackdecode.readTags(file)).rating, rating, text);
  }
  setRating('rating', '4');
  assert.strictEqual((await trackdecode.readTags(file)).rating, 0);

  const flac = folder.generate('alt.flac', tone, ['-c:a', 'flac', '-metadata', 'KEY=Em', '-metadata', 'INITIAL KEY=9A',
    '-metadata', 'RELEASEDATE=2001', '-metadata', 'RELEASE_DATE=2002', '-metadata', 'MOOD=dark', '-metadata', 'RATING=60']);
  const tags = await trackdecode.readTags(flac);
  assert.strictEqual(tags.key, 'Em');
  assert.strictEqual(tags.releaseDate, '2002');
  assert.strictEqual(tags.rating, 3);
  assert.strictEqual(tags.other.MOOD, 'dark');
});
