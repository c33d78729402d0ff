// The page in Debian's Chromium (headless, puppeteer-core, no browser
// downloaded): the web platform's stamps against the Linux run module's trace,
// the key stop, the encoder against rezu-tool, bad files, and screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { here, arg, build, webDir, loadPuppeteer, serve, launch } from './browser.mjs';

const out = path.resolve(arg('--out') || path.join(build, 'web-test-artefacts'));
const resampler = arg('--resampler');
const hello = path.join(here, '..', '..', 'examples', 'hello.rec');
const TICK_NS = 65536 / 1193182 * 1e9;

const puppeteer = await loadPuppeteer();
fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });
const downloads = path.join(out, 'downloads');
fs.mkdirSync(downloads);

let browser, page, base, site;
const pageErrors = [];

// Main-thread tasks over 50 ms, as the browser reports them, and the sizes
// of the files the main thread reads: a copy out of a Blob is one task, of
// 100 ms for 50 MB on a loaded machine, whatever the timing of a test run.
async function watchLongTasks(p) {
  await p.evaluateOnNewDocument(() => {
    window.rezuLongTasks = [];
    new PerformanceObserver((l) => { for (const e of l.getEntries()) window.rezuLongTasks.push(Math.round(e.duration)); })
      .observe({ type: 'longtask', buffered: true });
    window.rezuMainReads = [];
    const seen = (proto, names, size) => {
      for (const n of names) {
        const f = proto[n];
        proto[n] = function (...a) { window.rezuMainReads.push(`${n} ${size(this, a)}`); return f.apply(this, a); };
      }
    };
    seen(Blob.prototype, ['arrayBuffer', 'text', 'stream', 'bytes'].filter((n) => Blob.prototype[n]), (b) => b.size);
    seen(FileReader.prototype, ['readAsArrayBuffer', 'readAsBinaryString', 'readAsDataURL', 'readAsText'], (r, a) => a[0].size);
  });
}

before(async () => {
  site = await serve();
  base = site.base;
  browser = await launch(puppeteer);
  page = await browser.newPage();
  await watchLongTasks(page);
  await page.setViewport({ width: 1280, height: 800 });
  page.on('pageerror', (e) => pageErrors.push(e.message));
  const cdp = await page.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
  await page.goto(base + 'index.html');
  await page.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
  await page.evaluate(() => window.rezuPage.keepTrace && window.rezuPage.keepTrace(true));
});
after(async () => {
  if (browser) await browser.close();
  site.server.close();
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
const WAVE = [0x2a, 0x4f, 0xa8], HEAD = [0xd1, 0x24, 0x1a];

async function shot(name, selector) {
  const el = await page.$(selector);
  const png = await el.screenshot({ path: path.join(out, name) });
  return decodePng(Buffer.from(png));
}

// --- the tests ---------------------------------------------------------------------

test('the header reads as rezu-tool info shows it, before playback the page shows it and the envelope', async () => {
  await open(hello);
  const expected = run(path.join(build, 'rezu-tool'), ['info', 'hello.rec'], { cwd: path.dirname(hello) }).toString();
  assert.equal(await page.$eval('#info', (e) => e.textContent), expected);
  assert.equal(await page.$eval('#message', (e) => e.textContent), '');
  await page.screenshot({ path: path.join(out, 'before-playback.png'), fullPage: true });
  const stack = await shot('before-pictures.png', '#env');
  const wave = columnsWith(stack, WAVE);
  assert.ok(wave.length > 0.8 * stack.width, `envelope across the width: ${wave.length} of ${stack.width} columns`);
  assert.equal(columnsWith(stack, HEAD).length, 0, 'no playhead before playback');
});

test('the stamps of a hosted run equal the Linux trace, stamp for stamp; the playhead moves during playback', async () => {
  await open(hello);
  await setLine('1', '1', '0');
  await page.evaluate(() => { window.rezuPage.state.result = null; });
  await page.click('#play');
  await new Promise((r) => setTimeout(r, 2000));
  await page.screenshot({ path: path.join(out, 'during-playback.png'), fullPage: true });
  const stack = await shot('during-pictures.png', '#plot');
  const head = columnsWith(stack, HEAD).filter((c) => c.n > stack.height / 2);
  assert.ok(head.length >= 1 && head.length <= 6, `one playhead line: ${JSON.stringify(head)}`);
  const x = head[0].x / stack.width;
  // About 2 s into 4.5 s, less the calibration and the lead of the timeline.
  assert.ok(x > 0.15 && x < 0.75, `playhead at ${x.toFixed(3)} of the width`);
  assert.ok(columnsWith(stack, WAVE).length > 0.5 * stack.width, 'the envelope stays drawn');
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
    { ratio: '1', reps: '-1', pause: '0' },         // nothing plays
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

test('a record that begins in 2 s of silence takes its time, and stamps as on Linux', async () => {
  // From the player's first write on the timeline keeps real time, whatever
  // that write's value; the calibration before it runs at once.
  const header = Buffer.from(fs.readFileSync(hello).subarray(0, 100));
  header.write('8000  ', 0, 'latin1');
  const silence = 2000, tone = 500;  // bytes of 8 samples at 8000/s: 2 s, then 0.5 s
  const rec = Buffer.concat([header, Buffer.alloc(silence), Buffer.alloc(tone, 0x0f), Buffer.alloc(3)]);
  const file = path.join(tmp, 'silent-start.rec');
  fs.writeFileSync(file, rec);
  await open(file);
  await setLine('1', '1', '0');
  const r = await playToEnd();
  const web = await page.evaluate(() => window.rezuPage.traceText());
  const linux = linuxTrace(path.join(build, 'REZU.EXE'), [file, '1', '1', '0', 'REZU-HOSTED']);
  assert.ok(web === linux, `first difference: ${firstDifference(web, linux)}`);
  const lines = web.trim().split('\n').map((l) => l.split(' '));
  const firstOn = lines.find(([, k, v]) => k === 'W' && (parseInt(v, 16) & 2));
  const endNs = Number(lines[lines.length - 1][0]);
  assert.ok(Math.abs((endNs - Number(firstOn[0])) / 1e9 - tone * 8 / 8000) < 0.01, 'the silence is in the stamps');
  // The timeline may lead the real clock by 0.15 s at the end.
  const playing = (silence + tone) * 8 / 8000;
  assert.ok(r.wallMs / 1000 > playing - 0.2, `the run took ${r.wallMs.toFixed(0)} ms for ${playing} s of record`);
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
// A vowel, then loud noise; or, with `floor`, the vowel between pauses that
// hold noise that much under it (a recording's, cleaned from under the vowel).
function testSound(file, rate, seconds, floor = 0) {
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
    const noise = ((seed / 2 ** 32) - 0.5) * 2;
    if (floor > 0) v = (t > seconds * 0.3 && t < seconds * 0.6 ? v : 0) + floor * noise;
    else if (t > seconds * 0.6) v = 0.8 * noise;
    buf.writeInt16LE(Math.round(Math.max(-1, Math.min(1, 0.3 * v)) * 32767), 44 + 2 * i);
  }
  buf.write('RIFF', 0); buf.writeUInt32LE(36 + 2 * n, 4); buf.write('WAVEfmt ', 8); buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20); buf.writeUInt16LE(1, 22); buf.writeUInt32LE(rate, 24); buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32); buf.writeUInt16LE(16, 34); buf.write('data', 36); buf.writeUInt32LE(2 * n, 40);
  fs.writeFileSync(file, buf);
}

test('the page\'s encoder makes the bits of rezu-tool encode from the same resampled sound', async (t) => {
  assert.ok(resampler, '--resampler names the helper');
  const vowel = path.join(tmp, 'vowel.wav'), noisy = path.join(tmp, 'noisy.wav');
  testSound(vowel, 16000, 1.5);
  testSound(noisy, 16000, 1.5, 0.05);
  for (const [sound, rateText, reps, pause] of [[vowel, '9973.6', 1, 0], [vowel, '22050', 3, 250], [noisy, '11025', 1, 0]]) {
    await t.test(`${path.basename(sound)} at rate ${rateText}`, async () => {
      const ref = path.join(tmp, 'ref.rec'), x = path.join(tmp, 'x.f32'), wide = path.join(tmp, 'wide.f32');
      run(path.join(build, 'rezu-tool'), ['encode', sound, '-o', ref, '--rate', rateText, '--reps', String(reps), '--pause', String(pause)]);
      run(resampler, [sound, String(parseInt(rateText, 10)), x, wide]);
      const f32 = (f) => Array.from(new Float32Array(new Uint8Array(fs.readFileSync(f)).buffer));
      const made = await page.evaluate((a, b, r, n, p) => window.rezuPage.encodePcm(a, b, r, n, p), f32(x), f32(wide), rateText, reps, pause);
      assert.ok(made.length > 100, 'a record was made');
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
    ['speech.wav', fs.readFileSync(path.join(tmp, 'speech.wav')), /WAV sound file, not a voice record\. .*under Make a record from your own sound\.$/, true],
    ['noise.bin', noise, /not a voice record: its 100-byte header is not text/, true],
    ['short.rec', rec.subarray(0, 50), /not a voice record: it has 50 bytes/, true],
    ['REZU.EXE', fs.readFileSync(path.join(build, 'REZU.EXE')), /program of 43705 bytes with no record appended/, true],
    ['zero.rec', zeroRate, /cannot play this record at its sample rate \(0 per second\)/, false],
    // Text passes every byte test of a header; its words where the numbers stand do not.
    ['notes.txt', Buffer.from('Shopping list\n'.repeat(12) + 'eggs, milk, bread and a good deal more than that\n'.repeat(40)), /not a voice record: where a record has its sample rate, this file has 'Shoppi'/, true],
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
  await t.test('a file changed on the disk after opening: Play says it cannot be read, and is ready again', async () => {
    const f = path.join(tmp, 'changed.rec');
    fs.writeFileSync(f, rec);
    await open(f);
    fs.writeFileSync(f, Buffer.concat([rec, Buffer.alloc(8)]));
    await page.click('#play');
    await page.waitForFunction(() => /cannot be read/.test(document.getElementById('message').textContent), { timeout: 10000 });
    assert.match(await page.$eval('#message', (e) => e.textContent), /^changed\.rec cannot be read: it has changed on the disk since it was opened, or is gone: open it again\.$/);
    await page.waitForFunction(() => !window.rezuPage.state.playing && !document.getElementById('play').disabled, { timeout: 5000 });
  });
  await open(hello);
  assert.equal(await page.$eval('#message', (e) => e.textContent), '');
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function chooseSound(file, rateText) {
  const input = await page.$('#sound');
  await input.uploadFile(file);
  await page.$eval('#mrate', (e, v) => { e.value = v; }, rateText);
  await page.waitForFunction(() => !document.getElementById('encode').disabled);
}

test('never frozen: a 50 MB record and making records keep every main-thread task under 50 ms', async (t) => {
  await page.evaluate(() => { window.rezuLongTasks.length = 0; window.rezuMainReads.length = 0; });
  await t.test('a record of 50 MB opens with a message and a capped rendering; nothing aborts', async () => {
    const rec = fs.readFileSync(hello), samples = rec.subarray(100, rec.length - 3);
    const big = Buffer.alloc(100 + 50e6 + 3);
    rec.copy(big, 0, 0, 100);
    for (let at = 100; at < big.length - 3; at += samples.length) samples.copy(big, at, 0, Math.min(samples.length, big.length - 3 - at));
    const f = path.join(tmp, 'big.rec');
    fs.writeFileSync(f, big);
    await open(f);
    await page.waitForFunction(() => document.getElementById('title').textContent === 'big.rec', { timeout: 60000 });
    assert.match(await page.$eval('#message', (e) => e.textContent), /long: the pictures and the WAV hold its first 5 minutes/);
    assert.equal(await page.$eval('#play', (e) => e.disabled), false);
    assert.match(await page.$eval('#summary', (e) => e.textContent), /5:00\.0 of sound/);
    assert.match(await page.$eval('#share-note', (e) => e.textContent), /^This record is 48,829 KB:/);
    const axis = await page.evaluate(() => {
      const last = document.querySelector('#time-axis span:last-child');
      return { text: last.textContent, right: last.getBoundingClientRect().right, plot: document.getElementById('spec').getBoundingClientRect().right };
    });
    assert.equal(axis.text, '5:00');
    assert.ok(axis.right <= axis.plot + 0.5, `the last time label stays within the plot: ${JSON.stringify(axis)}`);
    // It plays: the Worker that runs it reads it too.
    await setLine('1', '1', '0');
    await page.evaluate(() => { window.rezuPage.state.result = null; });
    await page.click('#play');
    await page.waitForFunction(() => /^[1-9]/.test(document.getElementById('elapsed').textContent.replace(/^0:0?/, '')), { timeout: 30000 });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.rezuPage.state.result, { timeout: 10000 });
    assert.equal(await page.$eval('#status', (e) => e.textContent), 'Stopped.');
  });
  await t.test('30 s of sound: a progress bar, the time left, and Cancel', async () => {
    const f = path.join(tmp, 'speech30.wav');
    testSound(f, 16000, 30);
    await chooseSound(f, '11025');
    await page.click('#encode');
    // The pressed button is disabled: the focus moves to Cancel, not to the page's top.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'cancel');
    await page.waitForFunction(() => /about \d+ s left/.test(document.getElementById('left').textContent), { timeout: 60000 });
    await sleep(600);
    const shown = await page.evaluate(() => ({ value: document.getElementById('progress').value, left: document.getElementById('left').textContent }));
    assert.ok(shown.value > 0 && shown.value < 1, `progress ${shown.value}, ${shown.left}`);
    await page.click('#cancel');
    assert.match(await page.$eval('#make-message', (e) => e.textContent), /Cancelled/);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'encode', 'and back when it ends');
    assert.equal(await page.$eval('#working', (e) => e.hidden), true);
    assert.equal(await page.$eval('#saverec', (e) => e.disabled), true);
  });
  await t.test('the progress is the encoder\'s own count: it rises through an encode and reaches done', async () => {
    const f = path.join(tmp, 'speech3.wav');
    testSound(f, 16000, 3);
    await chooseSound(f, '11025');
    await page.click('#encode');
    await page.waitForFunction(() => /^Made speech3\.rec/.test(document.getElementById('make-message').textContent), { timeout: 120000 });
    const seen = await page.evaluate(() => window.rezuPage.state.encodeProgress);
    assert.ok(Array.isArray(seen) && seen.length >= 3, `reports from inside the encode: ${JSON.stringify(seen)}`);
    assert.ok(seen.every((v, i) => i === 0 || v >= seen[i - 1]), `never falls: ${seen.map((v) => v.toFixed(3))}`);
    assert.ok(seen[0] < 0.5 && seen.some((v) => v > 0.2 && v < 0.8), `it rises through the encode: ${seen.map((v) => v.toFixed(3))}`);
    assert.ok(seen[seen.length - 1] >= 0.999, `it reaches done: ${seen[seen.length - 1]}`);
  });
  await t.test('a record made is opened, and the message that says so stays', async () => {
    const f = path.join(tmp, 'vowel.wav');
    testSound(f, 16000, 1.5);
    await chooseSound(f, '9973.6');
    await page.click('#encode');
    await page.waitForFunction(() => /^Made vowel\.rec/.test(document.getElementById('make-message').textContent), { timeout: 60000 });
    await sleep(500);
    const said = await page.$eval('#make-message', (e) => e.textContent);
    assert.match(said, /^Made vowel\.rec: \d{1,3}(,\d{3})* bytes from 1\.5 s of sound/);
    const size = await page.evaluate(() => window.rezuPage.state.made.blob.size);
    assert.equal(Number(said.match(/: ([\d,]+) bytes/)[1].replace(/,/g, '')), size, said);
    assert.equal(await page.$eval('#title', (e) => e.textContent), 'vowel.rec');
  });
  const reads = await page.evaluate(() => window.rezuMainReads);
  assert.deepEqual(reads.filter((r) => Number(r.split(' ')[1]) >= 4e6), [], `files of 4 MB and more read on the main thread (of ${reads.join(', ')})`);
  assert.deepEqual(await page.evaluate(() => window.rezuLongTasks), [], 'main-thread tasks over 50 ms (ms)');
});

test('keyboard: Enter on Play gives Stop the focus; Shift, Ctrl, Alt and Tab do not stop playback; Enter on Stop does', async () => {
  await open(hello);
  await setLine('1', '0', '0');
  await page.focus('#play');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.rezuPage.state.playing);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'stop');
  for (const k of ['Shift', 'Control', 'Alt', 'Tab']) await page.keyboard.press(k);
  await sleep(2000);  // more than two looks at the keyboard
  assert.equal(await page.evaluate(() => window.rezuPage.state.playing), true, 'still playing');
  await page.focus('#stop');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.rezuPage.state.result, { timeout: 10000 });
  assert.equal(await page.evaluate(() => window.rezuPage.state.result.keys.length), 1);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'play', 'focus back on Play');
  assert.equal(await page.$eval('#status', (e) => e.textContent), 'Stopped.', 'a stop is told as one');
  await setLine('1', '1', '0');
  await playToEnd();
  assert.equal(await page.$eval('#status', (e) => e.textContent), 'Finished.', 'a run to its end is told as one');
});

test('every control has a name, and each action one control', async () => {
  const controls = await page.evaluate(() => Array.from(document.querySelectorAll('button, input, select, textarea, [role=button], [tabindex]'))
    .filter((e) => !e.hidden && e.type !== 'file')
    .map((e) => ({ id: e.id, name: (e.labels && e.labels[0] ? e.labels[0].textContent : e.getAttribute('aria-label') || e.textContent).trim().replace(/\s+/g, ' ') })));
  for (const c of controls) assert.ok(c.name.length > 0, `#${c.id} has a name`);
  const names = controls.map((c) => c.name.toLowerCase());
  assert.deepEqual(names.filter((n, i) => names.indexOf(n) !== i), [], 'two controls with one name');
  assert.equal(controls.filter((c) => /open|choose a file|drop/i.test(c.name)).length, 1, 'one control opens a file');
});

test('a speed the tool refuses is refused here too, and not kept across a reload', async (t) => {
  const p = await browser.newPage();
  p.on('pageerror', (e) => pageErrors.push(e.message));
  try {
    await p.goto(base + 'index.html');
    await p.waitForFunction(() => document.getElementById('title').textContent === 'hello.rec' && !document.getElementById('play').disabled, { timeout: 30000 });
    for (const bad of ['fast', '0', '26', '-1', '1e1']) {
      await t.test(`'${bad}'`, async () => {
        await p.$eval('#ratio', (e, v) => { e.value = v; e.dispatchEvent(new Event('input')); }, bad);
        assert.equal(await p.$eval('#total', (e) => e.textContent), '–');
        await p.click('#play');
        await sleep(200);
        assert.equal(await p.evaluate(() => window.rezuPage.state.playing), false, 'it does not play');
        const refusal = `Speed: a number above 0 and at most 25 (2 plays twice as fast), not '${bad}'.`;
        assert.equal(await p.$eval('#message', (e) => e.textContent), refusal);
        // Beside the field too, which has the focus.
        assert.deepEqual(await p.evaluate(() => [document.activeElement.id, document.getElementById('ratio').getAttribute('aria-invalid'),
                                                 document.getElementById('ratio-note').textContent]), ['ratio', 'true', refusal]);
      });
    }
    await t.test('a good speed is kept; the refused one after it is not', async () => {
      await p.$eval('#ratio', (e) => { e.value = '2'; e.dispatchEvent(new Event('input')); });
      assert.deepEqual(await p.evaluate(() => [document.getElementById('ratio').hasAttribute('aria-invalid'),
                                               document.getElementById('ratio-note').textContent]), [false, 'Speed 1 plays as recorded, 2 twice as fast.']);
      await p.$eval('#ratio', (e) => { e.value = 'fast'; e.dispatchEvent(new Event('input')); });
      await p.reload();
      await p.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
      assert.equal(await p.$eval('#ratio', (e) => e.value), '2');
      await p.evaluate(() => localStorage.setItem('rezu-settings', JSON.stringify({ ratio: 'fast' })));
      await p.reload();
      await p.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
      assert.equal(await p.$eval('#ratio', (e) => e.value), '1', 'a refused speed kept by an older page is let go');
    });
  } finally {
    await p.evaluate(() => localStorage.removeItem('rezu-settings')).catch(() => {});
    await p.close();
  }
});

test('the microphone button is a toggle: one name, and aria-pressed says whether it records', async () => {
  const p = await browser.newPage();
  p.on('pageerror', (e) => pageErrors.push(e.message));
  try {
    await p.goto(base + 'index.html');
    await p.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
    // A microphone of the page's own: a stream from an audio context.
    await p.evaluate(() => {
      const ctx = new AudioContext(), dest = ctx.createMediaStreamDestination();
      const osc = ctx.createOscillator(); osc.connect(dest); osc.start();
      navigator.mediaDevices.getUserMedia = async () => dest.stream;
    });
    const seen = () => p.$eval('#mic', (e) => [e.textContent, e.getAttribute('aria-pressed')]);
    assert.deepEqual(await seen(), ['Record from the microphone', 'false']);
    await p.click('#mic');
    await p.waitForFunction(() => window.rezuPage.state.mic, { timeout: 10000 });
    assert.deepEqual(await seen(), ['Record from the microphone', 'true']);
    await p.click('#mic');
    await p.waitForFunction(() => !window.rezuPage.state.mic, { timeout: 10000 });
    assert.deepEqual(await seen(), ['Record from the microphone', 'false']);
  } finally { await p.close(); }
});

test('light and idle: endless playback keeps a few marks, one moved element is the playhead, and the audio context is let go', async () => {
  await page.evaluate(() => window.rezuPage.keepTrace && window.rezuPage.keepTrace(false));
  try {
    await open(hello);
    await setLine('1', '0', '0');
    await page.evaluate(() => { window.rezuPage.state.result = null; });
    await page.click('#play');
    const held = [], sources = [];
    for (let i = 0; i < 3; ++i) {
      await sleep(3000);
      held.push(await page.evaluate(() => window.rezuPage.state.marks.length));
      sources.push(await page.evaluate(() => window.rezuPage.state.audio.sources.length));
    }
    assert.ok(Math.max(...held) < 100, `marks held at 3, 6 and 9 s: ${held}`);
    // The blocks of sound that have played are let go: a second of them at most is held.
    assert.ok(Math.max(...sources) <= 12, `sources held at 3, 6 and 9 s: ${sources}`);
    const head = await page.$eval('#playhead', (e) => ({ hidden: e.hidden, transform: e.style.transform }));
    assert.ok(!head.hidden && /translateX\(\d+px\)/.test(head.transform), JSON.stringify(head));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.rezuPage.state.result, { timeout: 10000 });
    await page.waitForFunction(() => window.rezuPage.state.ctx.state === 'suspended', { timeout: 3000 });
  } finally {
    await page.evaluate(() => window.rezuPage.keepTrace && window.rezuPage.keepTrace(true));
  }
});

test('blocks started at the page\'s sample times join exactly (an offline context)', async () => {
  // Blocks of noise, loud and faint, back to back over 20 s: the rendering
  // must be the noise itself. A start time a hair early is interpolated, and
  // shows as a last bit off here and there.
  const r = await page.evaluate(async () => {
    const RATE = 48000, N = 20 * RATE;
    const ctx = new OfflineAudioContext(1, N, RATE);
    const x = new Float32Array(N);
    let seed = 1;
    for (let i = 0; i < N; ++i) { seed = (seed * 16807) % 2147483647; x[i] = (seed / 2147483647 - 0.5) * (i % 7 ? 1e-3 : 1); }
    const want = new Float32Array(N);
    let at = 777, blocks = 0;
    while (at + 6000 < N) {
      const n = 2000 + (at % 3989);
      const buffer = new AudioBuffer({ numberOfChannels: 1, length: n, sampleRate: RATE });
      buffer.copyToChannel(x.subarray(at, at + n), 0);
      const src = new AudioBufferSourceNode(ctx, { buffer });
      src.connect(ctx.destination);
      src.start(window.rezuPage.sampleTime(at));
      want.set(x.subarray(at, at + n), at);
      at += n; ++blocks;
    }
    const got = (await ctx.startRendering()).getChannelData(0);
    let wrong = 0, first = -1;
    for (let i = 0; i < N; ++i) if (got[i] !== want[i]) { ++wrong; if (first < 0) first = i; }
    return { blocks, wrong, first };
  });
  assert.ok(r.blocks > 200, JSON.stringify(r));
  assert.equal(r.wrong, 0, `samples off: ${JSON.stringify(r)}`);
});

test('the sound played is the run module\'s rendering, sample for sample, across the joins of its blocks', async () => {
  await open(hello);
  // A run that plays nothing makes the audio context.
  await setLine('1', '-1', '0');
  await playToEnd();
  await page.waitForFunction(() => window.rezuPage.state.ctx.state === 'suspended', { timeout: 5000 });
  await setLine('1', '1', '0');
  // A tap between the page's sources and the speakers keeps every sample the
  // audio thread mixes. Each quantum's frame on the audio clock comes from
  // the graph itself: a second input carries a counting source, one number a
  // frame, mixed in the same quantum as the page's sound. The worklet's
  // currentFrame is only compared with it: under load Chromium now and then
  // gives it a quantum off, which once read as the page's sound slipping.
  // The run module's blocks are kept as they arrive, with where the page
  // scheduled each stretch of them (a new one after running dry).
  await page.evaluate(async () => {
    const s = window.rezuPage.state, ctx = s.ctx, RATE = ctx.sampleRate;
    const code = `registerProcessor('tap', class extends AudioWorkletProcessor {
      constructor(o) {
        super();
        this.from = o.processorOptions.from;
        this.buf = new Float32Array(1024); this.frames = []; this.n = 0;
        this.skewed = 0; this.broken = 0;
        this.port.onmessage = () => { this.done = true; };
      }
      process(inputs) {
        if (this.done) return false;
        // The count is 1 at frame 'from'; before it (and after) silence.
        const clock = inputs[1][0];
        if (!clock || clock[0] === 0) return true;
        const f = this.from + clock[0] - 1;
        for (let i = 1; i < 128; ++i) if (clock[i] !== clock[0] + i) { ++this.broken; break; }
        if (currentFrame !== f) ++this.skewed;
        this.frames.push(f);
        const x = inputs[0][0];
        if (x) this.buf.set(x, this.n);
        this.n += 128;
        if (this.n === this.buf.length) {
          this.port.postMessage({ frames: this.frames, pcm: this.buf, skewed: this.skewed, broken: this.broken });
          this.buf = new Float32Array(1024); this.frames = []; this.n = 0;
        }
        return true;
      }
    });`;
    await ctx.audioWorklet.addModule(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })));
    // The context stands still until Play: the count starts two quanta on
    // (the page's first block starts a render callback later) and runs for a
    // minute.
    const from = 128 * (Math.ceil(ctx.currentTime * RATE / 128) + 2), n = 60 * RATE;
    const tap = new AudioWorkletNode(ctx, 'tap', { numberOfInputs: 2, outputChannelCount: [1], channelCount: 1,
                                                   channelCountMode: 'explicit', processorOptions: { from } });
    tap.connect(ctx.destination);
    const count = new AudioBuffer({ numberOfChannels: 1, length: n, sampleRate: RATE });
    count.copyToChannel(Float32Array.from({ length: n }, (_, i) => i + 1), 0);
    const clock = new AudioBufferSourceNode(ctx, { buffer: count });
    clock.connect(tap, 0, 1);
    clock.start(window.rezuPage.sampleTime(from));
    const t = { tap, heard: [], sent: [], stretches: [] };
    tap.port.onmessage = (e) => t.heard.push(e.data);
    const w = s.worker, old = w.onmessage;
    w.onmessage = (e) => {
      if (e.data.type === 'sound') t.sent.push({ first: e.data.first, pcm: e.data.pcm.slice() });
      old(e);
      const a = s.audio, last = t.stretches[t.stretches.length - 1];
      if (a.first >= 0 && (!last || last.at !== a.at)) t.stretches.push({ first: a.first, at: a.at });
    };
    t.restore = () => { w.onmessage = old; s.out = ctx.destination; clock.stop(); tap.disconnect(); tap.port.postMessage('done'); };
    s.out = tap;
    window.rezuTap = t;
  });
  try {
    await page.evaluate(() => { window.rezuPage.state.result = null; });
    await page.click('#play');
    await page.waitForFunction(() => window.rezuPage.state.result, { timeout: 60000 });
    await page.waitForFunction(() => window.rezuPage.state.ctx.state === 'suspended', { timeout: 5000 });
  } finally {
    await page.evaluate(() => window.rezuTap.restore());
  }
  const r = await page.evaluate(() => {
    const t = window.rezuTap;
    const first0 = t.sent[0].first, total = t.sent.reduce((n, b) => n + b.pcm.length, 0);
    const sent = new Float32Array(total);
    let o = 0;
    for (const b of t.sent) { if (b.first !== first0 + o) return { gap: b.first }; sent.set(b.pcm, o); o += b.pcm.length; }
    // What the audio clock should carry at a frame: the sent sample of its
    // stretch, or silence around them.
    const ends = t.stretches.map((st, i) => (i + 1 < t.stretches.length ? t.stretches[i + 1].first : first0 + total));
    const expected = (f) => {
      for (let i = 0; i < t.stretches.length; ++i) {
        const st = t.stretches[i];
        if (f >= st.at && f < st.at + ends[i] - st.first) return sent[st.first - first0 + f - st.at];
      }
      return 0;
    };
    // Any difference, a join a sample or a quantum off included, is the page's.
    let frames = 0, wrong = 0, firstWrong = null, loud = 0, missed = 0, next = -1;
    for (const h of t.heard) {
      h.frames.forEach((f, q) => {
        if (next >= 0 && f !== next) missed += (f - next) / 128;
        next = f + 128;
        frames += 128;
        for (let i = 0; i < 128; ++i) {
          const want = expected(f + i);
          if (want !== 0) ++loud;
          if (h.pcm[128 * q + i] !== want) { ++wrong; if (!firstWrong) firstWrong = { frame: f + i, heard: h.pcm[128 * q + i], want }; }
        }
      });
    }
    const st = t.stretches[0], last = t.stretches[t.stretches.length - 1], end = t.heard[t.heard.length - 1];
    const heardFrom = t.heard[0].frames[0], heardTo = end.frames[7] + 128;
    return { frames, wrong, firstWrong, loud, total, blocks: t.sent.length, stretches: t.stretches.length, missed,
             skewed: end.skewed, broken: end.broken,
             covered: heardFrom <= st.at && heardTo >= last.at + ends[ends.length - 1] - last.first };
  });
  console.log(`tap: ${r.frames / 128} quanta, ${r.skewed} with the worklet's currentFrame off the graph's, ${r.missed} not heard`);
  assert.equal(r.gap, undefined, `the run module's blocks follow each other: ${JSON.stringify(r)}`);
  assert.ok(r.blocks > 20 && r.covered, `the tap heard the whole run: ${JSON.stringify(r)}`);
  assert.equal(r.broken, 0, `the count is one a frame in every quantum: ${JSON.stringify(r)}`);
  assert.equal(r.missed, 0, `the tap heard every quantum: ${JSON.stringify(r)}`);
  assert.ok(r.loud > 0.5 * r.total, `the sound is there: ${JSON.stringify(r)}`);
  assert.equal(r.wrong, 0, `samples unlike the run module's: ${JSON.stringify(r)}`);
});

// Drops files (name, bytes) on the page; true if the page took the drop.
const drop = (files) => page.evaluate((fs) => {
  const dt = new DataTransfer();
  for (const [name, b] of fs) dt.items.add(new File([new Uint8Array(b)], name));
  return !document.querySelector('main').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
}, files);

test('a file dropped anywhere on the page opens; a sound goes to making a record', async (t) => {
  const rec = Array.from(fs.readFileSync(hello));
  await t.test('a record opens', async () => {
    assert.ok(await drop([['dropped.rec', rec]]), 'the page, not the browser, takes the drop');
    await page.waitForFunction(() => document.getElementById('title').textContent === 'dropped.rec', { timeout: 10000 });
  });
  await t.test('a WAV is chosen for making a record, and the open record stays', async () => {
    await drop([['speech.wav', Array.from(fs.readFileSync(path.join(tmp, 'speech.wav')))]]);
    await page.waitForFunction(() => document.getElementById('sound-name').textContent === 'speech.wav', { timeout: 5000 });
    await sleep(300);
    const seen = await page.evaluate(() => ['title', 'message', 'summary'].map((id) => document.getElementById(id).textContent)
      .concat(['play', 'encode'].map((id) => document.getElementById(id).disabled)));
    assert.equal(seen[0], 'dropped.rec');
    assert.equal(seen[1], '');
    assert.match(seen[2], /^A voice record: /);
    assert.deepEqual(seen.slice(3), [false, false], 'Play and Make the record ready');
    assert.equal(await page.$eval('#mname', (e) => e.value), 'speech');
  });
  await t.test('ten files: the first opens, and the message says the others were left', async () => {
    const ten = Array.from({ length: 10 }, (_, i) => [`${'abcdefghij'[i]}.rec`, rec]);
    await drop(ten);
    await page.waitForFunction(() => document.getElementById('title').textContent === 'a.rec', { timeout: 10000 });
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Ready to play.', { timeout: 10000 });
    assert.equal(await page.$eval('#message', (e) => e.textContent), 'Opened a.rec; the page opens one file at a time: 9 others were left.');
    await drop([['b.rec', rec]]);
    await page.waitForFunction(() => document.getElementById('title').textContent === 'b.rec', { timeout: 10000 });
    assert.equal(await page.$eval('#message', (e) => e.textContent), '', 'one file: no word of others');
  });
});

async function downloaded(name) {
  const f = path.join(downloads, name);
  for (let i = 0; i < 100 && !fs.existsSync(f); ++i) await sleep(100);
  assert.ok(fs.existsSync(f), `${name} downloaded (have: ${fs.readdirSync(downloads).join(', ')})`);
  await sleep(200);
  return fs.readFileSync(f);
}

test('downloads are named for what they are', async () => {
  await open(hello);
  await page.click('#wav');
  assert.equal((await downloaded('hello.wav')).toString('ascii', 8, 12), 'WAVE');
  // The record made above, vowel.rec, and the programs that hold it.
  assert.match(await page.$eval('#saveprog', (e) => e.textContent), /for Linux \(vowel-linux\)/);
  await page.click('#saverec');
  const rec = await downloaded('vowel.rec');
  await page.click('#saveprog');
  const linux = await downloaded('vowel-linux');
  assert.match(await page.$eval('#make-message', (e) => e.textContent), /chmod \+x vowel-linux/, 'how to make it runnable is said');
  assert.equal(linux.toString('latin1', 1, 4), 'ELF');
  assert.ok(linux.subarray(43705).equals(rec), 'the record at the voice offset');
  const prog = path.join(tmp, 'vowel-linux');
  fs.writeFileSync(prog, linux, { mode: 0o755 });
  assert.ok(linuxTrace(prog, [], tmp).split('\n').length > 1000, 'it plays on Linux');
  if (fs.existsSync(path.join(build, 'dos', 'REZU.EXE'))) {
    assert.match(await page.$eval('#savedos', (e) => e.textContent), /MS-DOS \(VOWEL\.EXE\)/);
    await page.click('#savedos');
    const dos = await downloaded('VOWEL.EXE');
    assert.equal(dos.toString('latin1', 0, 2), 'MZ');
    assert.ok(dos.subarray(0, 43705).equals(fs.readFileSync(path.join(build, 'dos', 'REZU.EXE'))));
    assert.ok(dos.subarray(43705).equals(rec), 'the record at the DOS voice offset');
  }
});

test('a link carries a short record, plays it on opening, and sends it nowhere', async (t) => {
  const rec = fs.readFileSync(hello);
  const short = Buffer.from(rec); short.write('11025 ', 0, 'latin1');
  const shortFile = path.join(tmp, 'short speech.rec');
  fs.writeFileSync(shortFile, short);
  await open(shortFile);
  assert.equal(await page.$eval('#share', (e) => e.disabled), false);
  await page.$eval('#share-link', (e) => { e.value = ''; });
  await page.click('#share');
  await page.waitForFunction(() => document.getElementById('share-link').value);
  const link = await page.$eval('#share-link', (e) => e.value);
  assert.ok(link.startsWith(base + 'index.html#rec=short%20speech.rec:'), link.slice(0, 80));
  const p = await browser.newPage();
  p.on('pageerror', (e) => pageErrors.push(e.message));
  const asked = [];
  p.on('request', (r) => asked.push(`${r.method()} ${r.url()}`));
  try {
    await t.test('opened, it plays the very bytes at once', async () => {
      await p.goto(link);
      await p.waitForFunction(() => window.rezuPage && window.rezuPage.state.playing, { timeout: 30000 });
      assert.equal(await p.$eval('#title', (e) => e.textContent), 'short speech.rec');
      const bytes = Buffer.from(await p.evaluate(async () => Array.from(new Uint8Array(await window.rezuPage.state.file.arrayBuffer()))));
      assert.ok(bytes.equals(short), 'the record of the link is the record shared');
      await p.waitForFunction(() => window.rezuPage.state.result, { timeout: 30000 });
      assert.equal(await p.evaluate(() => window.rezuPage.state.result.code), 0);
      // Only the page's own files were fetched, and never the record.
      const foreign = asked.filter((a) => !a.startsWith(`GET ${base}`) || a.includes('rec='));
      assert.deepEqual(foreign, []);
      assert.ok(asked.every((a) => !a.includes('hello.rec')), 'the example was not fetched');
    });
    await t.test('a link cut short, or a record over 64 KB, is refused with a message', async () => {
      await p.goto('about:blank');
      await p.goto(link.slice(0, link.indexOf(':', link.indexOf('#rec=')) + 1) + '***');
      await p.waitForSelector('body[data-ready="1"]');
      assert.match(await p.$eval('#message', (e) => e.textContent), /link's record cannot be read: the link is not whole/);
      assert.equal(await p.$eval('#title', (e) => e.textContent), 'hello.rec');
      const big = Buffer.concat([rec.subarray(0, 100), Buffer.alloc(65536, 0x55), Buffer.alloc(3)]);
      const bigFile = path.join(tmp, 'big-share.rec');
      fs.writeFileSync(bigFile, big);
      await page.bringToFront();
      await open(bigFile);
      assert.equal(await page.$eval('#share', (e) => e.disabled), true);
      assert.match(await page.$eval('#share-note', (e) => e.textContent), /65 KB: a link holds records of up to 64 KB/);
    });
  } finally {
    await p.close();
  }
});

test('once loaded, the page works offline and says so', async () => {
  // A server of its own, stopped under the page.
  const own = await serve();
  const p = await browser.newPage();
  p.on('pageerror', (e) => pageErrors.push(e.message));
  try {
    await p.goto(own.base + 'index.html');
    await p.waitForSelector('body[data-offline="ready"]', { timeout: 30000 });
    assert.match(await p.$eval('#offline', (e) => e.textContent), /works without a network/);
    own.server.close();
    own.server.closeAllConnections();
    await p.reload();
    await p.waitForFunction(() => document.getElementById('title').textContent === 'hello.rec' && !document.getElementById('play').disabled, { timeout: 30000 });
    // The run module, its worklet and the tool's code all come from the saved copy.
    await p.$eval('#ratio', (e) => { e.value = '4'; });
    await p.click('#play');
    await p.waitForFunction(() => window.rezuPage.state.result, { timeout: 30000 });
    assert.equal(await p.evaluate(() => window.rezuPage.state.result.code), 0);
    const res = await p.evaluate(() => fetch('rezu-tool.wasm').then((r) => r.status, (e) => String(e)));
    assert.equal(res, 200, 'the saved copy answers');
  } finally {
    own.server.close();
    await p.close();
  }
});

test('for people: the first screen plays the example with one click; phone width and dark style', async (t) => {
  const p = await browser.newPage();
  p.on('pageerror', (e) => pageErrors.push(e.message));
  try {
    await t.test('1280x800: the example, Play, the time and the pictures on the first screen', async () => {
      await p.setViewport({ width: 1280, height: 800 });
      await p.goto(base + 'index.html');
      await p.waitForFunction(() => document.getElementById('title').textContent === 'hello.rec' && !document.getElementById('play').disabled, { timeout: 30000 });
      const box = await p.evaluate(() => ['play', 'plot', 'total'].map((id) => document.getElementById(id).getBoundingClientRect().bottom));
      assert.ok(box.every((b) => b < 800), `bottoms of Play, the pictures, the time: ${box}`);
      // One format for the times: the summary's, the total's, and the end's.
      const length = (await p.$eval('#summary', (e) => e.textContent)).match(/(\d+:\d\d\.\d) of sound/)[1];
      assert.equal(await p.$eval('#total', (e) => e.textContent), length);
      await p.click('#play');
      await p.waitForFunction(() => window.rezuPage.state.playing);
      await sleep(2500);
      assert.match(await p.$eval('#elapsed', (e) => e.textContent), /^0:0[12]\.0$/);
      await p.screenshot({ path: path.join(out, 'playing-1280x800.png') });
      await p.waitForFunction(() => window.rezuPage.state.result, { timeout: 10000 });
      await p.waitForFunction((l) => document.getElementById('elapsed').textContent === l, { timeout: 5000 }, length)
        .catch(async () => assert.fail(`the end is the total ${length}, not ${await p.$eval('#elapsed', (e) => e.textContent)}`));
    });
    await t.test('390x844: no sideways scroll, pictures of a useful height', async () => {
      await p.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
      await p.goto(base + 'index.html');
      await p.waitForFunction(() => document.getElementById('title').textContent === 'hello.rec', { timeout: 30000 });
      // Nothing the page hides shows through a display rule of its own: no
      // encode progress or Cancel while no encode runs.
      const shown = await p.evaluate(() => Array.from(document.querySelectorAll('[hidden]'))
        .filter((e) => getComputedStyle(e).display !== 'none').map((e) => e.id || e.className));
      assert.deepEqual(shown, [], 'hidden elements that show');
      assert.equal(await p.$eval('#cancel', (e) => e.checkVisibility()), false, 'Cancel with no encode');
      const m = await p.evaluate(() => ({ scroll: document.documentElement.scrollWidth, spec: document.getElementById('spec').clientHeight }));
      assert.ok(m.scroll <= 390, `page ${m.scroll} px wide`);
      assert.ok(m.spec >= 120, `spectrogram ${m.spec} px tall`);
      await p.screenshot({ path: path.join(out, 'first-screen-390x844.png') });
      await p.screenshot({ path: path.join(out, 'whole-390x844.png'), fullPage: true });
    });
    await t.test('390x844: what Make a record says shows beside its controls', async () => {
      // A sound chosen, a rate the browser cannot resample to, and Make.
      const f = path.join(tmp, 'phone.wav');
      testSound(f, 8000, 0.3);
      await (await p.$('#sound')).uploadFile(f);
      await p.$eval('#mrate', (e) => { e.value = '1000'; });
      await p.waitForFunction(() => !document.getElementById('encode').disabled);
      await p.$eval('#encode', (e) => e.scrollIntoView({ block: 'center' }));
      await p.click('#encode');
      await p.waitForFunction(() => [...document.querySelectorAll('[role=alert]')].some((e) => /Samples a second/.test(e.textContent)));
      const where = await p.evaluate(() => {
        const alert = [...document.querySelectorAll('[role=alert]')].find((e) => /Samples a second/.test(e.textContent));
        const r = alert.getBoundingClientRect(), b = document.getElementById('encode').getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, button: b.bottom, same: alert.closest('section') === document.getElementById('encode').closest('section') };
      });
      assert.ok(where.same, 'in the Make section');
      assert.ok(where.top >= 0 && where.bottom <= 844 && Math.abs(where.top - where.button) < 250,
        `on the screen beside Make the record: ${JSON.stringify(where)}`);
      await p.screenshot({ path: path.join(out, 'make-message-390x844.png') });
    });
    await t.test('dark style when the system asks for it', async () => {
      await p.setViewport({ width: 1280, height: 800 });
      await p.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
      await p.goto(base + 'index.html');
      await p.waitForFunction(() => document.getElementById('title').textContent === 'hello.rec', { timeout: 30000 });
      const bg = await p.evaluate(() => getComputedStyle(document.body).backgroundColor.match(/\d+/g).map(Number));
      assert.ok(bg[0] + bg[1] + bg[2] < 3 * 60, `background ${bg}`);
      await p.screenshot({ path: path.join(out, 'dark-1280x800.png') });
      await p.screenshot({ path: path.join(out, 'dark-whole-1280x800.png'), fullPage: true });
      // A phone's viewport loads the page again.
      await p.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
      await p.waitForFunction(() => document.getElementById('title').textContent === 'hello.rec', { timeout: 30000 });
      await p.screenshot({ path: path.join(out, 'dark-whole-390x844.png'), fullPage: true });
    });
  } finally {
    await p.close();
  }
});

test('no script errors on the page', () => {
  assert.deepEqual(pageErrors, []);
});
