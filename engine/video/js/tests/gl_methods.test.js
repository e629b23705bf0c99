'use strict';
// VideoGl's GL method families: argument conversion, lists, queries, strings and offsets.
const test = require('node:test');
require('../../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const { makeGl } = require('./probe.js');
const GL = require('./gl_constants.js');

const vertexShader = `#version 300 es
void main() {
  vec2 corner = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
  gl_Position = vec4(corner, 0.0, 1.0);
}`;

function program(gl, fragment, vertex = vertexShader) {
  const shaders = [[GL.VERTEX_SHADER, vertex], [GL.FRAGMENT_SHADER, fragment]].map(([type, source]) => {
    const shader = gl.glCreateShader(type);
    gl.glShaderSource(shader, source);
    gl.glCompileShader(shader);
    assert.strictEqual(gl.glGetShaderiv(shader, GL.COMPILE_STATUS), 1, gl.glGetShaderInfoLog(shader));
    return shader;
  });
  const linked = gl.glCreateProgram();
  for (const shader of shaders) gl.glAttachShader(linked, shader);
  gl.glLinkProgram(linked);
  assert.strictEqual(gl.glGetProgramiv(linked, GL.LINK_STATUS), 1, gl.glGetProgramInfoLog(linked));
  gl.glUseProgram(linked);
  return linked;
}

// Draws the full 3 x 2 buffer and answers its first pixel.
function drawAndRead(gl) {
  gl.glBindFramebuffer(GL.FRAMEBUFFER, gl.drawingBufferFramebuffer());
  gl.glViewport(0, 0, 3, 2);
  gl.glDrawArrays(GL.TRIANGLES, 0, 3);
  const pixels = new Uint8Array(24);
  gl.readDrawingBuffer(pixels);
  return [...pixels.subarray(0, 4)];
}

test('queries: one value, a counted list, a list capped at 16, all compressed formats', () => {
  const gl = makeGl();
  gl.glViewport(1, 2, 3, 4);
  assert.strictEqual(gl.glGetIntegerv(GL.VIEWPORT), 1);
  assert.deepStrictEqual(gl.glGetIntegerv(GL.VIEWPORT, 4), [1, 2, 3, 4]);
  const capped = gl.glGetIntegerv(GL.VIEWPORT, 20);
  assert.deepStrictEqual(capped, [1, 2, 3, 4, ...new Array(12).fill(0)]);
  const count = gl.glGetIntegerv(GL.NUM_COMPRESSED_TEXTURE_FORMATS);
  const formats = gl.glGetIntegerv(GL.COMPRESSED_TEXTURE_FORMATS, Math.max(count, 2));
  assert.strictEqual(formats.length, Math.max(count, 2));
  assert.ok(formats.slice(0, count).every((format) => format > 0));
  gl.glBlendColor(0.25, 0.5, 1, 0.75);
  assert.deepStrictEqual(gl.glGetFloatv(GL.BLEND_COLOR, 4), [0.25, 0.5, 1, 0.75]);
  assert.strictEqual(gl.glGetFloatv(GL.BLEND_COLOR), 0.25);
  assert.strictEqual(typeof gl.glGetString(GL.VERSION), 'string');
  assert.strictEqual(gl.glGetString(0x1234), null);
  assert.strictEqual(gl.glGetError(), 0x0500, 'the invalid name was recorded by GL');
  assert.strictEqual(gl.glGetError(), GL.NO_ERROR);
  const precision = gl.glGetShaderPrecisionFormat(GL.FRAGMENT_SHADER, GL.HIGH_FLOAT);
  assert.strictEqual(precision.length, 3);
  assert.ok(precision[2] >= 16);
});

test('names one at a time, booleans by truthiness, integers wrapped to 32 bits and NaN as 0', () => {
  const gl = makeGl();
  const buffer = gl.glGenBuffers();
  assert.ok(buffer > 0);
  const other = gl.glGenBuffers();
  assert.notStrictEqual(other, buffer);
  gl.glBindBuffer(GL.ARRAY_BUFFER, buffer);
  assert.strictEqual(gl.glGetIntegerv(GL.ARRAY_BUFFER_BINDING), buffer);
  gl.glDeleteBuffers(buffer);
  assert.strictEqual(gl.glGetIntegerv(GL.ARRAY_BUFFER_BINDING), 0, 'deleting the bound buffer unbinds it');
  gl.glBindBuffer(GL.ARRAY_BUFFER, other);
  assert.strictEqual(gl.glGetIntegerv(GL.ARRAY_BUFFER_BINDING), other, 'the other buffer was not deleted');
  gl.glColorMask(1, 0, 'yes', null);
  assert.deepStrictEqual(gl.glGetIntegerv(GL.COLOR_WRITEMASK, 4), [1, 0, 1, 0]);
  gl.glBindTexture(GL.TEXTURE_2D, -1);
  assert.strictEqual(gl.glGetIntegerv(GL.TEXTURE_BINDING_2D) >>> 0, 0xFFFFFFFF, '-1 reached GL as 0xFFFFFFFF');
  gl.glBindTexture(GL.TEXTURE_2D, NaN);
  assert.strictEqual(gl.glGetError(), GL.NO_ERROR);
  assert.strictEqual(gl.glGetIntegerv(GL.TEXTURE_BINDING_2D), 0);
  gl.glViewport('2', { valueOf: () => 3 }, 4.9, -0.5);
  assert.deepStrictEqual(gl.glGetIntegerv(GL.VIEWPORT, 4), [2, 3, 4, 0]);
  assert.throws(() => gl.glViewport({ valueOf() { throw new Error('no number'); } }, 0, 1, 1), /no number/);
  assert.throws(() => gl.glViewport(1n, 0, 1, 1), TypeError);
});

test('uniform lists: plain arrays, Float32Array in place, other arrays give a count of 0', () => {
  const gl = makeGl();
  const linked = program(gl, `#version 300 es
precision highp float;
uniform vec3 colours[2];
uniform int pick[3];
out vec4 colour;
void main() { colour = vec4(colours[1], float(pick[2]) / 255.0); }`);
  const colours = gl.glGetUniformLocation(linked, 'colours');
  const pick = gl.glGetUniformLocation(linked, 'pick');
  assert.ok(colours >= 0 && pick >= 0);
  assert.strictEqual(gl.glGetUniformLocation(linked, 'missing'), -1);
  assert.strictEqual(gl.glGetProgramInfoLog(linked), '');

  gl.glUniform3fv(colours, [0, 0, 0, 1, 0.5, 0, 9]); // 7 numbers: two vec3, the last dropped
  gl.glUniform1iv(pick, new Uint8Array([1, 2, 128]));
  // The drawing buffer is RGB8: alpha reads back as 255 whatever the shader wrote.
  assert.deepStrictEqual(drawAndRead(gl), [255, 128, 0, 255]);
  gl.glUniform3fv(colours, new Float64Array([1, 1, 1, 1, 1, 1]));
  assert.deepStrictEqual(drawAndRead(gl), [255, 128, 0, 255], 'a Float64Array sends nothing');
  gl.glUniform3fv(colours, new Float32Array([0, 0, 0, 0, 1, 1]));
  assert.deepStrictEqual(drawAndRead(gl), [0, 255, 255, 255]);
  assert.throws(() => gl.glUniform3fv(colours, [0, { valueOf() { throw new RangeError('bad element'); } }]),
    /bad element/);
  assert.strictEqual(gl.glGetError(), GL.NO_ERROR);
});

const opaque = (...rgb) => [...rgb, 255];
const red = opaque(255, 0, 0);
const green = opaque(0, 255, 0);
const blue = opaque(0, 0, 255);
const black = opaque(0, 0, 0);

// A 2 x 2 red texture whose one mipmap level is green, sampled at level 0 unless a minimum level
// of detail moves the sampling to the mipmap.
function mipmappedTexture(gl) {
  gl.glBindTexture(GL.TEXTURE_2D, gl.glGenTextures());
  gl.glTexImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 2, 2, 0, GL.RGBA, GL.UNSIGNED_BYTE,
    new Uint8Array([...red, ...red, ...red, ...red]));
  gl.glTexImage2D(GL.TEXTURE_2D, 1, GL.RGBA, 1, 1, 0, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(green));
  gl.glTexParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, GL.NEAREST_MIPMAP_NEAREST);
  gl.glTexParameteri(GL.TEXTURE_2D, GL.TEXTURE_MAG_FILTER, GL.NEAREST);
  program(gl, `#version 300 es
precision highp float;
uniform sampler2D image;
out vec4 colour;
void main() { colour = textureLod(image, vec2(0.5), 0.0); }`);
}

// Each method's effect, seen through a GL query or the pixels it draws. A float argument of 0.75 for
// a level of detail shows that floats arrive unrounded; a list one short of a whole matrix sends none.
const methodCases = [
  ...[2, 3, 4].map((n) => ({
    name: `glUniformMatrix${n}fv`,
    check(gl) {
      const method = `glUniformMatrix${n}fv`;
      const linked = program(gl, `#version 300 es
precision highp float;
uniform mat${n} m;
out vec4 colour;
void main() { colour = vec4(m[1][0], m[0][1], m[${n - 1}][${n - 1}], 1.0); }`);
      const at = gl.glGetUniformLocation(linked, 'm');
      // Column-major: value n is column 1, row 0; value 1 is column 0, row 1.
      const values = new Array(n * n).fill(0);
      values[n] = 1;
      values[n * n - 1] = 0.5;
      gl[method](at, false, values);
      assert.deepStrictEqual(drawAndRead(gl), opaque(255, 0, 128));
      gl[method](at, true, new Float32Array(values));
      assert.deepStrictEqual(drawAndRead(gl), opaque(0, 255, 128), 'transposed');
      gl[method](at, 0, [...values, 0.25]); // a trailing value that fills no matrix is not sent
      assert.deepStrictEqual(drawAndRead(gl), opaque(255, 0, 128));
      gl[method](at, false, new Array(n * n - 1).fill(1));
      assert.deepStrictEqual(drawAndRead(gl), opaque(255, 0, 128), 'a count of 0 changes nothing');
    },
  })),
  // Then a Float32Array whose trailing values fill no whole vector: they are not sent, so the
  // second vec2 keeps its value, and the one vec4 gets no second one (a GL error).
  ...[
    [1, 'float u[4]', 'u[0], u[1], u[2]', [0, 1, 1], opaque(0, 255, 255)],
    [2, 'vec2 u[2]', 'u[0].x, u[0].y, u[1].x', [0, 1, 1], opaque(0, 255, 0)],
    [4, 'vec4 u', 'u.x, u.y, u.z', [0, 1, 1, 0.25, 1, 1, 1], opaque(0, 255, 255)],
  ].map(([per, declaration, components, after, drawnAfter]) => ({
    name: `glUniform${per}fv`,
    check(gl) {
      const method = `glUniform${per}fv`;
      const linked = program(gl, `#version 300 es
precision highp float;
uniform ${declaration};
out vec4 colour;
void main() { colour = vec4(${components}, 1.0); }`);
      const at = gl.glGetUniformLocation(linked, 'u');
      gl[method](at, [1, 0.5, 0, 0.25]);
      assert.deepStrictEqual(drawAndRead(gl), opaque(255, 128, 0));
      gl[method](at, new Float32Array(after));
      assert.deepStrictEqual(drawAndRead(gl), drawnAfter);
    },
  })),
  {
    name: 'glUniform1iv with an Int32Array',
    check(gl) {
      const linked = program(gl, `#version 300 es
precision highp float;
uniform int pick[3];
out vec4 colour;
void main() { colour = vec4(float(pick[0]), float(pick[1]), float(pick[2]), 255.0) / 255.0; }`);
      const buffer = new Int32Array([7, 255, 128, 0, 99]).buffer;
      // A view that starts inside its buffer: its own three elements, from its own start.
      gl.glUniform1iv(gl.glGetUniformLocation(linked, 'pick'), new Int32Array(buffer, 4, 3));
      assert.deepStrictEqual(drawAndRead(gl), opaque(255, 128, 0));
    },
  },
  {
    name: 'glVertexAttrib4f',
    check(gl) {
      program(gl, `#version 300 es
precision highp float;
in vec4 shade;
out vec4 colour;
void main() { colour = shade; }`, `#version 300 es
layout(location = 1) in vec4 tint;
out vec4 shade;
void main() {
  shade = tint;
  vec2 corner = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
  gl_Position = vec4(corner, 0.0, 1.0);
}`);
      gl.glVertexAttrib4f(1, 1, 0.5, 0, 1);
      assert.deepStrictEqual(drawAndRead(gl), opaque(255, 128, 0));
      gl.glVertexAttrib4f(1, '0', { valueOf: () => 0.25 }, 1, 1);
      assert.deepStrictEqual(drawAndRead(gl), opaque(0, 64, 255));
    },
  },
  {
    name: 'glBlitFramebuffer',
    check(gl) {
      // A 3 x 2 source, blue with a red bottom-left pixel.
      const source = gl.glGenFramebuffers();
      gl.glBindFramebuffer(GL.FRAMEBUFFER, source);
      const storage = gl.glGenRenderbuffers();
      gl.glBindRenderbuffer(GL.RENDERBUFFER, storage);
      gl.glRenderbufferStorage(GL.RENDERBUFFER, GL.RGBA8, 3, 2);
      gl.glFramebufferRenderbuffer(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.RENDERBUFFER, storage);
      assert.strictEqual(gl.glCheckFramebufferStatus(GL.FRAMEBUFFER), GL.FRAMEBUFFER_COMPLETE);
      gl.glClearColor(0, 0, 1, 1);
      gl.glClear(GL.COLOR_BUFFER_BIT);
      gl.glEnable(GL.SCISSOR_TEST);
      gl.glScissor(0, 0, 1, 1);
      gl.glClearColor(1, 0, 0, 1);
      gl.glClear(GL.COLOR_BUFFER_BIT);
      gl.glDisable(GL.SCISSOR_TEST);
      gl.glBindFramebuffer(GL.READ_FRAMEBUFFER, source);
      gl.glBindFramebuffer(GL.DRAW_FRAMEBUFFER, gl.drawingBufferFramebuffer());
      // The red pixel to the top right, a blue one to the bottom left; the mask 0 copies nothing.
      gl.glBlitFramebuffer(0, 0, 1, 1, 2, 1, 3, 2, GL.COLOR_BUFFER_BIT, GL.NEAREST);
      gl.glBlitFramebuffer(2, 0, 3, 1, 0, 0, 1, 1, GL.COLOR_BUFFER_BIT, GL.NEAREST);
      gl.glBlitFramebuffer(0, 0, 3, 2, 0, 0, 3, 2, 0, GL.NEAREST);
      const pixels = new Uint8Array(24);
      gl.readDrawingBuffer(pixels);
      assert.deepStrictEqual([...pixels], [...black, ...black, ...red, ...blue, ...black, ...black]);
    },
  },
  {
    name: 'glTexParameterf',
    check(gl) {
      mipmappedTexture(gl);
      assert.deepStrictEqual(drawAndRead(gl), red);
      gl.glTexParameterf(GL.TEXTURE_2D, GL.TEXTURE_MIN_LOD, 0.75);
      assert.deepStrictEqual(drawAndRead(gl), green);
    },
  },
  {
    name: 'glSamplerParameterf',
    check(gl) {
      mipmappedTexture(gl);
      const sampler = gl.glGenSamplers();
      gl.glSamplerParameteri(sampler, GL.TEXTURE_MIN_FILTER, GL.NEAREST_MIPMAP_NEAREST);
      gl.glSamplerParameteri(sampler, GL.TEXTURE_MAG_FILTER, GL.NEAREST);
      gl.glBindSampler(0, sampler);
      assert.deepStrictEqual(drawAndRead(gl), red);
      gl.glSamplerParameterf(sampler, GL.TEXTURE_MIN_LOD, 0.75);
      assert.deepStrictEqual(drawAndRead(gl), green);
      gl.glBindSampler(0, 0);
      assert.deepStrictEqual(drawAndRead(gl), red, 'the texture\'s own level of detail');
    },
  },
  {
    name: 'glLineWidth',
    check(gl) {
      gl.glLineWidth(2.5);
      assert.strictEqual(gl.glGetFloatv(GL.LINE_WIDTH), 2.5);
      gl.glLineWidth(0.1);
      assert.strictEqual(gl.glGetFloatv(GL.LINE_WIDTH), Math.fround(0.1));
    },
  },
  {
    name: 'glGenSamplers',
    check(gl) {
      const first = gl.glGenSamplers();
      const second = gl.glGenSamplers();
      assert.ok(first > 0 && second > 0 && first !== second, `${first}, ${second}`);
      gl.glBindSampler(0, first);
      assert.strictEqual(gl.glGetIntegerv(GL.SAMPLER_BINDING), first);
      gl.glDeleteSamplers(first);
      assert.strictEqual(gl.glGetIntegerv(GL.SAMPLER_BINDING), 0, 'deleting the bound sampler unbinds it');
      gl.glBindSampler(0, second);
      assert.strictEqual(gl.glGetIntegerv(GL.SAMPLER_BINDING), second, 'the other sampler was not deleted');
    },
  },
];

test('float, matrix, sampler, blit and line methods reach GL with their arguments', async (t) => {
  for (const { name, check } of methodCases) {
    await t.test(name, () => {
      const gl = makeGl();
      check(gl);
      assert.strictEqual(gl.glGetError(), GL.NO_ERROR);
    });
  }
});

test('shader logs: a failed compile gives its log, a program without a log an empty string', () => {
  const gl = makeGl();
  const shader = gl.glCreateShader(GL.FRAGMENT_SHADER);
  gl.glShaderSource(shader, '#version 300 es\nvoid main() { undefinedThing(); }');
  gl.glCompileShader(shader);
  assert.strictEqual(gl.glGetShaderiv(shader, GL.COMPILE_STATUS), 0);
  assert.match(gl.glGetShaderInfoLog(shader), /undefinedThing/);
  assert.ok(!gl.glGetShaderInfoLog(shader).includes('\0'));
  assert.strictEqual(gl.glGetProgramInfoLog(gl.glCreateProgram()), '');
});

test('buffer data: a size allocates, a view uploads its bytes, anything else allocates nothing', () => {
  const gl = makeGl();
  gl.glBindBuffer(GL.ARRAY_BUFFER, gl.glGenBuffers());
  // There is no glGetBufferParameteriv in the binding: glBufferSubData past the end reports the size.
  const fits = (bytes) => {
    gl.glBufferSubData(GL.ARRAY_BUFFER, 0, new Uint8Array(bytes));
    return gl.glGetError() === GL.NO_ERROR;
  };
  gl.glBufferData(GL.ARRAY_BUFFER, 1024, GL.STATIC_DRAW);
  assert.ok(fits(1024) && !fits(1025));
  gl.glBufferData(GL.ARRAY_BUFFER, new Float32Array(4), GL.STATIC_DRAW);
  assert.ok(fits(16) && !fits(17));
  gl.glBufferData(GL.ARRAY_BUFFER, 'text', GL.STATIC_DRAW);
  assert.ok(fits(0) && !fits(1));
});

// Asking for WebGL compatibility is not enough: only a context whose display applied it (ANGLE's
// extension is then listed) checks offsets itself; on any other an offset without a buffer would
// be read as an address, so the binding refuses it.
test('offsets: fine with bound buffers, refused without them unless the context follows WebGL rules', () => {
  for (const webglCompatibility of [true, false]) {
    const gl = makeGl({ webglCompatibility });
    const followsWebgl = webglCompatibility && gl.glGetString(GL.EXTENSIONS).split(' ')
      .includes('GL_ANGLE_webgl_compatibility');
    gl.glBindVertexArray(0);
    gl.glBindBuffer(GL.ARRAY_BUFFER, 0);
    gl.glBindBuffer(GL.ELEMENT_ARRAY_BUFFER, 0);
    if (!followsWebgl) {
      assert.throws(() => gl.glVertexAttribPointer(0, 2, GL.FLOAT, false, 0, 0x1000),
        { name: 'TypeError', message: 'glVertexAttribPointer: the offset needs a bound array buffer' });
      assert.throws(() => gl.glDrawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 0x1000),
        { name: 'TypeError', message: 'glDrawElements: the offset needs a bound element array buffer' });
    }
    const vertices = gl.glGenBuffers();
    gl.glBindBuffer(GL.ARRAY_BUFFER, vertices);
    gl.glBufferData(GL.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), GL.STATIC_DRAW);
    gl.glVertexAttribPointer(0, 2, GL.FLOAT, false, 8, 0);
    gl.glEnableVertexAttribArray(0);
    const indices = gl.glGenBuffers();
    gl.glBindBuffer(GL.ELEMENT_ARRAY_BUFFER, indices);
    gl.glBufferData(GL.ELEMENT_ARRAY_BUFFER, new Uint16Array([7, 0, 1, 2]), GL.STATIC_DRAW);
    program(gl, `#version 300 es
precision mediump float;
out vec4 colour;
void main() { colour = vec4(0.0, 0.0, 1.0, 1.0); }`);
    gl.glBindFramebuffer(GL.FRAMEBUFFER, gl.drawingBufferFramebuffer());
    gl.glViewport(0, 0, 3, 2);
    gl.glDrawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 2); // skips the first index
    const pixels = new Uint8Array(24);
    gl.readDrawingBuffer(pixels);
    assert.deepStrictEqual([...pixels.subarray(0, 4)], [0, 0, 255, 255], `webglCompatibility ${webglCompatibility}`);
    assert.strictEqual(gl.glGetError(), GL.NO_ERROR);
  }
});

// Draws past the ends of their buffers and the good draws between them, each answering GL's two next
// errors and the first pixel drawn over red. Runs in a process of its own (it is handed makeGl and
// the constants), since a draw that reads past a buffer can take the process down.
function drawCases(makeGl, GL) {
  const gl = makeGl();
  const shaders = [[GL.VERTEX_SHADER, `#version 300 es
in vec2 position;
in float shade;
out float tint;
void main() { tint = shade; gl_Position = vec4(position, 0.0, 1.0); }`], [GL.FRAGMENT_SHADER, `#version 300 es
precision mediump float;
in float tint;
out vec4 colour;
void main() { colour = vec4(tint, 0.0, 1.0, 1.0); }`]];
  const linked = gl.glCreateProgram();
  const [, fragment] = shaders.map(([type, source]) => {
    const shader = gl.glCreateShader(type);
    gl.glShaderSource(shader, source);
    gl.glCompileShader(shader);
    gl.glAttachShader(linked, shader);
    return shader;
  });
  gl.glBindAttribLocation(linked, 0, 'position');
  gl.glBindAttribLocation(linked, 1, 'shade');
  gl.glLinkProgram(linked);
  gl.glUseProgram(linked);
  const buffer = (target, data) => {
    const name = gl.glGenBuffers();
    gl.glBindBuffer(target, name);
    gl.glBufferData(target, data, GL.STATIC_DRAW);
    return name;
  };
  const attribute = (index, data, size, stride = 0) => {
    buffer(GL.ARRAY_BUFFER, data);
    gl.glVertexAttribPointer(index, size, GL.FLOAT, false, stride, 0);
    gl.glEnableVertexAttribArray(index);
  };
  const triangle = new Float32Array([-1, -1, 3, -1, -1, 3]); // three vertices over the whole picture
  attribute(0, triangle, 2);
  attribute(1, new Float32Array([0]), 1); // one shade per instance, for one instance
  gl.glVertexAttribDivisor(1, 1);
  const indices = (array) => buffer(GL.ELEMENT_ARRAY_BUFFER, array);
  gl.glBindFramebuffer(GL.FRAMEBUFFER, gl.drawingBufferFramebuffer());
  gl.glViewport(0, 0, 3, 2);
  const results = {};
  const attempt = (name, draw) => {
    gl.glClearColor(1, 0, 0, 1);
    gl.glClear(GL.COLOR_BUFFER_BIT);
    draw();
    const errors = [gl.glGetError(), gl.glGetError()];
    const pixels = new Uint8Array(24);
    gl.readDrawingBuffer(pixels);
    results[name] = { errors, pixel: [...pixels.subarray(0, 4)] };
  };
  attempt('arrays of the three vertices', () => gl.glDrawArrays(GL.TRIANGLES, 0, 3));
  attempt('the three indices', () => {
    indices(new Uint16Array([0, 1, 2]));
    gl.glDrawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 0);
  });
  attempt('byte indices', () => {
    indices(new Uint8Array([0, 1, 2]));
    gl.glDrawElements(GL.TRIANGLES, 3, GL.UNSIGNED_BYTE, 0);
  });
  attempt('a restart index, which names no vertex', () => {
    indices(new Uint16Array([0, 1, 2, 0xFFFF]));
    gl.glDrawElements(GL.TRIANGLES, 4, GL.UNSIGNED_SHORT, 0);
  });
  attempt('one instance', () => gl.glDrawArraysInstanced(GL.TRIANGLES, 0, 3, 1));
  attempt('a stride whose last vertex just fits', () => {
    attribute(0, new Float32Array([-1, -1, 0, 0, 3, -1, 0, 0, -1, 3]), 2, 16); // 40 bytes
    gl.glDrawArrays(GL.TRIANGLES, 0, 3);
  });
  attempt('a stride whose last vertex is a byte short', () => {
    attribute(0, new Uint8Array(39), 2, 16);
    gl.glDrawArrays(GL.TRIANGLES, 0, 3);
  });
  attribute(0, triangle, 2);
  attempt('an attribute the program does not read may be short', () => {
    attribute(2, new Uint8Array(1), 4);
    gl.glDrawArrays(GL.TRIANGLES, 0, 3);
    gl.glDisableVertexAttribArray(2);
  });
  attempt('a count of indices past the element buffer', () => {
    indices(new Uint16Array(3));
    gl.glDrawElements(GL.TRIANGLES, 3000000, GL.UNSIGNED_SHORT, 0);
  });
  attempt('indices from past the start that run past the end', () => {
    indices(new Uint16Array([0, 1, 2]));
    gl.glDrawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 2);
  });
  attempt('an offset past the end', () => gl.glDrawElements(GL.TRIANGLES, 1, GL.UNSIGNED_SHORT, 2 ** 40));
  attempt('a negative offset', () => gl.glDrawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, -2));
  attempt('int indices past the end', () => {
    indices(new Uint32Array([0, 1, 2]));
    gl.glDrawElements(GL.TRIANGLES, 4, GL.UNSIGNED_INT, 0);
  });
  attempt('an index past the vertices', () => {
    indices(new Uint16Array([0, 1, 3]));
    gl.glDrawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 0);
  });
  attempt('arrays past the vertices', () => gl.glDrawArrays(GL.TRIANGLES, 1, 3));
  attempt('arrays of three million vertices', () => gl.glDrawArrays(GL.TRIANGLES, 0, 3000000));
  attempt('two instances of one shade', () => gl.glDrawArraysInstanced(GL.TRIANGLES, 0, 3, 2));
  attempt('an enabled attribute without a buffer', () => {
    gl.glEnableVertexAttribArray(3);
    gl.glDrawArrays(GL.TRIANGLES, 0, 3);
    gl.glDisableVertexAttribArray(3);
  });
  attempt('arrays of the three vertices again', () => gl.glDrawArrays(GL.TRIANGLES, 0, 3));
  attempt('a negative first vertex', () => gl.glDrawArrays(GL.TRIANGLES, -1, 3));
  attempt('the lowest first vertex', () => gl.glDrawArrays(GL.TRIANGLES, -(2 ** 31), 3));
  attempt('a negative first vertex of instances', () => gl.glDrawArraysInstanced(GL.TRIANGLES, -1, 3, 1));
  // A relink without a fragment shader fails; the executable in use stays, and so do its buffers.
  gl.glDetachShader(linked, fragment);
  gl.glLinkProgram(linked);
  if (gl.glGetProgramiv(linked, GL.LINK_STATUS) !== 0) throw new Error('the relink did not fail');
  attempt('the executable in use after a failed relink draws', () => gl.glDrawArrays(GL.TRIANGLES, 0, 3));
  attempt('thirty million vertices of the executable in use', () => gl.glDrawArrays(GL.TRIANGLES, 0, 3e7));
  attempt('an index of four billion for the executable in use', () => {
    indices(new Uint32Array([0, 1, 4e9]));
    gl.glDrawElements(GL.TRIANGLES, 3, GL.UNSIGNED_INT, 0);
  });
  attempt('the failed program, refused as the one to use, keeps the executable in use', () => {
    gl.glUseProgram(linked);
    if (gl.glGetError() !== GL.INVALID_OPERATION) throw new Error('GL took a program whose link failed');
    gl.glDrawArrays(GL.TRIANGLES, 0, 3e7);
  });
  attempt('the program relinked with its fragment shader draws', () => {
    gl.glAttachShader(linked, fragment);
    gl.glLinkProgram(linked);
    gl.glDrawArrays(GL.TRIANGLES, 0, 3);
  });
  attempt('thirty million vertices of the relinked program', () => gl.glDrawArrays(GL.TRIANGLES, 0, 3e7));
  return results;
}

test('draws that would read past their buffers are refused with a GL error; the others draw', () => {
  const script = `const { makeGl } = require(${JSON.stringify(path.join(__dirname, 'probe.js'))});
const GL = require(${JSON.stringify(path.join(__dirname, 'gl_constants.js'))});
process.stdout.write(JSON.stringify((${drawCases})(makeGl, GL)));`;
  const run = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', maxBuffer: 1 << 20 });
  assert.strictEqual(run.signal, null, `the draws took the process down (${run.signal}): ${run.stderr}`);
  assert.strictEqual(run.status, 0, run.stderr);
  const results = JSON.parse(run.stdout);
  const drawn = [0, 0, 255, 255];
  const refused = [255, 0, 0, 255];
  const expected = {
    'arrays of the three vertices': [GL.NO_ERROR, drawn],
    'the three indices': [GL.NO_ERROR, drawn],
    'byte indices': [GL.NO_ERROR, drawn],
    'a restart index, which names no vertex': [GL.NO_ERROR, drawn],
    'one instance': [GL.NO_ERROR, drawn],
    'a stride whose last vertex just fits': [GL.NO_ERROR, drawn],
    'a stride whose last vertex is a byte short': [GL.INVALID_OPERATION, refused],
    'an attribute the program does not read may be short': [GL.NO_ERROR, drawn],
    'a count of indices past the element buffer': [GL.INVALID_OPERATION, refused],
    'indices from past the start that run past the end': [GL.INVALID_OPERATION, refused],
    'an offset past the end': [GL.INVALID_OPERATION, refused],
    'a negative offset': [GL.INVALID_VALUE, refused],
    'int indices past the end': [GL.INVALID_OPERATION, refused],
    'an index past the vertices': [GL.INVALID_OPERATION, refused],
    'arrays past the vertices': [GL.INVALID_OPERATION, refused],
    'arrays of three million vertices': [GL.INVALID_OPERATION, refused],
    'two instances of one shade': [GL.INVALID_OPERATION, refused],
    'an enabled attribute without a buffer': [GL.INVALID_OPERATION, refused],
    'arrays of the three vertices again': [GL.NO_ERROR, drawn],
    'a negative first vertex': [GL.INVALID_VALUE, refused],
    'the lowest first vertex': [GL.INVALID_VALUE, refused],
    'a negative first vertex of instances': [GL.INVALID_VALUE, refused],
    'the executable in use after a failed relink draws': [GL.NO_ERROR, drawn],
    'thirty million vertices of the executable in use': [GL.INVALID_OPERATION, refused],
    'an index of four billion for the executable in use': [GL.INVALID_OPERATION, refused],
    'the failed program, refused as the one to use, keeps the executable in use': [GL.INVALID_OPERATION, refused],
    'the program relinked with its fragment shader draws': [GL.NO_ERROR, drawn],
    'thirty million vertices of the relinked program': [GL.INVALID_OPERATION, refused],
  };
  assert.deepStrictEqual(Object.keys(results), Object.keys(expected));
  for (const [name, [error, pixel]] of Object.entries(expected)) {
    assert.deepStrictEqual(results[name], { errors: [error, GL.NO_ERROR], pixel }, name);
  }
});
