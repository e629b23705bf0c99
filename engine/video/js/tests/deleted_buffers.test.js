'use strict';
// The draw checks against a buffer deleted while an attribute still reads it: GL frees the name and
// a new buffer may take it, while the vertex array keeps the deleted buffer alive and GL draws from
// it. The attribute is checked against the buffer it was given, however its name is used since:
// deleted while its vertex array is not bound, and deleted on another context of the share group
// while bound here.
const test = require('node:test');
require('../../../../testing/node-fixtures/build_folders.js');

const { assertRows } = require('./child_rows.js');
const GL = require('./gl_constants.js');

// Runs in the child. Each row draws points over red on a 3x2 picture and answers GL's next error
// after the draw and the pixels; the deleted buffer's vertices light the bottom left pixel, the new
// buffer's the top right one.
function deletionRows({ probe, makeGl, programOf, GL, row }) {
  const shared = process.env.DELETED_ON === 'another context';
  const handle = shared ? probe.exportContext() : null;
  const a = shared ? new probe.VideoGl({ libraryDirectory: '', shareWith: handle, width: 3, height: 2 }) : makeGl();
  const b = shared ? new probe.VideoGl({ libraryDirectory: '', shareWith: handle, width: 3, height: 2 }) : a;
  a.makeCurrent();
  const program = programOf(a, [[GL.VERTEX_SHADER, `#version 300 es
layout(location = 0) in vec2 position;
void main() { gl_PointSize = 1.0; gl_Position = vec4(position, 0.0, 1.0); }`], [GL.FRAGMENT_SHADER, `#version 300 es
precision mediump float;
out vec4 colour;
void main() { colour = vec4(0.0, 0.0, 1.0, 1.0); }`]]);
  a.glLinkProgram(program);
  a.glUseProgram(program);
  const bottomLeft = [-2 / 3, -0.5];
  const topRight = [2 / 3, 0.5];
  const pointsAt = (corner, bytes) => new Float32Array(bytes / 4).map((_, i) => corner[i % 2]);
  // A vertex array whose attribute 0 reads `data` from a new buffer, left bound.
  const vertexArray = (data) => {
    const array = a.glGenVertexArrays();
    a.glBindVertexArray(array);
    const buffer = a.glGenBuffers();
    a.glBindBuffer(GL.ARRAY_BUFFER, buffer);
    a.glBufferData(GL.ARRAY_BUFFER, data, GL.STATIC_DRAW);
    a.glVertexAttribPointer(0, 2, GL.FLOAT, false, 0, 0);
    a.glEnableVertexAttribArray(0);
    return { array, buffer };
  };
  const points = (count) => {
    a.makeCurrent();
    a.glBindFramebuffer(GL.FRAMEBUFFER, a.drawingBufferFramebuffer());
    a.glViewport(0, 0, 3, 2);
    a.glClearColor(1, 0, 0, 1);
    a.glClear(GL.COLOR_BUFFER_BIT);
    a.glDrawArrays(GL.POINTS, 0, count);
    const error = a.glGetError();
    const pixels = new Uint8Array(24);
    a.readDrawingBuffer(pixels);
    return { error, pixels: [...pixels] };
  };

  const old = vertexArray(pointsAt(bottomLeft, 24));
  row('100,000 points over 24 bytes', () => points(100000));
  b.makeCurrent();
  if (!shared) a.glBindVertexArray(0);
  b.glDeleteBuffers(old.buffer);
  // Binding a free name makes a buffer of that name.
  const renamed = old.buffer;
  b.glBindBuffer(GL.ARRAY_BUFFER, renamed);
  b.glBufferData(GL.ARRAY_BUFFER, pointsAt(topRight, 1 << 20), GL.STATIC_DRAW);
  row('a new buffer of 1 MiB under the name', () => b.glGetError());
  a.makeCurrent();
  a.glBindVertexArray(old.array);
  row('100,000 points over the deleted buffer', () => points(100000));
  row('one point, from the deleted buffer', () => points(1));
  row('three points, what the deleted buffer holds', () => points(3));
  if (shared) {
    // This context still has the deleted buffer bound: what it puts there, the attribute reads.
    a.glBufferData(GL.ARRAY_BUFFER, pointsAt(bottomLeft, 1 << 20), GL.STATIC_DRAW);
    row('100,000 points once the deleted buffer holds 1 MiB here', () => points(100000));
    a.glBindBuffer(GL.ARRAY_BUFFER, renamed);
    a.glVertexAttribPointer(0, 2, GL.FLOAT, false, 0, 0);
    b.makeCurrent();
    b.glBufferData(GL.ARRAY_BUFFER, pointsAt(topRight, 24), GL.STATIC_DRAW);
    row('100,000 points over the new buffer shrunk to 24 bytes on the other context', () => points(100000));
  } else {
    const fresh = vertexArray(pointsAt(topRight, 24));
    a.glBindBuffer(GL.ARRAY_BUFFER, renamed);
    a.glVertexAttribPointer(0, 2, GL.FLOAT, false, 0, 0);
    row('100,000 points from another vertex array over the new buffer', () => points(100000));
    a.glDeleteVertexArrays(fresh.array);
  }
}

const red = [255, 0, 0, 255];
const blue = [0, 0, 255, 255];
// The picture is read top row first.
const picture = (bottomLeft, topRight) => [...red, ...red, ...topRight, ...bottomLeft, ...red, ...red];
const refused = { error: GL.INVALID_OPERATION, pixels: picture(red, red) };
const fromDeleted = { error: GL.NO_ERROR, pixels: picture(blue, red) };
const fromNew = { error: GL.NO_ERROR, pixels: picture(red, blue) };
const shared = {
  '100,000 points over 24 bytes': refused,
  'a new buffer of 1 MiB under the name': GL.NO_ERROR,
  '100,000 points over the deleted buffer': refused,
  'one point, from the deleted buffer': fromDeleted,
  'three points, what the deleted buffer holds': fromDeleted,
};

test('a buffer deleted while its vertex array is not bound', () =>
  assertRows(deletionRows, {
    ...shared,
    '100,000 points from another vertex array over the new buffer': fromNew,
  }, { env: { DELETED_ON: 'this context' } }));

test('a buffer deleted on another context of the share group while bound here', () =>
  assertRows(deletionRows, {
    ...shared,
    '100,000 points once the deleted buffer holds 1 MiB here': fromDeleted,
    '100,000 points over the new buffer shrunk to 24 bytes on the other context': refused,
  }, { env: { DELETED_ON: 'another context' } }));
