// The watched auctions against the real bidwatch: the star on a row, the "Beobachtet" view
// with a note and the own limit said against the price, "Erinnere mich" asking once where
// alerts go and making an ending_soon rule for that one auction, and axe on the view.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  assertFitsPhone,
  checkAccessibility,
  chooseLanguage,
  loadJson,
  openPage,
  presetLanguage,
  screenshot,
  startStack,
  waitFor,
  waitForCycle,
  watchProblems,
  workDir,
} from './harness.mjs';

let stack;
let browser;
let server;
let listing;
let auction; // the first running auction of the listing: { url, price, desc }
let historyless; // a bidwatch with the history off, on the same marketplace

before(async () => {
  stack = await startStack('watch');
  listing = `${stack.market.base}/market/list?q=objektiv`;
  server = await stack.startBidwatch({
    accounts: { carla: { queries: { [listing]: { auctions: {} } } } },
  });
  auction = await waitForCycle('a running auction with a price', async () => {
    const stored = await loadJson(server, 'carla');
    const running = Object.values(stored[listing]?.auctions ?? {})
      .filter((a) => !a.is_price_final && a.price > 0 && a.timestamp > Date.now() / 1000 + 600)
      .sort((a, b) => a.url.localeCompare(b.url));
    return running[0] ?? null;
  });
  historyless = await stack.startBidwatch({
    dir: workDir('watch-off'),
    accounts: { carla: { queries: { [listing]: { auctions: {} } } } },
    env: { BIDWATCH_HISTORY: 'false' },
  });
  browser = await stack.launchBrowser();
});

after(() => stack?.stop());

async function api(rest) {
  const response = await fetch(`${server.url}/api/accounts/carla/${rest}`);
  return response.json();
}

test('a starred auction with a note and a limit shows in the watched view, and "Erinnere mich" makes its rule', async () => {
  const { page, problems } = await openPage(browser, `${server.url}/?account=carla`, {
    lang: 'de',
    viewport: { width: 1200, height: 900 },
  });
  const row = page.locator(`li[data-auction="${auction.url}"]`);
  await row.waitFor({ timeout: 10000 });

  // The star is a toggle button with a name.
  const star = row.getByRole('button', { name: `Beobachten: ${auction.desc}` });
  assert.equal(await star.getAttribute('aria-pressed'), 'false');
  await star.click();
  await waitFor(
    'the star pressed',
    async () => (await star.getAttribute('aria-pressed')) === 'true',
  );
  await waitFor('the star in the service', async () => {
    const list = await api('watchlist');
    return list[auction.url]?.starred === true;
  });
  await page.getByRole('status').filter({ hasText: 'wird beobachtet' }).waitFor();

  // The watched view shows it, with no limit yet.
  await page.locator('#layout').selectOption('watched');
  const view = page.locator('section.watched');
  await view.getByRole('heading', { name: 'Beobachtet' }).waitFor();
  const entry = view.locator(`[data-watch="${auction.url}"]`);
  await entry.getByText('Kein eigenes Limit.').waitFor();
  assert.equal(await view.locator('[data-watch]').count(), 1);
  await checkAccessibility(page, 'watched-view-de');

  // A note and a limit 3 € above the price: said in words, and kept by the service.
  await entry.getByRole('button', { name: `Notiz und Limit ändern: ${auction.desc}` }).click();
  await page.getByRole('textbox', { name: 'Notiz' }).fill('Nur mit Deckel');
  const limit = auction.price + 3;
  await page.getByLabel('Ihr Limit in Euro (leer: keines)').fill(String(limit).replace('.', ','));
  await checkAccessibility(page, 'watched-form-de');
  await page.getByRole('button', { name: 'Speichern' }).click();
  await entry.getByText('Notiz: Nur mit Deckel').waitFor();
  await waitFor('the limit in the service', async () => {
    const list = await api('watchlist');
    return list[auction.url]?.note === 'Nur mit Deckel' && list[auction.url]?.max_price === limit;
  });
  // The price may have risen since it was read; what the line says follows the row's price.
  const shown = await page.evaluate(
    (url) => document.querySelector(`[data-watch="${url}"] .watch-limit strong`)?.textContent,
    auction.url,
  );
  assert.match(shown, /(unter|über) Ihrem Limit|genau Ihr Limit/);

  // "Erinnere mich" on an account without a channel asks where alerts go, once.
  await entry.getByRole('button', { name: `Erinnere mich vor dem Ende: ${auction.desc}` }).click();
  const dialog = page.getByRole('dialog', { name: 'Wohin sollen wir Sie benachrichtigen?' });
  await dialog.waitFor();
  await checkAccessibility(page, 'watched-channel-dialog-de');
  await dialog.getByLabel('Aufs Handy mit der App ntfy').check();
  await dialog.getByLabel(/Adresse Ihres ntfy-Themas/).fill('https://ntfy.sh/carla-objektiv');
  await dialog.getByRole('button', { name: 'Benachrichtigen' }).click();
  await dialog.waitFor({ state: 'hidden' });
  await entry.getByText('Erinnerung vor dem Ende ist eingerichtet').waitFor();

  const rules = await api('rules');
  assert.equal(rules.length, 1);
  assert.equal(rules[0].kind, 'ending_soon');
  assert.deepEqual(rules[0].auctions, [auction.url]);
  assert.deepEqual(rules[0].searches, []);
  const channels = await api('channels');
  assert.deepEqual(
    channels.map((c) => [c.kind, c.address]),
    [['ntfy', 'https://ntfy.sh/carla-objektiv']],
  );

  // "Zielpreis" then needs no question: the channel is there; its target is the limit.
  await entry
    .getByRole('button', {
      name: `Zielpreis bei Ihrem Limit: ${auction.desc}`,
    })
    .click();
  await entry.getByText(/^✓ Zielpreis .* ist eingerichtet$/).waitFor();
  assert.equal(await dialog.isVisible(), false);
  const both = await api('rules');
  assert.deepEqual(
    both.map((r) => [r.kind, r.auctions, r.target]),
    [
      ['ending_soon', [auction.url], null],
      ['price_at_or_below', [auction.url], limit],
    ],
  );
  await checkAccessibility(page, 'watched-rules-de');
  await screenshot(page, 'watched-de');
  // The same view on a phone, then in English on a phone and a desktop.
  await assertFitsPhone(page, 'watched-rules-de-phone');
  await checkAccessibility(page, 'watched-rules-de-phone');
  await chooseLanguage(page, 'en');
  await entry.getByText('A reminder before the end is set up').waitFor({ timeout: 5000 });
  await entry.getByText(/^✓ Target price .* is set up$/).waitFor({ timeout: 5000 });
  await assertFitsPhone(page, 'watched-rules-en-phone');
  await checkAccessibility(page, 'watched-rules-en-phone');
  await page.setViewportSize({ width: 1200, height: 900 });
  await checkAccessibility(page, 'watched-rules-en');
  await chooseLanguage(page, 'de');
  // The alerts panel lists both, limited to the auction by its description.
  await page.getByRole('button', { name: 'Benachrichtigungen', exact: true }).click();
  await page
    .locator('#alerts-rules')
    .getByText(`nur für „${auction.desc}“`, { exact: false })
    .first()
    .waitFor();
  assert.equal(
    await page.locator('#alerts-rules').getByText(`nur für „${auction.desc}“`).count(),
    2,
  );

  // Unstarred, the view has none; the row's star is off again.
  await entry.getByRole('button', { name: `Beobachten: ${auction.desc}` }).click();
  await view.getByText('Noch keine beobachteten Auktionen.', { exact: false }).waitFor();
  await page.locator('#layout').selectOption('searches');
  await waitFor('the star off', async () => (await star.getAttribute('aria-pressed')) === 'false');
  assert.deepEqual(problems, []);
  await page.close();
});

test('on a phone, in English, the star works from the keyboard, "Target price" asks for a limit first and a draft survives a redraw', async () => {
  const stored = await loadJson(server, 'carla');
  const other = Object.values(stored[listing].auctions)
    .filter(
      (a) => !a.is_price_final && a.url !== auction.url && a.timestamp > Date.now() / 1000 + 600,
    )
    .sort((a, b) => a.url.localeCompare(b.url))[0];
  assert.ok(other, 'a second running auction');
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 },
    locale: 'en-GB',
  });
  await presetLanguage(context, 'en');
  const { page, problems } = await openPage(context, `${server.url}/?account=carla`);
  const row = page.locator(`li[data-auction="${other.url}"]`);
  await row.waitFor({ timeout: 10000 });

  // The row is one tab stop: its link first, then Right to the star, Enter presses it.
  await row.locator('a.desc').focus();
  await page.keyboard.press('ArrowRight');
  const star = row.getByRole('button', { name: `Watch: ${other.desc}` });
  assert.equal(
    await page.evaluate(() => document.activeElement.getAttribute('data-action')),
    'watch-star',
  );
  await page.keyboard.press('Enter');
  await waitFor(
    'the star pressed',
    async () => (await star.getAttribute('aria-pressed')) === 'true',
  );

  // On a phone the view's controls are in the menu.
  await page.locator('#menu-button').click();
  await page.locator('#layout').selectOption('watched');
  const entry = page.locator(`section.watched [data-watch="${other.url}"]`);
  await entry.getByText('No limit of your own.').waitFor();

  // Without a limit, "Target price" opens the form at the limit and says why.
  await entry.getByRole('button', { name: `Target price at your limit: ${other.desc}` }).click();
  await page.getByRole('status').filter({ hasText: 'Enter your limit first' }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'watch-limit');
  await page.keyboard.type('12.5');
  // A redraw (as a reload of the account brings) keeps what was typed, and the focus.
  await page.evaluate(() => document.dispatchEvent(new CustomEvent('bidwatch:watch')));
  await page.waitForFunction(() => document.activeElement?.id === 'watch-limit');
  assert.equal(await page.locator('#watch-limit').inputValue(), '12.5');
  await checkAccessibility(page, 'watched-form-phone-en');
  await screenshot(page, 'watched-phone-en');

  // A limit that is no price is said at the field; Escape leaves the form.
  await page.locator('#watch-limit').fill('twelve');
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByText('Please give a price in euros, such as 42.50.').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('form.watch-form').waitFor({ state: 'detached' });
  assert.equal(
    await page.evaluate(() => document.activeElement.getAttribute('data-action')),
    'watch-edit',
  );
  const list = await api('watchlist');
  assert.deepEqual([list[other.url].starred, list[other.url].max_price], [true, null]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('without the history there is no star and no watched view, also when it was the last one shown', async () => {
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  const problems = watchProblems(page);
  await page.addInitScript(() => {
    localStorage.setItem('bidwatch.lang', 'de');
    localStorage.setItem('bidwatch.layout', 'watched');
  });
  await page.goto(`${historyless.url}/?account=carla`);
  await page.locator('li[data-auction]').first().waitFor({ timeout: 20000 });
  assert.equal(await page.locator('[data-action="watch-star"]').count(), 0);
  assert.equal(await page.locator('section.watched').count(), 0);
  assert.equal(await page.locator('#layout').inputValue(), 'searches');
  assert.equal(await page.locator('#layout option[value="watched"]').getAttribute('hidden'), '');
  assert.deepEqual(problems, []);
  await page.close();
});
