// Record from a microphone: Chromium's fake capture device playing a WAV made
// here, the level meter while it records, then the record made of it, heard
// and downloaded; and the browser's noise suppression asked for.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadPuppeteer, serve, launch } from './browser.mjs';

const puppeteer = await loadPuppeteer();
const tmp = fs.mkdtempSync('/tmp/rezu-mic-test-');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A vowel on 150 Hz that comes and goes, 16-bit mono at 16000/s.
function speechLike(file, rate, seconds) {
  const n = Math.floor(rate * seconds), buf = Buffer.alloc(44 + 2 * n);
  for (let i = 0; i < n; ++i) {
    const t = i / rate, on = Math.sin(2 * Math.PI * 1.5 * t) > -0.3 ? 1 : 0;
    let v = 0;
    for (let h = 1; h * 150 < 4000; ++h) v += Math.exp(-(((h * 150 - 700) / 500) ** 2)) * Math.sin(2 * Math.PI * h * 150 * t);
    buf.writeInt16LE(Math.round(Math.max(-1, Math.min(1, 0.4 * on * v)) * 32767), 44 + 2 * i);
  }
  buf.write('RIFF', 0); buf.writeUInt32LE(36 + 2 * n, 4); buf.write('WAVEfmt ', 8); buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20); buf.writeUInt16LE(1, 22); buf.writeUInt32LE(rate, 24); buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32); buf.writeUInt16LE(16, 34); buf.write('data', 36); buf.writeUInt32LE(2 * n, 40);
  fs.writeFileSync(file, buf);
}

let site, browser, page;
const errors = [];
before(async () => {
  const voice = path.join(tmp, 'voice.wav');
  speechLike(voice, 16000, 4);
  site = await serve();
  browser = await launch(puppeteer, ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
                                     `--use-file-for-fake-audio-capture=${voice}`]);
  page = await browser.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  const downloads = path.join(tmp, 'downloads');
  fs.mkdirSync(downloads);
  const cdp = await page.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(site.base + 'index.html');
  await page.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
});
after(async () => {
  if (browser) await browser.close();
  site.server.close();
});

test('record from the microphone with a level meter, then make the record, hear it and download it', async () => {
  await page.click('#mic');
  await page.waitForFunction(() => window.rezuPage.state.mic, { timeout: 10000 });
  assert.equal(await page.$eval('#recording', (e) => e.hidden), false, 'the meter shows while recording');
  assert.equal(await page.$eval('#encode', (e) => e.disabled), true, 'no record while recording');
  const levels = [];
  for (let i = 0; i < 25; ++i) { await sleep(100); levels.push(await page.$eval('#level', (e) => e.value)); }
  assert.ok(Math.max(...levels) > 0.1, `the meter moves: ${levels.map((v) => v.toFixed(2))}`);
  await page.click('#mic');
  await page.waitForFunction(() => !window.rezuPage.state.mic && !document.getElementById('encode').disabled, { timeout: 10000 });
  assert.equal(await page.$eval('#recording', (e) => e.hidden), true);
  // As long as the test let it run, which a loaded machine stretches.
  const took = (await page.$eval('#sound-name', (e) => e.textContent)).match(/^0:(\d\d\.\d) from the microphone$/);
  assert.ok(took && Number(took[1]) >= 2.4, `recorded: ${took}`);
  const recorded = Number(took[1]);
  // A name the user sees and may change, from the time by default.
  const named = await page.$eval('#mname', (e) => e.value);
  assert.match(named, /^rec-\d{4}$/);
  const mic = await page.evaluate(() => window.rezuPage.state.lastMic);
  assert.equal(mic.settings.noiseSuppression, true, 'the browser\'s noise suppression is on');

  await page.$eval('#mrate', (e) => { e.value = '8000'; });
  await page.click('#encode');
  await page.waitForFunction(() => /^Made rec-/.test(document.getElementById('make-message').textContent), { timeout: 60000 });
  const made = await page.evaluate(() => ({ title: document.getElementById('title').textContent, seconds: window.rezuPage.state.opened.seconds }));
  assert.equal(made.title, `${named}.rec`);
  assert.ok(Math.abs(made.seconds - recorded) < 0.2, `${made.seconds} s of record from ${recorded} s recorded`);
  // Heard: it plays to its end.
  await page.click('#play');
  await page.waitForFunction(() => window.rezuPage.state.result, { timeout: 30000 });
  assert.equal(await page.evaluate(() => window.rezuPage.state.result.code), 0);
  await page.click('#saverec');
  const dir = path.join(tmp, 'downloads');
  const got = async (name) => {
    for (let i = 0; i < 50 && !fs.existsSync(path.join(dir, name)); ++i) await sleep(100);
    await sleep(200);
    assert.ok(fs.existsSync(path.join(dir, name)), `${name} downloaded (have: ${fs.readdirSync(dir).join(', ')})`);
    return fs.readFileSync(path.join(dir, name));
  };
  const rec = await got(made.title);
  assert.equal(rec.toString('latin1', 0, 6).trim(), '8000');

  // Renamed after it was made: every download follows the new name.
  await page.$eval('#mname', (e) => { e.value = ''; });
  await page.type('#mname', 'Hi Mum: take 2');
  const labels = await page.evaluate(() => ['saverec', 'saveprog', 'savedos'].map((id) => document.getElementById(id).textContent));
  assert.match(labels[0], /\(Hi Mum take 2\.rec\)$/);
  assert.match(labels[1], /\(Hi Mum take 2-linux\)$/);
  assert.match(labels[2], /\(HIMUMTAK\.EXE\)$/);
  assert.equal(await page.$eval('#title', (e) => e.textContent), 'Hi Mum take 2.rec');
  await page.click('#saverec');
  assert.ok((await got('Hi Mum take 2.rec')).equals(rec));
  await page.click('#saveprog');
  assert.ok((await got('Hi Mum take 2-linux')).subarray(43705).equals(rec), 'the Linux program holds the record');
  if (!(await page.$eval('#savedos', (e) => e.hidden))) {
    await page.click('#savedos');
    assert.ok((await got('HIMUMTAK.EXE')).subarray(43705).equals(rec), 'the MS-DOS program holds the record');
  }
  await page.click('#wav');
  assert.equal((await got('Hi Mum take 2.wav')).toString('ascii', 8, 12), 'WAVE');
});

test('no script errors', () => assert.deepEqual(errors, []));
