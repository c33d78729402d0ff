// What the page's modules share: the page's state, the build's settings and
// the record's layout (classic scripts before the modules), and the rates.
export const $ = (id) => document.getElementById(id);
export const S = self.REZU_SETTINGS, F = self.REZU_FORMAT;
export const RATE = 48000;  // the renderer's rate; the audio context is made at it
export const SPEC_W = 640, SPEC_H = 160;

// The sound's state before a run, and at the start of each.
export function quietSound() {
  return {
    started: false, cut: false, starts: 0,
    // Where the last scheduled block ends, in samples of the audio clock;
    // blocks not scheduled yet (while 40 ms gather); sources still to play.
    end: 0, pending: [], pendingSamples: 0, sources: [],
    // The heard segment: timeline sample `first` plays at `at` on the audio clock.
    first: -1, at: 0,
    // The level summed over the audio clock's seconds since the last report.
    sum: 0, span: 0, lastAt: 0, reportedAt: 0,
  };
}

export const state = {
  name: '', file: null, opened: null, program: false,
  worker: null, ctx: null, out: null, audio: quietSound(), playing: false, stopAsked: 0,
  marks: [], firstOn: -1, firstOnNs: -1,
  trace: null, result: null, made: null, encoder: null, openId: 0,
  sound: null, mic: null, lastMic: null,
};
