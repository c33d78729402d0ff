// A link that carries the record, and opening one.
import { $, state } from './state.js';
import { grouped, status } from './words.js';
import { audioReady } from './sound.js';
import { play } from './run.js';
import { openBlob } from './open.js';
import { stem } from './downloads.js';

// The record rides in the link's fragment, which the browser never sends to a
// server: #rec=NAME:BASE64URL. 64 KB of record is an 87 KB link.
const SHARE_MAX = 65536;
const shareBytes = () => state.file.slice(state.opened.header.offset);

export function showShare() {
  const o = state.opened, b = $('share');
  $('shared').hidden = true;
  const size = o && !(o.problem && o.problem.refused) ? state.file.size - o.header.offset : 0;
  b.disabled = !size || size > SHARE_MAX;
  $('share-note').textContent = size > SHARE_MAX
    ? `This record is ${grouped(Math.ceil(size / 1024))} KB: a link holds records of up to 64 KB.`
    : 'The link holds the whole record (up to 64 KB), so it plays wherever it is opened; nothing is uploaded.';
}

function base64url(bytes) {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export async function share() {
  const bytes = new Uint8Array(await shareBytes().arrayBuffer());
  const name = state.program ? stem(state.name) + '.rec' : state.name;
  const link = `${location.origin}${location.pathname}#rec=${encodeURIComponent(name)}:${base64url(bytes)}`;
  $('share-link').value = link;
  $('shared').hidden = false;
  $('share-link').select();
  try {
    await navigator.clipboard.writeText(link);
    status('The link is copied: whoever opens it hears this record.');
  } catch {
    status('Copy the link from the field below the buttons.');
  }
}

// The record a link carries: { name, blob }, null for no record in the link,
// or { bad } for a link that is cut or not one of ours.
export function sharedRecord(hash) {
  const m = /^#rec=([^:]*):([A-Za-z0-9_-]*)$/.exec(hash);
  if (!m) return hash.startsWith('#rec=') ? { bad: 'the link is not whole' } : null;
  let name, bin;
  try {
    name = decodeURIComponent(m[1]).replace(/[\/\\]/g, '').slice(0, 100) || 'shared.rec';
    bin = atob(m[2].replace(/-/g, '+').replace(/_/g, '/'));
  } catch {
    return { bad: 'the link is not whole' };
  }
  if (bin.length > SHARE_MAX) return { bad: 'it holds more than 64 KB' };
  const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
  return { name, blob: new Blob([bytes]) };
}

// Opens the record of the link and plays it where the browser lets a page
// start sound by itself; elsewhere Play waits for a click.
export async function openShared(shared) {
  await openBlob(shared.name, shared.blob);
  if ($('play').disabled) return;
  // Where the browser waits for a click first, resume() does not settle.
  await Promise.race([audioReady().catch(() => {}), new Promise((r) => setTimeout(r, 500))]);
  if (state.ctx && state.ctx.state === 'running') play();
  else { status('Press Play to hear the record of the link.'); $('play').focus(); }
}
