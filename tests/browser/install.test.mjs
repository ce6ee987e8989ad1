// The installable web app: its manifest as Chromium reads it, the service worker keeping the
// app shell (and of the service's data only the last account loaded), a new deployment
// reaching the next visit, and the page opening from the cache while the service is away,
// saying that it cannot load and showing the account as kept.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  DESKTOP,
  required,
  startStack,
  waitFor,
  waitForFirstRefresh,
  watchProblems,
} from './harness.mjs';

const SERVICE_ROUTES = /^\/(load|save|proxy|api|healthz|readyz|metrics)(\/|$)/;
let stack;
let browser;
let context;
let page;
let server;
let deployed; // a copy of the web app, changed by the test as a new deployment would
let listing;
let problems;

before(async () => {
  stack = await startStack('install');
  deployed = path.join(stack.dir, 'deployed');
  fs.cpSync(required('BIDWATCH_WEBAPP'), deployed, { recursive: true, dereference: true });
  listing = `${stack.market.base}/market/list?q=lego+technic`;
  server = await stack.startBidwatch({
    accounts: { alice: { queries: { [listing]: { auctions: {} } } } },
    webapp: deployed,
  });
  await waitForFirstRefresh(server, 'alice', [listing]);
  browser = await stack.launchBrowser();
  context = await browser.newContext({ viewport: DESKTOP });
  page = await context.newPage();
  problems = watchProblems(page);
});

after(() => stack?.stop());

function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  return `${bytes.readUInt32BE(16)}x${bytes.readUInt32BE(20)}`;
}

// Every cache of the page's origin, with the paths it holds.
function cachedPaths() {
  return page.evaluate(async () => {
    const all = {};
    for (const name of await caches.keys()) {
      const requests = await (await caches.open(name)).keys();
      all[name] = requests.map((r) => new URL(r.url).pathname);
    }
    return all;
  });
}

const controlled = () => page.evaluate(() => navigator.serviceWorker.controller !== null);

test('the manifest is served with its type and Chromium reads it, icons included', async () => {
  // A cache of an earlier version of the web app, which the service worker drops.
  await page.goto(`${server.url}/placeholder.svg`);
  await page.evaluate(async () =>
    (await caches.open('bidwatch-shell-v0')).put('/old.js', new Response('old')),
  );
  await page.goto(`${server.url}/`);
  const href = await page.locator('link[rel="manifest"]').getAttribute('href');
  const url = new URL(href, `${server.url}/`);
  const response = await fetch(url);
  assert.equal(response.headers.get('content-type'), 'application/manifest+json');
  const manifest = await response.json();
  assert.equal(manifest.name, 'bidwatch');
  assert.equal(manifest.display, 'standalone');
  assert.equal(new URL(manifest.start_url, url).href, `${server.url}/`);
  assert.match(
    await page.locator('meta[name="theme-color"]').getAttribute('content'),
    /^#[0-9a-f]{6}$/,
  );

  const cdp = await context.newCDPSession(page);
  const read = await cdp.send('Page.getAppManifest');
  assert.equal(read.url, url.href);
  assert.deepEqual(read.errors, []);
  assert.equal(JSON.parse(read.data).name, 'bidwatch');
  await cdp.detach();

  const sizes = [];
  for (const icon of manifest.icons) {
    const answer = await fetch(new URL(icon.src, url));
    assert.equal(answer.status, 200, icon.src);
    assert.equal(answer.headers.get('content-type'), icon.type, icon.src);
    const bytes = Buffer.from(await answer.arrayBuffer());
    if (icon.type === 'image/png') assert.equal(pngSize(bytes), icon.sizes, icon.src);
    sizes.push(icon.sizes);
  }
  assert.deepEqual(sizes.sort(), ['192x192', '512x512', 'any']);
});

test("the service worker activates and keeps the app shell, of the service's data only the account", async () => {
  await waitFor('the service worker to be active', () =>
    page.evaluate(
      async () => (await navigator.serviceWorker.getRegistration())?.active?.state === 'activated',
    ),
  );
  await waitFor('the page to be controlled', controlled);
  // Kept at install: the page, and every script and style it loaded (the modules its
  // scripts import too).
  const atInstall = Object.values(await cachedPaths()).flat();
  const loaded = await page.evaluate(() =>
    performance
      .getEntriesByType('resource')
      .map((e) => new URL(e.name))
      .filter((u) => /\.(js|css)$/.test(u.pathname) && u.pathname !== '/sw.js')
      .map((u) => u.pathname),
  );
  assert.ok(loaded.includes('/js/app.js') && loaded.includes('/style.css'), loaded.join(' '));
  for (const file of ['/', '/manifest.webmanifest', '/icons/icon-192.png', ...loaded]) {
    assert.ok(atInstall.includes(file), `${file} is not kept: ${atInstall.join(' ')}`);
  }

  await page.reload();
  await page.locator('#account-name').fill('alice');
  await page.locator('#account-name').press('Enter');
  await page
    .locator(`section.search[data-listing="${listing}"] [data-auction]`)
    .first()
    .waitFor({ timeout: 10000 });
  assert.ok(await controlled());

  const caches = await cachedPaths();
  const kept = caches['bidwatch-accounts-v1'] ?? [];
  assert.deepEqual([...kept].sort(), ['/api/accounts/alice/searches', '/load/alice']);
  const names = Object.keys(caches).filter((n) => n !== 'bidwatch-accounts-v1');
  assert.equal(names.length, 1, names.join(', '));
  assert.notEqual(names[0], 'bidwatch-shell-v0');
  const shell = caches[names[0]];
  assert.deepEqual(
    shell.filter((p) => SERVICE_ROUTES.test(p)),
    [],
  );
  assert.ok(!shell.includes('/index.html?account=alice'));
});

test('a new deployment of the web app is what the next visit shows and keeps', async () => {
  const index = path.join(deployed, 'index.html');
  fs.writeFileSync(
    index,
    fs
      .readFileSync(index, 'utf8')
      .replace('<head>', '<head>\n  <meta name="deployment" content="2">'),
  );
  fs.appendFileSync(path.join(deployed, 'style.css'), '\n/* deployment 2 */\n');
  await page.reload();
  await page.locator('meta[name="deployment"]').waitFor({ state: 'attached', timeout: 5000 });
  assert.ok(await controlled());
  const style = await page.evaluate(async () =>
    (await caches.match(new URL('style.css', location.href)))?.text(),
  );
  assert.match(style ?? '', /deployment 2/);
});

test('with the service stopped the page opens from the cache, says so and shows the account as kept', async () => {
  await server.stop();
  await page.reload();
  // The shell as last deployed, run by its own scripts, with the account as last loaded.
  assert.equal(await page.locator('meta[name="deployment"]').count(), 1);
  await page.locator('#notice').waitFor({ state: 'visible', timeout: 10000 });
  assert.notEqual((await page.locator('#notice').textContent()).trim(), '');
  await page.locator('#offline-mark').waitFor({ state: 'visible', timeout: 5000 });
  assert.ok((await page.locator('[data-auction]').count()) > 0);
  // The service's routes are not answered from anywhere else.
  const health = await page.evaluate(() =>
    fetch('healthz').then(
      (r) => `answered ${r.status}`,
      () => 'failed',
    ),
  );
  assert.equal(health, 'failed');
  assert.deepEqual(problems, []);
});
