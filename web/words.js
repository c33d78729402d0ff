// Words and numbers as the page shows them.
import { $ } from './state.js';

// The player's messages, and those of making a record, each beside its
// controls: on a phone the two are screens apart.
function tell(id, text, ok) { $(id).textContent = text || ''; $(id).classList.toggle('ok', !!ok); }
export const say = (text, ok) => tell('message', text, ok);
export const sayMake = (text, ok) => tell('make-message', text, ok);
export function status(text) { $('status').textContent = text; }
export function statusMake(text) { $('make-status').textContent = text; }
export function clock(s) {
  if (!(s >= 0)) return '–';
  const m = Math.floor(s / 60), r = s - 60 * m;
  return `${m}:${r.toFixed(1).padStart(4, '0')}`;
}
// 12,345: toLocaleString would do it, but its first call spends 12-20 ms
// setting up the browser's number formatting.
export const grouped = (n) => String(n).replace(/\B(?=(\d{3})+$)/g, ',');
