// The timeline's pace follows the page's queue on the audio clock, as the
// Linux audio output follows its device. The Worker's clock is made to run
// 1000 ppm fast in one tab and slow in another (the same as a device clock
// 1000 ppm slow or fast against it), and endless playback must keep the
// queue within 20 ms of where it settled. Paced by the Worker's clock alone, the queue would drift
// 1 ms a second. REZU_PACE_SECONDS sets how long (default 60; 600 for the
// ten minutes measured in the README).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { here, loadPuppeteer, launch, serve } from './browser.mjs';

const seconds = Number(process.env.REZU_PACE_SECONDS || 60);
const puppeteer = await loadPuppeteer();
let browser, site;
before(async () => { site = await serve(); browser = await launch(puppeteer); });
after(async () => { if (browser) await browser.close(); if (site) site.server.close(); });

async function skewedPage(ppm) {
  const page = await browser.newPage();
  await page.goto(site.base + 'index.html');
  await page.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
  await (await page.$('#file')).uploadFile(path.join(here, '..', '..', 'examples', 'hello.rec'));
  await page.waitForFunction(() => !document.getElementById('play').disabled, { timeout: 30000 });
  // One short run makes the run module's Worker; then its clock is skewed.
  await page.evaluate(() => { document.getElementById('reps').value = '-1'; });
  await page.click('#play');
  await page.waitForFunction(() => window.rezuPage.state.result, { timeout: 30000 });
  const worker = page.workers().find((w) => w.url().endsWith('run-worker.js'));
  assert.ok(worker, 'the run module\'s Worker');
  await worker.evaluate((f) => {
    const real = performance.now.bind(performance), t0 = real();
    performance.now = () => t0 + (real() - t0) * f;
  }, 1 + ppm / 1e6);
  // The page's reports of its queue to the Worker, on the audio clock (each
  // the mean since the one before).
  await page.evaluate(() => {
    const s = window.rezuPage.state;
    s.log = [];
    const w = s.worker, post = w.postMessage.bind(w);
    w.postMessage = (m, t) => {
      if (m.type === 'queue' && m.queued > 0) s.log.push([s.ctx.currentTime, m.queued / 48]);
      return post(m, t);
    };
    document.getElementById('reps').value = '0';
  });
  await page.click('#play');
  return page;
}

// Means over each second of the audio clock, from the third on.
function secondMeans(log) {
  const by = new Map();
  const t0 = log[0][0];
  for (const [t, q] of log) {
    const k = Math.floor(t - t0);
    if (!by.has(k)) by.set(k, []);
    by.get(k).push(q);
  }
  return [...by.entries()].filter(([k]) => k >= 2).map(([k, v]) => [k, v.reduce((a, b) => a + b, 0) / v.length]);
}

test(`the queue stays within 20 ms of its aim for ${seconds} s with the clock 1000 ppm fast and slow`, { timeout: (seconds + 120) * 1000 }, async () => {
  const pages = { fast: await skewedPage(1000), slow: await skewedPage(-1000) };
  await new Promise((r) => setTimeout(r, seconds * 1000));
  for (const [name, page] of Object.entries(pages)) {
    const log = await page.evaluate(() => window.rezuPage.state.log);
    const playing = await page.evaluate(() => window.rezuPage.state.playing);
    await page.keyboard.press('Escape');
    const means = secondMeans(log);
    assert.ok(playing && means.length >= seconds - 4, `${name}: it played on (${means.length} seconds of reports)`);
    // Over 5 s at a time: a drift of 1 ms a second shows, while a Worker
    // held up for a moment by a loaded machine does not.
    const windows = means.slice(0, means.length - 4).map(([k], i) =>
      [k, means.slice(i, i + 5).reduce((a, [, q]) => a + q, 0) / 5]);
    // The aim: where the queue settled in seconds 2 to 6.
    const aim = windows[0][1];
    const worst = windows.reduce((w, [k, q]) => (Math.abs(q - aim) > Math.abs(w[1] - aim) ? [k, q] : w), windows[0]);
    const last = windows[windows.length - 1][1];
    console.log(`${name}: aim ${aim.toFixed(1)} ms, last 5 s ${last.toFixed(1)} ms, farthest ${worst[1].toFixed(1)} ms from ${worst[0]} s`);
    assert.ok(Math.abs(worst[1] - aim) <= 20, `${name}: the queue's mean was ${worst[1].toFixed(1)} ms from ${worst[0]} s, aim ${aim.toFixed(1)} ms`);
  }
});
