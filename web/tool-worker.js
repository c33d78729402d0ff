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
    return refuse('This is a WAV sound file, not a voice record. To hear it as the PC speaker would play it, make a record from it (Make a record).');
  for (const [magic, what] of [['OggS', 'an Ogg sound file'], ['fLaC', 'a FLAC sound file'], ['ID3', 'an MP3 sound file']])
    if (ascii(b, 0, magic.length) === magic)
      return refuse(`This is ${what}, not a voice record. Make a record from it (Make a record).`);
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

function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; ++i) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) { [re[i], re[j]] = [re[j], re[i]]; [im[i], im[j]] = [im[j], im[i]]; }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const a = -2 * Math.PI / len, wr = Math.cos(a), wi = Math.sin(a);
    for (let i = 0; i < n; i += len) {
      let cr = 1, ci = 0;
      for (let k = 0; k < len / 2; ++k) {
        const h = i + k + len / 2;
        const vr = re[h] * cr - im[h] * ci, vi = re[h] * ci + im[h] * cr;
        re[h] = re[i + k] - vr; im[h] = im[i + k] - vi;
        re[i + k] += vr; im[i + k] += vi;
        [cr, ci] = [cr * wr - ci * wi, cr * wi + ci * wr];
      }
    }
  }
}

// Dark blue through violet and orange to pale yellow: quiet to loud.
const STOPS = [[8, 8, 32], [60, 20, 110], [170, 40, 110], [240, 110, 40], [255, 230, 150]];
function colour(v, px, o) {
  const f = Math.max(0, Math.min(1, v)) * (STOPS.length - 1), i = Math.min(STOPS.length - 2, Math.floor(f)), t = f - i;
  for (let k = 0; k < 3; ++k) px[o + k] = STOPS[i][k] + (STOPS[i + 1][k] - STOPS[i][k]) * t;
  px[o + 3] = 255;
}

// Levels in dB, 45 dB shown below the 99th percentile of the cells, so that a
// few loud clicks do not leave the rest dark. With it the loudness of each
// column in speech's band (300-3400 Hz), 40 dB shown: a one-bit sound is
// always at full power, so its plain level would show nothing.
function pictures(x, width, height, topHz) {
  const px = new Uint8ClampedArray(width * height * 4), env = new Float32Array(width);
  const n = 1024, bins = Math.floor(n * topHz / RATE);
  if (x.length < n) { for (let i = 0; i < width * height; ++i) colour(0, px, 4 * i); return { px, env }; }
  const lo = Math.round(300 * n / RATE), hi = Math.round(3400 * n / RATE);
  const win = new Float64Array(n).map((_, i) => 0.5 - 0.5 * Math.cos(2 * Math.PI * i / n));
  const re = new Float64Array(n), im = new Float64Array(n), db = new Float32Array(width * height);
  for (let col = 0; col < width; ++col) {
    const start = Math.floor(col * (x.length - n) / Math.max(1, width - 1));
    for (let i = 0; i < n; ++i) { re[i] = x[start + i] * win[i]; im[i] = 0; }
    fft(re, im);
    let band = 0;
    for (let k = lo; k <= hi; ++k) band += re[k] * re[k] + im[k] * im[k];
    env[col] = 10 * Math.log10(band + 1e-20);
    for (let row = 0; row < height; ++row) {
      // Each row the most of its bins, so that narrow lines still show.
      const k0 = Math.floor((height - 1 - row) * bins / height) + 1, k1 = Math.max(k0 + 1, Math.floor((height - row) * bins / height) + 1);
      let p = 0;
      for (let k = k0; k < k1; ++k) p += re[k] * re[k] + im[k] * im[k];
      p /= k1 - k0;
      db[row * width + col] = 10 * Math.log10(p + 1e-20);
    }
  }
  const sorted = db.slice().sort();
  const top = sorted[Math.floor(0.99 * (sorted.length - 1))];
  for (let i = 0; i < db.length; ++i) colour((db[i] - top + 45) / 45, px, 4 * i);
  const loudest = env.reduce((a, b) => Math.max(a, b), -Infinity);
  for (let c = 0; c < width; ++c) env[c] = Math.max(0, (env[c] - loudest + 40) / 40);
  return { px, env };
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
  if (!(problem && problem.refused)) {
    withBytes(b, (p, n) => {
      const q = tool._rezu_render(p, n, 0, MAX_RENDER_S);
      rendering = tool.HEAPF32.slice(q >> 2, (q >> 2) + tool._rezu_render_length());
      capped = tool._rezu_render_capped() === 1;
      playSeconds = tool._rezu_play_seconds(p, n);
      tool._rezu_render(p, 0, 1, 0);  // frees the samples
    });
    const bits = Math.max(0, header.length - F.headerBytes - F.trailerBytes) * 8;
    const bitS = header.rate >= F.slowestRate ? 1 / header.rate : 1 / F.slowestRate;
    repSamples = Math.min(rendering.length, Math.round(bits * bitS * RATE));
  }
  // The pictures are of one repetition (or of what the cut rendering holds).
  const one = rendering.subarray(0, repSamples || rendering.length);
  const topHz = header.rate > 24000 ? 12000 : 8000;
  const { px: spec, env } = pictures(one, d.specWidth, d.specHeight, topHz);
  postMessage({
    type: 'opened', id: d.id, info, header, program, problem, fields, capped, playSeconds,
    seconds: one.length / RATE, samples: rendering.length, maxRenderS: MAX_RENDER_S,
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
