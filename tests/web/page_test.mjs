// The page in Debian's Chromium (headless, puppeteer-core, no browser
// downloaded): the web platform's stamps against the Linux run module's trace,
// the key stop, the encoder against rezu-tool, bad files, and screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const arg = (name) => { const i = process.argv.indexOf(name); return i > 0 ? process.argv[i + 1] : undefined; };
const build = path.resolve(arg('--build') || 'build');
const out = path.resolve(arg('--out') || path.join(build, 'web-test-artefacts'));
const resampler = arg('--resampler');
const webDir = path.join(build, 'web');
const chromium = process.env.REZU_CHROMIUM || '/usr/bin/chromium';
const hello = path.join(here, '..', '..', 'examples', 'hello.rec');
const TICK_NS = 65536 / 1193182 * 1e9;

function skip(why) {
  console.log(`SKIP: ${why}`);
  process.exit(77);
}
let puppeteer;
try {
  puppeteer = (await import(path.join(here, 'node_modules', 'puppeteer-core', 'lib', 'esm', 'puppeteer', 'puppeteer-core.js'))).default;
} catch {
  skip('puppeteer-core is not installed (bash scripts/install-web-deps.sh installs it)');
}
if (!fs.existsSync(chromium)) skip(`no Chromium at ${chromium} (apt-get install chromium)`);
if (!fs.existsSync(path.join(webDir, 'rezu-run.wasm'))) skip(`the page is not built in ${webDir}`);
fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });

// --- a static server on localhost, and the browser ----------------------------
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const server = http.createServer((req, res) => {
  const file = path.join(webDir, decodeURIComponent(new URL(req.url, 'http://x').pathname));
  if (!file.startsWith(webDir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) { res.writeHead(404); res.end(); return; }
  res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
  fs.createReadStream(file).pipe(res);
});
let browser, page, base;
const pageErrors = [];

before(async () => {
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}/`;
  browser = await puppeteer.launch({
    executablePath: chromium, headless: true,
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', `--user-data-dir=${fs.mkdtempSync('/tmp/rezu-chromium-')}`,
           '--autoplay-policy=no-user-gesture-required'],
  });
  page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 1400 });
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(base + 'index.html');
  await page.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
});
after(async () => {
  if (browser) await browser.close();
  server.close();
});

// --- helpers --------------------------------------------------------------------
const tmp = fs.mkdtempSync('/tmp/rezu-web-test-');
const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts });

async function open(file) {
  await page.evaluate(() => { document.getElementById('info').textContent = ''; document.getElementById('file').value = ''; });
  const input = await page.$('#file');
  await input.uploadFile(file);
  await page.waitForFunction(() => document.getElementById('info').textContent.length > 0);
}

async function setLine(ratio, reps, pause) {
  for (const [id, v] of [['ratio', ratio], ['reps', reps], ['pause', pause]]) {
    if (v === undefined) continue;
    await page.$eval(`#${id}`, (e, v) => { e.value = v; }, v);
  }
}

async function playToEnd() {
  await page.waitForFunction(() => !window.rezuPage.state.playing, { timeout: 60000 });
  await page.evaluate(() => { window.rezuPage.state.result = null; });
  await page.click('#play');
  await page.waitForFunction(() => window.rezuPage.state.result, { timeout: 60000 });
  return page.evaluate(() => window.rezuPage.state.result);
}

function linuxTrace(program, args, cwd) {
  const trace = path.join(tmp, 'linux.trace');
  run(program, args, { cwd, env: { ...process.env, REZU_SPEAKER: `trace:${trace}` } });
  return fs.readFileSync(trace, 'utf8');
}

function firstDifference(a, b) {
  const x = a.split('\n'), y = b.split('\n');
  for (let i = 0; i < Math.max(x.length, y.length); ++i)
    if (x[i] !== y[i]) return `line ${i + 1}: web '${x[i]}' linux '${y[i]}' (${x.length} and ${y.length} lines)`;
  return 'none';
}

// PNG to RGBA (the screenshots are 8-bit RGB or RGBA, non-interlaced).
function decodePng(buf) {
  let pos = 8, width, height, type, idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos), kind = buf.toString('ascii', pos + 4, pos + 8), data = buf.subarray(pos + 8, pos + 8 + len);
    if (kind === 'IHDR') { width = data.readUInt32BE(0); height = data.readUInt32BE(4); type = data[9]; }
    if (kind === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const bpp = type === 6 ? 4 : 3, stride = width * bpp, raw = zlib.inflateSync(Buffer.concat(idat));
  const px = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const f = raw[y * (stride + 1)], line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= bpp ? px[y * stride + x - bpp] : 0, b = y > 0 ? px[(y - 1) * stride + x] : 0;
      const c = x >= bpp && y > 0 ? px[(y - 1) * stride + x - bpp] : 0;
      let v = line[x];
      if (f === 1) v += a; else if (f === 2) v += b; else if (f === 3) v += (a + b) >> 1;
      else if (f === 4) { const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c); v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c; }
      px[y * stride + x] = v & 0xff;
    }
  }
  const at = (x, y) => [px[y * stride + x * bpp], px[y * stride + x * bpp + 1], px[y * stride + x * bpp + 2]];
  return { width, height, at };
}

// Columns of a screenshot holding a colour near rgb.
function columnsWith(img, rgb, tol = 40) {
  const cols = [];
  for (let x = 0; x < img.width; ++x) {
    let n = 0;
    for (let y = 0; y < img.height; ++y) {
      const p = img.at(x, y);
      if (Math.abs(p[0] - rgb[0]) + Math.abs(p[1] - rgb[1]) + Math.abs(p[2] - rgb[2]) < tol) ++n;
    }
    if (n > 0) cols.push({ x, n });
  }
  return cols;
}
const WAVE = [0x0b, 0x3d, 0x91], HEAD = [0xc0, 0x00, 0x00];

async function shot(name, selector) {
  const el = await page.$(selector);
  const png = await el.screenshot({ path: path.join(out, name) });
  return decodePng(Buffer.from(png));
}

// --- the tests ---------------------------------------------------------------------

test('the header reads as rezu-tool info shows it, before playback the page shows it and the waveform', async () => {
  await open(hello);
  const expected = run(path.join(build, 'rezu-tool'), ['info', 'hello.rec'], { cwd: path.dirname(hello) }).toString();
  assert.equal(await page.$eval('#info', (e) => e.textContent), expected);
  assert.equal(await page.$eval('#message', (e) => e.textContent), '');
  await page.screenshot({ path: path.join(out, 'before-playback.png'), fullPage: true });
  const info = await shot('before-header.png', '#info');
  assert.ok(columnsWith(info, [0x11, 0x11, 0x11], 120).length > 100, 'the header text is drawn');
  const stack = await shot('before-waveform.png', '.stack');
  const wave = columnsWith(stack, WAVE);
  assert.ok(wave.length > 0.8 * stack.width, `waveform across the width: ${wave.length} of ${stack.width} columns`);
  assert.equal(columnsWith(stack, HEAD).length, 0, 'no playhead before playback');
});

test('the stamps of a hosted run equal the Linux trace, stamp for stamp; the playhead moves during playback', async () => {
  await open(hello);
  await setLine('1', '1', '0');
  await page.evaluate(() => { window.rezuPage.state.result = null; });
  await page.click('#play');
  await new Promise((r) => setTimeout(r, 2000));
  await page.screenshot({ path: path.join(out, 'during-playback.png'), fullPage: true });
  const stack = await shot('during-waveform.png', '.stack');
  const head = columnsWith(stack, HEAD).filter((c) => c.n > stack.height / 2);
  assert.ok(head.length >= 1 && head.length <= 6, `one playhead line: ${JSON.stringify(head)}`);
  const x = head[0].x / stack.width;
  // About 2 s into 4.5 s, less the calibration and the lead of the timeline.
  assert.ok(x > 0.15 && x < 0.75, `playhead at ${x.toFixed(3)} of the width`);
  assert.ok(columnsWith(stack, WAVE).length > 0.5 * stack.width, 'the waveform stays drawn');
  await page.waitForFunction(() => window.rezuPage.state.result, { timeout: 60000 });
  const web = await page.evaluate(() => window.rezuPage.traceText());
  const linux = linuxTrace(path.join(build, 'REZU.EXE'), [hello, '1', '1', '0', 'REZU-HOSTED']);
  fs.writeFileSync(path.join(out, 'hosted.web.trace'), web);
  assert.ok(linux.split('\n').length > 40000);
  assert.ok(web === linux, `first difference: ${firstDifference(web, linux)}`);
});

test('other command lines and a self-playing program stamp as on Linux', async (t) => {
  const cases = [
    { ratio: '1.5', reps: '2', pause: '300' },
    { ratio: '3', reps: '1', pause: '70000' },       // waited as its low 16 bits: 4464 ms
    { ratio: 'abc', reps: '-1', pause: '0' },       // ratio 1, nothing plays
  ];
  await open(hello);
  for (const c of cases) {
    await t.test(`hosted ${c.ratio} ${c.reps} ${c.pause}`, async () => {
      await setLine(c.ratio, c.reps, c.pause);
      await playToEnd();
      const web = await page.evaluate(() => window.rezuPage.traceText());
      const linux = linuxTrace(path.join(build, 'REZU.EXE'), [hello, c.ratio, c.reps, c.pause, 'REZU-HOSTED']);
      assert.ok(web === linux, `first difference: ${firstDifference(web, linux)}`);
    });
  }
  await t.test('stand-alone: the record read from the voice offset of a self-playing program', async () => {
    const prog = path.join(tmp, 'hello');
    fs.writeFileSync(prog, Buffer.concat([fs.readFileSync(path.join(build, 'REZU.EXE')), fs.readFileSync(hello)]));
    fs.chmodSync(prog, 0o755);
    await open(prog);
    const info = run(path.join(build, 'rezu-tool'), ['info', 'hello'], { cwd: tmp }).toString();
    assert.equal(await page.$eval('#info', (e) => e.textContent), info);
    assert.match(info, /self-playing program/);
    assert.equal(await page.$eval('#reps', (e) => e.disabled), true);
    await setLine('1.25');
    await playToEnd();
    const web = await page.evaluate(() => window.rezuPage.traceText());
    const linux = linuxTrace(prog, ['1.25'], tmp);
    assert.ok(web === linux, `first difference: ${firstDifference(web, linux)}`);
  });
});

test('a key pressed on the page during endless playback stops it within 15 ticks', async () => {
  await open(hello);
  await setLine('1', '0', '0');
  await page.evaluate(() => { window.rezuPage.state.result = null; });
  await page.click('#play');
  await new Promise((r) => setTimeout(r, 6000));  // into the second repetition
  const pressed = await page.evaluate(() => performance.now());
  await page.keyboard.press('a');
  await page.waitForFunction(() => window.rezuPage.state.result, { timeout: 10000 });
  const r = await page.evaluate(() => ({ ...window.rezuPage.state.result, doneAt: performance.now() }));
  assert.equal(r.keys.length, 1);
  const stamps = await page.evaluate(() => window.rezuPage.traceText());
  const writes = stamps.trim().split('\n').filter((l) => l.includes(' W '));
  const lastWrite = Number(writes[writes.length - 1].split(' ')[0]);
  assert.ok(writes.length > 45112 * 1.2, 'it played past the first repetition');
  const onTimeline = lastWrite - r.keys[0].timelineNs;
  const realMs = r.doneAt - pressed;
  console.log(`key stop: ${(onTimeline / TICK_NS).toFixed(2)} ticks on the timeline, ${realMs.toFixed(0)} ms on the clock`);
  assert.ok(onTimeline >= 0 && onTimeline <= 15 * TICK_NS, `${onTimeline} ns from the key to the speaker off`);
  assert.ok(realMs <= 15 * TICK_NS / 1e6 + 150, `${realMs} ms from the key press to the end`);
});

// A vowel on 140 Hz with a noise burst: speech-like enough for the mel method.
function testSound(file, rate, seconds) {
  const n = Math.floor(rate * seconds), buf = Buffer.alloc(44 + 2 * n);
  let seed = 12345;
  for (let i = 0; i < n; ++i) {
    const t = i / rate;
    let v = 0;
    for (let h = 1; h * 140 < rate / 2; ++h) {
      const f = h * 140, amp = Math.exp(-((f - 700) ** 2) / 2e5) + 0.6 * Math.exp(-((f - 1200) ** 2) / 3e5) + 0.3 * Math.exp(-((f - 2600) ** 2) / 5e5);
      v += amp * Math.sin(2 * Math.PI * f * t) / h ** 0.3;
    }
    seed = (seed * 1103515245 + 12345) >>> 0;
    if (t > seconds * 0.6) v = 0.8 * ((seed / 2 ** 32) - 0.5) * 2;
    buf.writeInt16LE(Math.round(Math.max(-1, Math.min(1, 0.3 * v)) * 32767), 44 + 2 * i);
  }
  buf.write('RIFF', 0); buf.writeUInt32LE(36 + 2 * n, 4); buf.write('WAVEfmt ', 8); buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20); buf.writeUInt16LE(1, 22); buf.writeUInt32LE(rate, 24); buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32); buf.writeUInt16LE(16, 34); buf.write('data', 36); buf.writeUInt32LE(2 * n, 40);
  fs.writeFileSync(file, buf);
}

test('the page\'s encoder makes the bits of rezu-tool encode from the same resampled sound', async (t) => {
  assert.ok(resampler, '--resampler names the helper');
  const sound = path.join(tmp, 'vowel.wav');
  testSound(sound, 16000, 1.5);
  for (const [rateText, reps, pause] of [['9973.6', 1, 0], ['22050', 3, 250]]) {
    await t.test(`rate ${rateText}`, async () => {
      const ref = path.join(tmp, 'ref.rec'), x = path.join(tmp, 'x.f32'), wide = path.join(tmp, 'wide.f32');
      run(path.join(build, 'rezu-tool'), ['encode', sound, '-o', ref, '--rate', rateText, '--reps', String(reps), '--pause', String(pause)]);
      run(resampler, [sound, String(parseInt(rateText, 10)), x, wide]);
      const f32 = (f) => Array.from(new Float32Array(new Uint8Array(fs.readFileSync(f)).buffer));
      const made = await page.evaluate((a, b, r, n, p) => window.rezuPage.encodePcm(a, b, r, n, p), f32(x), f32(wide), rateText, reps, pause);
      const expected = fs.readFileSync(ref);
      assert.equal(made.length, expected.length);
      const diff = made.findIndex((v, i) => v !== expected[i]);
      assert.equal(diff, -1, `first differing byte ${diff}`);
    });
  }
});

test('the WAV download is rezu-tool render\'s rendering', async () => {
  await open(hello);
  const ref = path.join(tmp, 'ref.wav');
  run(path.join(build, 'rezu-tool'), ['render', hello, '-o', ref]);
  const wav = Buffer.from(await page.evaluate(() => window.rezuPage.wav()));
  fs.writeFileSync(path.join(out, 'hello.wav'), wav);
  const data = (b) => {
    for (let p = 12; p < b.length; p += 8 + b.readUInt32LE(p + 4)) if (b.toString('ascii', p, p + 4) === 'data') return b.subarray(p + 8, p + 8 + b.readUInt32LE(p + 4));
  };
  const a = data(wav), e = data(fs.readFileSync(ref));
  assert.equal(a.length, e.length);
  let worst = 0;
  for (let i = 0; i < a.length; i += 2) worst = Math.max(worst, Math.abs(a.readInt16LE(i) - e.readInt16LE(i)));
  assert.ok(worst <= 1, `largest difference ${worst} LSB`);
});

test('each bad file gives its message', async (t) => {
  const rec = fs.readFileSync(hello);
  const zeroRate = Buffer.from(rec); zeroRate.write('     0', 0, 'latin1');
  const withRate = (text) => { const b = Buffer.from(rec); b.write(text, 0, 'latin1'); return b; };
  const noise = Buffer.alloc(5000); for (let i = 0; i < noise.length; ++i) noise[i] = (i * 7919 + 13) & 0xff;
  testSound(path.join(tmp, 'speech.wav'), 8000, 0.2);
  const cases = [
    ['speech.wav', fs.readFileSync(path.join(tmp, 'speech.wav')), /WAV sound file, not a voice record/, true],
    ['noise.bin', noise, /not a voice record: its 100-byte header is not text/, true],
    ['short.rec', rec.subarray(0, 50), /not a voice record: it has 50 bytes/, true],
    ['REZU.EXE', fs.readFileSync(path.join(build, 'REZU.EXE')), /program of 43705 bytes with no record appended/, true],
    ['zero.rec', zeroRate, /cannot play this record at its sample rate \(0 per second\)/, false],
    // The slowest rate that plays as written is 1221, as rezu-tool info has it.
    ['slow.rec', withRate('  1220'), /cannot play this record at its sample rate \(1220 per second\).* 1220\.7 samples/, false],
    ['edge.rec', withRate('  1221'), /^$/, false],
  ];
  for (const [name, bytes, message, refused] of cases) {
    await t.test(name, async () => {
      const f = path.join(tmp, name);
      fs.writeFileSync(f, bytes);
      await open(f);
      assert.match(await page.$eval('#message', (e) => e.textContent), message);
      assert.equal(await page.$eval('#play', (e) => e.disabled), refused);
    });
  }
  await open(hello);
  assert.equal(await page.$eval('#message', (e) => e.textContent), '');
});

test('no script errors on the page', () => {
  assert.deepEqual(pageErrors, []);
});
