// The speaker's sound at the context's rate (the page makes the context at
// the renderer's 48 kHz). Blocks come from the run module's Worker; playing
// starts once 40 ms are queued. The Worker is told the queue's level, which
// its timeline's pace follows; the page is told where the heard sound is on
// the audio clock, seldom, and draws the playhead from that clock.
'use strict';

const START = 1920;       // 40 ms
const TO_WORKER = 8;      // quanta between reports of the level (21 ms)
const TO_PAGE = 96;       // quanta between reports of the position (256 ms)

class RezuSpeaker extends AudioWorkletProcessor {
  constructor() {
    super();
    this.reset();
    this.port.onmessage = (e) => {
      if (e.data.feed) {
        this.feed = e.data.feed;
        this.feed.onmessage = (f) => this.receive(f.data);
      } else if (e.data.reset) {
        this.reset();
      }
    };
  }

  reset() {
    if (this.feed) this.feed.close();
    this.feed = null;
    this.queue = []; this.offset = 0; this.queued = 0;
    this.started = false; this.ended = false; this.heard = -1;
    this.quanta = 0; this.starts = 0;
  }

  receive(d) {
    if (d.end) { this.ended = true; return; }
    if (this.heard < 0) this.heard = d.first;
    this.queue.push(d.pcm);
    this.queued += d.pcm.length;
  }

  // n samples off the front of the queue into out (zeros past its end).
  pull(out, n) {
    let i = 0;
    while (i < n && this.queue.length) {
      const b = this.queue[0];
      const k = Math.min(n - i, b.length - this.offset);
      out.set(b.subarray(this.offset, this.offset + k), i);
      i += k; this.offset += k; this.queued -= k; this.heard += k;
      if (this.offset === b.length) { this.queue.shift(); this.offset = 0; }
    }
    out.fill(0, i, n);
    return i;
  }

  tell(drained) {
    this.port.postMessage({ heard: this.heard, at: currentTime, perSecond: sampleRate,
                            playing: this.started, queued: this.queued, drained });
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    if (!this.started && (this.queued >= START || (this.ended && this.queued > 0))) {
      this.started = true;
      ++this.starts;
      this.tell(false);
    }
    if (this.started) {
      this.pull(out, out.length);
      if (this.queued === 0 && !this.ended) {
        // Ran dry: wait for 40 ms again, as the Linux output does.
        this.started = false;
        this.tell(false);
      }
    } else {
      out.fill(0);
    }
    ++this.quanta;
    if (this.feed && this.quanta % TO_WORKER === 0)
      this.feed.postMessage({ queued: this.started ? this.queued : -1, starts: this.starts });
    const drained = this.ended && this.queued === 0;
    if (drained) {
      this.ended = false;
      this.started = false;
      this.tell(true);
    } else if (this.started && this.quanta % TO_PAGE === 0) {
      this.tell(false);
    }
    return true;
  }
}

registerProcessor('rezu-speaker', RezuSpeaker);
