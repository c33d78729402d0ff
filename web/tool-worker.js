// The tool's record code off the page's main thread: what a file is, its
// header as `rezu-tool info` shows it, its rendering and the pictures of it,
// and the encoder. The page keeps one of these for opening files and starts
// another for each encode, which Cancel ends.
'use strict';
importScripts('settings.js', 'record-format.js', 'rezu-tool.js');

const S = self.REZU_SETTINGS, F = self.REZU_FORMAT;
const RATE = 48000;
// Longer playback than this is rendered once and cut: the pictures and the
// WAV then hold its first five minutes (57 MB of samples at 48 kHz).
const MAX_RENDER_S = 300;
// The encoder tells how far it has come from inside its one call.
let progressId = 0;
const ready = createRezuTool({
  rezuProgress(fraction) { if (progressId) postMessage({ type: 'progress', id: progressId, fraction }); },
});
let tool = null;
let rendering = new Float32Array(0);

function withBytes(bytes, fn) {
  const p = tool._rezu_alloc(Math.max(1, bytes.length));
  if (!p) throw new Error('out of memory');
  tool.HEAPU8.set(bytes, p);
  try { return fn(p, bytes.length); } finally { tool._rezu_free(p); }
}

function withString(s, fn) {
  const n = tool.lengthBytesUTF8(s) + 1;
  const p = tool._rezu_alloc(n);
  tool.stringToUTF8(s, p, n);
  try { return fn(p); } finally { tool._rezu_free(p); }
}

function copyFloats(a) {
  const p = tool._rezu_alloc(Math.max(4, a.length * 4));
  if (!p) throw new Error('out of memory');
  tool.HEAPF32.set(a, p >> 2);
  return p;
}

// --- what a file is -----------------------------------------------------------

const ascii = (b, from, n) => String.fromCharCode(...b.subarray(from, from + n));
const column = (rec, [at, width]) => ascii(rec, at, width).replace(/\0/g, ' ');
function isProgramMagic(b) {
  return (b.length >= 4 && b[0] === 0x7f && ascii(b, 1, 3) === 'ELF') || (b.length >= 2 && ascii(b, 0, 2) === 'MZ');
}

// { text, refused } for a file the run module would only make noise or
// silence of; null for a record it plays.
function problemWith(b, h) {
  const refuse = (text) => ({ text, refused: true });
  if (b.length >= 12 && ascii(b, 0, 4) === 'RIFF' && ascii(b, 8, 4) === 'WAVE')
    return refuse('This is a WAV sound file, not a voice record. To hear it as the PC speaker would play it, make a record from it under Make a record from your own sound.');
  for (const [magic, what] of [['OggS', 'an Ogg sound file'], ['fLaC', 'a FLAC sound file'], ['ID3', 'an MP3 sound file']])
    if (ascii(b, 0, magic.length) === magic)
      return refuse(`This is ${what}, not a voice record. Make a record from it under Make a record from your own sound.`);
  const programOffset = ascii(b, 0, 2) === 'MZ' ? F.dosVoiceOffset : S.voiceOffset;
  if (isProgramMagic(b) && b.length <= programOffset)
    return refuse(`This is a program of ${b.length} bytes with no record appended: a self-playing program holds its record from byte ${programOffset} on.`);
  // What is a record is the tool's own rule, so that render, play and the page agree.
  const why = withBytes(b, (p, n) => tool.UTF8ToString(tool._rezu_record_problem(p, n)));
  if (why) return refuse(`This is not a voice record: ${why}.`);
  if (!(h.rate >= F.lowestRateAsWritten))
    return { text: `The run module cannot play this record at its sample rate (${h.rate} per second): it plays it at ${F.slowestRate.toFixed(1)} samples a second instead, faster than it was made.`, refused: false };
  return null;
}

// --- pictures -------------------------------------------------------------------

// The spectrogram (RGBA rows from the top, up to topHz) and the loudness of
// speech's band of n samples at p in the tool's memory; the tool's own code,
// with the encoder's transform.
function pictures(p, n, width, height, topHz) {
  const q = tool._rezu_pictures(p, n, width, height, topHz);
  const px = new Uint8ClampedArray(tool.HEAPU8.slice(q, q + width * height * 4).buffer);
  const e = tool._rezu_pictures_envelope() >> 2;
  return { px, env: tool.HEAPF32.slice(e, e + width) };
}

// --- the messages -----------------------------------------------------------------

function open(d) {
  // Read here, not on the page: the page's thread would spend 100 ms and
  // more copying a big file. Read at once, so that the Worker takes one file
  // at a time and the rendering kept is the last one opened.
  let b;
  try {
    b = new Uint8Array(new FileReaderSync().readAsArrayBuffer(d.file));
  } catch (err) {
    throw new Error(err && err.name === 'NotReadableError' ? 'it has changed on the disk since it was chosen, or is gone'
      : err && err.name === 'NotFoundError' ? 'it is gone from the disk' : String(err && err.message || err));
  }
  const info = withBytes(b, (p, n) => withString(d.name, (s) => tool.UTF8ToString(tool._rezu_info(p, n, s))));
  const hw = withBytes(b, (p, n) => Array.from(tool.HEAP32.subarray(tool._rezu_header(p, n) >> 2, (tool._rezu_header(p, n) >> 2) + 5)));
  const header = { rate: hw[0], reps: hw[1], pauseMs: hw[2], offset: hw[3], length: hw[4] };
  const program = header.offset > 0 && isProgramMagic(b);
  const problem = problemWith(b, header);
  const rec = b.subarray(header.offset);
  const fields = rec.length >= F.headerBytes
    ? { reps: column(rec, F.reps).trim() || '0', pause: column(rec, F.pause).trim() || '0' } : { reps: '1', pause: '0' };
  let capped = false, playSeconds = 0, repSamples = 0;
  rendering = new Float32Array(0);
  const topHz = header.rate > 24000 ? 12000 : 8000;
  let spec = null, env = null;
  if (!(problem && problem.refused)) {
    withBytes(b, (p, n) => {
      const q = tool._rezu_render(p, n, 0, MAX_RENDER_S);
      rendering = tool.HEAPF32.slice(q >> 2, (q >> 2) + tool._rezu_render_length());
      capped = tool._rezu_render_capped() === 1;
      playSeconds = tool._rezu_play_seconds(p, n);
      const bits = Math.max(0, header.length - F.headerBytes - F.trailerBytes) * 8;
      const bitS = header.rate >= F.slowestRate ? 1 / header.rate : 1 / F.slowestRate;
      repSamples = Math.min(rendering.length, Math.round(bits * bitS * RATE));
      // The pictures are of one repetition (or of what the cut rendering
      // holds), from the samples where they are, before they are freed.
      ({ px: spec, env } = pictures(q, repSamples || rendering.length, d.specWidth, d.specHeight, topHz));
      tool._rezu_render(p, 0, 1, 0);  // frees the samples
    });
  }
  if (!spec) ({ px: spec, env } = pictures(0, 0, d.specWidth, d.specHeight, topHz));  // dark, all quiet
  postMessage({
    type: 'opened', id: d.id, info, header, program, problem, fields, capped, playSeconds,
    seconds: (repSamples || rendering.length) / RATE, samples: rendering.length, maxRenderS: MAX_RENDER_S,
    envelope: env, spec, topHz,
  }, [env.buffer, spec.buffer]);
}

function wav(d) {
  const x = rendering, b = new ArrayBuffer(44 + 2 * x.length), v = new DataView(b);
  const put = (o, s) => { for (let i = 0; i < s.length; ++i) v.setUint8(o + i, s.charCodeAt(i)); };
  put(0, 'RIFF'); v.setUint32(4, 36 + 2 * x.length, true); put(8, 'WAVE'); put(12, 'fmt ');
  v.setUint32(16, 16, true); v.setUint16(20, 1, true); v.setUint16(22, 1, true);
  v.setUint32(24, RATE, true); v.setUint32(28, RATE * 2, true); v.setUint16(32, 2, true); v.setUint16(34, 16, true);
  put(36, 'data'); v.setUint32(40, 2 * x.length, true);
  for (let i = 0; i < x.length; ++i) v.setInt16(44 + 2 * i, Math.round(Math.max(-1, Math.min(1, x[i])) * 32767), true);
  postMessage({ type: 'wav', id: d.id, bytes: b }, [b]);
}

// The mean of the channels, as the tool takes a sound.
function mono(channels) {
  if (channels.length === 1) return channels[0];
  const m = new Float32Array(channels[0].length);
  for (const c of channels) for (let i = 0; i < m.length; ++i) m[i] += c[i] / channels.length;
  return m;
}

function encodePcm(x, wide, rateText, reps, pauseMs) {
  const px = copyFloats(x), pw = copyFloats(wide);
  try {
    return withString(rateText, (r) => {
      const q = tool._rezu_encode(px, x.length, pw, wide.length, r, reps, pauseMs);
      return q ? tool.HEAPU8.slice(q, q + tool._rezu_encode_length()) : null;
    });
  } finally { tool._rezu_free(px); tool._rezu_free(pw); }
}

function encode(d) {
  const x = mono(d.x), wide = d.wide.length ? mono(d.wide) : new Float32Array(0);
  const rate = parseInt(d.rateText, 10), started = performance.now();
  progressId = d.progress ? d.id : 0;
  let rec;
  try { rec = encodePcm(x, wide, d.rateText, d.reps, d.pause); } finally { progressId = 0; }
  const msg = { type: 'made', id: d.id, bytes: rec && rec.buffer, seconds: x.length / rate, ms: performance.now() - started };
  postMessage(msg, rec ? [rec.buffer] : []);
}

onmessage = async (e) => {
  tool = tool || await ready;
  const d = e.data;
  try {
    if (d.type === 'open') open(d);
    else if (d.type === 'wav') wav(d);
    else if (d.type === 'encode') encode(d);
    else if (d.type === 'time-render') {
      const b = new Uint8Array(d.bytes), out = [];
      for (let i = 0; i < d.times; ++i) {
        const t0 = performance.now();
        withBytes(b, (p, n) => { tool._rezu_render(p, n, 0, 1e9); tool._rezu_render(p, 0, 1, 0); });
        out.push(performance.now() - t0);
      }
      postMessage({ type: 'timed', id: d.id, ms: out });
    }
  } catch (err) {
    postMessage({ type: 'failed', id: d.id, text: String(err && err.message || err) });
  }
};
