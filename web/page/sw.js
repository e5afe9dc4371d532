// Keeps the page working offline: every file of it is cached when the
// service worker installs and served from the cache first. The cache is
// named after the build, so a new build replaces the old files whole.
const CACHE = 'jpegnorm-@BUILD@';
const FILES = [
  './', 'index.html', 'style.css', 'app.js', 'words.js', 'zip.js', 'worker.js',
  'manifest.webmanifest', 'icon.svg',
  'jpegnorm/index.js', 'jpegnorm/jpegnorm.mjs', 'jpegnorm/jpegnorm.wasm',
];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n !== CACHE).map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== 'GET' || url.origin !== self.location.origin) return;
  event.respondWith(caches.open(CACHE)
    .then((cache) => cache.match(event.request, { ignoreSearch: true }))
    .then((cached) => cached ?? fetch(event.request)));
});
