'use strict';
// The draw checks after a relink made on another context of the share group: two VideoGl share an
// export's context, and a program in use on one is relinked on the other. A failed relink leaves
// the executable in use, and a successful one reaches the other context only when that context uses
// the program again; until then its draws are checked against what its executable in use reads.
const test = require('node:test');
require('../../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');

const { assertRows } = require('./child_rows.js');
const GL = require('./gl_constants.js');

// Runs in the child. Each row draws on one context over green and answers GL's two next errors and
// the first pixel.
function relinkRows({ probe, GL, row }) {
  const handle = probe.exportContext();
  const a = new probe.VideoGl({ libraryDirectory: '', shareWith: handle, width: 3, height: 2 });
  const b = new probe.VideoGl({ libraryDirectory: '', shareWith: handle, width: 3, height: 2 });
  const shader = (gl, type, source) => {
    const made = gl.glCreateShader(type);
    gl.glShaderSource(made, source);
    gl.glCompileShader(made);
    return made;
  };
  // The first executable reads a position and a tint, three vertices each; the second reads no
  // attribute and draws red.
  const readsBuffers = `#version 300 es
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 tint;
out vec4 shade;
void main() { shade = tint; gl_Position = vec4(position, 0.0, 1.0); }`;
  const readsNothing = `#version 300 es
out vec4 shade;
void main() {
  shade = vec4(1.0, 0.0, 0.0, 1.0);
  gl_Position = vec4(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1), 0.0, 1.0);
}`;
  a.makeCurrent();
  const fragment = shader(a, GL.FRAGMENT_SHADER, `#version 300 es
precision mediump float;
in vec4 shade;
out vec4 colour;
void main() { colour = shade; }`);
  const vertexWithBuffers = shader(a, GL.VERTEX_SHADER, readsBuffers);
  const vertexWithout = shader(a, GL.VERTEX_SHADER, readsNothing);
  const program = a.glCreateProgram();
  a.glAttachShader(program, vertexWithBuffers);
  a.glAttachShader(program, fragment);
  a.glLinkProgram(program);
  const buffer = (data) => {
    const name = a.glGenBuffers();
    a.glBindBuffer(GL.ARRAY_BUFFER, name);
    a.glBufferData(GL.ARRAY_BUFFER, data, GL.STATIC_DRAW);
    return name;
  };
  const positions = buffer(new Float32Array([-1, -1, 3, -1, -1, 3]));
  const tints = buffer(new Float32Array([0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1])); // blue
  const indices = buffer(new Uint32Array([0, 1, 4e9]));
  // Vertex arrays and framebuffers are not shared: each context sets up its own over the shared buffers.
  const setUp = (gl) => {
    gl.makeCurrent();
    gl.glBindBuffer(GL.ARRAY_BUFFER, positions);
    gl.glVertexAttribPointer(0, 2, GL.FLOAT, false, 0, 0);
    gl.glEnableVertexAttribArray(0);
    gl.glBindBuffer(GL.ARRAY_BUFFER, tints);
    gl.glVertexAttribPointer(1, 4, GL.FLOAT, false, 0, 0);
    gl.glEnableVertexAttribArray(1);
    gl.glBindBuffer(GL.ELEMENT_ARRAY_BUFFER, indices);
  };
  setUp(b);
  setUp(a);
  a.glUseProgram(program);
  const attempt = (gl, draw) => {
    gl.makeCurrent();
    gl.glBindFramebuffer(GL.FRAMEBUFFER, gl.drawingBufferFramebuffer());
    gl.glViewport(0, 0, 3, 2);
    gl.glClearColor(0, 1, 0, 1);
    gl.glClear(GL.COLOR_BUFFER_BIT);
    draw();
    const errors = [gl.glGetError(), gl.glGetError()];
    const pixels = new Uint8Array(24);
    gl.readDrawingBuffer(pixels);
    return { errors, pixel: [...pixels.subarray(0, 4)] };
  };
  const triangle = (gl) => () => gl.glDrawArrays(GL.TRIANGLES, 0, 3);
  const thirtyMillion = (gl) => () => gl.glDrawArrays(GL.POINTS, 0, 3e7);
  const fourBillion = (gl) => () => gl.glDrawElements(GL.POINTS, 3, GL.UNSIGNED_INT, 0);
  let attached = [vertexWithBuffers, fragment];
  // Answers the link status and any GL error of the relink.
  const relink = (gl, vertex, withFragment) => {
    gl.makeCurrent();
    for (const shader of attached) gl.glDetachShader(program, shader);
    attached = withFragment ? [vertex, fragment] : [vertex];
    for (const shader of attached) gl.glAttachShader(program, shader);
    gl.glLinkProgram(program);
    return [gl.glGetProgramiv(program, GL.LINK_STATUS), gl.glGetError()];
  };

  row('A: thirty million points before any relink', () => attempt(a, thirtyMillion(a)));
  row('B relinks the program without its fragment shader', () => relink(b, vertexWithBuffers, false));
  row('A: the executable in use draws', () => attempt(a, triangle(a)));
  row('A: thirty million points', () => attempt(a, thirtyMillion(a)));
  row('A: an index of four billion', () => attempt(a, fourBillion(a)));
  row('A: the failed program, refused as the one to use', () => attempt(a, () => {
    a.glUseProgram(program);
    if (a.glGetError() !== GL.INVALID_OPERATION) throw new Error('GL took a program whose link failed');
    a.glDrawArrays(GL.POINTS, 0, 3e7);
  }));
  row('B relinks the program to read no attribute', () => relink(b, vertexWithout, true));
  row('A: the executable in use still draws blue', () => attempt(a, triangle(a)));
  row('A: thirty million points of it', () => attempt(a, thirtyMillion(a)));
  row('A: an index of four billion for it', () => attempt(a, fourBillion(a)));
  row('A uses the program again: it draws red', () => attempt(a, () => {
    a.glUseProgram(program);
    a.glDrawArrays(GL.TRIANGLES, 0, 3);
  }));
  row('A: three thousand vertices read no buffer', () => attempt(a, () => a.glDrawArrays(GL.TRIANGLES, 0, 3000)));
  row('A relinks the program to read its buffers', () => relink(a, vertexWithBuffers, true));
  row('A: its own relink is in use at once', () => attempt(a, triangle(a)));
  row('B: uses the program', () => attempt(b, () => {
    b.glUseProgram(program);
    b.glDrawArrays(GL.TRIANGLES, 0, 3);
  }));
  row('A relinks the program without its fragment shader', () => relink(a, vertexWithBuffers, false));
  row('B: thirty million points', () => attempt(b, thirtyMillion(b)));
  row('B: an index of four billion', () => attempt(b, fourBillion(b)));
  row('A: thirty million points after its own failed relink', () => attempt(a, thirtyMillion(a)));
}

const drawn = (pixel) => ({ errors: [GL.NO_ERROR, GL.NO_ERROR], pixel });
const refused = { errors: [GL.INVALID_OPERATION, GL.NO_ERROR], pixel: [0, 255, 0, 255] };
const blue = [0, 0, 255, 255];
const red = [255, 0, 0, 255];
const expected = {
  'A: thirty million points before any relink': refused,
  'B relinks the program without its fragment shader': [0, GL.NO_ERROR],
  'A: the executable in use draws': drawn(blue),
  'A: thirty million points': refused,
  'A: an index of four billion': refused,
  'A: the failed program, refused as the one to use': refused,
  'B relinks the program to read no attribute': [1, GL.NO_ERROR],
  'A: the executable in use still draws blue': drawn(blue),
  'A: thirty million points of it': refused,
  'A: an index of four billion for it': refused,
  'A uses the program again: it draws red': drawn(red),
  'A: three thousand vertices read no buffer': drawn(red),
  'A relinks the program to read its buffers': [1, GL.NO_ERROR],
  'A: its own relink is in use at once': drawn(blue),
  'B: uses the program': drawn(blue),
  'A relinks the program without its fragment shader': [0, GL.NO_ERROR],
  'B: thirty million points': refused,
  'B: an index of four billion': refused,
  'A: thirty million points after its own failed relink': refused,
};

test('draws after a relink on another context of the share group are checked against the executable in use', () =>
  assertRows(relinkRows, expected));
