// The page in headless Chromium: its bytes, load time, the processor time of
// the browser while the run module plays and once it has stopped, beside a
// plain <audio> element playing the same rendering in the same browser, and
// the page's render and encode against the native tool.
// Usage: node bench/web_page.mjs [BUILD] [--cpu] [--repeats=N]   (--cpu: the load and CPU figures only;
// N rounds of the CPU figures, default 3)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const top = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.resolve(process.argv.slice(2).find((a) => !a.startsWith('--')) || path.join(top, 'build'));
const cpuOnly = process.argv.includes('--cpu');
const web = path.join(build, 'web');
const puppeteer = (await import(path.join(top, 'tests/web/node_modules/puppeteer-core/lib/esm/puppeteer/puppeteer-core.js'))).default;
const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
const tmp = fs.mkdtempSync('/tmp/rezu-web-bench-');

for (const f of ['rezu-run.wasm', 'rezu-run.js', 'rezu-tool.wasm', 'rezu-tool.js', 'app.js', 'tool-worker.js', 'run-worker.js', 'record-format.js', 'index.html', 'style.css'])
  console.log(`size ${f}: ${fs.statSync(path.join(web, f)).size} bytes`);

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const server = http.createServer((req, res) => {
  const file = path.join(web, new URL(req.url, 'http://x').pathname);
  if (!fs.existsSync(file) || fs.statSync(file).isDirectory()) { res.writeHead(404); res.end(); return; }
  res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
  fs.createReadStream(file).pipe(res);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}/index.html`;
const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', `--user-data-dir=${fs.mkdtempSync('/tmp/rezu-chromium-')}`,
         '--autoplay-policy=no-user-gesture-required'],
});
const page = await browser.newPage();
await page.setCacheEnabled(false);

const loads = [];
for (let i = 0; i < 7; ++i) {
  const t0 = Date.now();
  await page.goto(base);
  await page.waitForSelector('body[data-ready="1"]');
  loads.push(Date.now() - t0);
}
console.log(`load to ready (localhost, no cache): median ${median(loads)} ms of ${loads.join(' ')}`);

// Processor time of every browser process, from /proc, in all and by the
// process's part (--type=renderer, gpu-process, utility: the audio service).
function cpuMs() {
  const root = browser.process().pid, hz = 100;
  const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d));
  const parent = {}, ticks = {};
  for (const p of all) {
    try {
      const st = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
      parent[p] = Number(f[1]); ticks[p] = Number(f[11]) + Number(f[12]);
    } catch { /* gone */ }
  }
  const mine = (p) => { for (let q = Number(p); q > 1; q = parent[q]) if (q === root) return true; return false; };
  const parts = { all: 0 };
  for (const p of Object.keys(ticks).filter(mine)) {
    let kind = 'browser';
    try {
      const cmd = fs.readFileSync(`/proc/${p}/cmdline`, 'utf8');
      const m = cmd.match(/--type=([\w-]+)/), u = cmd.match(/--utility-sub-type=([\w.]+)/);
      if (m) kind = m[1] === 'utility' && u ? u[1].split('.').slice(-2).join('.') : m[1];
    } catch { /* gone */ }
    const ms = ticks[p] * 1000 / hz;
    parts[kind] = (parts[kind] || 0) + ms;
    parts.all += ms;
    // A renderer's threads by name: its main thread, compositor, Workers, worklet.
    if (kind === 'renderer') {
      for (const t of fs.readdirSync(`/proc/${p}/task`)) {
        try {
          const st = fs.readFileSync(`/proc/${p}/task/${t}/stat`, 'utf8');
          const name = st.slice(st.indexOf('(') + 1, st.lastIndexOf(')')).replace(/[\d/]+$/, '').trim();
          const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
          parts[`renderer:${name}`] = (parts[`renderer:${name}`] || 0) + (Number(f[11]) + Number(f[12])) * 1000 / hz;
        } catch { /* gone */ }
      }
    }
  }
  return parts;
}

const hello = path.join(top, 'examples/hello.rec');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const PLAY_MS = 12000, IDLE_MS = 6000;
// % of one core over ms: .all, and by part.
async function share(ms) {
  const c0 = cpuMs(), t0 = Date.now();
  await sleep(ms);
  const c1 = cpuMs(), dt = Date.now() - t0, out = {};
  for (const k of Object.keys(c1)) out[k] = (c1[k] - (c0[k] || 0)) / dt * 100;
  return out;
}
const parts = (s) => Object.entries(s).filter(([k, v]) => k !== 'all' && v >= 0.1).sort((a, b) => b[1] - a[1])
  .map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ');

// The page: hello.rec played until a key, then stopped; then a plain <audio>
// element in a tab of its own in the same browser, looping the same rendering
// (rezu-tool render), then paused. Each REPEATS times, in turn, so that a
// change of the shared machine's load falls on both; medians, part by part.
const REPEATS = Number((process.argv.find((a) => a.startsWith('--repeats=')) || '--repeats=3').split('=')[1]);
const wav = path.join(web, 'bench-hello.wav');
execFileSync(path.join(build, 'rezu-tool'), ['render', hello, '-o', wav]);
const runs = { pageBefore: [], pagePlaying: [], pageAfter: [], audioPlaying: [], audioAfter: [] };
for (let r = 0; r < REPEATS; ++r) {
  await page.goto(base);
  await page.waitForFunction(() => document.getElementById('title').textContent === 'hello.rec' && !document.getElementById('play').disabled);
  await page.$eval('#reps', (e) => { e.value = '0'; });
  await sleep(1000);
  runs.pageBefore.push(await share(IDLE_MS));
  await page.click('#play');
  await sleep(1500);
  runs.pagePlaying.push(await share(PLAY_MS));
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.rezuPage.state.result && window.rezuPage.state.ctx.state === 'suspended', { timeout: 20000 });
  await sleep(500);
  runs.pageAfter.push(await share(IDLE_MS));
  await page.goto('about:blank');

  const plain = await browser.newPage();
  await plain.goto(new URL('record-format.js', base).href);
  await plain.setContent(`<audio id="a" src="${new URL('bench-hello.wav', base).href}" loop></audio>`);
  await plain.evaluate(() => document.getElementById('a').play());
  await sleep(1500);
  runs.audioPlaying.push(await share(PLAY_MS));
  await plain.evaluate(() => document.getElementById('a').pause());
  await sleep(1500);
  runs.audioAfter.push(await share(IDLE_MS));
  await plain.close();
}
fs.rmSync(wav);
// The median of each part over the repeats.
const med = {};
for (const [k, list] of Object.entries(runs)) {
  med[k] = {};
  for (const part of new Set(list.flatMap(Object.keys))) med[k][part] = median(list.map((x) => x[part] || 0));
}
const each = (k) => runs[k].map((x) => x.all.toFixed(1)).join(' ');
console.log(`CPU of all browser processes, % of one core (${PLAY_MS / 1000} s playing, ${IDLE_MS / 1000} s idle), median of ${REPEATS}:`);
console.log(`  page: before ${med.pageBefore.all.toFixed(1)}, playing hello.rec endless ${med.pagePlaying.all.toFixed(1)} (${each('pagePlaying')}), after Stop ${med.pageAfter.all.toFixed(1)} (${each('pageAfter')})`);
console.log(`  plain <audio> looping the same rendering: playing ${med.audioPlaying.all.toFixed(1)} (${each('audioPlaying')}), paused ${med.audioAfter.all.toFixed(1)} (${each('audioAfter')})`);
console.log(`  page / <audio> while playing: ${(med.pagePlaying.all / med.audioPlaying.all).toFixed(2)}`);
console.log(`  by process, page playing: ${parts(med.pagePlaying)}`);
console.log(`  by process, <audio> playing: ${parts(med.audioPlaying)}`);
console.log(`  by process, page after Stop: ${parts(med.pageAfter)}; <audio> paused: ${parts(med.audioAfter)}`);
if (cpuOnly) { await browser.close(); server.close(); process.exit(0); }
await page.goto(base);
await page.waitForFunction(() => document.body.dataset.ready === '1');

// A 60 s record of the default encoder's bits: hello's samples over and over.
const rec = fs.readFileSync(hello), samples = rec.subarray(100, rec.length - 3);
const long = Buffer.concat([rec.subarray(0, 100), ...Array(14).fill(samples), Buffer.alloc(3)]);
const longFile = path.join(tmp, 'long.rec'); fs.writeFileSync(longFile, long);
const secs = (long.length - 103) * 8 / 9973;
const nat = [];
for (let i = 0; i < 5; ++i) { const t0 = process.hrtime.bigint(); execFileSync(path.join(build, 'rezu-tool'), ['render', longFile, '-o', path.join(tmp, 'l.wav')]); nat.push(Number(process.hrtime.bigint() - t0) / 1e6); }
const webRender = await page.evaluate((b) => window.rezuPage.timeRender(b, 5), Array.from(long));
console.log(`render ${secs.toFixed(1)} s: page ${median(webRender).toFixed(0)} ms (${(secs * 1000 / median(webRender)).toFixed(0)}x real time), native rezu-tool ${median(nat).toFixed(0)} ms (${(secs * 1000 / median(nat)).toFixed(0)}x, file included)`);

// Encode: 20 s of sound at 9973/s, the same resampled input both ways.
const sound = path.join(tmp, 'sound.wav');
execFileSync(path.join(build, 'rezu-tool'), ['render', hello, '-o', sound]);
const x = path.join(tmp, 'x.f32'), wide = path.join(tmp, 'w.f32');
execFileSync(path.join(build, 'tests/web/rezu_resampled_pcm'), [sound, '9973', x, wide]);
const f32 = (f) => Array.from(new Float32Array(new Uint8Array(fs.readFileSync(f)).buffer));
let t0 = process.hrtime.bigint();
execFileSync(path.join(build, 'rezu-tool'), ['encode', sound, '-o', path.join(tmp, 'e.rec'), '--rate', '9973.6']);
const natEnc = Number(process.hrtime.bigint() - t0) / 1e6;
const xs = f32(x), ws = f32(wide);
const webEnc = await page.evaluate(async (a, b) => {
  const t = performance.now(); await window.rezuPage.encodePcm(a, b, '9973.6', 1, 0); return performance.now() - t;
}, xs, ws);
const encSecs = xs.length / 9973;
console.log(`encode (mel) ${encSecs.toFixed(1)} s of sound at 9973/s: page ${webEnc.toFixed(0)} ms, native rezu-tool ${natEnc.toFixed(0)} ms (resampling included): page/native ${(webEnc / natEnc).toFixed(2)}`);
await browser.close();
server.close();
