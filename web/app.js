// The page: opens a record or program, shows its header, runs the run module
// in a Worker, plays its sound through an AudioWorklet, draws and makes records.
'use strict';

const $ = (id) => document.getElementById(id);
const S = self.REZU_SETTINGS;
const RATE = 48000;  // the renderer's rate; the audio context is made at it

let tool = null;
let F = null;  // the record's layout, from the tool: formatOf()
const state = {
  name: '', bytes: null, header: null, program: false, rendering: null,
  worker: null, ctx: null, node: null, playing: false, stopAsked: 0,
  stamps: [], wTimes: [], firstOn: -1, heard: -1, lastRun: null, made: null,
};

// --- the tool's record code -------------------------------------------------

function withBytes(bytes, fn) {
  const p = tool._rezu_alloc(Math.max(1, bytes.length));
  tool.HEAPU8.set(bytes, p);
  try { return fn(p, bytes.length); } finally { tool._rezu_free(p); }
}

function withString(s, fn) {
  const n = tool.lengthBytesUTF8(s) + 1;
  const p = tool._rezu_alloc(n);
  tool.stringToUTF8(s, p, n);
  try { return fn(p); } finally { tool._rezu_free(p); }
}

function infoText(bytes, name) {
  return withBytes(bytes, (p, n) => withString(name, (s) => tool.UTF8ToString(tool._rezu_info(p, n, s))));
}

function headerOf(bytes) {
  return withBytes(bytes, (p, n) => {
    const h = tool.HEAP32.subarray(tool._rezu_header(p, n) >> 2, (tool._rezu_header(p, n) >> 2) + 6);
    return { rate: h[0], reps: h[1], pauseMs: h[2], offset: h[3], length: h[4], asWritten: h[5] === 1 };
  });
}

function renderOf(bytes) {
  return withBytes(bytes, (p, n) => {
    const q = tool._rezu_render(p, n, 0);
    return tool.HEAPF32.slice(q >> 2, (q >> 2) + tool._rezu_render_length());
  });
}

function formatOf() {
  const f = tool.HEAP32.subarray(tool._rezu_format() >> 2, (tool._rezu_format() >> 2) + 10);
  return { headerBytes: f[0], trailerBytes: f[1], rate: [f[2], f[3]], menu: [f[4], f[5]], reps: [f[6], f[7]], pause: [f[8], f[9]] };
}

// Why the tool would refuse these settings for a record; '' when it takes them.
function settingsProblem(rateText, reps, pause) {
  return withString(rateText, (r) => withString(reps, (n) => withString(pause, (ms) =>
    tool.UTF8ToString(tool._rezu_settings_problem(r, n, ms)))));
}

function copyFloats(a) {
  const p = tool._rezu_alloc(Math.max(4, a.length * 4));
  tool.HEAPF32.set(a, p >> 2);
  return p;
}

// Sound already at the rate's whole part (x) and twice it (wide) becomes a record.
function encodePcm(x, wide, rateText, reps, pauseMs) {
  const px = copyFloats(x), pw = copyFloats(wide);
  try {
    return withString(rateText, (r) => {
      const q = tool._rezu_encode(px, x.length, pw, wide.length, r, reps, pauseMs);
      return q ? tool.HEAPU8.slice(q, q + tool._rezu_encode_length()) : null;
    });
  } finally { tool._rezu_free(px); tool._rezu_free(pw); }
}

// --- what a file is ---------------------------------------------------------

function ascii(b, from, n) { return String.fromCharCode(...b.subarray(from, from + n)); }
function isProgramMagic(b) {
  return (b.length >= 4 && b[0] === 0x7f && ascii(b, 1, 3) === 'ELF') || (b.length >= 2 && ascii(b, 0, 2) === 'MZ');
}

// A message for a file the run module would only make noise or silence of;
// null for a record it plays.
function problemWith(b, h) {
  if (b.length >= 12 && ascii(b, 0, 4) === 'RIFF' && ascii(b, 8, 4) === 'WAVE')
    return 'This is a WAV sound file, not a voice record. To hear it through the PC speaker, make a record from it below (Make a record).';
  for (const [magic, what] of [['OggS', 'an Ogg sound file'], ['fLaC', 'a FLAC sound file'], ['ID3', 'an MP3 sound file']])
    if (ascii(b, 0, magic.length) === magic)
      return `This is ${what}, not a voice record. Make a record from it below (Make a record).`;
  if (isProgramMagic(b) && b.length <= S.voiceOffset)
    return `This is a program of ${b.length} bytes with no record appended: a self-playing program holds its record from byte ${S.voiceOffset} on.`;
  const rec = b.subarray(h.offset);
  if (rec.length <= F.headerBytes + F.trailerBytes)
    return `This is not a voice record: it has ${rec.length} bytes, and a record has a ${F.headerBytes}-byte text header followed by sample bytes.`;
  // A header is text: numbers and blanks in its columns.
  for (let i = 0; i < F.pause[0] + F.pause[1]; ++i) {
    const c = rec[i];
    if (c !== 0 && (c < 0x20 || c > 0x7e) && c !== 0x09 && c !== 0x0a && c !== 0x0d)
      return `This is not a voice record: its ${F.headerBytes}-byte header is not text (byte ${i} is 0x${c.toString(16).padStart(2, '0')}).`;
  }
  if (!h.asWritten)
    return `The run module cannot play this record at its sample rate (${h.rate} per second): it cannot hold a bit longer than ${tool._rezu_longest_hold()} loop passes, so it plays it at ${tool._rezu_slowest_rate().toFixed(1)} samples a second instead.`;
  return null;
}

// --- opening ----------------------------------------------------------------

function say(text, ok) { $('message').textContent = text || ''; $('message').className = ok ? 'ok' : ''; }
function status(text) { $('status').textContent = text; }

function openBytes(name, bytes) {
  state.name = name;
  state.bytes = bytes;
  state.header = headerOf(bytes);
  state.program = state.header.offset === S.voiceOffset && isProgramMagic(bytes);
  $('info').textContent = infoText(bytes, name);
  const problem = problemWith(bytes, state.header);
  say(problem);
  const notRecord = problem && !problem.startsWith('The run module cannot play');
  state.rendering = notRecord ? new Float32Array(0) : renderOf(bytes);
  if (state.program) {
    $('mode-note').textContent = 'A self-playing program runs in stand-alone mode: it takes the speed ratio; its record gives the repetitions and the pause.';
  } else {
    $('mode-note').textContent = 'A record runs in hosted mode, with the speed ratio, repetitions and pause given here.';
    const rec = bytes.subarray(state.header.offset);
    $('reps').value = ascii(rec, ...F.reps).replace(/\0/g, '').trim() || '0';
    $('pause').value = ascii(rec, ...F.pause).replace(/\0/g, '').trim() || '0';
  }
  $('reps').disabled = $('pause').disabled = state.program;
  $('play').disabled = !!notRecord;
  $('wav').disabled = state.rendering.length === 0;
  drawWave();
  drawSpectrogram();
  status(notRecord ? 'Nothing to play.' : `Ready: ${name}.`);
}

async function openFile(file) {
  if (!file) return;
  openBytes(file.name, new Uint8Array(await file.arrayBuffer()));
}

// --- playing ----------------------------------------------------------------

async function audioReady() {
  if (!state.ctx) {
    state.ctx = new AudioContext({ sampleRate: RATE, latencyHint: 'interactive' });
    await state.ctx.audioWorklet.addModule('speaker-worklet.js');
    state.node = new AudioWorkletNode(state.ctx, 'rezu-speaker', { numberOfInputs: 0, outputChannelCount: [1] });
    state.node.connect(state.ctx.destination);
    state.node.port.onmessage = (e) => {
      state.heard = e.data.heard;
      if (e.data.drained && !state.playing) status(`Played ${state.name}.`);
    };
  }
  if (state.ctx.state !== 'running') state.ctx.resume().catch(() => {});
}

function bitsPerRepetition() { return Math.max(0, state.header.length - 103) * 8; }

function play() {
  if (!state.bytes || state.playing) return;
  audioReady().then(startRun);
}

function startRun() {
  const channel = new MessageChannel();
  state.node.port.postMessage({ reset: true });
  state.node.port.postMessage({ feed: channel.port1 }, [channel.port1]);
  if (!state.worker) {
    state.worker = new Worker('run-worker.js');
    state.worker.onmessage = onWorker;
  }
  state.stamps = []; state.wTimes = []; state.firstOn = -1; state.heard = -1; state.stopAsked = 0;
  state.playing = true;
  state.runStart = performance.now();
  const ratio = $('ratio').value;
  let msg;
  if (state.program) {
    msg = { programPath: '/program', filePath: '/program', args: ratio.trim() === '' ? [] : [ratio] };
  } else {
    msg = { programPath: '/REZU.EXE', filePath: '/voice.rec',
            args: ['/voice.rec', ratio, $('reps').value, $('pause').value, S.tokenLong] };
  }
  state.lastRun = msg.args;
  state.worker.postMessage({ type: 'run', ...msg, bytes: state.bytes.slice().buffer, audio: channel.port2 }, [channel.port2]);
  $('play').disabled = true; $('stop').disabled = false;
  status(`Playing ${state.name}…`);
  requestAnimationFrame(drawHead);
}

function onWorker(e) {
  const d = e.data;
  if (d.type === 'stamps') {
    state.stamps.push(d);
    for (let i = 0; i < d.t.length; ++i) {
      if (d.kv[2 * i] !== 0x57) continue;
      if (state.firstOn < 0 && (d.kv[2 * i + 1] & 2)) state.firstOn = state.wTimes.length;
      state.wTimes.push(d.t[i]);
    }
  } else if (d.type === 'done') {
    state.playing = false;
    state.result = d;
    $('play').disabled = false; $('stop').disabled = true;
    const said = d.output.trim();
    if (said) say(`The run module said: ${said}`);
    status(`Ended ${state.name}${said ? '' : ''}.`);
    drawHead();
  } else if (d.type === 'error') {
    state.playing = false;
    say(`The run module failed: ${d.text}`);
    $('play').disabled = false; $('stop').disabled = true;
  }
}

// A key on the page is a key on the PC's keyboard.
function sendKey(code) {
  if (!state.playing || !state.worker) return;
  state.stopAsked = state.stopAsked || performance.now();
  state.worker.postMessage({ type: 'key', code });
  status('Stopping at the next keyboard check…');
}

function keyCode(e) {
  if (e.key.length === 1) return e.key.charCodeAt(0) & 0xff;
  return { Enter: 13, Escape: 27, Backspace: 8, Tab: 9 }[e.key] || 0;
}

// --- drawing ----------------------------------------------------------------

function drawWave() {
  const c = $('wave'), g = c.getContext('2d');
  g.fillStyle = '#fff'; g.fillRect(0, 0, c.width, c.height);
  const x = state.rendering;
  g.strokeStyle = '#999'; g.beginPath(); g.moveTo(0, c.height / 2); g.lineTo(c.width, c.height / 2); g.stroke();
  if (!x || !x.length) return;
  let peak = 1e-9;
  for (let i = 0; i < x.length; ++i) peak = Math.max(peak, Math.abs(x[i]));
  g.fillStyle = '#0b3d91';
  const per = x.length / c.width, mid = c.height / 2, scale = (c.height / 2 - 4) / peak;
  for (let col = 0; col < c.width; ++col) {
    let lo = Infinity, hi = -Infinity;
    for (let i = Math.floor(col * per); i < Math.min(x.length, Math.floor((col + 1) * per) + 1); ++i) {
      lo = Math.min(lo, x[i]); hi = Math.max(hi, x[i]);
    }
    if (lo === Infinity) continue;
    g.fillRect(col, mid - hi * scale, 1, Math.max(1, (hi - lo) * scale));
  }
}

// Where the heard sound is in the record: the bits written up to the heard
// instant, counted from the first that switched the speaker on.
function playheadFraction() {
  if (state.heard < 0 || state.firstOn < 0) return -1;
  const heardNs = state.heard * 1e9 / RATE;
  const w = state.wTimes;
  let lo = 0, hi = w.length;
  while (lo < hi) { const m = (lo + hi) >> 1; if (w[m] <= heardNs) lo = m + 1; else hi = m; }
  const bits = bitsPerRepetition();
  if (!bits || lo <= state.firstOn) return 0;
  return ((lo - state.firstOn) % bits) / bits;
}

// Redrawn only when the playhead moves by a pixel, so a playing page costs
// the compositor little.
let headX = -1;
function drawHead() {
  const c = $('head');
  const f = playheadFraction();
  const x = f >= 0 && state.rendering && state.rendering.length ? Math.round(f * c.width) : -1;
  if (x !== headX) {
    headX = x;
    const g = c.getContext('2d');
    g.clearRect(0, 0, c.width, c.height);
    if (x >= 0) {
      g.fillStyle = '#c00000';
      g.fillRect(x - 1, 0, 3, c.height);
    }
  }
  if (state.playing) setTimeout(() => requestAnimationFrame(drawHead), 50);
}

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
        const ur = re[i + k], ui = im[i + k];
        const vr = re[i + k + len / 2] * cr - im[i + k + len / 2] * ci;
        const vi = re[i + k + len / 2] * ci + im[i + k + len / 2] * cr;
        re[i + k] = ur + vr; im[i + k] = ui + vi;
        re[i + k + len / 2] = ur - vr; im[i + k + len / 2] = ui - vi;
        [cr, ci] = [cr * wr - ci * wi, cr * wi + ci * wr];
      }
    }
  }
}

function drawSpectrogram() {
  const c = $('spec'), g = c.getContext('2d');
  g.fillStyle = '#000'; g.fillRect(0, 0, c.width, c.height);
  const x = state.rendering;
  if (!x || x.length < 1024) return;
  const n = 1024, top = Math.floor(n * 12000 / RATE);
  const img = g.createImageData(c.width, c.height);
  const win = new Float32Array(n).map((_, i) => 0.5 - 0.5 * Math.cos(2 * Math.PI * i / n));
  const re = new Float64Array(n), im = new Float64Array(n);
  // Levels in dB against the loudest cell, 80 dB shown.
  const db = new Float32Array(c.width * c.height);
  let loudest = -Infinity;
  for (let col = 0; col < c.width; ++col) {
    const start = Math.floor(col * (x.length - n) / c.width);
    for (let i = 0; i < n; ++i) { re[i] = x[start + i] * win[i]; im[i] = 0; }
    fft(re, im);
    for (let row = 0; row < c.height; ++row) {
      const k = Math.floor((c.height - 1 - row) * top / c.height) + 1;
      const d = 10 * Math.log10(re[k] * re[k] + im[k] * im[k] + 1e-20);
      db[row * c.width + col] = d;
      if (d > loudest) loudest = d;
    }
  }
  for (let i = 0; i < db.length; ++i) {
    const v = Math.max(0, Math.min(1, (db[i] - loudest + 80) / 80));
    const o = 4 * i;
    img.data[o] = 255 * Math.min(1, v * 1.6); img.data[o + 1] = 255 * Math.max(0, v * 1.6 - 0.6); img.data[o + 2] = 255 * v * v * 0.5;
    img.data[o + 3] = 255;
  }
  g.putImageData(img, 0, 0);
}

// --- files out ----------------------------------------------------------------

function wavBytes(x) {
  const b = new ArrayBuffer(44 + 2 * x.length), v = new DataView(b);
  const put = (o, s) => { for (let i = 0; i < s.length; ++i) v.setUint8(o + i, s.charCodeAt(i)); };
  put(0, 'RIFF'); v.setUint32(4, 36 + 2 * x.length, true); put(8, 'WAVE'); put(12, 'fmt ');
  v.setUint32(16, 16, true); v.setUint16(20, 1, true); v.setUint16(22, 1, true);
  v.setUint32(24, RATE, true); v.setUint32(28, RATE * 2, true); v.setUint16(32, 2, true); v.setUint16(34, 16, true);
  put(36, 'data'); v.setUint32(40, 2 * x.length, true);
  for (let i = 0; i < x.length; ++i) v.setInt16(44 + 2 * i, Math.round(Math.max(-1, Math.min(1, x[i])) * 32767), true);
  return new Uint8Array(b);
}

function download(bytes, name, type) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([bytes], { type }));
  a.download = name;
  document.body.appendChild(a); a.click(); a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

function baseName() { return (state.name || 'record').replace(/\.[^.]*$/, ''); }

// --- making a record ------------------------------------------------------------

async function resampled(buffer, rate) {
  const frames = Math.ceil(buffer.length * rate / buffer.sampleRate);
  const off = new OfflineAudioContext(1, Math.max(1, frames), rate);
  const src = off.createBufferSource();
  // One channel, the mean of the file's channels, as the tool takes it.
  const mono = off.createBuffer(1, buffer.length, buffer.sampleRate);
  const m = mono.getChannelData(0);
  for (let ch = 0; ch < buffer.numberOfChannels; ++ch) {
    const d = buffer.getChannelData(ch);
    for (let i = 0; i < d.length; ++i) m[i] += d[i] / buffer.numberOfChannels;
  }
  src.buffer = mono; src.connect(off.destination); src.start();
  return (await off.startRendering()).getChannelData(0);
}

async function makeRecord() {
  const file = $('sound').files[0];
  if (!file) return;
  const rateText = $('mrate').value.trim(), repsText = $('mreps').value.trim(), pauseText = $('mpause').value.trim();
  const problem = settingsProblem(rateText, repsText, pauseText);
  if (problem) return say(problem);
  const rate = parseInt(rateText, 10), reps = Number(repsText), pause = Number(pauseText);
  if (rate < 3000 || rate > 384000)
    return say(`The browser's resampler takes sample rates from 3000 to 384000, not ${rate}: make a record at ${rateText} with rezu-tool encode.`);
  status('Decoding and resampling…');
  let decoded;
  try {
    decoded = await new OfflineAudioContext(1, 1, 44100).decodeAudioData(await file.arrayBuffer());
  } catch (err) {
    return say(`The browser cannot decode ${file.name} as sound.`);
  }
  const x = await resampled(decoded, rate);
  const wide = rate <= 48000 ? await resampled(decoded, 2 * rate) : new Float32Array(0);
  status('Encoding…');
  await new Promise((r) => setTimeout(r, 0));
  const t0 = performance.now();
  const rec = encodePcm(x, wide, rateText, reps, pause);
  const ms = performance.now() - t0;
  if (!rec) return say('These settings do not fit a header.');
  state.made = { bytes: rec, name: file.name.replace(/\.[^.]*$/, '') + '.rec' };
  $('saverec').disabled = $('saveprog').disabled = false;
  say(`Made ${state.made.name}: ${rec.length} bytes from ${(x.length / rate).toFixed(2)} s of sound, encoded in ${(ms / 1000).toFixed(2)} s.`, true);
  openBytes(state.made.name, rec);
}

async function saveProgram() {
  const r = await fetch('REZU.EXE');
  const exe = new Uint8Array(await r.arrayBuffer());
  if (exe.length !== S.voiceOffset) return say('The run module beside the page does not have the voice offset\'s length.');
  const out = new Uint8Array(exe.length + state.made.bytes.length);
  out.set(exe); out.set(state.made.bytes, exe.length);
  download(out, state.made.name.replace(/\.rec$/, ''), 'application/octet-stream');
}

// --- wiring -----------------------------------------------------------------------

function wire() {
  $('file').addEventListener('change', (e) => openFile(e.target.files[0]));
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => { e.preventDefault(); drop.classList.remove('over'); openFile(e.dataTransfer.files[0]); });
  drop.addEventListener('keydown', (e) => { if (!state.playing && (e.key === 'Enter' || e.key === ' ')) { e.preventDefault(); $('file').click(); } });
  $('play').addEventListener('click', play);
  $('stop').addEventListener('click', () => sendKey(27));
  $('wav').addEventListener('click', () => download(wavBytes(state.rendering), baseName() + '.wav', 'audio/wav'));
  $('sound').addEventListener('change', () => { $('encode').disabled = !$('sound').files.length; });
  $('encode').addEventListener('click', makeRecord);
  $('saverec').addEventListener('click', () => download(state.made.bytes, state.made.name, 'application/octet-stream'));
  $('saveprog').addEventListener('click', saveProgram);
  document.addEventListener('keydown', (e) => {
    if (!state.playing || e.repeat) return;
    e.preventDefault();
    sendKey(keyCode(e));
  }, true);
}

// For the browser tests: what the web platform stamped, in the Linux trace's lines.
self.rezuPage = {
  state,
  encodePcm: (x, wide, rateText, reps, pause) => Array.from(encodePcm(new Float32Array(x), new Float32Array(wide), rateText, reps, pause) || []),
  traceText() {
    let out = '';
    for (const s of state.stamps)
      for (let i = 0; i < s.t.length; ++i)
        out += `${s.t[i]} ${String.fromCharCode(s.kv[2 * i])} ${s.kv[2 * i + 1].toString(16).padStart(2, '0')}\n`;
    return out;
  },
  wav: () => Array.from(wavBytes(state.rendering)),
  render: (bytes) => renderOf(bytes).length,
  openBytes: (name, bytes) => openBytes(name, new Uint8Array(bytes)),
};

createRezuTool().then((m) => {
  tool = m;
  F = formatOf();
  wire();
  document.body.dataset.ready = '1';
});
