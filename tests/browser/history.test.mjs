// An auction's price history in its dialog, against the real bidwatch with its history on:
// the chart with its first and last price, the text alternative, focus back on closing, and
// an auction the service never saw.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { loadJson, startStack, waitForCycle, watchProblems } from './harness.mjs';

let stack;
let browser;
let server;
let listing;
let auction;
let history;

before(async () => {
  stack = await startStack('history');
  listing = `${stack.market.base}/market/list?q=carrera+bahn`;
  server = await stack.startBidwatch({
    accounts: { bob: { queries: { [listing]: { auctions: {} } } } },
  });
  // The history is written by a thread of its own, shortly after the refresh.
  history = await waitForCycle('an auction in the history', async () => {
    const queries = await loadJson(server, 'bob');
    const first = Object.keys(queries[listing]?.auctions ?? {}).sort()[0];
    if (!first) return null;
    const rest = `history?auction=${encodeURIComponent(first)}&search=${encodeURIComponent(listing)}`;
    const response = await fetch(`${server.url}/api/accounts/bob/${rest}`);
    if (response.status !== 200) return null;
    auction = first;
    const data = await response.json();
    return data.prices.length > 0 ? data : null;
  });
  browser = await stack.launchBrowser();
});

after(() => stack?.stop());

const euro = (value) =>
  new Intl.NumberFormat('en-GB', { style: 'currency', currency: 'EUR' }).format(value);

test('the price history opens from an auction, says its first and last price and gives the focus back', async () => {
  let page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  const problems = watchProblems(page);
  await page.addInitScript(() => localStorage.setItem('bidwatch.lang', 'en'));
  await page.goto(`${server.url}/?account=bob`);
  const row = page.locator(`li[data-auction="${auction}"]`);
  await row.waitFor({ timeout: 10000 });

  const opener = row.getByRole('button', { name: /^Price history/ });
  await opener.focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'Price history' });
  await dialog.waitFor({ timeout: 5000 });
  await dialog
    .getByText(`First price ${euro(history.prices[0][1])} on`)
    .waitFor({ timeout: 10000 });
  const last = history.prices.at(-1)[1];
  await dialog.getByText(`Last ${euro(last)} on`).waitFor({ timeout: 5000 });
  assert.equal(await dialog.locator('#history-about').textContent(), history.description);

  // The chart is one picture with its facts as its name, and the points as a table.
  const chart = dialog.getByRole('img');
  assert.match(
    await chart.getAttribute('aria-label'),
    new RegExp(`^Price history of .*First price ${euro(history.prices[0][1]).replace('.', '\\.')}`),
  );
  assert.equal(await dialog.locator('path.history-line').count(), 1);
  assert.equal(
    await dialog.locator('table tbody tr').count(),
    history.prices.length + (history.final_price === null ? 0 : 1),
  );
  assert.equal(
    await dialog.locator('table caption').textContent(),
    'Prices as the service saw them',
  );

  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden', timeout: 5000 });
  assert.equal(
    await page.evaluate(() => document.activeElement.getAttribute('data-action')),
    'history',
    'focus back on the button',
  );

  // In German the same dialog speaks German, with German prices.
  await page.close();
  page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.addInitScript(() => localStorage.setItem('bidwatch.lang', 'de'));
  await page.goto(`${server.url}/?account=bob`);
  await page
    .locator(`li[data-auction="${auction}"]`)
    .getByRole('button', { name: /^Preisverlauf/ })
    .click({ timeout: 10000 });
  const german = page.getByRole('dialog', { name: 'Preisverlauf' });
  const price = new Intl.NumberFormat('de-DE', { style: 'currency', currency: 'EUR' }).format(
    history.prices[0][1],
  );
  await german.getByText(`Erster Preis ${price} am`).waitFor({ timeout: 10000 });

  // An auction the service never saw is said so in words, also when it is asked for in the
  // same moment as the dialog closes (its close event comes after the new opening).
  await page.evaluate((account) => {
    document.querySelector('#history-close').click();
    document.dispatchEvent(
      new CustomEvent('bidwatch:history', {
        detail: {
          account,
          search: '',
          auction: 'https://nowhere.example/market/1',
          description: 'Unbekannt',
        },
      }),
    );
  }, 'bob');
  await german.getByText('der Dienst hat sie noch nicht gesehen').waitFor({ timeout: 10000 });
  await german.getByRole('button', { name: 'Schließen' }).click();
  assert.deepEqual(problems, []);
  await page.close();
});
