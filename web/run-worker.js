// The run module in a Worker: one fresh instance a run, so its module-wide
// variables start at zero as a program's do. Its sound goes to the page once
// a wake-up, and the level of the page's queue on the audio clock comes back
// for the timeline's pace. The page gets a few marks a second for its
// playhead, and every stamp only when it asks (the tests).
'use strict';
importScripts('settings.js', 'rezu-run.js');

let compiled = null;
let run = null;
// The marks go to the page as often as it moves the playhead, with the sound:
// a message wakes the page's main thread.
const MARK_MS = 500;

async function wasmModule() {
  if (!compiled) compiled = await WebAssembly.compileStreaming(fetch('rezu-run.wasm'));
  return compiled;
}

// The timeline in ns, read from the module's memory (it is a 64-bit count of ps).
function timelineNs(m) {
  const lo = m.HEAPU32[m.rezuClock >> 2], hi = m.HEAPU32[(m.rezuClock >> 2) + 1];
  return (hi * 4294967296 + lo) / 1000;
}

// Why a file chosen on the page cannot be read now, in the page's words.
function unreadable(err) {
  if (err && err.name === 'NotReadableError') return 'it has changed on the disk since it was opened, or is gone: open it again';
  if (err && err.name === 'NotFoundError') return 'it is gone from the disk';
  return String(err && err.message || err);
}

async function start(msg) {
  // The page sends the file as a Blob, read here: a copy of a big one takes
  // a thread 100 ms and more.
  let bytes;
  try {
    bytes = new Uint8Array(new FileReaderSync().readAsArrayBuffer(msg.file));
  } catch (err) {
    postMessage({ type: 'unreadable', text: unreadable(err) });
    return;
  }
  const wasm = await wasmModule();
  const started = performance.now();
  const keyLog = [];
  let m;
  let outputs = '';
  // The playhead's marks not yet sent: [time of a write in ns, writes up to
  // it], and the first write that switched the speaker on.
  let marks = [], firstOn = -1, lastPost = 0;
  const sendMarks = () => {
    if (marks.length) postMessage({ type: 'marks', marks, firstOn });
    marks = [];
    lastPost = performance.now();
  };
  const done = (code) => {
    sendMarks();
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
    rezuTrace: !!msg.trace,
    rezuStamps(t, kv) { postMessage({ type: 'stamps', t, kv }, [t.buffer, kv.buffer]); },
    rezuMarks(m, first) {
      for (let i = 0; i < m.length; ++i) marks.push(m[i]);
      firstOn = first;
    },
    rezuSound(first, pcm) {
      const msg = { type: 'sound', first, pcm };
      if (marks.length && performance.now() - lastPost >= MARK_MS) {
        msg.marks = marks; msg.firstOn = firstOn;
        marks = [];
        lastPost = performance.now();
      }
      postMessage(msg, [pcm.buffer]);
    },
    onExit: done,
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(wasm, imports).then((inst) => receive(inst));
      return {};
    },
  };
  m = await createRezuRun(opts);
  m.FS.writeFile(msg.filePath, bytes);
  bytes = null;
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
  } else if (msg.type === 'queue' && run) {
    run.m.rezuQueued = msg.queued;
    run.m.rezuQueueStarts = msg.starts;
  } else if (msg.type === 'pace') {
    postMessage({ type: 'pace', aimNs: run ? run.aimNs : 0, levelNs: run ? run.levelNs : 0, timelineNs: run ? timelineNs(run.m) : 0 });
  }
};
