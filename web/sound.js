// The run's sound on the audio clock.
import { RATE, state } from './state.js';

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

let audioMade = null;
export async function audioReady() {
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
export function sampleTime(s) {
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

export function onSound(first, pcm) {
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
export function soundEnded() {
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
export function cutSound() {
  const a = state.audio;
  if (a.cut) return;
  const now = state.ctx ? Math.round(state.ctx.currentTime * RATE) : 0;
  for (const [src] of a.sources) src.stop();
  a.sources = [];
  a.end = Math.max(a.at, Math.min(a.end, now));
  a.pending = []; a.pendingSamples = 0;
  a.started = false; a.cut = true;
}
