'use strict';
// The application's answers to the engine's stream requests for a track whose bytes it holds: the
// track opens fully downloaded, and each read gets the bytes it asks for.
function answerWithBytes(request, engine, bytes) {
  if (request.op === 'open') {
    engine.streamingAnswer({ answer: 'load', track: request.track, status: 0, total: bytes.length,
      downloaded: bytes.length });
  }
  if (request.op === 'read') {
    const part = bytes.subarray(request.offset, request.offset + request.count);
    engine.streamingAnswer({ answer: 'bytes', id: request.id, result: part.length, bytes: part,
      eof: request.offset + part.length >= bytes.length });
  }
}

module.exports = { answerWithBytes };
