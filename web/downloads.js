// Files out: the WAV, the record and the self-playing programs, and their names.
import { F, S, state } from './state.js';
import { ask, reader } from './messages.js';
import { say, sayMake } from './words.js';

export function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a); a.click(); a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

export function stem(name) { return (name || 'record').replace(/\.[^.]*$/, '') || 'record'; }
// An MS-DOS name: eight letters or digits at most, in capitals.
function dosName(name) {
  const s = stem(name).toUpperCase().replace(/[^A-Z0-9_-]/g, '').slice(0, 8);
  return (s || 'SPEECH') + '.EXE';
}
export function downloadNames(recName) {
  return { rec: stem(recName) + '.rec', linux: stem(recName) + '-linux', dos: dosName(recName), wav: stem(recName) + '.wav' };
}

export async function saveWav() {
  const r = await ask(reader, { type: 'wav' });
  download(new Blob([r.bytes], { type: 'audio/wav' }), downloadNames(state.name).wav);
}

export async function saveProgram(which) {
  const made = state.made;
  const file = which === 'dos' ? 'REZU.EXE' : 'rezu-linux';
  const r = await fetch(file);
  const exe = await r.blob();
  const offset = which === 'dos' ? F.dosVoiceOffset : S.voiceOffset;
  if (!r.ok || exe.size !== offset) return say(`The run module beside the page (${file}) is not the program that holds a record at byte ${offset}.`);
  const name = downloadNames(made.name)[which];
  download(new Blob([exe, made.blob], { type: 'application/octet-stream' }), name);
  // Browsers save a download without leave to run it.
  if (which === 'linux') sayMake(`Saved ${name}: to run it, make it runnable first, with chmod +x ${name}, then ./${name}`, true);
}
