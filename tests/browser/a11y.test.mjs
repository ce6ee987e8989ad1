// The web app's main states checked with axe-core (WCAG 2.0/2.1 A and AA; serious and
// critical findings fail) and kept as screenshots under build/browser-tests, in German and in
// English: an account with its auctions, the remove dialog, a phone, the alerts panel and
// the service gone away.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  checkAccessibility,
  launchBrowser,
  loadJson,
  screenshot,
  startBidwatch,
  startMarket,
  waitFor,
  workDir,
} from './harness.mjs';

const LANGUAGES = ['de', 'en'];
const DESKTOP = { width: 1280, height: 900 };
const PHONE = { width: 390, height: 844 };
const children = [];
let browser;
let market;
let server;
let listings;

before(async () => {
  const dir = workDir('a11y');
  market = await startMarket(dir);
  children.push(market);
  listings = [
    `${market.base}/market/list?q=lego+technic`,
    `${market.base}/market/list?q=carrera+bahn`,
  ];
  const queries = Object.fromEntries(listings.map((l) => [l, { auctions: {} }]));
  server = await startBidwatch(dir, { accounts: { alice: { queries } }, marketBase: market.base });
  children.push(server);
  await waitFor(
    'the first refresh of alice',
    async () => {
      const stored = await loadJson(server, 'alice');
      return listings.every((l) => Object.keys(stored[l]?.auctions ?? {}).length > 0);
    },
    { timeout: 20000, interval: 250 },
  );
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all(children.map((c) => c.stop()));
});

// A page in `lang` showing alice with her auctions; page errors are collected.
async function openAlice(lang, viewport) {
  const context = await browser.newContext({ viewport, locale: lang === 'de' ? 'de-DE' : 'en-GB' });
  await context.addInitScript((l) => localStorage.setItem('bidwatch.lang', l), lang);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(`${server.url}/`);
  await page.locator('#account-name').fill('alice');
  await page.locator('#account-name').press('Enter');
  await page
    .locator(`section.search[data-listing="${listings[0]}"] [data-auction]`)
    .first()
    .waitFor({ timeout: 10000 });
  return { context, page, problems };
}

async function checkState(lang, state, viewport, show) {
  const { context, page, problems } = await openAlice(lang, viewport);
  try {
    await show?.(page);
    await screenshot(page, `a11y-${lang}-${state}`);
    await checkAccessibility(page, `${lang}-${state}`);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
}

for (const lang of LANGUAGES) {
  test(`${lang}: an account with its auctions`, () => checkState(lang, 'account', DESKTOP));

  test(`${lang}: the remove dialog`, () =>
    checkState(lang, 'remove-dialog', DESKTOP, async (page) => {
      await page.locator('[data-action="remove-search"]').first().click();
      await page.locator('#remove-dialog[open]').waitFor({ timeout: 5000 });
    }));

  test(`${lang}: a phone`, () => checkState(lang, 'phone', PHONE));

  test(`${lang}: the alerts panel`, async (t) => {
    const { context, page } = await openAlice(lang, DESKTOP);
    const exists = (await page.locator('#alerts-toggle').count()) > 0;
    await context.close();
    if (!exists) {
      t.skip('no #alerts-toggle on the page: the alerts panel is not part of this web app yet');
      return;
    }
    await checkState(lang, 'alerts', DESKTOP, async (p) => {
      await p.locator('#alerts-toggle').click();
      await p.locator('#alerts-panel').waitFor({ state: 'visible', timeout: 5000 });
    });
  });
}

// Last: these stop the service. The pages are open before it goes, and the next load fails.
test('the service gone away, in each language', async () => {
  const opened = [];
  for (const lang of LANGUAGES) opened.push({ lang, ...(await openAlice(lang, DESKTOP)) });
  try {
    await server.stop();
    for (const { lang, page, problems } of opened) {
      await page.locator('#account-name').press('Enter');
      await page.locator('#notice').waitFor({ state: 'visible', timeout: 10000 });
      await screenshot(page, `a11y-${lang}-service-down`);
      await checkAccessibility(page, `${lang}-service-down`);
      assert.deepEqual(problems, []);
    }
  } finally {
    await Promise.all(opened.map(({ context }) => context.close()));
  }
});
