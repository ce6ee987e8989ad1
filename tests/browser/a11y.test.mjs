// The web app's main states checked with axe-core (WCAG 2.0/2.1 A and AA; serious and
// critical findings fail) and kept as screenshots under build/browser-tests, in German and in
// English: an account with its auctions, the remove dialog, a phone, the alerts panel and
// the service gone away.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DESKTOP,
  PHONE,
  checkAccessibility,
  openPage,
  presetLanguage,
  screenshot,
  startStack,
  waitForFirstRefresh,
} from './harness.mjs';

const LANGUAGES = ['de', 'en'];
let stack;
let browser;
let server;
let listings;

before(async () => {
  stack = await startStack('a11y');
  listings = [
    `${stack.market.base}/market/list?q=lego+technic`,
    `${stack.market.base}/market/list?q=carrera+bahn`,
  ];
  const queries = Object.fromEntries(listings.map((l) => [l, { auctions: {} }]));
  server = await stack.startBidwatch({ accounts: { alice: { queries } } });
  await waitForFirstRefresh(server, 'alice', listings);
  browser = await stack.launchBrowser();
});

after(() => stack?.stop());

// A page in `lang` showing alice with her auctions; page errors are collected.
async function openAlice(lang, viewport) {
  const context = await browser.newContext({ viewport, locale: lang === 'de' ? 'de-DE' : 'en-GB' });
  await presetLanguage(context, lang);
  const { page, problems } = await openPage(context, `${server.url}/`);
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
