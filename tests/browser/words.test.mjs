// A search from a few words in a real browser, against the real bidwatch (its update cycle
// 30 s apart) and the demo marketplace: with the marketplace's search page set, typed words
// become a search whose auctions appear at once, checked by the service rather than at the
// next cycle; without it, the add box says how to copy a listing address.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  assertFitsPhone,
  checkAccessibility,
  chooseLanguage,
  DESKTOP,
  loadJson,
  openPage,
  startStack,
  waitFor,
  workDir,
} from './harness.mjs';

let stack;
let browser;
let market;
let withWords;
let withoutWords;

before(async () => {
  stack = await startStack('words');
  ({ market } = stack);
  const accounts = { wanda: { queries: {} } };
  withWords = await stack.startBidwatch({
    dir: workDir('words-on'),
    accounts,
    env: { BIDWATCH_MARKET_SEARCH_ADDRESS: `${market.base}/market/list?q={words}` },
  });
  withoutWords = await stack.startBidwatch({ dir: workDir('words-off'), accounts });
  browser = await stack.launchBrowser();
});

after(() => stack?.stop());

async function openWanda(server, lang) {
  const { page, problems } = await openPage(browser, `${server.url}/?account=wanda`, {
    lang,
    viewport: { width: 1000, height: 900 },
  });
  await page.locator('#account-title').getByText('wanda').waitFor({ timeout: 10000 });
  return { page, problems };
}

test('typed words become a search whose auctions appear at once', async () => {
  const { page, problems } = await openWanda(withWords, 'de');
  const input = page.getByLabel('Suche hinzufügen: Suchwörter oder Adresse einer Ergebnisseite');
  await input.waitFor({ timeout: 10000 });
  await page.locator('#add-hint').getByText('rennrad 28 zoll').waitFor();
  await checkAccessibility(page, 'words-box');

  await input.fill('  lego   technic ');
  await input.press('Enter');
  const listing = `${market.base}/market/list?q=lego+technic`;
  const section = page.locator(`section.search[data-listing="${listing}"]`);
  // Well before the next update cycle (30 s after the start): the service checked it.
  await section.locator('li.auction').first().waitFor({ timeout: 10000 });
  await page
    .locator('#status')
    .getByText(/geprüft: \d+ Auktion/)
    .waitFor({ timeout: 5000 });
  assert.equal(await input.inputValue(), '');
  const saved = await loadJson(withWords, 'wanda');
  assert.deepEqual(Object.keys(saved), [listing]);
  assert.ok(Object.keys(saved[listing].auctions).length > 0);
  await waitFor('the search to be titled by its words', async () =>
    /lego technic/.test(await section.locator('h2').first().textContent()),
  );
  await checkAccessibility(page, 'words-checked');

  // The same words again add nothing.
  await input.fill('lego technic');
  await input.press('Enter');
  await page.locator('#add-error').getByText('schon eine deiner Suchen').waitFor();

  // The same state on a phone, then in English on a phone and a desktop.
  await assertFitsPhone(page, 'words-checked-de-phone');
  await checkAccessibility(page, 'words-checked-de-phone');
  await chooseLanguage(page, 'en');
  await page.getByLabel('Add a search: a few words, or the address of a listing page').waitFor();
  assert.equal(
    await page.locator('#add-error').textContent(),
    'This listing address is already one of your searches.',
  );
  await assertFitsPhone(page, 'words-checked-en-phone');
  await checkAccessibility(page, 'words-checked-en-phone');
  await page.setViewportSize(DESKTOP);
  await checkAccessibility(page, 'words-checked-en-desktop');
  assert.deepEqual(problems, []);
  await page.close();
});

test('without the search page the box says how to copy a listing address', async () => {
  const { page, problems } = await openWanda(withoutWords, 'en');
  const input = page.getByLabel('Add a search: address of a marketplace listing page');
  await page
    .locator('#add-hint')
    .getByText('Search on the marketplace, then copy the address from the address bar in here.')
    .waitFor({ timeout: 10000 });
  await input.fill('lego technic');
  await input.press('Enter');
  await page.locator('#add-error').getByText('http://').waitFor();
  assert.equal(await input.getAttribute('aria-invalid'), 'true');
  await checkAccessibility(page, 'words-off');
  await assertFitsPhone(page, 'words-off-en-phone');
  await checkAccessibility(page, 'words-off-en-phone');
  await chooseLanguage(page, 'de');
  await page
    .locator('#add-hint')
    .getByText('Suche auf dem Marktplatz und kopiere die Adresse aus der Adresszeile hierher.')
    .waitFor({ timeout: 5000 });
  await assertFitsPhone(page, 'words-off-de-phone');
  await checkAccessibility(page, 'words-off-de-phone');
  await page.setViewportSize(DESKTOP);
  await checkAccessibility(page, 'words-off-de-desktop');
  assert.deepEqual(await loadJson(withoutWords, 'wanda'), {});
  assert.deepEqual(problems, []);
  await page.close();
});
