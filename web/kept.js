// Settings kept across a reload.
import { $ } from './state.js';
import { ratioOf } from './run.js';

const KEPT = ['ratio', 'mrate', 'mreps', 'mpause'];
export function keep() {
  try { localStorage.setItem('rezu-settings', JSON.stringify(Object.fromEntries(KEPT.map((k) => [k, $(k).value])))); } catch { /* private mode */ }
}
export function restore() {
  try {
    const s = JSON.parse(localStorage.getItem('rezu-settings') || '{}');
    for (const k of KEPT) if (typeof s[k] === 'string' && (k !== 'ratio' || ratioOf(s[k]))) $(k).value = s[k];
  } catch { /* none kept */ }
}
