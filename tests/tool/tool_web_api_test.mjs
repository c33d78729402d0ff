// The page's record code (the tool's WebAssembly module) takes exactly the
// settings rezu-tool takes, and plays at the same edge of the slowest rate.
// node tool_web_api_test.mjs TOOL WEB_DIR
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';

const [tool, web] = process.argv.slice(2).map((p) => path.resolve(p));
const createRezuTool = createRequire(import.meta.url)(path.join(web, 'rezu-tool.js'));
const wasm = await createRezuTool({ wasmBinary: fs.readFileSync(path.join(web, 'rezu-tool.wasm')) });
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'rezu-web-api-'));
process.on('exit', () => fs.rmSync(tmp, { recursive: true, force: true }));

function cString(s) {
  const n = wasm.lengthBytesUTF8(s) + 1, p = wasm._rezu_alloc(n);
  wasm.stringToUTF8(s, p, n);
  return p;
}

function pageProblem(rate, reps, pause) {
  const args = [rate, reps, pause].map(cString);
  try { return wasm.UTF8ToString(wasm._rezu_settings_problem(...args)); } finally { args.forEach((p) => wasm._rezu_free(p)); }
}

function pagePlaysAsWritten(record) {
  const p = wasm._rezu_alloc(record.length);
  wasm.HEAPU8.set(record, p);
  try { return wasm.HEAP32[(wasm._rezu_header(p, record.length) >> 2) + 5] === 1; } finally { wasm._rezu_free(p); }
}

function run(args) {
  const r = spawnSync(tool, args, { cwd: tmp, encoding: 'latin1', env: { ...process.env, REZU_PROGRESS_DELAY: '100000' } });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

// 50 ms of a tone, 16-bit mono at 8000/s.
function toneWav(file) {
  const n = 400, b = Buffer.alloc(44 + 2 * n);
  b.write('RIFF', 0); b.writeUInt32LE(36 + 2 * n, 4); b.write('WAVEfmt ', 8); b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(8000, 24); b.writeUInt32LE(16000, 28);
  b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(2 * n, 40);
  for (let i = 0; i < n; ++i) b.writeInt16LE(Math.round(8000 * Math.sin(i / 3)), 44 + 2 * i);
  fs.writeFileSync(file, b);
}

test('encode settings: the page refuses what the tool refuses, at every edge', () => {
  toneWav(path.join(tmp, 'tone.wav'));
  // [rate, reps, pause, taken, plays at the slowest rate]
  const cases = [
    ['9973.6', '1', '0', true, false],
    ['1221', '1', '0', true, false],
    ['1220', '1', '0', true, true],
    ['1220.9', '1', '0', true, true],
    ['1', '1', '0', true, true],
    ['999999', '1', '0', true, false],
    ['0', '1', '0', false],
    ['0.5', '1', '0', false],
    ['1234567', '1', '0', false],
    ['12345.6', '1', '0', false],
    ['99.', '1', '0', false],
    ['-5', '1', '0', false],
    ['1e4', '1', '0', false],
    ['9973', '-999', '-9999', true, false],
    ['9973', '9999', '99999', true, false],
    ['9973', '-1000', '0', false],
    ['9973', '10000', '0', false],
    ['9973', '1.0', '0', false],
    ['9973', '', '0', false],
    ['9973', '1', '-10000', false],
    ['9973', '1', '100000', false],
    ['9973', '1', '0x10', false],
  ];
  for (const [rate, reps, pause, taken, slowest] of cases) {
    const what = `rate '${rate}', reps '${reps}', pause '${pause}'`;
    const cli = run(['encode', 'tone.wav', '-o', 'out.rec', '-q', '-r', rate, '--reps', reps, '--pause', pause]);
    assert.equal(cli.status, taken ? 0 : 2, `${what}: the tool's status (${cli.stderr})`);
    const problem = pageProblem(rate, reps, pause);
    assert.equal(problem === '', taken, `${what}: the page says '${problem}'`);
    if (taken) {
      assert.equal(/plays no rate below 1221/.test(cli.stderr), slowest, `${what}: the tool's warning (${cli.stderr})`);
      assert.equal(pagePlaysAsWritten(fs.readFileSync(path.join(tmp, 'out.rec'))), !slowest, `${what}: the page`);
    }
  }
});

test('a header\'s rate: the page shows the slowest rate where rezu-tool info does', () => {
  toneWav(path.join(tmp, 'tone.wav'));
  assert.equal(run(['encode', 'tone.wav', '-o', 'base.rec', '-q', '-r', '8000']).status, 0);
  const base = fs.readFileSync(path.join(tmp, 'base.rec'));
  for (const [column, slowest] of [['  1220', true], ['  1221', false], ['1220.9', true], ['     0', true],
    ['    -5', true], ['999999', false], ['\0\0\0\0\0\0', true]]) {
    const rec = Buffer.from(base);
    rec.write(column, 0, 'latin1');
    fs.writeFileSync(path.join(tmp, 'edge.rec'), rec);
    const info = run(['info', 'edge.rec']);
    assert.equal(info.status, 0, info.stderr);
    assert.equal(/^plays at: +1220\.7 per second/m.test(info.stdout), slowest, `'${column}': ${info.stdout}`);
    assert.equal(pagePlaysAsWritten(rec), !slowest, `'${column}' on the page`);
  }
});

function withRecord(bytes, fn) {
  const p = wasm._rezu_alloc(Math.max(1, bytes.length));
  wasm.HEAPU8.set(bytes, p);
  try { return fn(p, bytes.length); } finally { wasm._rezu_free(p); }
}

test('what is a record: the page refuses what rezu-tool render refuses, for the same reason', () => {
  toneWav(path.join(tmp, 'tone.wav'));
  assert.equal(run(['encode', 'tone.wav', '-o', 'base.rec', '-q', '-r', '8000']).status, 0);
  const base = fs.readFileSync(path.join(tmp, 'base.rec'));
  const withColumn = (at, text) => { const b = Buffer.from(base); b.write(text, at, 'latin1'); return b; };
  const cases = [
    ['record', base],
    ['zero rate', withColumn(0, '     0')],
    ['text', Buffer.from('Shopping list\n'.repeat(12) + 'eggs, milk, bread\n'.repeat(40))],
    ['words for repetitions', withColumn(43, 'many')],
    ['blank rate', withColumn(0, '      ')],
    ['zeros', Buffer.alloc(4000)],
    ['binary', Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 7919 + 13) & 0xff))],
    ['short', base.subarray(0, 60)],
  ];
  for (const [what, bytes] of cases) {
    fs.writeFileSync(path.join(tmp, 'case.rec'), bytes);
    const cli = run(['render', 'case.rec', '-o', 'case.wav']);
    const page = withRecord(bytes, (p, n) => wasm.UTF8ToString(wasm._rezu_record_problem(p, n)));
    assert.equal(page === '', cli.status === 0, `${what}: the page says '${page}', render: ${cli.stderr}`);
    if (page) assert.ok(cli.stderr.includes(`is not a voice record: ${page}`), `${what}: ${cli.stderr}`);
  }
});

test('playSeconds: the page plays a long record as far as rezu-tool info says the run module loads it', () => {
  // 17 MB at 22050 a second: past the 16770000 bytes that the default memory loads.
  const rec = Buffer.alloc(17e6);
  rec.fill(0x5a);
  rec.fill(' ', 0, 100);
  for (const [at, text] of [[0, ' 22050'], [40, 'NM'], [43, '   1'], [48, '    0']]) rec.write(text, at, 'latin1');
  fs.writeFileSync(path.join(tmp, 'long.rec'), rec);
  const env = { ...process.env };
  delete env.REZU_MEMORY;
  const info = spawnSync(tool, ['info', 'long.rec'], { cwd: tmp, encoding: 'latin1', env }).stdout;
  assert.match(info, /^loaded: +16770000 bytes, the rest cut/m);
  const time = info.match(/^playing time: +(\d+):(\d\d):(\d\d\.\d) per repetition \(cut from/m);
  assert.ok(time, info);
  const seconds = withRecord(rec, (p, n) => wasm._rezu_play_seconds(p, n));
  assert.ok(Math.abs(seconds - (3600 * time[1] + 60 * time[2] + Number(time[3]))) < 0.06, `${seconds} s; ${info}`);
  assert.ok(Math.abs(seconds - (16770000 - 103) * 8 / 22050) < 1e-3, `${seconds} s`);
});

test('pictures: the page\'s columns follow five minutes of sound to its end, in the 32 bits of WebAssembly', () => {
  // Silence, then a 1 kHz tone from half-way: the envelope is quiet on the
  // left, loud on the right, whatever the column's offset in samples.
  const n = 300 * 48000, width = 640, height = 160;
  const p = wasm._rezu_alloc(4 * n);
  try {
    const x = wasm.HEAPF32.subarray(p >> 2, (p >> 2) + n);
    x.fill(0);
    for (let i = n / 2; i < n; ++i) x[i] = 0.5 * Math.sin(2 * Math.PI * 1000 * i / 48000);
    const q = wasm._rezu_pictures(p, n, width, height, 8000);
    const e = wasm._rezu_pictures_envelope() >> 2;
    const env = Array.from(wasm.HEAPF32.subarray(e, e + width));
    assert.ok(env.slice(0, width / 2 - 1).every((v) => v === 0), `left: ${env.slice(0, width / 2)}`);
    assert.ok(env.slice(width / 2 + 1).every((v) => v > 0.95), `right: ${env.slice(width / 2)}`);
    // And the tone's row, 1 kHz of 8 kHz up from the bottom, is lit at the right edge, dark at the left.
    const row = height - 1 - Math.floor(height / 8), px = wasm.HEAPU8.subarray(q, q + width * height * 4);
    assert.deepEqual(Array.from(px.subarray(4 * (row * width + width - 1), 4 * (row * width + width))), [255, 230, 150, 255]);
    assert.deepEqual(Array.from(px.subarray(4 * row * width, 4 * row * width + 4)), [8, 8, 32, 255]);
  } finally { wasm._rezu_free(p); }
});
