// Making a record from a sound: its settings, the browser's decoding and
// resampling, the encoder in a Worker of its own, and what was made.
import { $, F, state } from './state.js';
import { answer, ask } from './messages.js';
import { grouped, sayMake, statusMake } from './words.js';
import { openBlob } from './open.js';
import { downloadNames } from './downloads.js';
import { keep } from './kept.js';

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

// The record's settings as typed, or null once what is wrong is said.
function recordSettings() {
  const rateText = $('mrate').value.trim();
  const rate = rateWhole(rateText);
  const reps = wholeIn($('mreps').value, F.repsRange), pause = wholeIn($('mpause').value, F.pauseRange);
  // A setting that is wrong is shown, with what is wrong with it.
  if (!rate || !(rate >= 3000 && rate <= 384000) || reps === null || pause === null) $('record-settings').open = true;
  if (!rate || rate < 3000 || rate > 384000) {
    sayMake(`Samples a second: a number of at most ${F.rateTextMax} characters, like 9973 or 9973.6, from 3000 to 384000 (what the browser can resample to), not '${rateText}'.`);
    return null;
  }
  if (reps === null) { sayMake(`Times to play: a whole number from ${F.repsRange[0]} to ${F.repsRange[1]}.`); return null; }
  if (pause === null) { sayMake(`Pause: a whole number of ms from ${F.pauseRange[0]} to ${F.pauseRange[1]}.`); return null; }
  return { rateText, rate, reps, pause };
}

// The sound's channels at the record's rate, and at twice it up to 48000 a
// second; null if the browser cannot read it as sound.
async function soundAt(file, rate) {
  let decoded;
  try {
    decoded = await new OfflineAudioContext(1, 1, 44100).decodeAudioData(await file.arrayBuffer());
  } catch {
    return null;
  }
  const x = await resampled(decoded, rate);
  const wide = rate <= 48000 ? await resampled(decoded, 2 * rate) : [];
  return { x, wide };
}

// The encoder, in a Worker of its own that Cancel ends: what it made, or
// { failed }, or null once cancelled.
async function encoded({ x, wide }, { rateText, reps, pause }, started) {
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
  return enc.cancelled ? null : made;
}

// The record made is kept for its downloads, under the name asked for.
function keepMade(bytes, sound) {
  state.made = { blob: new Blob([bytes]), name: recordName() + '.rec', sound };
  $('downloads').hidden = false;
  $('saverec').disabled = $('saveprog').disabled = $('savedos').disabled = false;
  showDownloads();
  return state.made;
}

export async function makeRecord() {
  const file = state.sound;
  if (!file || state.encoder) return;
  const settings = recordSettings();
  if (!settings) return;
  keep();
  sayMake('');
  const started = performance.now();
  working(true, 'Reading the sound…');
  const sound = await soundAt(file, settings.rate);
  if (!sound) {
    working(false);
    return sayMake(`The browser cannot read ${file.name} as sound.`);
  }
  const made = await encoded(sound, settings, started);
  if (!made) return;
  if (made.failed) return sayMake(`The record could not be made: ${made.failed}.`);
  if (!made.bytes) return sayMake('These settings do not fit a record\'s header.');
  const { name, blob } = keepMade(made.bytes, file);
  const secs = (performance.now() - started) / 1000;
  await openBlob(name, blob, true);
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
export function renamed() {
  const made = state.made;
  if (!made || made.sound !== state.sound) return;
  const old = made.name;
  made.name = recordName() + '.rec';
  showDownloads();
  if (state.name === old && state.file === made.blob) { state.name = made.name; $('title').textContent = made.name; }
}

export function chosenSound(blob, name, recName) {
  state.sound = blob;
  sayMake('');
  $('sound-name').textContent = name;
  $('mname').value = recName;
  $('encode').disabled = !blob || !!state.encoder || !!state.mic;
}

export function cancelRecord() {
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
