// Recording from the microphone: the sound it makes goes to Make a record.
import { $, state } from './state.js';
import { clock, sayMake, statusMake } from './words.js';
import { chosenSound } from './make.js';

// The browser's own noise suppression where it has one; no echo cancelling or
// gain riding, which would change the voice the record is made of.
export async function startRecording() {
  if (!navigator.mediaDevices || !window.MediaRecorder) return sayMake('This browser cannot record from a microphone.');
  const offered = navigator.mediaDevices.getSupportedConstraints();
  const audio = { echoCancellation: false, autoGainControl: false };
  if (offered.noiseSuppression) audio.noiseSuppression = true;
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio });
  } catch (err) {
    return sayMake(err.name === 'NotAllowedError' ? 'The browser was not allowed to use the microphone.' : `No microphone to record from (${err.message}).`);
  }
  sayMake('');
  const ctx = new AudioContext();
  const analyser = ctx.createAnalyser();
  analyser.fftSize = 2048;
  ctx.createMediaStreamSource(stream).connect(analyser);
  const rec = new MediaRecorder(stream);
  const parts = [];
  rec.ondataavailable = (e) => { if (e.data.size) parts.push(e.data); };
  const mic = { stream, ctx, rec, parts, started: performance.now(), peak: 0,
                settings: stream.getAudioTracks()[0].getSettings() };
  state.mic = mic;
  rec.onstop = () => finishRecording(mic);
  rec.start();
  const buf = new Float32Array(analyser.fftSize);
  // The level a few times a second: the loudest sample since the last look.
  mic.ticker = setInterval(() => {
    analyser.getFloatTimeDomainData(buf);
    let top = 0;
    for (const v of buf) top = Math.max(top, Math.abs(v));
    mic.peak = Math.max(mic.peak, top);
    $('level').value = top;
    $('rec-time').textContent = `${clock((performance.now() - mic.started) / 1000)} recorded${top >= 0.99 ? ': too loud, move back a little' : ''}`;
  }, 100);
  $('recording').hidden = false;
  $('mic').setAttribute('aria-pressed', 'true');
  $('encode').disabled = true;
  statusMake(mic.settings.noiseSuppression ? 'Recording, with the browser\'s noise suppression.' : 'Recording.');
}

export function stopRecording() {
  const mic = state.mic;
  if (mic && mic.rec.state !== 'inactive') mic.rec.stop();
}

function finishRecording(mic) {
  clearInterval(mic.ticker);
  for (const t of mic.stream.getTracks()) t.stop();
  mic.ctx.close();
  state.mic = null;
  state.lastMic = { settings: mic.settings, peak: mic.peak };
  $('recording').hidden = true;
  $('mic').setAttribute('aria-pressed', 'false');
  const secs = (performance.now() - mic.started) / 1000;
  // Named for when it was made, short enough to be its MS-DOS name too; the
  // user may call it anything.
  const at = new Date(), two = (n) => String(n).padStart(2, '0');
  const name = `rec-${two(at.getHours())}${two(at.getMinutes())}`;
  chosenSound(new File(mic.parts, `${name}.webm`, { type: mic.rec.mimeType }), `${clock(secs)} from the microphone`, name);
  statusMake(mic.peak < 0.01 ? 'The recording is silent: is the microphone on?' : 'Recorded: press Make the record to turn it into a record.');
}
