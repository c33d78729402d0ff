// The page: opens a record or program (the tool's code in a Worker reads it,
// renders it and makes its pictures), runs the run module in another Worker,
// schedules its sound on the audio clock, and makes records in a third. The
// main thread only draws and answers: no task of its own takes long.
'use strict';

const $ = (id) => document.getElementById(id);
const S = self.REZU_SETTINGS, F = self.REZU_FORMAT;
const RATE = 48000;  // the renderer's rate; the audio context is made at it
const SPEC_W = 640, SPEC_H = 160;

const state = {
  name: '', file: null, opened: null, program: false,
  worker: null, ctx: null, out: null, audio: quietSound(), playing: false, stopAsked: 0,
  marks: [], firstOn: -1, firstOnNs: -1,
  trace: null, result: null, made: null, encoder: null, openId: 0,
  sound: null, mic: null, lastMic: null,
};

// --- Workers ---------------------------------------------------------------------

let nextId = 1;
const waiting = new Map();
function ask(worker, msg, transfer = []) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    worker.postMessage({ ...msg, id }, transfer);
  });
}
function answer(e) {
  const w = waiting.get(e.data.id);
  if (!w) return;
  waiting.delete(e.data.id);
  if (e.data.type === 'failed') w.reject(new Error(e.data.text)); else w.resolve(e.data);
}
const reader = new Worker('tool-worker.js');
reader.onmessage = answer;

// --- words and numbers ------------------------------------------------------------

// The player's messages, and those of making a record, each beside its
// controls: on a phone the two are screens apart.
function tell(id, text, ok) { $(id).textContent = text || ''; $(id).classList.toggle('ok', !!ok); }
const say = (text, ok) => tell('message', text, ok);
const sayMake = (text, ok) => tell('make-message', text, ok);
function status(text) { $('status').textContent = text; }
function statusMake(text) { $('make-status').textContent = text; }
function clock(s) {
  if (!(s >= 0)) return '–';
  const m = Math.floor(s / 60), r = s - 60 * m;
  return `${m}:${r.toFixed(1).padStart(4, '0')}`;
}
// The player's time, as media players show it: whole seconds.
function minutes(s) {
  if (!(s >= 0)) return '–';
  const w = Math.floor(s + 1e-6);
  return `${Math.floor(w / 60)}:${String(w % 60).padStart(2, '0')}`;
}
// 12,345: toLocaleString would do it, but its first call spends 12-20 ms
// setting up the browser's number formatting.
const grouped = (n) => String(n).replace(/\B(?=(\d{3})+$)/g, ',');
const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// What the run module plays with the settings as they stand: seconds, or -1
// until a key.
function playSeconds() {
  const o = state.opened;
  if (!o || o.problem && o.problem.refused) return 0;
  let ratio = Number($('ratio').value);
  if (!(ratio > 0 && ratio <= 99999)) ratio = 1;
  ratio = Math.max(ratio, 2 / 3);
  const reps = state.program ? o.header.reps : parseInt($('reps').value, 10) || 0;
  const pause = state.program ? o.header.pauseMs : parseInt($('pause').value, 10) || 0;
  if (reps === 0) return -1;
  if (reps < 0) return 0;
  return reps * (o.seconds / ratio + (pause & 0xffff) / 1000);
}

function showTotal() {
  const s = playSeconds();
  $('total').textContent = s < 0 ? 'until a key' : minutes(Math.round(s));
}

// --- opening ----------------------------------------------------------------------

async function openBlob(name, blob, keepMessage) {
  const id = ++state.openId;
  status(`Opening ${name}…`);
  if (!keepMessage) say('');
  const spec = $('spec');
  let o;
  try {
    // The Blob goes as a handle: the Worker reads it, since copying a big
    // file out of one takes the thread that asks for it 100 ms and more.
    o = await ask(reader, { type: 'open', name, file: blob, specWidth: SPEC_W, specHeight: SPEC_H });
  } catch (err) {
    if (id === state.openId) { say(`${name} cannot be read: ${err.message.replace(/\.$/, '')}.`); status(''); }
    return;
  }
  if (id !== state.openId) return;  // another file was opened meanwhile
  state.name = name; state.file = blob; state.opened = o; state.program = o.program;
  $('title').textContent = name;
  $('info').textContent = o.info;
  const refused = !!(o.problem && o.problem.refused);
  if (o.problem) say(o.problem.text);
  else if (!keepMessage) say('');
  if (o.capped && !refused)
    say(`${o.problem ? o.problem.text + ' ' : ''}This record is long: the pictures and the WAV hold its first ${o.maxRenderS / 60} minutes. Play plays all of it.`);
  $('summary').textContent = refused ? 'Not a voice record.' : summaryOf(o);
  if (state.program) {
    $('mode-note').textContent = 'A self-playing program takes only the speed: it plays as often, and pauses as long, as its record says.';
  } else {
    $('mode-note').textContent = 'Times to play 0 plays it until a key is pressed.';
    $('reps').value = o.fields.reps;
    $('pause').value = o.fields.pause;
  }
  $('reps').disabled = $('pause').disabled = state.program;
  $('play').disabled = refused || state.playing;
  $('wav').disabled = o.samples === 0;
  showShare();
  spec.width = SPEC_W; spec.height = SPEC_H;
  spec.getContext('2d').putImageData(new ImageData(o.spec, SPEC_W, SPEC_H), 0, 0);
  drawEnvelope();
  drawAxes();
  showTotal();
  $('elapsed').textContent = shownElapsed = minutes(0);
  placeHead(-1);
  status(refused ? 'Nothing to play.' : 'Ready to play.');
}

function summaryOf(o) {
  const h = o.header;
  const what = state.program ? 'A self-playing program' : 'A voice record';
  const times = h.reps === 0 ? 'played until a key is pressed' : h.reps < 0 ? 'set to play nothing' : h.reps === 1 ? 'played once' : `played ${h.reps} times`;
  return `${what}: ${clock(o.seconds)} of sound at ${h.rate} samples a second, ${times}.`;
}

function openFile(file) {
  if (file) openBlob(file.name, file);
}

// --- pictures ---------------------------------------------------------------------

function drawEnvelope() {
  const c = $('env'), o = state.opened;
  const w = Math.max(1, Math.round(c.clientWidth * devicePixelRatio)), h = Math.round(72 * devicePixelRatio);
  if (c.width !== w) c.width = w;
  c.height = h;
  const g = c.getContext('2d');
  g.clearRect(0, 0, w, h);
  if (!o || !o.envelope.length || !o.samples) return;
  const env = o.envelope, mid = h / 2;
  g.fillStyle = getComputedStyle(c).getPropertyValue('--env').trim() || '#2a4fa8';
  g.beginPath();
  g.moveTo(0, mid);
  for (let x = 0; x < w; ++x) g.lineTo(x, mid - env[Math.floor(x * env.length / w)] * (mid - 2));
  for (let x = w - 1; x >= 0; --x) g.lineTo(x, mid + env[Math.floor(x * env.length / w)] * (mid - 2));
  g.closePath();
  g.fill();
}

function niceStep(span, most) {
  for (const s of [0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600])
    if (span / s <= most) return s;
  return 7200;
}

function drawAxes() {
  const o = state.opened;
  const time = $('time-axis'), freq = $('freq-axis');
  time.textContent = ''; freq.textContent = '';
  if (!o || !o.samples) return;
  const span = o.seconds, step = niceStep(span, 6);
  for (let t = 0; t <= span + 1e-9; t += step) {
    const e = document.createElement('span');
    e.style.left = `${(100 * t / span).toFixed(2)}%`;
    e.textContent = step < 1 ? `${t.toFixed(1)} s` : t >= 60 ? `${Math.floor(t / 60)}:${String(Math.round(t % 60)).padStart(2, '0')}` : `${Math.round(t)} s`;
    time.appendChild(e);
  }
  for (let k = 0; k <= o.topHz; k += 2000) {
    const e = document.createElement('span');
    e.style.bottom = `calc(${(100 * k / o.topHz).toFixed(2)}% - .4em)`;
    e.textContent = k ? `${k / 1000} kHz` : '0';
    freq.appendChild(e);
  }
}

// The playhead is one element moved by the compositor; nothing is redrawn.
let headX = -2;
function placeHead(f) {
  const el = $('playhead'), c = $('spec');
  const x = f >= 0 ? Math.round(c.offsetLeft + f * c.clientWidth) : -1;
  if (x === headX) return;
  headX = x;
  el.hidden = x < 0;
  if (x >= 0) el.style.transform = `translateX(${x}px)`;
}

// --- the sound --------------------------------------------------------------------

// The run module's sound comes from its Worker in blocks, about 12 a second.
// Each becomes an AudioBuffer on a source node started at the sample where
// the one before ends, on the audio clock of a context made at the
// renderer's rate: the joins are exact, and the audio thread only mixes. As
// the Linux output, playing starts once 40 ms are queued (or at the end),
// and after running dry waits for 40 ms again. The queue's level goes back
// to the Worker, whose timeline's pace follows it.
const START = 1920;
// The level reported is its mean since the report before, which the pace
// follows without the saw of the Worker's batches; at most this often.
const REPORT_S = 0.256;

function quietSound() {
  return {
    started: false, cut: false, starts: 0,
    // Where the last scheduled block ends, in samples of the audio clock;
    // blocks not scheduled yet (while 40 ms gather); sources still to play.
    end: 0, pending: [], pendingSamples: 0, sources: [],
    // The heard segment: timeline sample `first` plays at `at` on the audio clock.
    first: -1, at: 0,
    // The level summed over the audio clock's seconds since the last report.
    sum: 0, span: 0, lastAt: 0, reportedAt: 0,
  };
}

let audioMade = null;
async function audioReady() {
  // Made once; a second caller waits for the same context.
  audioMade = audioMade || (async () => {
    state.ctx = new AudioContext({ sampleRate: RATE, latencyHint: 'playback' });
    // Where the sources play into (the tests put a tap there).
    state.out = state.ctx.destination;
  })();
  await audioMade;
  if (state.ctx.state !== 'running') await state.ctx.resume();
}

// A block is started at least one render callback of the audio thread after
// the clock's reading, so that it never starts late.
const guard = () => Math.round((state.ctx.baseLatency || 0.02) * RATE) + 128;

// The audio clock's time of a sample: the first double at or after it. One a
// hair before it starts the block a fraction of a sample early, interpolated:
// a few samples in a thousand then differ in their last bit.
const timeF64 = new Float64Array(1), timeBits = new BigInt64Array(timeF64.buffer);
function sampleTime(s) {
  timeF64[0] = s / RATE;
  while (timeF64[0] * RATE < s) timeBits[0] += 1n;
  return timeF64[0];
}

function schedule(a, pcm) {
  const ctx = state.ctx;
  const buffer = new AudioBuffer({ numberOfChannels: 1, length: pcm.length, sampleRate: RATE });
  buffer.copyToChannel(pcm, 0);
  const src = new AudioBufferSourceNode(ctx, { buffer });
  src.connect(state.out);
  src.start(sampleTime(a.end));
  a.end += pcm.length;
  a.sources.push([src, a.end]);
}

// The level's integral up to now (it falls a sample a sample, and is zero
// past the end).
function follow(a, now) {
  if (a.started) {
    const to = Math.min(now, a.end / RATE);
    if (to > a.lastAt) {
      a.sum += (2 * a.end - (a.lastAt + to) * RATE) / 2 * (to - a.lastAt);
      a.span += to - a.lastAt;
    }
  }
  a.lastAt = now;
}

function begin(a, now) {
  const n = a.pendingSamples, pcm = new Float32Array(n);
  let o = 0;
  for (const b of a.pending) { pcm.set(b.pcm, o); o += b.pcm.length; }
  a.end = a.at = Math.round(now * RATE) + guard();
  a.first = a.pending[0].first;
  a.pending = []; a.pendingSamples = 0;
  a.started = true;
  ++a.starts;
  a.lastAt = now;
  schedule(a, pcm);
}

function onSound(first, pcm) {
  const a = state.audio;
  if (a.cut || !pcm.length) return;
  const now = state.ctx.currentTime;
  follow(a, now);
  // Too late to join the block before: the queue ran dry.
  if (a.started && a.end < now * RATE + guard()) a.started = false;
  if (a.started) {
    schedule(a, pcm);
  } else {
    a.pending.push({ first, pcm });
    a.pendingSamples += pcm.length;
    if (a.pendingSamples >= START) begin(a, now);
  }
  // Played sources are let go: endless playback holds only the queue.
  while (a.sources.length && a.sources[0][1] <= now * RATE) a.sources.shift();
  if (now - a.reportedAt >= REPORT_S) {
    state.worker.postMessage({ type: 'queue', queued: a.started && a.span > 0 ? a.sum / a.span : -1, starts: a.starts });
    a.sum = a.span = 0;
    a.reportedAt = now;
  }
}

// The run has ended: what gathered plays, and once the last sound has been
// heard the audio device is let go, so an idle page costs nothing.
function soundEnded() {
  const a = state.audio;
  if (!state.ctx) return;
  if (!a.cut && !a.started && a.pendingSamples > 0) begin(a, state.ctx.currentTime);
  letGo();
}

function letGo() {
  const ctx = state.ctx;
  if (!ctx || state.playing || ctx.state !== 'running') return;
  // The device's own buffer plays after the clock has passed the end.
  const left = state.audio.end / RATE - ctx.currentTime + (ctx.outputLatency || 0.05);
  if (left > 0) setTimeout(letGo, 1000 * left + 20);
  else ctx.suspend();
}

// Stop is heard at once: the sources still to play stop, and the rest of
// the run's sound (until the player sees the key) is not played.
function cutSound() {
  const a = state.audio;
  if (a.cut) return;
  const now = state.ctx ? Math.round(state.ctx.currentTime * RATE) : 0;
  for (const [src] of a.sources) src.stop();
  a.sources = [];
  a.end = Math.max(a.at, Math.min(a.end, now));
  a.pending = []; a.pendingSamples = 0;
  a.started = false; a.cut = true;
}

// --- playing ----------------------------------------------------------------------

function play() {
  if (!state.file || state.playing || $('play').disabled) return;
  state.playing = true;
  $('play').disabled = true; $('stop').disabled = false;
  // Focus goes with the action: Stop is what a key press wants next.
  if (document.activeElement === $('play') || document.activeElement === document.body) $('stop').focus();
  status('Starting…');
  // The audio context is made or resumed inside the click, as browsers ask.
  audioReady().then(startRun, (err) => { ended(); say(`The browser gives no sound: ${err.message}`); });
}

function startRun() {
  cutSound();
  state.audio = quietSound();
  if (!state.worker) {
    state.worker = new Worker('run-worker.js');
    state.worker.onmessage = onRun;
  }
  state.marks = []; state.firstOn = -1; state.firstOnNs = -1; state.stopAsked = 0;
  state.trace = state.trace && [];
  state.result = null;
  const ratio = $('ratio').value;
  let msg;
  if (state.program) {
    msg = { programPath: '/program', filePath: '/program', args: ratio.trim() === '' ? [] : [ratio] };
  } else {
    msg = { programPath: '/REZU.EXE', filePath: '/voice.rec',
            args: ['/voice.rec', ratio, $('reps').value, $('pause').value, S.tokenLong] };
  }
  state.playName = state.name;
  state.worker.postMessage({ type: 'run', ...msg, file: state.file, trace: !!state.trace });
  showTotal();
  status(`Playing.`);
}

function onRun(e) {
  const d = e.data;
  if (d.marks) takeMarks(d);
  if (d.type === 'sound') {
    onSound(d.first, d.pcm);
    // The playhead is looked at in the task the sound came in: no timer of its own.
    frame();
  } else if (d.type === 'stamps') {
    if (state.trace) state.trace.push(d);
  } else if (d.type === 'done') {
    state.result = d;
    const said = d.output.trim();
    if (said) say(`The player said: ${said}`);
    ended();
    status(state.stopAsked ? 'Stopped.' : 'Finished.');
  } else if (d.type === 'unreadable') {
    say(`${state.playName} cannot be read: ${d.text.replace(/\.$/, '')}.`);
    ended();
    status('');
  } else if (d.type === 'error') {
    say(`The player failed: ${d.text}`);
    ended();
  } else if (d.type === 'pace') {
    state.pace = d;
  }
}

// [time, writes] pairs; those behind the heard sound are let go, so an
// endless run holds a few seconds of them.
function takeMarks(d) {
  for (let i = 0; i < d.marks.length; i += 2) state.marks.push([d.marks[i], d.marks[i + 1]]);
  if (state.firstOn < 0 && d.firstOn >= 0) state.firstOn = d.firstOn;
  // The elapsed time counts from the first write that switched the speaker on.
  if (state.firstOnNs < 0 && state.firstOn >= 0) state.firstOnNs = timeOfWrite(state.firstOn);
  const heard = heardNs();
  let drop = 0;
  while (drop + 2 < state.marks.length && state.marks[drop + 1][0] < heard) ++drop;
  if (drop) state.marks.splice(0, drop);
}

function ended() {
  state.playing = false;
  const refocus = document.activeElement === $('stop');
  $('stop').disabled = true;
  $('play').disabled = !state.opened || !!(state.opened.problem && state.opened.problem.refused);
  if (refocus || document.activeElement === document.body) $('play').focus();
  soundEnded();
  if (state.ctx) frame();
}

// The timeline sample being heard, in ns, from the audio clock.
function heardNs() {
  const a = state.audio;
  if (a.first < 0) return -1;
  const into = Math.min(Math.max(state.ctx.currentTime * RATE - a.at, 0), a.end - a.at);
  return (a.first + into) * 1e9 / RATE;
}

// The time of the nth write, between the marks; -1 if not come yet.
function timeOfWrite(n) {
  const m = state.marks;
  let i = 0;
  while (i < m.length && m[i][1] < n) ++i;
  if (i === m.length) return -1;
  if (i === 0) return m[0][0];
  const [t0, w0] = m[i - 1], [t1, w1] = m[i];
  return t0 + (t1 - t0) * (n - w0) / (w1 - w0);
}

// Writes to the port up to the heard instant, between the marks.
function writesHeard(t) {
  const m = state.marks;
  if (!m.length || t < 0) return -1;
  let i = 0;
  while (i + 1 < m.length && m[i + 1][0] <= t) ++i;
  if (t <= m[i][0] || i + 1 === m.length) return t < m[0][0] ? Math.max(0, m[0][1] - 1) : m[i][1];
  const [t0, w0] = m[i], [t1, w1] = m[i + 1];
  return w0 + (w1 - w0) * (t - t0) / (t1 - t0);
}

// The playhead moves with the time, once a second as its whole seconds turn
// (and where it first shows, and at the end): every change is a whole frame
// of the page's rendering, and in headless Chromium a frame costs about 0.45%
// of a core for each a second (a change of text twice that), more than
// anything else on the page while it plays. Twice a second cost 0.7 points.
const HEAD_MS = 500;
let shownElapsed = '';
function frame() {
  const t = heardNs();
  const o = state.opened;
  const bits = o ? Math.max(0, o.header.length - F.headerBytes - F.trailerBytes) * 8 : 0;
  const w = writesHeard(t);
  const on = bits && state.firstOn >= 0 && w >= state.firstOn;
  const last = !state.playing && state.ctx.currentTime * RATE >= state.audio.end;
  const elapsed = minutes(state.firstOnNs >= 0 && t >= 0 ? Math.max(0, t - state.firstOnNs) / 1e9 : 0);
  if (on && (elapsed !== shownElapsed || headX < 0 || last)) {
    const done = w - state.firstOn;
    // Past the last bit (the end, or a pause) the head stays at the end; the
    // player's last write, which switches the speaker off, is no bit.
    placeHead((done > 0 && done % bits === 0) || (last && !state.audio.cut) ? 1 : (done % bits) / bits);
  }
  if (elapsed !== shownElapsed) { shownElapsed = elapsed; $('elapsed').textContent = elapsed; }
  // After the run the queued sound plays on, and the head with it.
  if (!state.playing && !last) setTimeout(frame, HEAD_MS);
}

// A key on the page is a key on the PC's keyboard, but for keys that a PC's
// BIOS keeps no code for (Shift, Ctrl, Alt alone), Tab and the browser's
// shortcuts, which move about the page rather than answer the program.
const NOT_KEYS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'CapsLock', 'NumLock', 'ScrollLock',
                          'Fn', 'FnLock', 'Hyper', 'Super', 'Symbol', 'SymbolLock', 'Tab', 'ContextMenu', 'Unidentified', 'Dead']);
function keyCode(e) {
  if (e.key.length === 1) return e.key.charCodeAt(0) & 0xff;
  return { Enter: 13, Escape: 27, Backspace: 8 }[e.key] || 0;
}

function sendKey(code) {
  if (!state.playing || !state.worker) return;
  state.stopAsked = state.stopAsked || performance.now();
  cutSound();
  state.worker.postMessage({ type: 'key', code });
  status('Stopping at the next look at the keyboard…');
}

function onKey(e) {
  if (!state.playing || e.repeat || NOT_KEYS.has(e.key) || e.ctrlKey || e.altKey || e.metaKey) return;
  const t = e.target;
  // Typing in a field, or pressing a button or a disclosure, is that control's.
  if (t.closest && (t.closest('input, select, textarea') || ((e.key === 'Enter' || e.key === ' ') && t.closest('button, summary, a')))) return;
  e.preventDefault();
  sendKey(keyCode(e));
}

// --- a link that carries the record ----------------------------------------------------

// The record rides in the link's fragment, which the browser never sends to a
// server: #rec=NAME:BASE64URL. 64 KB of record is an 87 KB link.
const SHARE_MAX = 65536;
const shareBytes = () => state.file.slice(state.opened.header.offset);

function showShare() {
  const o = state.opened, b = $('share');
  $('shared').hidden = true;
  const size = o && !(o.problem && o.problem.refused) ? state.file.size - o.header.offset : 0;
  b.disabled = !size || size > SHARE_MAX;
  $('share-note').textContent = size > SHARE_MAX
    ? `This record is ${Math.ceil(size / 1024)} KB: a link holds records of up to 64 KB.`
    : 'The link holds the whole record (up to 64 KB), so it plays wherever it is opened; nothing is uploaded.';
}

function base64url(bytes) {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

async function share() {
  const bytes = new Uint8Array(await shareBytes().arrayBuffer());
  const name = state.program ? stem(state.name) + '.rec' : state.name;
  const link = `${location.origin}${location.pathname}#rec=${encodeURIComponent(name)}:${base64url(bytes)}`;
  $('share-link').value = link;
  $('shared').hidden = false;
  $('share-link').select();
  try {
    await navigator.clipboard.writeText(link);
    status('The link is copied: whoever opens it hears this record.');
  } catch {
    status('Copy the link from the field below the buttons.');
  }
}

// The record a link carries: { name, blob }, null for no record in the link,
// or { bad } for a link that is cut or not one of ours.
function sharedRecord(hash) {
  const m = /^#rec=([^:]*):([A-Za-z0-9_-]*)$/.exec(hash);
  if (!m) return hash.startsWith('#rec=') ? { bad: 'the link is not whole' } : null;
  let name, bin;
  try {
    name = decodeURIComponent(m[1]).replace(/[\/\\]/g, '').slice(0, 100) || 'shared.rec';
    bin = atob(m[2].replace(/-/g, '+').replace(/_/g, '/'));
  } catch {
    return { bad: 'the link is not whole' };
  }
  if (bin.length > SHARE_MAX) return { bad: 'it holds more than 64 KB' };
  const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
  return { name, blob: new Blob([bytes]) };
}

// Opens the record of the link and plays it where the browser lets a page
// start sound by itself; elsewhere Play waits for a click.
async function openShared(shared) {
  await openBlob(shared.name, shared.blob);
  if ($('play').disabled) return;
  // Where the browser waits for a click first, resume() does not settle.
  await Promise.race([audioReady().catch(() => {}), new Promise((r) => setTimeout(r, 500))]);
  if (state.ctx && state.ctx.state === 'running') play();
  else { status('Press Play to hear the record of the link.'); $('play').focus(); }
}

// --- files out --------------------------------------------------------------------

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a); a.click(); a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

function stem(name) { return (name || 'record').replace(/\.[^.]*$/, '') || 'record'; }
// An MS-DOS name: eight letters or digits at most, in capitals.
function dosName(name) {
  const s = stem(name).toUpperCase().replace(/[^A-Z0-9_-]/g, '').slice(0, 8);
  return (s || 'SPEECH') + '.EXE';
}
function downloadNames(recName) {
  return { rec: stem(recName) + '.rec', linux: stem(recName) + '-linux', dos: dosName(recName), wav: stem(recName) + '.wav' };
}

async function saveWav() {
  const r = await ask(reader, { type: 'wav' });
  download(new Blob([r.bytes], { type: 'audio/wav' }), downloadNames(state.name).wav);
}

async function saveProgram(which) {
  const made = state.made;
  const file = which === 'dos' ? 'REZU.EXE' : 'rezu-linux';
  const r = await fetch(file);
  const exe = await r.blob();
  const offset = which === 'dos' ? F.dosVoiceOffset : S.voiceOffset;
  if (!r.ok || exe.size !== offset) return say(`The run module beside the page (${file}) is not the program that holds a record at byte ${offset}.`);
  download(new Blob([exe, made.blob], { type: 'application/octet-stream' }), downloadNames(made.name)[which]);
}

// --- making a record --------------------------------------------------------------

function rateWhole(text) {
  if (!/^\d+(\.\d+)?$/.test(text) || text.length > F.rateTextMax) return 0;
  return parseInt(text, 10);
}

// Every channel at one rate, by the browser's resampler (3000 to 384000 a second).
async function resampled(buffer, rate) {
  const frames = Math.ceil(buffer.length * rate / buffer.sampleRate);
  const off = new OfflineAudioContext(buffer.numberOfChannels, Math.max(1, frames), rate);
  const src = off.createBufferSource();
  src.buffer = buffer;
  src.channelInterpretation = 'discrete';
  src.connect(off.destination);
  src.start();
  const out = await off.startRendering();
  return Array.from({ length: out.numberOfChannels }, (_, c) => out.getChannelData(c));
}

function wholeIn(text, [lo, hi]) {
  const v = Number(text);
  return /^\s*-?\d+\s*$/.test(text) && v >= lo && v <= hi ? v : null;
}

async function makeRecord() {
  const file = state.sound;
  if (!file || state.encoder) return;
  const rateText = $('mrate').value.trim();
  const rate = rateWhole(rateText);
  const reps = wholeIn($('mreps').value, F.repsRange), pause = wholeIn($('mpause').value, F.pauseRange);
  // A setting that is wrong is shown, with what is wrong with it.
  if (!rate || !(rate >= 3000 && rate <= 384000) || reps === null || pause === null) $('record-settings').open = true;
  if (!rate || rate < 3000 || rate > 384000)
    return sayMake(`Samples a second: a number of at most ${F.rateTextMax} characters, like 9973 or 9973.6, from 3000 to 384000 (what the browser can resample to), not '${rateText}'.`);
  if (reps === null) return sayMake(`Times to play: a whole number from ${F.repsRange[0]} to ${F.repsRange[1]}.`);
  if (pause === null) return sayMake(`Pause: a whole number of ms from ${F.pauseRange[0]} to ${F.pauseRange[1]}.`);
  keep();
  sayMake('');
  const started = performance.now();
  working(true, 'Reading the sound…');
  let decoded;
  try {
    decoded = await new OfflineAudioContext(1, 1, 44100).decodeAudioData(await file.arrayBuffer());
  } catch {
    working(false);
    return sayMake(`The browser cannot read ${file.name} as sound.`);
  }
  const x = await resampled(decoded, rate);
  const wide = rate <= 48000 ? await resampled(decoded, 2 * rate) : [];
  // The encoder says how far it has come (its own count of its work); the
  // time left is reckoned from that, as the tool's line does it.
  const enc = { worker: new Worker('tool-worker.js'), started, from: 0, first: 0, seen: [], fraction: 0, cancelled: false };
  state.encoder = enc;
  state.encodeProgress = [];
  working(true, 'Making the record…');
  enc.worker.onmessage = (e) => {
    if (e.data.type === 'progress') {
      if (!enc.from) { enc.from = performance.now(); enc.first = e.data.fraction; }
      enc.fraction = e.data.fraction;
      state.encodeProgress.push(e.data.fraction);
      return;
    }
    answer(e);
  };
  let made;
  try {
    made = await new Promise((resolve, reject) => {
      enc.cancel = () => reject(new Error('cancelled'));
      ask(enc.worker, { type: 'encode', x, wide, rateText, reps, pause, progress: true },
        [...x.map((c) => c.buffer), ...wide.map((c) => c.buffer)]).then(resolve, reject);
    });
  } catch (err) {
    made = { failed: err.message };
  } finally {
    enc.worker.terminate();
    if (state.encoder === enc) state.encoder = null;
    if (!enc.cancelled) working(false);
  }
  if (enc.cancelled) return;
  if (made.failed) return sayMake(`The record could not be made: ${made.failed}.`);
  if (!made.bytes) return sayMake('These settings do not fit a record\'s header.');
  const name = recordName() + '.rec';
  state.made = { blob: new Blob([made.bytes]), name, sound: file };
  $('downloads').hidden = false;
  $('saverec').disabled = $('saveprog').disabled = $('savedos').disabled = false;
  showDownloads();
  const secs = (performance.now() - started) / 1000;
  await openBlob(name, state.made.blob, true);
  sayMake(`Made ${name}: ${grouped(made.bytes.byteLength)} bytes from ${made.seconds.toFixed(1)} s of sound, in ${secs.toFixed(1)} s. It is open in the player above: press Play to hear it.`, true);
}

function showDownloads() {
  const names = downloadNames(state.made.name);
  $('saverec').textContent = `Download the record (${names.rec})`;
  $('saveprog').textContent = `Self-playing program for Linux (${names.linux})`;
  $('savedos').textContent = `Self-playing program for MS-DOS (${names.dos})`;
}

// The name the record is made under, and its downloads named from: what the
// user typed, less what a file name cannot hold.
function recordName() {
  return $('mname').value.replace(/[\/\\:*?"<>|\x00-\x1f]/g, '').replace(/\s+/g, ' ').trim().replace(/\.rec$/i, '') || 'speech';
}

// A new name renames the record made from this sound, and its downloads.
function renamed() {
  const made = state.made;
  if (!made || made.sound !== state.sound) return;
  const old = made.name;
  made.name = recordName() + '.rec';
  showDownloads();
  if (state.name === old && state.file === made.blob) { state.name = made.name; $('title').textContent = made.name; }
}

function chosenSound(blob, name, recName) {
  state.sound = blob;
  sayMake('');
  $('sound-name').textContent = name;
  $('mname').value = recName;
  $('encode').disabled = !blob || !!state.encoder || !!state.mic;
}

// --- the microphone ------------------------------------------------------------------

// The browser's own noise suppression where it has one; no echo cancelling or
// gain riding, which would change the voice the record is made of.
async function startRecording() {
  if (!navigator.mediaDevices || !window.MediaRecorder) return sayMake('This browser cannot record from a microphone.');
  const offered = navigator.mediaDevices.getSupportedConstraints();
  const audio = { echoCancellation: false, autoGainControl: false };
  if (offered.noiseSuppression) audio.noiseSuppression = true;
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio });
  } catch (err) {
    return sayMake(err.name === 'NotAllowedError' ? 'The browser was not allowed to use the microphone.' : `No microphone to record from (${err.message}).`);
  }
  sayMake('');
  const ctx = new AudioContext();
  const analyser = ctx.createAnalyser();
  analyser.fftSize = 2048;
  ctx.createMediaStreamSource(stream).connect(analyser);
  const rec = new MediaRecorder(stream);
  const parts = [];
  rec.ondataavailable = (e) => { if (e.data.size) parts.push(e.data); };
  const mic = { stream, ctx, rec, parts, started: performance.now(), peak: 0,
                settings: stream.getAudioTracks()[0].getSettings() };
  state.mic = mic;
  rec.onstop = () => finishRecording(mic);
  rec.start();
  const buf = new Float32Array(analyser.fftSize);
  // The level a few times a second: the loudest sample since the last look.
  mic.ticker = setInterval(() => {
    analyser.getFloatTimeDomainData(buf);
    let top = 0;
    for (const v of buf) top = Math.max(top, Math.abs(v));
    mic.peak = Math.max(mic.peak, top);
    $('level').value = top;
    $('rec-time').textContent = `${clock((performance.now() - mic.started) / 1000)} recorded${top >= 0.99 ? ': too loud, move back a little' : ''}`;
  }, 100);
  $('recording').hidden = false;
  $('mic').textContent = 'Stop recording';
  $('mic').setAttribute('aria-pressed', 'true');
  $('encode').disabled = true;
  statusMake(mic.settings.noiseSuppression ? 'Recording, with the browser\'s noise suppression.' : 'Recording.');
}

function stopRecording() {
  const mic = state.mic;
  if (mic && mic.rec.state !== 'inactive') mic.rec.stop();
}

function finishRecording(mic) {
  clearInterval(mic.ticker);
  for (const t of mic.stream.getTracks()) t.stop();
  mic.ctx.close();
  state.mic = null;
  state.lastMic = { settings: mic.settings, peak: mic.peak };
  $('recording').hidden = true;
  $('mic').textContent = 'Record from the microphone';
  $('mic').setAttribute('aria-pressed', 'false');
  const secs = (performance.now() - mic.started) / 1000;
  // Named for when it was made, short enough to be its MS-DOS name too; the
  // user may call it anything.
  const at = new Date(), two = (n) => String(n).padStart(2, '0');
  const name = `rec-${two(at.getHours())}${two(at.getMinutes())}`;
  chosenSound(new File(mic.parts, `${name}.webm`, { type: mic.rec.mimeType }), `${clock(secs)} from the microphone`, name);
  statusMake(mic.peak < 0.01 ? 'The recording is silent: is the microphone on?' : 'Recorded: press Make the record to turn it into a record.');
}

function cancelRecord() {
  const enc = state.encoder;
  if (!enc) return;
  enc.cancelled = true;
  enc.worker.terminate();
  state.encoder = null;
  if (enc.cancel) enc.cancel();
  working(false);
  statusMake('');
  sayMake('Cancelled: no record was made.');
}

let ticker = 0;
function working(on, text) {
  // The focus goes to the button that can act now, as with Play and Stop:
  // a disabled button drops it to the page's top.
  const from = on ? $('encode') : $('cancel'), to = on ? $('cancel') : $('encode');
  const refocus = document.activeElement === from || document.activeElement === document.body;
  $('working').hidden = !on;
  $('encode').disabled = on || !state.sound || !!state.mic;
  if (refocus) to.focus();
  if (text) statusMake(text);
  clearInterval(ticker);
  if (!on) { $('progress').removeAttribute('value'); $('left').textContent = ''; statusMake(''); return; }
  const p = $('progress');
  p.removeAttribute('value');
  ticker = setInterval(() => {
    const enc = state.encoder;
    if (!enc) return;
    const f = enc.fraction, now = performance.now();
    if (f > 0) p.value = f;
    // At the pace of the last third of the encode (at least 2 s of it) since
    // its first report: preparing the sound comes before any of its count,
    // and its first parts do not keep the pace of the rest.
    if (enc.from) enc.seen.push([now, f]);
    const from = now - Math.max(2000, (now - enc.from) / 3);
    while (enc.seen.length > 1 && enc.seen[1][0] <= from) enc.seen.shift();
    const [t0, f0] = enc.seen.length && enc.seen[0][0] <= from ? enc.seen[0] : [enc.from, enc.first];
    const done = f - f0;
    // The first second and the first percent say little of the rest.
    if (!(enc.from && f - enc.first >= 0.01 && now - enc.from >= 1000 && done > 0)) {
      $('left').textContent = `${Math.round((now - enc.started) / 1000)} s so far`;
      return;
    }
    const left = (now - t0) / 1000 * (1 - f) / done;
    $('left').textContent = left > 1.5 ? `about ${Math.ceil(left)} s left` : 'nearly done';
  }, 250);
}

// --- settings kept across a reload ----------------------------------------------------

const KEPT = ['ratio', 'mrate', 'mreps', 'mpause'];
function keep() {
  try { localStorage.setItem('rezu-settings', JSON.stringify(Object.fromEntries(KEPT.map((k) => [k, $(k).value])))); } catch { /* private mode */ }
}
function restore() {
  try {
    const s = JSON.parse(localStorage.getItem('rezu-settings') || '{}');
    for (const k of KEPT) if (typeof s[k] === 'string') $(k).value = s[k];
  } catch { /* none kept */ }
}

// --- wiring -----------------------------------------------------------------------

function wire() {
  $('open').addEventListener('click', () => $('file').click());
  $('file').addEventListener('change', (e) => { openFile(e.target.files[0]); e.target.value = ''; });
  $('choose-sound').addEventListener('click', () => $('sound').click());
  $('sound').addEventListener('change', () => {
    const f = $('sound').files[0];
    if (f) chosenSound(f, f.name, stem(f.name));
  });
  $('mic').addEventListener('click', () => (state.mic ? stopRecording() : startRecording()));
  $('play').addEventListener('click', play);
  $('stop').addEventListener('click', () => sendKey(27));
  $('wav').addEventListener('click', saveWav);
  $('share').addEventListener('click', share);
  window.addEventListener('hashchange', () => { const r = sharedRecord(location.hash); if (r && !r.bad) openShared(r); });
  $('encode').addEventListener('click', makeRecord);
  $('cancel').addEventListener('click', cancelRecord);
  $('mname').addEventListener('input', renamed);
  $('saverec').addEventListener('click', () => download(state.made.blob, downloadNames(state.made.name).rec));
  $('saveprog').addEventListener('click', () => saveProgram('linux'));
  $('savedos').addEventListener('click', () => saveProgram('dos'));
  $('savedos').hidden = !S.dosProgram;
  for (const id of ['ratio', 'reps', 'pause']) $(id).addEventListener('input', () => { showTotal(); if (id === 'ratio') keep(); });
  document.addEventListener('keydown', onKey, true);
  // A file dropped anywhere opens: a sound file goes to Make a record.
  const zone = $('dropzone');
  let depth = 0;
  const files = (e) => e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files');
  window.addEventListener('dragenter', (e) => { if (files(e)) { e.preventDefault(); ++depth; zone.hidden = false; } });
  window.addEventListener('dragover', (e) => { if (files(e)) { e.preventDefault(); e.dataTransfer.dropEffect = 'copy'; } });
  window.addEventListener('dragleave', () => { if (--depth <= 0) { depth = 0; zone.hidden = true; } });
  window.addEventListener('drop', (e) => {
    e.preventDefault();
    depth = 0; zone.hidden = true;
    const f = e.dataTransfer && e.dataTransfer.files[0];
    if (f) openFile(f);
  });
  window.addEventListener('resize', () => { drawEnvelope(); headX = -2; });
}

// For the browser tests and the bench.
self.rezuPage = {
  state,
  keepTrace(on) { state.trace = on ? [] : null; },
  traceText() {
    let out = '';
    for (const s of state.trace || [])
      for (let i = 0; i < s.t.length; ++i)
        out += `${s.t[i]} ${String.fromCharCode(s.kv[2 * i])} ${s.kv[2 * i + 1].toString(16).padStart(2, '0')}\n`;
    return out;
  },
  async encodePcm(x, wide, rateText, reps, pause) {
    const w = new Worker('tool-worker.js');
    w.onmessage = answer;
    try {
      const r = await ask(w, { type: 'encode', x: [new Float32Array(x)], wide: [new Float32Array(wide)], rateText, reps, pause });
      return r.bytes ? Array.from(new Uint8Array(r.bytes)) : [];
    } finally { w.terminate(); }
  },
  async wav() { return Array.from(new Uint8Array((await ask(reader, { type: 'wav' })).bytes)); },
  async timeRender(bytes, times) { return (await ask(reader, { type: 'time-render', bytes: new Uint8Array(bytes).buffer, times })).ms; },
  openBytes: (name, bytes) => openBlob(name, new Blob([new Uint8Array(bytes)])),
  sampleTime,
  downloadNames,
  pace: () => new Promise((resolve) => {
    const w = state.worker, old = w.onmessage;
    w.onmessage = (e) => { if (e.data.type === 'pace') { w.onmessage = old; resolve(e.data); } else old(e); };
    w.postMessage({ type: 'pace' });
  }),
};

// Saved for use without a network once loaded (where the browser allows it:
// https, or this computer).
function offlineReady() {
  if (!('serviceWorker' in navigator)) return;
  const say = () => {
    $('offline').textContent = navigator.onLine
      ? 'This page is saved in your browser: it works without a network too.'
      : 'No network: this is the copy saved in your browser, and it works in full.';
    document.body.dataset.offline = 'ready';
  };
  navigator.serviceWorker.register('sw.js').then(() => navigator.serviceWorker.ready).then(say, () => {});
  window.addEventListener('online', () => document.body.dataset.offline && say());
  window.addEventListener('offline', () => document.body.dataset.offline && say());
}

restore();
wire();
offlineReady();
// The first screen: the record of the link, playing, or the bundled example,
// one click from playing.
const fromLink = sharedRecord(location.hash);
(fromLink && !fromLink.bad ? openShared(fromLink) : fetch('hello.rec').then((r) => (r.ok ? r.blob() : Promise.reject(new Error(r.statusText))))
  .then((b) => openBlob('hello.rec', b))
  .then(() => { if (fromLink) say(`The link's record cannot be read: ${fromLink.bad}. Here is the example instead.`); }))
  .catch(() => { $('title').textContent = 'No file open'; status('Open a voice record to play it.'); })
  .finally(() => { document.body.dataset.ready = '1'; });
