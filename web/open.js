// Opening a record or a self-playing program: the tool's code in a Worker
// reads it, and the page shows what it is.
import { $, SPEC_H, SPEC_W, state } from './state.js';
import { ask, reader } from './messages.js';
import { clock, say, status } from './words.js';
import { drawAxes, drawEnvelope, placeHead } from './pictures.js';
import { resetElapsed, showTotal } from './run.js';
import { showShare } from './share.js';

export async function openBlob(name, blob, keepMessage) {
  const id = ++state.openId;
  status(`Opening ${name}…`);
  if (!keepMessage) say('');
  const spec = $('spec');
  let o;
  try {
    // The Blob goes as a handle: the Worker reads it, since copying a big
    // file out of one takes the thread that asks for it 100 ms and more.
    o = await ask(reader, { type: 'open', name, file: blob, specWidth: SPEC_W, specHeight: SPEC_H });
  } catch (err) {
    if (id === state.openId) { say(`${name} cannot be read: ${err.message.replace(/\.$/, '')}.`); status(''); }
    return;
  }
  if (id !== state.openId) return;  // another file was opened meanwhile
  state.name = name; state.file = blob; state.opened = o; state.program = o.program;
  $('title').textContent = name;
  $('info').textContent = o.info;
  const refused = !!(o.problem && o.problem.refused);
  if (o.problem) say(o.problem.text);
  else if (!keepMessage) say('');
  if (o.capped && !refused)
    say(`${o.problem ? o.problem.text + ' ' : ''}This record is long: the pictures and the WAV hold its first ${o.maxRenderS / 60} minutes. Play plays all of it.`);
  $('summary').textContent = refused ? 'Not a voice record.' : summaryOf(o);
  if (state.program) {
    $('mode-note').textContent = 'A self-playing program takes only the speed: it plays as often, and pauses as long, as its record says.';
  } else {
    $('mode-note').textContent = 'Times to play 0 plays it until a key is pressed.';
    $('reps').value = o.fields.reps;
    $('pause').value = o.fields.pause;
  }
  $('reps').disabled = $('pause').disabled = state.program;
  $('play').disabled = refused || state.playing;
  $('wav').disabled = o.samples === 0;
  showShare();
  spec.width = SPEC_W; spec.height = SPEC_H;
  spec.getContext('2d').putImageData(new ImageData(o.spec, SPEC_W, SPEC_H), 0, 0);
  drawEnvelope();
  drawAxes();
  showTotal();
  resetElapsed();
  placeHead(-1);
  status(refused ? 'Nothing to play.' : 'Ready to play.');
}

function summaryOf(o) {
  const h = o.header;
  const what = state.program ? 'A self-playing program' : 'A voice record';
  const times = h.reps === 0 ? 'played until a key is pressed' : h.reps < 0 ? 'set to play nothing' : h.reps === 1 ? 'played once' : `played ${h.reps} times`;
  return `${what}: ${clock(o.seconds)} of sound at ${h.rate} samples a second, ${times}.`;
}

export function openFile(file) {
  if (file) openBlob(file.name, file);
}
