// The page: opens a record or program (the tool's code in a Worker reads it,
// renders it and makes its pictures), runs the run module in another Worker,
// schedules its sound on the audio clock, and makes records in a third. The
// main thread only draws and answers: no task of its own takes long. Each of
// the page's jobs is a module of its own; this one wires them to the page.
import { $, S, state } from './state.js';
import { answer, ask, reader } from './messages.js';
import { say, sayMake, status } from './words.js';
import { openBlob, openFile } from './open.js';
import { drawEnvelope, forgetHead } from './pictures.js';
import { sampleTime } from './sound.js';
import { markRatio, play, ratioOf, showTotal } from './run.js';
import { onKey, sendKey } from './keys.js';
import { openShared, share, sharedRecord } from './share.js';
import { download, downloadNames, saveProgram, saveWav, stem } from './downloads.js';
import { cancelRecord, chosenSound, makeRecord, renamed } from './make.js';
import { startRecording, stopRecording } from './mic.js';
import { keep, restore } from './kept.js';

// A sound file, by its type or its name; records and programs have neither.
const isSound = (f) => /^audio\//.test(f.type) || /\.(wav|mp3|ogg|oga|opus|flac|m4a|aac|webm)$/i.test(f.name);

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
  for (const id of ['ratio', 'reps', 'pause']) $(id).addEventListener('input', () => { showTotal(); if (id === 'ratio' && ratioOf($('ratio').value)) keep(); });
  $('ratio').addEventListener('input', () => { if ($('ratio').hasAttribute('aria-invalid')) markRatio(false); });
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
    const all = e.dataTransfer ? Array.from(e.dataTransfer.files) : [];
    const f = all[0];
    if (!f) return;
    const n = all.length - 1;
    const left = n ? `; the page opens one file at a time: ${n === 1 ? '1 other was' : `${n} others were`} left.` : '';
    // A sound is for making a record: the open record stays.
    if (isSound(f)) {
      chosenSound(f, f.name, stem(f.name));
      if (left) sayMake(`Chose ${f.name}${left}`);
    } else if (left) {
      say(`Opened ${f.name}${left}`);
      openBlob(f.name, f, true);
    } else openFile(f);
  });
  window.addEventListener('resize', () => { drawEnvelope(); forgetHead(); });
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
