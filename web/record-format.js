// The voice record's layout and ranges, for the page and its Workers. Kept
// here alone, so that the figures can come from the core's own header later.
'use strict';

(function (root) {
  // The run module's longest hold of a bit: 32767 passes of the 25 ns loop.
  const slowestBitNs = 32767 * 25;
  root.REZU_FORMAT = Object.freeze({
    headerBytes: 100,
    trailerBytes: 3,      // the last three bytes never play
    // Columns of the header: [first byte, width].
    rate: [0, 6],
    menu: [40, 2],
    reps: [43, 4],
    pause: [48, 5],
    // What rezu-tool encode writes into them.
    rateTextMax: 6,
    repsRange: [-999, 9999],
    pauseRange: [-9999, 99999],
    slowestRate: 1e9 / slowestBitNs,   // 1220.74 a second: slower rates play at it
    dosVoiceOffset: 43705,             // where a program made for MS-DOS holds its record
  });
})(self);
