// The run module in a Worker: one fresh instance a run, so its module-wide
// variables start at zero as a program's do. Its sound goes straight to the
// AudioWorklet through the port the page hands over, and the worklet's queue
// comes back the same way for the timeline's pace. The page gets a few marks
// a second for its playhead, and every stamp only when it asks (the tests).
'use strict';
importScripts('settings.js', 'rezu-run.js');

let compiled = null;
let run = null;
const MARK_MS = 100;
// The sound goes to the worklet in blocks of at least 40 ms: a message to the
// audio thread costs more than the samples it carries (measured: postMessage
// was half of this Worker's time with a block every 20 ms rest).
const SEND_SAMPLES = 1920;

async function wasmModule() {
  if (!compiled) compiled = await WebAssembly.compileStreaming(fetch('rezu-run.wasm'));
  return compiled;
}

// The timeline in ns, read from the module's memory (it is a 64-bit count of ps).
function timelineNs(m) {
  const lo = m.HEAPU32[m.rezuClock >> 2], hi = m.HEAPU32[(m.rezuClock >> 2) + 1];
  return (hi * 4294967296 + lo) / 1000;
}

async function start(msg) {
  const audio = msg.audio;
  const wasm = await wasmModule();
  const started = performance.now();
  const keyLog = [];
  let m;
  let outputs = '';
  // Writes to the port so far, the first that switched the speaker on, and
  // the marks not yet sent: [time of a write in ns, writes up to it].
  let writes = 0, firstOn = -1, marks = [], lastPost = 0;
  const sendMarks = () => {
    if (marks.length) postMessage({ type: 'marks', marks, firstOn });
    marks = [];
    lastPost = performance.now();
  };
  let pending = [], pendingFirst = 0, pendingLength = 0;
  const sendSound = () => {
    if (!pendingLength) return;
    const pcm = pending.length === 1 ? pending[0] : new Float32Array(pendingLength);
    if (pending.length > 1) for (let i = 0, at = 0; i < pending.length; at += pending[i].length, ++i) pcm.set(pending[i], at);
    audio.postMessage({ first: pendingFirst, pcm }, [pcm.buffer]);
    pending = []; pendingLength = 0;
  };
  const done = (code) => {
    sendMarks();
    if (audio) sendSound();
    if (audio) audio.postMessage({ end: true });
    postMessage({ type: 'done', code, output: outputs, keys: keyLog, wallMs: performance.now() - started });
    run = null;
  };
  const opts = {
    thisProgram: msg.programPath,
    print: (t) => { outputs += t + '\n'; },
    printErr: (t) => { outputs += t + '\n'; },
    rezuKeys: [],
    rezuQueued: -1,
    rezuQueueStarts: 0,
    rezuPace(aimNs, levelNs) { if (run) { run.aimNs = aimNs; run.levelNs = levelNs; } },
    rezuStamps(t, kv) {
      let last = -1;
      for (let i = 0; i < t.length; ++i) {
        if (kv[2 * i] !== 0x57) continue;
        if (firstOn < 0 && (kv[2 * i + 1] & 2)) firstOn = writes;
        ++writes;
        last = t[i];
      }
      if (last >= 0) marks.push(last, writes);
      if (msg.trace) postMessage({ type: 'stamps', t, kv }, [t.buffer, kv.buffer]);
      if (performance.now() - lastPost >= MARK_MS) sendMarks();
    },
    rezuSound(first, pcm) {
      if (!audio) return;
      if (!pendingLength) pendingFirst = first;
      pending.push(pcm);
      pendingLength += pcm.length;
      if (pendingLength >= SEND_SAMPLES) sendSound();
    },
    onExit: done,
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(wasm, imports).then((inst) => receive(inst));
      return {};
    },
  };
  m = await createRezuRun(opts);
  if (audio) audio.onmessage = (e) => { m.rezuQueued = e.data.queued; m.rezuQueueStarts = e.data.starts; };
  m.FS.writeFile(msg.filePath, new Uint8Array(msg.bytes));
  run = { m, keyLog, aimNs: 0, levelNs: 0 };
  postMessage({ type: 'started' });
  try {
    m.callMain(msg.args);
  } catch (e) {
    if (!(e && e.name === 'ExitStatus')) postMessage({ type: 'error', text: String(e) });
  }
}

onmessage = (e) => {
  const msg = e.data;
  if (msg.type === 'run') {
    start(msg).catch((err) => postMessage({ type: 'error', text: String(err) }));
  } else if (msg.type === 'key' && run) {
    // The moment the key reaches the emulated PC, on its timeline and the real clock.
    run.keyLog.push({ timelineNs: timelineNs(run.m), at: performance.now() });
    run.m.rezuKeys.push(msg.code & 0xff);
  } else if (msg.type === 'pace') {
    postMessage({ type: 'pace', aimNs: run ? run.aimNs : 0, levelNs: run ? run.levelNs : 0, timelineNs: run ? timelineNs(run.m) : 0 });
  }
};
