// Keeps the page working without a network once it has loaded: every file
// it needs is saved on the first visit. Each request still goes to the
// network first, so an update is seen at once; the saved copy answers only
// when the network does not.
'use strict';
const CACHE = 'rezu-page';
const NEEDED = ['index.html', 'style.css', 'settings.js', 'record-format.js', 'tool-worker.js', 'run-worker.js',
                'rezu-run.js', 'rezu-run.wasm', 'rezu-tool.js', 'rezu-tool.wasm', 'hello.rec', 'rezu-linux',
                // The page's script, a module for each of its jobs.
                'app.js', 'state.js', 'messages.js', 'words.js', 'open.js', 'pictures.js', 'sound.js', 'run.js',
                'keys.js', 'share.js', 'downloads.js', 'make.js', 'mic.js', 'kept.js'];
// Only in builds that have the MS-DOS run module.
const OPTIONAL = ['REZU.EXE'];

self.addEventListener('install', (e) => {
  e.waitUntil((async () => {
    const c = await caches.open(CACHE);
    await c.addAll(NEEDED);
    await Promise.all(OPTIONAL.map((f) => c.add(f).catch(() => {})));
    await self.skipWaiting();
  })());
});

// The page's own request starts while the worker wakes.
self.addEventListener('activate', (e) => e.waitUntil((async () => {
  if (self.registration.navigationPreload) await self.registration.navigationPreload.enable();
  await self.clients.claim();
})()));

self.addEventListener('fetch', (e) => {
  const r = e.request;
  if (r.method !== 'GET' || new URL(r.url).origin !== location.origin) return;
  e.respondWith((async () => {
    const c = await caches.open(CACHE);
    try {
      const got = (r.mode === 'navigate' && await e.preloadResponse) || await fetch(r);
      // Saved after the page has its answer, not before.
      if (got.ok) e.waitUntil(c.put(r, got.clone()));
      return got;
    } catch (err) {
      // The page's folder is its index.html.
      const saved = await c.match(r, { ignoreSearch: true }) || (r.mode === 'navigate' && await c.match('index.html'));
      if (saved) return saved;
      throw err;
    }
  })());
});
