// What the page's browser tests share: the built page on a localhost server,
// and Debian's Chromium headless through puppeteer-core (no browser is
// downloaded). A test exits 77 (skipped) when any of them is missing, 1 under
// REZU_REQUIRE_ALL=1.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const here = path.dirname(fileURLToPath(import.meta.url));
export const arg = (name) => { const i = process.argv.indexOf(name); return i > 0 ? process.argv[i + 1] : undefined; };
export const build = path.resolve(arg('--build') || 'build');
export const webDir = path.join(build, 'web');
export const chromium = process.env.REZU_CHROMIUM || '/usr/bin/chromium';

export function skip(why) {
  // Where every part must run (scripts/test.sh), what is missing fails.
  if (process.env.REZU_REQUIRE_ALL === '1') {
    console.log(`FAILED: ${why}; REZU_REQUIRE_ALL=1: every part must run`);
    process.exit(1);
  }
  console.log(`SKIP: ${why}`);
  process.exit(77);
}

export async function loadPuppeteer() {
  let puppeteer;
  try {
    puppeteer = (await import(path.join(here, 'node_modules', 'puppeteer-core', 'lib', 'esm', 'puppeteer', 'puppeteer-core.js'))).default;
  } catch {
    skip('puppeteer-core is not installed (bash scripts/install-web-deps.sh installs it)');
  }
  if (!fs.existsSync(chromium)) skip(`no Chromium at ${chromium} (apt-get install chromium)`);
  if (!fs.existsSync(path.join(webDir, 'rezu-run.wasm'))) skip(`the page is not built in ${webDir}`);
  return puppeteer;
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
export async function serve(dir = webDir) {
  const server = http.createServer((req, res) => {
    const file = path.join(dir, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, base: `http://127.0.0.1:${server.address().port}/` };
}

export function launch(puppeteer, extra = []) {
  const root = process.getuid && process.getuid() === 0;
  return puppeteer.launch({
    executablePath: chromium, headless: true,
    args: [...(root ? ['--no-sandbox'] : []), '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           `--user-data-dir=${fs.mkdtempSync('/tmp/rezu-chromium-')}`, '--autoplay-policy=no-user-gesture-required', ...extra],
  });
}
