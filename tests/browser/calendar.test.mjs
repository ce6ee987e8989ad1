// The calendar subscription against the real bidwatch: "Subscribe to calendar" makes the
// feed's address and shows it once with a copy button, only=starred by a tick, a new
// address stopping the old one, deleting it; in German on a phone; and a service without
// the history saying it has none.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  PHONE,
  assertFitsPhone,
  checkAccessibility,
  loadJson,
  openPage,
  screenshot,
  startStack,
  waitFor,
  waitForCycle,
  workDir,
} from './harness.mjs';

let stack;
let browser;
let server;
let listing;
let running; // the addresses of the listing's running auctions whose end is known
let historyless; // a bidwatch with the history off, on the same marketplace

before(async () => {
  stack = await startStack('calendar');
  listing = `${stack.market.base}/market/list?q=lampe`;
  const accounts = { dora: { queries: { [listing]: { auctions: {} } } } };
  server = await stack.startBidwatch({ accounts });
  running = await waitForCycle('running auctions', async () => {
    const stored = await loadJson(server, 'dora');
    const urls = Object.values(stored[listing]?.auctions ?? {})
      .filter((a) => !a.is_price_final && a.timestamp > Date.now() / 1000 + 600)
      .map((a) => a.url);
    return urls.length > 0 ? urls : null;
  });
  historyless = await stack.startBidwatch({
    dir: workDir('calendar-off'),
    accounts,
    env: { BIDWATCH_HISTORY: 'false' },
  });
  browser = await stack.launchBrowser();
});

after(() => stack?.stop());

async function feed(address) {
  const response = await fetch(address);
  return {
    status: response.status,
    type: response.headers.get('content-type'),
    text: await response.text(),
  };
}

// The address of dora's feed with a token, its texts in `lang`.
const feedPattern = (origin, lang) =>
  new RegExp(
    `^${origin.replace(/[.]/g, '\\.')}/api/accounts/dora/calendar\\.ics\\?token=[0-9a-f]{32}&lang=${lang}$`,
  );

test('the address is made, shown once, copied, renewed and deleted', async () => {
  const context = await browser.newContext({
    viewport: { width: 1200, height: 900 },
    permissions: ['clipboard-read', 'clipboard-write'],
  });
  const { page, problems } = await openPage(context, `${server.url}/?account=dora`, {
    lang: 'en',
  });

  const toggle = page.getByRole('button', { name: 'Subscribe to calendar' });
  await toggle.click({ timeout: 10000 });
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
  const panel = page.getByRole('region', { name: 'Subscribe to a calendar for dora' });
  await panel.getByText('This account has no calendar address yet.').waitFor({ timeout: 10000 });
  assert.equal(await panel.getByRole('button', { name: 'Delete the address' }).isVisible(), false);

  await panel.getByRole('button', { name: 'Make a calendar address' }).click();
  await panel.getByText('The calendar address is made.').waitFor({ timeout: 10000 });
  const field = panel.getByRole('textbox', { name: 'Your calendar address' });
  const first = await field.inputValue();
  assert.match(first, feedPattern(server.url, 'en'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'calendar-address');
  await panel.getByText('This address is shown only now.', { exact: false }).waitFor();

  // Every auction that runs for a while yet is in the feed, each with its link and alarm.
  const answer = await feed(first);
  assert.equal(answer.status, 200);
  assert.equal(answer.type, 'text/calendar; charset=utf-8');
  const lines = answer.text.replace(/\r\n /g, '').split('\r\n');
  const links = lines.filter((l) => l.startsWith('URL:')).map((l) => l.slice(4));
  for (const url of running) assert.ok(links.includes(url), url);
  assert.equal(lines.filter((l) => l === 'BEGIN:VEVENT').length, links.length);
  assert.equal(lines.filter((l) => l === 'TRIGGER:-PT15M').length, links.length);
  assert.ok(lines.some((l) => l.startsWith('DESCRIPTION:Price: ')));

  await panel.getByRole('button', { name: 'Copy address' }).click();
  await panel.getByText('The address is copied.').waitFor({ timeout: 5000 });
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), first);

  // Ticked, the address is the one of the watched auctions alone (none starred: no events).
  await panel.getByLabel('Only watched auctions').check();
  const onlyStarred = first.replace('&lang=en', '&only=starred&lang=en');
  assert.equal(await field.inputValue(), onlyStarred);
  const starred = await feed(onlyStarred);
  assert.equal(starred.status, 200);
  assert.equal(starred.text.includes('BEGIN:VEVENT'), false);
  await panel.getByLabel('Only watched auctions').uncheck();

  // A new address stops the old one.
  await panel.getByText('A new address stops the old one at once', { exact: false }).waitFor();
  await panel.getByRole('button', { name: 'Make a new address' }).click();
  await waitFor('a new address', async () => (await field.inputValue()) !== first);
  const second = await field.inputValue();
  assert.match(second, feedPattern(server.url, 'en'));
  assert.equal((await feed(first)).status, 404);
  assert.equal((await feed(second)).status, 200);
  await checkAccessibility(page, 'calendar address shown');

  // Opened again, the page knows there is an address but cannot show it.
  await page.reload();
  await page.getByRole('button', { name: 'Subscribe to calendar' }).click({ timeout: 10000 });
  await panel.getByText('There has been a calendar address since', { exact: false }).waitFor({
    timeout: 10000,
  });
  assert.equal(await panel.locator('#calendar-shown').isVisible(), false);
  await panel.getByRole('button', { name: 'Delete the address' }).click();
  await panel.getByText('The calendar address is deleted.', { exact: false }).waitFor({
    timeout: 10000,
  });
  assert.equal((await feed(second)).status, 404);
  await panel.getByRole('button', { name: 'Make a calendar address' }).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test('in German on a phone the subscription fits and speaks German', async () => {
  const { page, problems } = await openPage(browser, `${server.url}/?account=dora`, {
    lang: 'de',
    viewport: PHONE,
  });
  await page.getByRole('button', { name: 'Kalender abonnieren' }).click({ timeout: 10000 });
  const panel = page.getByRole('region', { name: 'Kalender abonnieren für dora' });
  await panel.getByRole('button', { name: 'Kalenderadresse erstellen' }).click({ timeout: 10000 });
  await panel.getByText('Die Kalenderadresse ist erstellt.').waitFor({ timeout: 10000 });
  const field = panel.getByRole('textbox', { name: 'Deine Kalenderadresse' });
  const address = await field.inputValue();
  assert.match(address, feedPattern(server.url, 'de'));
  assert.match((await feed(address)).text, /\r\nDESCRIPTION:Preis: /);
  await panel.getByText('Diese Adresse wird nur jetzt angezeigt.', { exact: false }).waitFor();
  assert.equal(await panel.getByRole('button', { name: 'Adresse kopieren' }).isVisible(), true);
  await panel.getByRole('button', { name: 'Neue Adresse erstellen' }).waitFor();
  await assertFitsPhone(page, 'calendar address on a phone');
  await screenshot(page, 'calendar-phone-de');
  await checkAccessibility(page, 'calendar address on a phone');
  assert.deepEqual(problems, []);
  await page.close();
});

test('without the history the service offers no calendar', async () => {
  const { page } = await openPage(browser, `${historyless.url}/?account=dora`, {
    lang: 'en',
    viewport: { width: 1200, height: 900 },
  });
  const toggle = page.getByRole('button', {
    name: 'Subscribe to calendar: not available on this service',
  });
  await toggle.waitFor({ timeout: 10000 });
  assert.equal(await toggle.getAttribute('aria-disabled'), 'true');
  await toggle.dispatchEvent('click');
  assert.equal(await page.locator('#calendar-panel').isVisible(), false);
  await page.close();
});
