// Lighthouse's accessibility and best-practices audits of the page, in
// Debian's Chromium: each category at 100, on a phone (Lighthouse's default)
// and on a desktop in the dark style. Skipped when lighthouse is not
// installed (bash scripts/install-web-deps.sh installs it).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { here, loadPuppeteer, serve, launch, skip } from './browser.mjs';

const puppeteer = await loadPuppeteer();
let lighthouse;
try {
  lighthouse = (await import(path.join(here, 'node_modules', 'lighthouse', 'core', 'index.js'))).default;
} catch {
  skip('lighthouse is not installed (bash scripts/install-web-deps.sh installs it)');
}

let site;
before(async () => { site = await serve(); });
after(() => site.server.close());

const CATEGORIES = ['accessibility', 'best-practices'];

// Failed audits of a category, with what they point at, for the message.
function failures(lhr, category) {
  return lhr.categories[category].auditRefs
    .map((r) => lhr.audits[r.id])
    .filter((a) => a.score !== null && a.score < 1 && a.scoreDisplayMode !== 'informative' && a.scoreDisplayMode !== 'notApplicable')
    .map((a) => `${a.id}: ${a.title}${a.details && a.details.items ? ' ' + JSON.stringify(a.details.items.slice(0, 3).map((i) => (i.node && i.node.snippet) || i.description || i.url || i)) : ''}`);
}

async function audit(extraArgs, flags) {
  const browser = await launch(puppeteer, ['--remote-debugging-port=0', ...extraArgs]);
  try {
    const port = Number(new URL(browser.wsEndpoint()).port);
    const r = await lighthouse(site.base + 'index.html', { port, output: 'json', logLevel: 'error', onlyCategories: CATEGORIES, ...flags });
    return r.lhr;
  } finally {
    await browser.close();
  }
}

const cases = [
  ['a phone, light style', [], {}],
  ['a desktop, dark style', ['--force-dark-mode'],
   { formFactor: 'desktop', screenEmulation: { mobile: false, width: 1280, height: 800, deviceScaleFactor: 1, disabled: false } }],
];
for (const [what, args, flags] of cases) {
  test(`Lighthouse: accessibility and best practices at 100 on ${what}`, async () => {
    const lhr = await audit(args, flags);
    assert.deepEqual(lhr.runtimeError, undefined, lhr.runtimeError && lhr.runtimeError.message);
    for (const c of CATEGORIES) {
      const score = Math.round(lhr.categories[c].score * 100);
      console.log(`${what}: ${c} ${score}`);
      assert.equal(score, 100, `${c}: ${failures(lhr, c).join('; ')}`);
    }
  });
}
