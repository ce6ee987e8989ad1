// The web app while the service is down: the account last loaded shown from the service
// worker's copy and marked offline, drops and renames waiting in the browser and sent once
// the service is back (or dropped with a word when they no longer apply), adding and
// removing searches refused, and a protected account's copy only for a tab signed in.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  assertFitsPhone,
  basicAuth,
  checkAccessibility,
  chooseLanguage,
  loadJson,
  openPage,
  presetLanguage,
  protectAccount,
  restartBidwatch,
  screenshot,
  startStack,
  waitFor,
  waitForFirstRefresh,
  workDir,
} from './harness.mjs';

let stack;
let browser;
let market;
let dir;
let server;
let listings;

before(async () => {
  stack = await startStack('offline');
  ({ dir, market } = stack);
  listings = {
    lego: `${market.base}/market/list?q=lego+technic`,
    bike: `${market.base}/market/list?q=rennrad`,
  };
  const queries = Object.fromEntries(Object.values(listings).map((l) => [l, { auctions: {} }]));
  server = await stack.startBidwatch({ accounts: { erna: { queries } } });
  await waitForFirstRefresh(server, 'erna', Object.values(listings));
  browser = await stack.launchBrowser();
});

after(() => stack?.stop());

// The service again, on the same port (so the page's origin and its caches stay), in `at`.
async function restart(stopped, at, env = {}) {
  const name = `bidwatch-again-${stack.children.length}`;
  const again = stack.keep(restartBidwatch(stopped, at, { name, marketBase: market.base, env }));
  await waitFor('bidwatch to answer again', async () => {
    if (again.proc.exitCode !== null) throw new Error(`bidwatch ended at start:\n${again.output}`);
    return fetch(`${again.url}/healthz`).then(
      (r) => r.ok,
      () => false,
    );
  });
  return again;
}

// A page of its own browser context (its own service worker and caches), controlled by the
// service worker, with the account open and its copy kept.
async function openKept(base, account, { lang = 'de', locale = 'de-DE' } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale });
  await presetLanguage(context, lang);
  const { page, problems } = await openPage(context, `${base}/`);
  await waitFor('the service worker to be active', () =>
    page.evaluate(
      async () => (await navigator.serviceWorker.getRegistration())?.active?.state === 'activated',
    ),
  );
  await page.goto(`${base}/?account=${encodeURIComponent(account)}`);
  await waitFor('the page to be controlled', () =>
    page.evaluate(() => navigator.serviceWorker.controller !== null),
  );
  return { context, page, problems };
}

// The addresses the kept-accounts cache holds, as paths.
function keptPaths(page) {
  return page.evaluate(async () => {
    const cache = await caches.open('bidwatch-accounts-v1');
    return (await cache.keys()).map((r) => decodeURIComponent(new URL(r.url).pathname));
  });
}

async function waitKept(page, account) {
  await waitFor(
    `the copy of ${account}`,
    async () => {
      const kept = await keptPaths(page);
      return (
        kept.includes(`/load/${account}`) && kept.includes(`/api/accounts/${account}/searches`)
      );
    },
    { timeout: 10000 },
  );
}

const section = (page, listing) => page.locator(`section.search[data-listing="${listing}"]`);
const rowsOf = (scope) => scope.locator('li[data-auction]');

test(
  'stopped, the account shows as kept and marked offline; a drop waits through a reload and arrives',
  { timeout: 90000 },
  async () => {
    const { context, page, problems } = await openKept(server.url, 'erna');
    const lego = section(page, listings.lego);
    await rowsOf(lego).first().waitFor({ timeout: 10000 });
    await waitKept(page, 'erna');
    const count = await rowsOf(lego).count();
    const mark = page.locator('#offline-mark');
    assert.equal(await mark.isVisible(), false);

    await server.stop();
    await page.reload();
    await rowsOf(lego).first().waitFor({ timeout: 10000 });
    await mark.waitFor({ state: 'visible', timeout: 5000 });
    assert.match(await mark.textContent(), /^Stand: \d\d:\d\d, offline$/);
    assert.equal(await mark.getAttribute('role'), 'status');
    await page.locator('#notice').getByText('nicht erreichbar').waitFor({ timeout: 5000 });
    assert.equal(await rowsOf(lego).count(), count);
    // The names come with the copy too: the summary was kept.
    assert.equal(await section(page, listings.bike).locator('[data-action="rename"]').count(), 1);
    await screenshot(page, 'offline-de');
    await checkAccessibility(page, 'offline-de');

    const row = rowsOf(lego).first();
    const gone = await row.getAttribute('data-auction');
    await row.locator('button[data-action="drop-auction"]').click();
    await page.locator('#status').getByText('sobald er wieder da ist').waitFor({ timeout: 5000 });
    assert.equal(await lego.locator(`li[data-auction="${gone}"]`).count(), 0);
    await checkAccessibility(page, 'offline-de-queued');
    // The kept copy on a phone, and in English: the mark and the notice follow the language.
    await assertFitsPhone(page, 'offline-de-queued-phone');
    await checkAccessibility(page, 'offline-de-queued-phone');
    await chooseLanguage(page, 'en');
    assert.match(await mark.textContent(), /^as of \d\d:\d\d, offline$/);
    await page.locator('#notice').getByText('cannot be reached').waitFor({ timeout: 5000 });
    assert.doesNotMatch(await page.locator('#watch-status').textContent(), /Nicht gespeichert/);
    await assertFitsPhone(page, 'offline-en-queued-phone');
    await checkAccessibility(page, 'offline-en-queued-phone');
    await page.setViewportSize({ width: 1280, height: 900 });
    await checkAccessibility(page, 'offline-en-queued');
    await chooseLanguage(page, 'de');

    // Adding a search is refused, not kept for later.
    await page.locator('#add-url').fill(`${market.base}/market/list?q=puppe`);
    await page.locator('#add-url').press('Enter');
    await page.locator('#add-error').getByText('nur hinzugefügt werden').waitFor({ timeout: 5000 });
    await lego.locator('button[data-action="remove-search"]').click();
    await page.locator('#status').getByText('nur entfernt werden').waitFor({ timeout: 5000 });
    assert.equal(await page.locator('#remove-dialog').isVisible(), false);

    // The drop waits in the browser across a reload.
    await page.reload();
    await rowsOf(lego).first().waitFor({ timeout: 10000 });
    await mark.waitFor({ state: 'visible', timeout: 5000 });
    assert.equal(await lego.locator(`li[data-auction="${gone}"]`).count(), 0);

    server = await restart(server, dir);
    await mark.waitFor({ state: 'hidden', timeout: 15000 });
    await page.locator('#notice').waitFor({ state: 'hidden', timeout: 5000 });
    const account = await loadJson(server, 'erna');
    assert.equal(Object.hasOwn(account[listings.lego].auctions, gone), false);
    assert.ok(Object.keys(account[listings.lego].auctions).length > 0);
    assert.equal(await lego.locator(`li[data-auction="${gone}"]`).count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  },
);

test(
  'a rename of a search removed meanwhile is dropped with a word',
  { timeout: 90000 },
  async () => {
    const { context, page, problems } = await openKept(server.url, 'erna', {
      lang: 'en',
      locale: 'en-GB',
    });
    const bike = section(page, listings.bike);
    await rowsOf(bike).first().waitFor({ timeout: 10000 });
    await waitKept(page, 'erna');

    await server.stop();
    await page.locator('#notice').getByText('cannot be reached').waitFor({ timeout: 10000 });
    await bike.locator('button[data-action="rename"]').click();
    await page.locator('#rename-input').fill('Straßenrad');
    await page.locator('#rename-input').press('Enter');
    await page
      .locator('#status')
      .getByText('sent as soon as it is back')
      .waitFor({ timeout: 5000 });
    await bike.getByRole('heading', { name: /Straßenrad/ }).waitFor({ timeout: 5000 });
    await checkAccessibility(page, 'offline-en-renamed');
    await assertFitsPhone(page, 'offline-en-renamed-phone');
    await checkAccessibility(page, 'offline-en-renamed-phone');
    await chooseLanguage(page, 'de');
    await page.locator('#notice').getByText('nicht erreichbar').waitFor({ timeout: 5000 });
    await bike.getByRole('heading', { name: /Straßenrad/ }).waitFor({ timeout: 5000 });
    await assertFitsPhone(page, 'offline-de-renamed-phone');
    await checkAccessibility(page, 'offline-de-renamed-phone');
    await page.setViewportSize({ width: 1280, height: 900 });
    await checkAccessibility(page, 'offline-de-renamed');
    await chooseLanguage(page, 'en');

    // Meanwhile the search goes from the account.
    const file = path.join(dir, 'accounts.json');
    const accounts = JSON.parse(fs.readFileSync(file, 'utf8'));
    delete accounts.erna.queries[listings.bike];
    fs.writeFileSync(file, JSON.stringify(accounts, null, 2));

    server = await restart(server, dir);
    await page
      .locator('#status')
      .getByText('Could not be applied: renaming “rennrad” (the search is gone)')
      .waitFor({ timeout: 15000 });
    await bike.waitFor({ state: 'detached', timeout: 10000 });
    await page.reload();
    await section(page, listings.lego)
      .locator('li[data-auction]')
      .first()
      .waitFor({ timeout: 10000 });
    assert.equal(await page.locator('#status').getByText('Could not be applied').count(), 0);
    assert.equal(
      await page.evaluate(() => document.body.textContent.includes('Straßenrad')),
      false,
    );
    assert.deepEqual(problems, []);
    await context.close();
  },
);

test(
  "a protected account's copy is shown only to the tab that signed in, and holds no password",
  { timeout: 90000 },
  async () => {
    const guarded = workDir('offline-access');
    const password = 'Fritz geheim';
    protectAccount(guarded, 'fritz', password);
    const protectedServer = await stack.startBidwatch({
      dir: guarded,
      accounts: { fritz: { queries: { [listings.lego]: { auctions: {} } } } },
    });
    const header = basicAuth('fritz', password);
    await waitForFirstRefresh(protectedServer, 'fritz', [listings.lego], header);

    const { context, page, problems } = await openKept(protectedServer.url, 'fritz', {
      lang: 'en',
      locale: 'en-GB',
    });
    await page.getByLabel('Password').fill(password);
    await page.getByLabel('Password').press('Enter');
    const lego = section(page, listings.lego);
    await rowsOf(lego).first().waitFor({ timeout: 10000 });
    await waitKept(page, 'fritz');
    // What the browser keeps holds neither the password nor the header made from it.
    const keptText = await page.evaluate(async () => {
      const cache = await caches.open('bidwatch-accounts-v1');
      const parts = [];
      for (const request of await cache.keys()) {
        parts.push(request.url, ...request.headers.values());
        const response = await cache.match(request);
        parts.push(...response.headers.values(), await response.text());
      }
      return parts.join('\n');
    });
    assert.ok(!keptText.includes(password) && !keptText.includes(header.slice('Basic '.length)));

    await protectedServer.stop();
    await page.reload();
    await page.locator('#offline-mark').waitFor({ state: 'visible', timeout: 10000 });
    assert.ok((await rowsOf(lego).count()) > 0);
    assert.match(await page.locator('#offline-mark').textContent(), /^as of \d\d:\d\d, offline$/);

    // Another tab of the same browser has not signed in: it is told the service is away, and
    // shown nothing of the account.
    const other = await context.newPage();
    await other.goto(`${protectedServer.url}/?account=fritz`);
    await other.locator('#notice').waitFor({ state: 'visible', timeout: 10000 });
    assert.equal(await other.locator('li[data-auction]').count(), 0);
    assert.equal(await other.locator('#offline-mark').isVisible(), false);

    await restart(protectedServer, guarded);
    assert.deepEqual(problems, []);
    await context.close();
  },
);
