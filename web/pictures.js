// The pictures of what the speaker plays: the loudness, the axes, and the
// playhead over the spectrogram.
import { $, state } from './state.js';

export function drawEnvelope() {
  const c = $('env'), o = state.opened;
  const w = Math.max(1, Math.round(c.clientWidth * devicePixelRatio)), h = Math.round(72 * devicePixelRatio);
  if (c.width !== w) c.width = w;
  c.height = h;
  const g = c.getContext('2d');
  g.clearRect(0, 0, w, h);
  if (!o || !o.envelope.length || !o.samples) return;
  const env = o.envelope, mid = h / 2;
  g.fillStyle = getComputedStyle(c).getPropertyValue('--env').trim() || '#2a4fa8';
  g.beginPath();
  g.moveTo(0, mid);
  for (let x = 0; x < w; ++x) g.lineTo(x, mid - env[Math.floor(x * env.length / w)] * (mid - 2));
  for (let x = w - 1; x >= 0; --x) g.lineTo(x, mid + env[Math.floor(x * env.length / w)] * (mid - 2));
  g.closePath();
  g.fill();
}

function niceStep(span, most) {
  for (const s of [0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600])
    if (span / s <= most) return s;
  return 7200;
}

export function drawAxes() {
  const o = state.opened;
  const time = $('time-axis'), freq = $('freq-axis');
  time.textContent = ''; freq.textContent = '';
  if (!o || !o.samples) return;
  const span = o.seconds, step = niceStep(span, 6);
  for (let t = 0; t <= span + 1e-9; t += step) {
    const e = document.createElement('span');
    e.style.left = `${(100 * t / span).toFixed(2)}%`;
    // A label at the right end would stand out of the plot: it ends there instead.
    if (t > 0.95 * span) e.style.transform = 'translateX(-100%)';
    e.textContent = step < 1 ? `${t.toFixed(1)} s` : t >= 60 ? `${Math.floor(t / 60)}:${String(Math.round(t % 60)).padStart(2, '0')}` : `${Math.round(t)} s`;
    time.appendChild(e);
  }
  for (let k = 0; k <= o.topHz; k += 2000) {
    const e = document.createElement('span');
    e.style.bottom = `calc(${(100 * k / o.topHz).toFixed(2)}% - .4em)`;
    e.textContent = k ? `${k / 1000} kHz` : '0';
    freq.appendChild(e);
  }
}

// The playhead is one element moved by the compositor; nothing is redrawn.
export let headX = -2;
export function placeHead(f) {
  const el = $('playhead'), c = $('spec');
  const x = f >= 0 ? Math.round(c.offsetLeft + f * c.clientWidth) : -1;
  if (x === headX) return;
  headX = x;
  el.hidden = x < 0;
  if (x >= 0) el.style.transform = `translateX(${x}px)`;
}

// A new width of the page places the head again at its next move.
export function forgetHead() { headX = -2; }
