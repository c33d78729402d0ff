// The speaker's sound at the context's rate (the page makes the context at
// the renderer's 48 kHz). Blocks come from the run module's Worker; playing
// starts once 40 ms are queued, and what is heard is reported to the page.
'use strict';

class RezuSpeaker extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];
    this.offset = 0;
    this.queued = 0;
    this.started = false;
    this.ended = false;
    this.heard = -1;
    this.quanta = 0;
    this.port.onmessage = (e) => {
      if (e.data.feed) {
        e.data.feed.onmessage = (f) => this.take(f.data);
      } else if (e.data.reset) {
        this.queue = []; this.offset = 0; this.queued = 0; this.started = false; this.ended = false; this.heard = -1;
      }
    };
  }

  take(d) {
    if (d.end) { this.ended = true; return; }
    if (this.heard < 0) this.heard = d.first;
    this.queue.push(d.pcm);
    this.queued += d.pcm.length;
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    if (!this.started && (this.queued >= 1920 || (this.ended && this.queued > 0))) this.started = true;
    let i = 0;
    while (this.started && i < out.length && this.queue.length) {
      const b = this.queue[0];
      const n = Math.min(out.length - i, b.length - this.offset);
      out.set(b.subarray(this.offset, this.offset + n), i);
      i += n; this.offset += n; this.queued -= n; this.heard += n;
      if (this.offset === b.length) { this.queue.shift(); this.offset = 0; }
    }
    out.fill(0, i);
    if (++this.quanta % 8 === 0 || (this.ended && this.queued === 0)) {
      this.port.postMessage({ heard: this.heard, queued: this.queued, drained: this.ended && this.queued === 0 });
      if (this.ended && this.queued === 0) this.ended = false;
    }
    return true;
  }
}

registerProcessor('rezu-speaker', RezuSpeaker);
