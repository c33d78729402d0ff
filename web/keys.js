// Keys while it plays, which stop it as on the PC.
import { state } from './state.js';
import { status } from './words.js';
import { cutSound } from './sound.js';

// A key on the page is a key on the PC's keyboard, but for keys that a PC's
// BIOS keeps no code for (Shift, Ctrl, Alt alone), Tab and the browser's
// shortcuts, which move about the page rather than answer the program.
const NOT_KEYS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'CapsLock', 'NumLock', 'ScrollLock',
                          'Fn', 'FnLock', 'Hyper', 'Super', 'Symbol', 'SymbolLock', 'Tab', 'ContextMenu', 'Unidentified', 'Dead']);
function keyCode(e) {
  if (e.key.length === 1) return e.key.charCodeAt(0) & 0xff;
  return { Enter: 13, Escape: 27, Backspace: 8 }[e.key] || 0;
}

export function sendKey(code) {
  if (!state.playing || !state.worker) return;
  state.stopAsked = state.stopAsked || performance.now();
  cutSound();
  state.worker.postMessage({ type: 'key', code });
  status('Stopping at the next look at the keyboard…');
}

export function onKey(e) {
  if (!state.playing || e.repeat || NOT_KEYS.has(e.key) || e.ctrlKey || e.altKey || e.metaKey) return;
  const t = e.target;
  // Typing in a field, or pressing a button or a disclosure, is that control's.
  if (t.closest && (t.closest('input, select, textarea') || ((e.key === 'Enter' || e.key === ' ') && t.closest('button, summary, a')))) return;
  e.preventDefault();
  sendKey(keyCode(e));
}
