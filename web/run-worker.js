// The run module in a Worker: one fresh instance a run, so its module-wide
// variables start at zero as a program's do. Its stamps go to the page, its
// sound straight to the AudioWorklet through the port the page hands over.
'use strict';
importScripts('settings.js', 'rezu-run.js');

let compiled = null;
let run = null;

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
  const done = (code) => {
    if (audio) audio.postMessage({ end: true });
    postMessage({ type: 'done', code, output: outputs, keys: keyLog, wallMs: performance.now() - started });
    run = null;
  };
  const opts = {
    thisProgram: msg.programPath,
    print: (t) => { outputs += t + '\n'; },
    printErr: (t) => { outputs += t + '\n'; },
    rezuKeys: [],
    rezuStamps(t, kv) { postMessage({ type: 'stamps', t, kv }, [t.buffer, kv.buffer]); },
    rezuSound(first, pcm) {
      if (audio) audio.postMessage({ first, pcm }, [pcm.buffer]);
    },
    onExit: done,
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(wasm, imports).then((inst) => receive(inst));
      return {};
    },
  };
  m = await createRezuRun(opts);
  m.FS.writeFile(msg.filePath, new Uint8Array(msg.bytes));
  run = { m, keyLog };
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
  }
};
