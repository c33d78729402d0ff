// A run of the run module in its Worker, from Play to its end, and the time
// and playhead that follow what is heard.
import { $, F, RATE, S, quietSound, state } from './state.js';
import { clock, say, status } from './words.js';
import { audioReady, cutSound, onSound, soundEnded } from './sound.js';
import { headX, placeHead } from './pictures.js';

// The speed as the tool's play takes it: above 0 and at most 25; blank is 1.
// 0 for anything else.
export function ratioOf(text) {
  const t = text.trim();
  if (t === '') return 1;
  const r = Number(t);
  return t.length <= 25 && /^[0-9.]+$/.test(t) && r > 0 && r <= 25 ? r : 0;
}
export const ratioRefused = (text) => `Speed: a number above 0 and at most 25 (2 plays twice as fast), not '${text.trim()}'.`;

// The refusal also stands beside the field, which takes the focus: on a
// phone the message area is a screen away.
export function markRatio(bad) {
  const field = $('ratio'), note = $('ratio-note');
  note.dataset.plain ??= note.textContent;
  if (bad) field.setAttribute('aria-invalid', 'true'); else field.removeAttribute('aria-invalid');
  note.textContent = bad ? ratioRefused(field.value) : note.dataset.plain;
}

// What the run module plays with the settings as they stand: seconds, or -1
// until a key.
function playSeconds() {
  const o = state.opened;
  if (!o || o.problem && o.problem.refused) return 0;
  let ratio = ratioOf($('ratio').value);
  if (!ratio) return NaN;
  ratio = Math.max(ratio, 2 / 3);
  const reps = state.program ? o.header.reps : parseInt($('reps').value, 10) || 0;
  const pause = state.program ? o.header.pauseMs : parseInt($('pause').value, 10) || 0;
  if (reps === 0) return -1;
  if (reps < 0) return 0;
  return reps * (o.seconds / ratio + (pause & 0xffff) / 1000);
}

export function showTotal() {
  const s = playSeconds();
  $('total').textContent = s < 0 ? 'until a key' : clock(s);
}

export function play() {
  if (!state.file || state.playing || $('play').disabled) return;
  if (!ratioOf($('ratio').value)) {
    $('settings').open = true;
    say(ratioRefused($('ratio').value));
    markRatio(true);
    $('ratio').focus();
    return;
  }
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

export function ended() {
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
  // Whole seconds while it plays, as the total has them at the end: what was
  // heard in full is the total, whatever the clocks' rounding.
  const secs = state.firstOnNs >= 0 && t >= 0 ? Math.max(0, t - state.firstOnNs) / 1e9 : 0;
  const elapsed = last && !state.audio.cut && state.result && !state.stopAsked && playSeconds() >= 0 ? clock(playSeconds()) : clock(Math.floor(secs + 1e-6));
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

export function resetElapsed() { $('elapsed').textContent = shownElapsed = clock(0); }
