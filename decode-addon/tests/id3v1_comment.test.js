'use strict';
// The ID3v1 comment of an MP3 whose ID3v2 tag holds several comment frames, as a common player
// writes them (the real comment with an empty description beside "iTunNORM" and "iTunPGAP" ones): a
// write of another field leaves every comment frame as it was, and in the ID3v1 tag the real comment
// where the 28 bytes of Latin-1 that an ID3v1.1 comment holds take it whole; otherwise the ID3v1
// comment as it was, an empty one filled with the real comment cut to those bytes where it is Latin-1.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { trackdecode, fixtureFolder, mutagen } = require('./fixtures');

const folder = fixtureFolder('id3v1-comment');

const latin1 = 0;
const utf16 = 1;
const utf8 = 3;
const iTunNORM = (encoding) => ({ desc: 'iTunNORM', text: ' 00000A2B 00000B3C 00003F1E 00004A2D 0001A2F4 0001A2F4 00007E3F 00007FFF 00020B8D 00020B8D', encoding });
const iTunPGAP = (encoding) => ({ desc: 'iTunPGAP', text: '0', encoding });
const real = (text, encoding) => ({ desc: '', text, encoding });
const longComment = 'Recorded live at the harbour, second set; the crowd joins in after the break. '.repeat(3);

// mutagen orders a tag's frames by their size, so `order` (the descriptions in file order) says where
// the real comment stands. `reported` is the comment readTags gives: the frame with an empty
// description, else the first comment frame (TagLib's choice). `id3v1` is an ID3v1 comment already
// in the file, as an earlier write left it; `kept` the ID3v1 comment after the write, where it is not
// the reported one.
const cases = [
  { name: 'UTF-8, the real comment first', comments: [real('the real comment', utf8), iTunNORM(utf8)],
    order: ['', 'iTunNORM'], reported: 'the real comment' },
  { name: 'UTF-8, a long real comment after iTunPGAP and iTunNORM', comments: [real(longComment, utf8), iTunNORM(utf8), iTunPGAP(utf8)],
    order: ['iTunPGAP', 'iTunNORM', ''], reported: longComment },
  { name: 'UTF-8, a comment beyond ASCII', comments: [real('Café del Mar', utf8), iTunNORM(utf8)],
    order: ['', 'iTunNORM'], reported: 'Café del Mar' },
  { name: 'a UTF-8 comment after iTunPGAP in UTF-16', comments: [real('the real comment, a little over thirty bytes', utf8), iTunNORM(utf16), iTunPGAP(utf16)],
    order: ['iTunPGAP', '', 'iTunNORM'], reported: 'the real comment, a little over thirty bytes' },
  { name: 'a long UTF-8 comment after iTunNORM in UTF-16', comments: [real(longComment, utf8), iTunNORM(utf16)],
    order: ['iTunNORM', ''], reported: longComment },
  { name: 'the real comment in UTF-16, iTunNORM in UTF-8', comments: [real('Café del Mar', utf16), iTunNORM(utf8)],
    order: ['', 'iTunNORM'], reported: 'Café del Mar' },
  { name: 'Latin-1 frames', comments: [real('Caf\xe9 del Mar', latin1), iTunNORM(latin1)],
    order: ['', 'iTunNORM'], reported: 'Café del Mar' },
  { name: 'no real comment', comments: [iTunNORM(utf8), iTunPGAP(utf8)],
    order: ['iTunPGAP', 'iTunNORM'], reported: '0', kept: '' },
  { name: "an ID3v1 comment holding iTunNORM's text", comments: [real('the real comment', utf8), iTunNORM(utf8)],
    order: ['', 'iTunNORM'], reported: 'the real comment', id3v1: iTunNORM(utf8).text },
  { name: 'a comment ID3v1 cannot hold, where the ID3v1 comment holds another', comments: [real('夜のドライブ', utf8), iTunNORM(utf8)],
    order: ['', 'iTunNORM'], reported: '夜のドライブ', id3v1: 'an older comment', kept: 'an older comment' },
  { name: 'UTF-8, saved as ID3v2.3', comments: [real('Café del Mar', utf8), iTunNORM(utf8), iTunPGAP(utf8)],
    order: ['iTunPGAP', '', 'iTunNORM'], reported: 'Café del Mar', id3Version: '2.3' },
];

// The MP3's audio comes from ffmpeg without tags; mutagen adds the ID3v2.4 tag and an ID3v1 tag
// (whose comment it leaves empty).
const addTags = `
from mutagen.id3 import ID3, TIT2, TPE1, COMM
tags = ID3()
tags.add(TIT2(encoding=3, text='Night Drive'))
tags.add(TPE1(encoding=3, text='Someone'))
for c in json.loads(sys.argv[2]):
    tags.add(COMM(encoding=c['encoding'], lang='eng', desc=c['desc'], text=c['text']))
tags.save(sys.argv[1], v1=2, v2_version=int(sys.argv[3]) if len(sys.argv) > 3 else 4)
print(json.dumps(None))`;

// The comment frames in file order and the ID3v1 tag's comment, as mutagen reads them.
const readBack = `
from mutagen.id3 import ID3, ParseID3v1
with open(sys.argv[1], 'rb') as f:
    f.seek(-128, 2)
    v1 = ParseID3v1(f.read(128)) or {}
comments = [[c.desc, c.text[0]] for c in ID3(sys.argv[1], load_v1=False).getall('COMM')]
print(json.dumps({'comments': comments, 'id3v1': str(v1['COMM']) if 'COMM' in v1 else ''}))`;

// The title, artist and comment fields of the ID3v1 tag at the end of the bytes, as stored.
function id3v1Of(bytes) {
  const tag = bytes.subarray(bytes.length - 128);
  assert.strictEqual(tag.toString('latin1', 0, 3), 'TAG', 'no ID3v1 tag at the end');
  return { title: tag.toString('latin1', 3, 33), artist: tag.toString('latin1', 33, 63), comment: tag.toString('latin1', 97, 125) };
}

// A text as an ID3v1.1 field of `size` bytes holds it (28 for the comment): Latin-1, cut or filled
// with NULs; a text beyond Latin-1 is not stored.
function id3v1Field(text, size = 28) {
  const field = Buffer.alloc(size);
  if ([...text].every((c) => c.codePointAt(0) <= 0xff)) Buffer.from(text, 'latin1').copy(field, 0, 0, size);
  return field.toString('latin1');
}

function mp3With({ comments, id3v1 }, name, id3v2Version = 4) {
  const file = folder.generate(name, 'sine=duration=1', ['-c:a', 'libmp3lame', '-id3v2_version', '0', '-write_id3v1', '0']);
  mutagen(addTags, file, JSON.stringify(comments), String(id3v2Version));
  if (id3v1 !== undefined) {
    const bytes = fs.readFileSync(file);
    bytes.write(id3v1Field(id3v1), bytes.length - 128 + 97, 'latin1');
    fs.writeFileSync(file, bytes);
  }
  return file;
}

test('after a write of the tempo alone, the ID3v1 comment is the comment readTags reports', async (t) => {
  for (const [index, row] of cases.entries()) {
    await t.test(row.name, async () => {
      const file = mp3With(row, `track-${index}.mp3`);
      const before = mutagen(readBack, file);
      assert.deepStrictEqual(before.comments.map(([desc]) => desc), row.order, "the fixture's frame order");
      assert.strictEqual((await trackdecode.readTags(file)).comment, row.reported, 'read before the write');
      const options = row.id3Version ? { id3Version: row.id3Version } : undefined;
      const inMemory = await trackdecode.writeTags(fs.readFileSync(file), { bpm: 124 }, options);
      assert.deepStrictEqual(await trackdecode.writeTags(file, { bpm: 124 }, options), { success: true });
      const written = folder.write(`track-${index}-in-memory.mp3`, inMemory.buffer);
      for (const [how, result] of [['path', file], ['buffer', written]]) {
        const tags = await trackdecode.readTags(result);
        assert.deepStrictEqual([tags.comment, tags.bpm, tags.title], [row.reported, 124, 'Night Drive'], how);
        const id3v1 = id3v1Field(row.kept ?? tags.comment);
        assert.strictEqual(id3v1Of(fs.readFileSync(result)).comment, id3v1, `${how}: the ID3v1 comment`);
        const after = mutagen(readBack, result);
        assert.strictEqual(after.id3v1, id3v1.split('\0')[0].trim(), `${how}: mutagen's ID3v1 comment`);
        assert.deepStrictEqual(after.comments, before.comments, `${how}: the comment frames`);
      }
    });
  }
});

// An ID3v1 comment that no comment frame holds stays where the real comment (not iTunNORM, iTunPGAP
// or an empty frame) does not fit ID3v1 whole: a comment beyond Latin-1 would be stored as 28 NULs,
// and iTunNORM's digits are no comment. `kept` is the ID3v1 comment after the write.
const v1Comment = 'v1 comment';
const besideAnId3v1Comment = [
  { name: 'a comment beyond Latin-1', comments: [real('Peak time — warehouse', utf8), iTunNORM(utf8), iTunPGAP(utf8)], kept: v1Comment },
  { name: 'quotes beyond Latin-1 in UTF-16', comments: [real('Café “quoted”', utf16), iTunNORM(utf16)], kept: v1Comment },
  { name: 'iTunNORM without a real comment', comments: [iTunNORM(utf8)], kept: v1Comment },
  { name: 'iTunNORM and iTunPGAP without a real comment', comments: [iTunNORM(latin1), iTunPGAP(latin1)], kept: v1Comment },
  { name: 'an empty real comment beside iTunNORM', comments: [real('', utf8), iTunNORM(utf8)], kept: v1Comment },
  { name: 'a Latin-1 comment longer than ID3v1 holds', comments: [real(longComment, latin1), iTunNORM(latin1)], kept: v1Comment },
  { name: 'a real comment ID3v1 holds whole', comments: [real('Café del Mar', utf8), iTunNORM(utf8)], kept: 'Café del Mar' },
];

test('a write of the tempo leaves an ID3v1 comment that the real comment does not fit whole, in ID3v2.3 and 2.4', async (t) => {
  for (const [index, row] of besideAnId3v1Comment.entries()) {
    for (const version of [3, 4]) {
      await t.test(`${row.name}, ID3v2.${version}`, async () => {
        const file = mp3With({ comments: row.comments, id3v1: v1Comment }, `beside-v1-${index}-${version}.mp3`, version);
        const original = fs.readFileSync(file);
        assert.strictEqual(original[3], version, "the fixture's ID3v2 version");
        assert.strictEqual(id3v1Of(original).comment, id3v1Field(v1Comment), "the fixture's ID3v1 comment");
        const before = mutagen(readBack, file);
        const reported = (await trackdecode.readTags(file)).comment;
        const options = { id3Version: `2.${version}` };
        const inMemory = await trackdecode.writeTags(original, { bpm: 124 }, options);
        assert.deepStrictEqual(await trackdecode.writeTags(file, { bpm: 124 }, options), { success: true });
        const written = folder.write(`beside-v1-${index}-${version}-in-memory.mp3`, inMemory.buffer);
        for (const [how, result] of [['path', file], ['buffer', written]]) {
          const bytes = fs.readFileSync(result);
          assert.strictEqual(bytes[3], version, `${how}: the ID3v2 version`);
          assert.strictEqual(id3v1Of(bytes).comment, id3v1Field(row.kept), `${how}: the ID3v1 comment`);
          const after = mutagen(readBack, result);
          assert.deepStrictEqual(after.comments, before.comments, `${how}: the comment frames`);
          const tags = await trackdecode.readTags(result);
          assert.deepStrictEqual([tags.comment, tags.bpm], [reported, 124], how);
        }
      });
    }
  }
});

function synchsafe(value) {
  return Buffer.from([(value >> 21) & 0x7f, (value >> 14) & 0x7f, (value >> 7) & 0x7f, value & 0x7f]);
}

function frame(id, body) {
  return Buffer.concat([Buffer.from(id, 'latin1'), synchsafe(body.length), Buffer.alloc(2), body]);
}

// Comment frames whose UTF-8 text is not valid, which TagLib reads as empty.
const unreadableComments = [
  frame('COMM', Buffer.from('\x03eng\0\xff\xfe not text', 'latin1')),
  frame('COMM', Buffer.from('\x03engiTunNORM\0 0000\xc3 0000', 'latin1')),
];

// The IDs of the frames of the ID3v2.3 or 2.4 tag at the start of the bytes, in order.
function frameIdsOf(bytes) {
  const unsynchsafe = (at) => (bytes[at] << 21) | (bytes[at + 1] << 14) | (bytes[at + 2] << 7) | bytes[at + 3];
  const version = bytes[3];
  const end = 10 + unsynchsafe(6);
  const ids = [];
  for (let at = 10; at + 10 <= end && bytes[at] !== 0;) {
    ids.push(bytes.toString('latin1', at, at + 4));
    at += 10 + (version === 4 ? unsynchsafe(at + 4) : bytes.readUInt32BE(at + 4));
  }
  return ids;
}

// An MP3 whose ID3v2.4 tag holds the title and `comments` (frames as stored) and whose ID3v1 tag holds
// the title alone.
function mp3WithFrames(name, comments) {
  const plain = fs.readFileSync(folder.generate(`${name}-plain.mp3`, 'sine=duration=1', ['-c:a', 'libmp3lame', '-id3v2_version', '0', '-write_id3v1', '0']));
  const frames = Buffer.concat([frame('TIT2', Buffer.from('\x03Night Drive')), ...comments]);
  const id3v2 = Buffer.concat([Buffer.from('ID3\x04\x00\x00', 'latin1'), synchsafe(frames.length + 256), frames, Buffer.alloc(256)]);
  const id3v1 = Buffer.alloc(128);
  id3v1.write('TAGNight Drive', 'latin1');
  id3v1[127] = 255;
  return folder.write(`${name}.mp3`, Buffer.concat([id3v2, plain, id3v1]));
}

// Comment frames that read as no comment: TagLib's copy between the tags takes an empty comment for
// one to remove, and would remove every comment frame.
const commentsReadAsNone = [
  { name: 'comment frames TagLib cannot read', comments: unreadableComments },
  { name: 'an empty real comment beside iTunNORM', comments: [
    frame('COMM', Buffer.from('\x03eng\0', 'latin1')),
    frame('COMM', Buffer.from(`\x03engiTunNORM\0${iTunNORM(utf8).text}`, 'latin1')),
  ] },
];

test('comment frames that read as no comment are all kept where the ID3v1 comment is empty', async (t) => {
  for (const row of commentsReadAsNone) {
    await t.test(row.name, async () => {
      const file = mp3WithFrames(row.name.replaceAll(' ', '-'), row.comments);
      for (const id3Version of ['2.4', '2.3']) {
        const inMemory = await trackdecode.writeTags(fs.readFileSync(file), { bpm: 124 }, { id3Version });
        assert.deepStrictEqual(await trackdecode.writeTags(file, { bpm: 124 }, { id3Version }), { success: true });
        for (const [how, bytes] of [['path', fs.readFileSync(file)], ['buffer', inMemory.buffer]]) {
          const what = `ID3v${id3Version}, written through a ${how}`;
          assert.strictEqual(frameIdsOf(bytes).filter((id) => id === 'COMM').length, row.comments.length,
            `${what}: comment frames lost`);
          const tags = await trackdecode.readTags(bytes);
          assert.deepStrictEqual([tags.comment, tags.bpm], [undefined, 124], what);
          assert.strictEqual(id3v1Of(bytes).comment, id3v1Field(''), `${what}: the ID3v1 comment`);
        }
      }
    });
  }
});

test('comment frames TagLib cannot read are kept byte for byte', async () => {
  const file = mp3WithFrames('unreadable-comments', unreadableComments);
  for (const id3Version of ['2.4', '2.3']) {
    await trackdecode.writeTags(file, { bpm: 124 }, { id3Version });
    const bytes = fs.readFileSync(file);
    for (const [index, comment] of unreadableComments.entries()) assert.ok(bytes.includes(comment), `ID3v${id3Version}: comment frame ${index} lost`);
  }
});

// A title that a NUL ends and two artists, as UTF-8 text frames of ID3v2.4 hold them; the ID3v1 tag
// has neither.
const severalStrings = `
from mutagen.id3 import ID3, TIT2, TPE1
tags = ID3()
tags.add(TIT2(encoding=3, text=['Night Drive', '']))
tags.add(TPE1(encoding=3, text=['Someone', 'Someone Else']))
tags.save(sys.argv[1], v1=2, v2_version=4)
print(json.dumps(None))`;

test('UTF-8 text frames of several strings reach the ID3v1 tag as readTags reports them', async () => {
  const file = folder.generate('strings.mp3', 'sine=duration=1', ['-c:a', 'libmp3lame', '-id3v2_version', '0', '-write_id3v1', '0']);
  mutagen(severalStrings, file);
  const bytes = fs.readFileSync(file);
  bytes.fill(0, bytes.length - 128 + 3, bytes.length - 128 + 63);
  fs.writeFileSync(file, bytes);
  const inMemory = await trackdecode.writeTags(fs.readFileSync(file), { bpm: 124 });
  assert.deepStrictEqual(await trackdecode.writeTags(file, { bpm: 124 }), { success: true });
  for (const [how, written] of [['path', fs.readFileSync(file)], ['buffer', inMemory.buffer]]) {
    const tags = await trackdecode.readTags(written);
    assert.deepStrictEqual([tags.title, tags.artist, tags.bpm], ['Night Drive', 'Someone Someone Else', 124], how);
    const { title, artist } = id3v1Of(written);
    assert.deepStrictEqual({ title, artist }, { title: id3v1Field(tags.title, 30), artist: id3v1Field(tags.artist, 30) }, how);
  }
});
