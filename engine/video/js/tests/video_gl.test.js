'use strict';
// VideoGl's construction, its own methods and the export context handle it shares with.
const test = require('node:test');
require('../../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { probe, makeGl } = require('./probe.js');
const GL = require('./gl_constants.js');

const usage = 'new VideoGl({ libraryDirectory, width, height, webglCompatibility })';

test('construction refuses what is no options object and takes a function', () => {
  for (const args of [[], [5], ['text'], [null]]) {
    assert.throws(() => new probe.VideoGl(...args), { name: 'TypeError', message: usage });
  }
  assert.throws(() => probe.VideoGl({}), { name: 'TypeError', message: /Class constructors? .*without 'new'/ });
  const options = () => {};
  options.libraryDirectory = '';
  const gl = new probe.VideoGl(options);
  assert.deepStrictEqual(probe.drawingTexture(gl).width, 1);
});

test('drawing buffer sizes: missing, zero, negative or not numbers give 1, fractions are truncated', () => {
  const cases = [
    [{}, 1, 1], [{ width: 0, height: -5 }, 1, 1], [{ width: 'x', height: NaN }, 1, 1],
    [{ width: 2.9, height: '4' }, 2, 4], [{ width: Infinity, height: 7 }, 1, 7],
  ];
  for (const [size, width, height] of cases) {
    const gl = new probe.VideoGl({ libraryDirectory: '', ...size });
    const texture = probe.drawingTexture(gl);
    assert.deepStrictEqual([texture.width, texture.height], [width, height], JSON.stringify(size));
  }
});

test('webglCompatibility: absent means true, present as undefined means false', () => {
  assert.match(makeGl().description(), /; WebGL compatibility$/);
  const plain = makeGl({ webglCompatibility: undefined });
  assert.doesNotMatch(plain.description(), /; WebGL compatibility$/);
  const inherited = Object.create({ webglCompatibility: false });
  inherited.libraryDirectory = '';
  assert.doesNotMatch(new probe.VideoGl(inherited).description(), /; WebGL compatibility$/);
});

test('a library directory without GL libraries fails with the context text', () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'videogl-'));
  try {
    fs.writeFileSync(path.join(folder, 'libGLESv2.so.2'), 'no library');
    fs.writeFileSync(path.join(folder, 'libEGL.so.1'), 'no library');
    assert.throws(() => new probe.VideoGl({ libraryDirectory: folder }), { name: 'Error', message: /^VideoGl: / });
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('readDrawingBuffer: black with alpha 255, the size check, views of every kind, bytes beyond kept', () => {
  const gl = makeGl();
  assert.throws(() => gl.readDrawingBuffer(new Uint8Array(23)),
    { name: 'RangeError', message: 'readDrawingBuffer: the array holds fewer than width*height*4 bytes' });
  assert.throws(() => gl.readDrawingBuffer('24 bytes'), { name: 'RangeError' });
  const exact = new Uint8Array(24).fill(9);
  gl.readDrawingBuffer(exact);
  assert.deepStrictEqual([...exact], Array.from({ length: 24 }, (_, i) => (i % 4 === 3 ? 255 : 0)));
  gl.readDrawingBuffer(new Float32Array(6));
  gl.readDrawingBuffer(new ArrayBuffer(24));
  const longer = new Uint8Array(30).fill(7);
  gl.readDrawingBuffer(longer);
  assert.deepStrictEqual([...longer.subarray(24)], [7, 7, 7, 7, 7, 7]);
});

test('readDrawingBuffer is top row first and ignores the application pack state', () => {
  const gl = makeGl({ width: 2, height: 2 });
  gl.glBindFramebuffer(GL.FRAMEBUFFER, gl.drawingBufferFramebuffer());
  gl.glEnable(0x0C11); // scissor test
  gl.glScissor(0, 1, 2, 1); // GL's upper row is the picture's top row
  gl.glClearColor(1, 0, 0, 1);
  gl.glClear(GL.COLOR_BUFFER_BIT);
  gl.glDisable(0x0C11);
  gl.glPixelStorei(GL.PACK_ROW_LENGTH, 8);
  const pack = gl.glGenBuffers();
  gl.glBindBuffer(GL.PIXEL_PACK_BUFFER, pack);
  gl.glBufferData(GL.PIXEL_PACK_BUFFER, 64, GL.STREAM_READ);
  const pixels = new Uint8Array(20).fill(5);
  gl.readDrawingBuffer(pixels);
  assert.deepStrictEqual([...pixels], [255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 5, 5, 5, 5]);
  assert.strictEqual(gl.glGetIntegerv(GL.PACK_ROW_LENGTH), 8);
  assert.strictEqual(gl.glGetIntegerv(0x88ED), pack); // pack buffer binding kept
  assert.strictEqual(gl.glGetError(), GL.NO_ERROR);
});

test('resizeDrawingBuffer: same framebuffer, new size, 0 x 0 needs no bytes, negative sizes refused', () => {
  const gl = makeGl();
  const framebuffer = gl.drawingBufferFramebuffer();
  assert.ok(framebuffer > 0);
  gl.glBindTexture(GL.TEXTURE_2D, 0);
  gl.resizeDrawingBuffer(5, 4);
  assert.strictEqual(gl.drawingBufferFramebuffer(), framebuffer);
  assert.deepStrictEqual([probe.drawingTexture(gl).width, probe.drawingTexture(gl).height], [5, 4]);
  assert.strictEqual(gl.glGetIntegerv(GL.TEXTURE_BINDING_2D), 0);
  assert.throws(() => gl.readDrawingBuffer(new Uint8Array(79)), { name: 'RangeError' });
  gl.readDrawingBuffer(new Uint8Array(80));
  for (const [width, height] of [[-1, 4], [4, -1], [-3, -3]]) {
    assert.throws(() => gl.resizeDrawingBuffer(width, height),
      { name: 'RangeError', message: /^resizeDrawingBuffer: / });
  }
  assert.strictEqual(probe.drawingTexture(gl).width, 5, 'a refused resize keeps the buffer');
  gl.resizeDrawingBuffer(0, 0);
  gl.readDrawingBuffer(new Uint8Array(0));
  gl.readDrawingBuffer(undefined);
});

test('makeCurrent, description and requestExtension', () => {
  const first = makeGl();
  const second = makeGl();
  assert.strictEqual(typeof first.description(), 'string');
  assert.ok(first.description().length > 0);
  assert.strictEqual(first.makeCurrent(), true);
  const listed = String(first.glGetString(0x1F03)).split(' ').filter(Boolean);
  if (listed.length > 0) assert.strictEqual(first.requestExtension(listed[0]), true);
  assert.strictEqual(first.requestExtension('GL_NOT_an_extension'), false);
  assert.strictEqual(second.makeCurrent(), true);
});

test('shareWith: an export context handle shares textures; other values are ignored', () => {
  const handle = probe.exportContext();
  assert.strictEqual(probe.isContextHandle(handle), true);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'videogl-'));
  fs.writeFileSync(path.join(folder, 'libGLESv2.so.2'), 'no library');
  const shared = new probe.VideoGl({ libraryDirectory: folder, shareWith: handle, width: 2, height: 2 });
  fs.rmSync(folder, { recursive: true, force: true });
  assert.ok(shared.description().length > 0, 'the shared context takes its libraries from the export context');
  for (const other of [5, {}, makeGl(), probe.drawingTexture]) {
    assert.strictEqual(probe.isContextHandle(other), false);
    const plain = new probe.VideoGl({ libraryDirectory: '', shareWith: other });
    assert.ok(plain.description().length > 0);
  }
  assert.strictEqual(probe.isVideoGl(shared), true);
  assert.strictEqual(probe.isVideoGl({}), false);
  assert.strictEqual(probe.isVideoGl(Object.create(probe.VideoGl.prototype)), false);
});

test('a shared context outlives the handle it was made from', async () => {
  let shared = new probe.VideoGl({ libraryDirectory: '', shareWith: probe.exportContext(), width: 2, height: 2 });
  if (global.gc) { global.gc(); await new Promise((resolve) => setImmediate(resolve)); global.gc(); }
  shared.makeCurrent();
  shared.glBindFramebuffer(GL.FRAMEBUFFER, shared.drawingBufferFramebuffer());
  shared.glClearColor(0, 1, 0, 1);
  shared.glClear(GL.COLOR_BUFFER_BIT);
  const pixels = new Uint8Array(16);
  shared.readDrawingBuffer(pixels);
  assert.deepStrictEqual([...pixels.subarray(0, 4)], [0, 255, 0, 255]);
  shared = null;
});

test('a method called on another object fails with the wrapper error', () => {
  const gl = makeGl();
  assert.throws(() => gl.description.call({}));
  assert.throws(() => gl.glGetError.call(Object.create(probe.VideoGl.prototype)));
});
