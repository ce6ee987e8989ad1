// The web app's service worker: keeps the app shell (the page, its styles, scripts and
// icons) so that the page opens while the service cannot be reached, and then says so itself.
//
// Network first: while the service answers, every file comes from it, so a new deployment
// is what the next visit shows; the cache is only the fallback. Files come from the local
// service, where the network is cheap, and old and new modules never mix.
// The service's data and operations (/load/, /save, /proxy/, /api/, /healthz, /readyz,
// /metrics) always go to the network. Only two answers are kept besides (see "Kept
// accounts" below): the last /load/<account> and its searches summary, given back only when
// the service cannot be reached.

const CACHE_PREFIX = 'bidwatch-shell-';
// A new name drops the old caches on activation: change it when what is kept changes form.
const CACHE = `${CACHE_PREFIX}v1`;

// Kept beside what index.html names and its modules import (see keepShell). Relative to this file's directory, which is the web app's root.
const ALSO = [
  'placeholder.svg',
  'manifest.webmanifest',
  'icons/icon.svg',
  'icons/icon-192.png',
  'icons/icon-512.png',
];
const MAX_FILES = 200;

const SERVICE_ROUTES = ['load', 'save', 'proxy', 'api', 'healthz', 'readyz', 'metrics'];
// A network answer slower than this gives way to the kept copy (and still refreshes it).
const NETWORK_WAIT_MS = 4000;

const root = new URL('./', self.location.href);

// The path below the web app's root ('/' for the root itself); null outside it.
function appPath(url) {
  if (url.origin !== root.origin || !url.pathname.startsWith(root.pathname)) return null;
  return `/${url.pathname.slice(root.pathname.length)}`;
}

function isServiceRoute(path) {
  return SERVICE_ROUTES.some((route) => path === `/${route}` || path.startsWith(`/${route}/`));
}

// The page itself, under whatever query it was opened with, is kept as the root.
function cacheKey(request, path) {
  if (request.mode === 'navigate' && (path === '/' || path === '/index.html')) return root.href;
  return request.url;
}

async function keep(cache, key, response) {
  if (response.ok && response.type === 'basic') await cache.put(key, response.clone());
  return response;
}

const delay = (ms) =>
  new Promise((resolve) => {
    setTimeout(resolve, ms);
  });

// The network's answer, kept for later; the kept copy when the network fails, is slow or
// answers with a server error (a proxy in front of a stopped service, say).
async function networkFirst(request, key) {
  const cache = await caches.open(CACHE);
  const fromNetwork = fetch(request).then((response) => keep(cache, key, response));
  fromNetwork.catch(() => {}); // a failure after the kept copy was given is no one's concern
  const answer = await Promise.race([fromNetwork, delay(NETWORK_WAIT_MS)]).catch(() => null);
  if (answer && answer.status < 500) return answer;
  const cached = await cache.match(key);
  if (cached) return cached;
  return answer ?? fromNetwork;
}

const NAMED_IN_PAGE = /<(?:script|link)\b[^>]*?\b(?:src|href)="([^"]+)"/g;
const IMPORTED = /\bfrom\s*['"]([^'"]+)['"]|\bimport\s*\(?\s*['"]([^'"]+)['"]/g;

// The address of `reference` (from `base`) when it is a file of the web app, else null.
function shellAddress(reference, base) {
  let url;
  try {
    url = new URL(reference, base);
  } catch {
    return null;
  }
  url.hash = '';
  const path = appPath(url);
  return path === null || isServiceRoute(path) ? null : url.href;
}

// Keeps the page and everything it needs: the files index.html names (scripts, styles,
// icons, the manifest), the modules they import, followed from module to module, and ALSO.
// So what is kept follows the web app's files as they change, with no list here to update.
async function keepShell(cache) {
  const page = await fetch(root, { cache: 'no-store' });
  if (!page.ok) throw new Error(`the web app's page answered ${page.status}`);
  await cache.put(root.href, page.clone());
  const pending = [...(await page.text()).matchAll(NAMED_IN_PAGE)].map((m) =>
    shellAddress(m[1], root),
  );
  pending.push(...ALSO.map((file) => shellAddress(file, root)));
  const seen = new Set([root.href]);
  while (pending.length > 0 && seen.size < MAX_FILES) {
    const address = pending.shift();
    if (address === null || seen.has(address)) continue;
    seen.add(address);
    const response = await fetch(address, { cache: 'no-store' }).catch(() => null);
    if (!response?.ok) continue; // a file named but missing stays out
    await cache.put(address, response.clone());
    if (new URL(address).pathname.endsWith('.js')) {
      for (const m of (await response.text()).matchAll(IMPORTED)) {
        pending.push(shellAddress(m[1] ?? m[2], address));
      }
    }
  }
}

self.addEventListener('install', (event) => {
  event.waitUntil(
    (async () => {
      await keepShell(await caches.open(CACHE));
      await self.skipWaiting();
    })(),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      const names = await caches.keys();
      await Promise.all(
        names.filter((n) => n.startsWith(CACHE_PREFIX) && n !== CACHE).map((n) => caches.delete(n)),
      );
      await self.clients.claim();
    })(),
  );
});

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET') return;
  const path = appPath(new URL(request.url));
  if (path === null) return;
  if (isKeptRoute(path)) {
    event.respondWith(keptOrNetwork(event));
    return;
  }
  if (isServiceRoute(path)) return;
  event.respondWith(networkFirst(request, cacheKey(request, path)));
});

// --- Kept accounts ----------------------------------------------------------------------
// The last answer of GET /load/<account> and GET /api/accounts/<account>/searches, per
// account, so that the page can show the account while the service cannot be reached. Kept
// by address alone (no request headers), with when it was loaded and, for an answer read
// with a sign-in, a check value of that sign-in: PBKDF2 of the Authorization header with a
// random salt, never the password or the header itself. Such a copy is only given to a
// request that carries the same sign-in, that is a browser tab that signed in before.
// Given back only when the network fails (no answer at all); a 401 or 403 drops the copy.

const KEPT_CACHE = 'bidwatch-accounts-v1';
const KEPT_DAYS = 30;
const KEPT_AT = 'X-Bidwatch-Kept-At'; // what the page reads: when the copy was loaded (ms)
const GUARD = 'X-Bidwatch-Guard'; // "<salt>:<check value>", both base64; absent: open
const GUARD_ROUNDS = 100000;

function isKeptRoute(path) {
  return /^\/load\/[^/]+$/.test(path) || /^\/api\/accounts\/[^/]+\/searches$/.test(path);
}

const base64 = (bytes) => btoa(String.fromCharCode(...new Uint8Array(bytes)));

async function checkValue(header, salt) {
  const key = await crypto.subtle.importKey(
    'raw',
    new TextEncoder().encode(header),
    'PBKDF2',
    false,
    ['deriveBits'],
  );
  const bits = await crypto.subtle.deriveBits(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations: GUARD_ROUNDS },
    key,
    256,
  );
  return base64(bits);
}

async function guardFor(header) {
  const salt = crypto.getRandomValues(new Uint8Array(16));
  return `${base64(salt)}:${await checkValue(header, salt)}`;
}

async function guardAdmits(guard, header) {
  if (!guard) return true;
  if (!header) return false;
  const [salt, value] = guard.split(':');
  const bytes = Uint8Array.from(atob(salt), (c) => c.charCodeAt(0));
  return (await checkValue(header, bytes)) === value;
}

// `response` is a copy of its own: the page reads the original meanwhile.
async function keepAccount(cache, key, request, response) {
  const headers = {
    'Content-Type': response.headers.get('Content-Type') ?? 'application/json',
    [KEPT_AT]: String(Date.now()),
  };
  const auth = request.headers.get('Authorization');
  if (auth) headers[GUARD] = await guardFor(auth);
  await cache.put(key, new Response(await response.arrayBuffer(), { headers }));
}

async function keptCopy(cache, key, request) {
  const kept = await cache.match(key);
  if (!kept) return null;
  const at = Number(kept.headers.get(KEPT_AT));
  if (!(Date.now() - at < KEPT_DAYS * 24 * 3600 * 1000)) {
    await cache.delete(key);
    return null;
  }
  if (!(await guardAdmits(kept.headers.get(GUARD), request.headers.get('Authorization')))) {
    return null;
  }
  const headers = new Headers(kept.headers);
  headers.delete(GUARD);
  return new Response(kept.body, { status: 200, headers });
}

// The network's answer, kept in the background (checking a sign-in takes a moment); the
// kept copy only when there is no answer.
async function keptOrNetwork(event) {
  const { request } = event;
  const key = request.url;
  const cache = await caches.open(KEPT_CACHE);
  let response;
  try {
    response = await fetch(request);
  } catch {
    return (await keptCopy(cache, key, request)) ?? Response.error();
  }
  if (response.ok && response.type === 'basic') {
    event.waitUntil(keepAccount(cache, key, request, response.clone()));
  } else if (response.status === 401 || response.status === 403 || response.status === 404) {
    await cache.delete(key);
  }
  return response;
}
