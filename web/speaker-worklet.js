// The speaker's sound at the context's rate (the page makes the context at
// the renderer's 48 kHz). Blocks come from the run module's Worker; playing
// starts once 40 ms are queued. The Worker is told the queue's level, which
// its timeline's pace follows; the page is told where the heard sound is on
// the audio clock, seldom, and draws the playhead from that clock. This runs
// on the audio thread 375 times a second: it copies, and little else.
'use strict';

const START = 1920;       // 40 ms
// Quanta between reports of the level to the Worker (256 ms), and of the
// position to the page (512 ms, as often as it moves the playhead): a report
// wakes the thread it goes to. The Worker sends
// its sound once a wake-up, so the level is a saw: a report holds its mean
// since the last one, which the pace follows without the saw's phase.
const TO_WORKER = 96;
const TO_PAGE = 192;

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
    // The level summed over the quanta since the last report to the Worker,
    // and to the page.
    this.toWorker = [0, 0]; this.toPage = [0, 0];
  }

  static mean(sum) {
    const m = sum[1] ? sum[0] / sum[1] : -1;
    sum[0] = sum[1] = 0;
    return m;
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
      // A plain loop: a subarray a quantum is garbage on the audio thread.
      for (let j = 0, o = this.offset; j < k; ++j) out[i + j] = b[o + j];
      i += k; this.offset += k; this.queued -= k; this.heard += k;
      if (this.offset === b.length) { this.queue.shift(); this.offset = 0; }
    }
    out.fill(0, i, n);
    return i;
  }

  tell(drained) {
    this.port.postMessage({ heard: this.heard, at: currentTime, perSecond: sampleRate,
                            playing: this.started, queued: RezuSpeaker.mean(this.toPage), drained });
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
    if (this.started) {
      this.toWorker[0] += this.queued; ++this.toWorker[1];
      this.toPage[0] += this.queued; ++this.toPage[1];
    }
    if (this.feed && this.quanta % TO_WORKER === 0)
      this.feed.postMessage({ queued: this.started ? RezuSpeaker.mean(this.toWorker) : -1, starts: this.starts });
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
