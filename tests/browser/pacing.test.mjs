// The service's pacing in the web app, against the real bidwatch and a marketplace that
// answers every request 429 with Retry-After: 120: the search says in words, German first,
// that the marketplace asks for a pause and from when it is asked again, also on a phone,
// and says it no more once that moment has passed; the footer tells the requests an hour,
// and nothing when the service does not (an older one answers /api/pacing 404).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  assertFitsPhone,
  checkAccessibility,
  chooseLanguage,
  PHONE,
  presetLanguage,
  screenshot,
  startStack,
  waitFor,
  waitForCycle,
  watchProblems,
} from './harness.mjs';

const ZONE = 'Europe/Berlin';

let stack;
let browser;
let market;
let server;
let listing;

before(async () => {
  stack = await startStack('pacing', {
    answer: () => ({
      status: 429,
      headers: { 'Retry-After': '120' },
      body: 'Zu viele Anfragen',
    }),
  });
  ({ market } = stack);
  listing = `${market.base}/market/list?q=lego+technic`;
  server = await stack.startBidwatch({
    accounts: { erik: { queries: { [listing]: { auctions: {} } } } },
  });
  await waitForCycle('the search to wait for the marketplace', async () => (await wait())?.until);
  browser = await stack.launchBrowser();
});

after(() => stack?.stop());

async function wait() {
  const response = await fetch(`${server.url}/api/accounts/erik/searches`);
  return (await response.json())[listing]?.wait ?? null;
}

// Without the service worker: requests it makes are out of reach of page.route().
async function open({ lang = 'de', viewport = PHONE } = {}) {
  const page = await browser.newPage({
    viewport,
    locale: 'de-DE',
    timezoneId: ZONE,
    serviceWorkers: 'block',
  });
  await presetLanguage(page, lang);
  return { page, problems: watchProblems(page) };
}

const section = (page) => page.locator(`section.search[data-listing="${listing}"]`);

test('the waiting search says why and until when, on a phone, until that moment', async () => {
  const { page, problems } = await open();
  // The page's clock is the test's to move on, so that the end of the wait comes at once.
  await page.clock.install();
  await page.goto(`${server.url}/?account=erik`);
  const line = section(page).locator('.search-wait');
  await line.waitFor({ timeout: 10000 });

  const { reason, until } = await wait();
  assert.equal(reason, 'asked_to_wait');
  const time = new Date(until * 1000).toLocaleTimeString('de-DE', {
    hour: '2-digit',
    minute: '2-digit',
    timeZone: ZONE,
  });
  const text = (await line.textContent()).replace(/^◷ /, '');
  assert.match(
    text,
    /Der Marktplatz bittet um eine Pause – nächste Abfrage ab (\S+ um )?\d{2}:\d{2} Uhr$/,
  );
  assert.ok(text.endsWith(`${time} Uhr`), text);
  // Not checked yet, but not with the next refresh either: the wait says when.
  assert.equal(await section(page).locator('.search-health').count(), 0);
  assert.equal(await section(page).locator('.empty').textContent(), 'Noch keine Auktionen.');
  // In the search's region for screen readers as its text, the sign beside it left out.
  const tree = await page.getByRole('region', { name: 'lego technic' }).ariaSnapshot();
  assert.ok(tree.includes(text), tree);
  assert.ok(!tree.includes('◷'), tree);

  // The footer: the requests an hour, at least the one that was answered 429.
  const rate = page.locator('#pacing-rate');
  await rate.waitFor({ timeout: 10000 });
  const count = /^≈\s(\d{1,3}(?:\.\d{3})*) Anfragen? pro Stunde an den Marktplatz$/.exec(
    await rate.textContent(),
  );
  assert.ok(count, await rate.textContent());
  assert.ok(Number(count[1].replaceAll('.', '')) >= 1, count[1]);
  assert.equal(await page.locator('#pacing-hint').isVisible(), false);
  assert.ok(market.requests.length >= 1);

  // 390 px wide: nothing sticks out, the sentence wraps inside its search.
  const widths = await page.evaluate(() => ({
    page: document.documentElement.scrollWidth,
    line: document.querySelector('.search-wait').getBoundingClientRect().right,
  }));
  assert.ok(widths.page <= PHONE.width, JSON.stringify(widths));
  assert.ok(widths.line <= PHONE.width, JSON.stringify(widths));
  await checkAccessibility(page, 'pacing-wait-phone');
  await screenshot(page, 'pacing-wait-phone');

  await chooseLanguage(page, 'en');
  assert.match(
    await line.textContent(),
    /The marketplace asks for a pause – next check from (\S+ at )?\d{2}:\d{2}$/,
  );
  assert.match(await rate.textContent(), /^≈\s[\d,]+ requests? an hour to the marketplace$/);
  await assertFitsPhone(page, 'pacing-wait-phone-en');
  await checkAccessibility(page, 'pacing-wait-phone-en');
  await page.setViewportSize({ width: 1280, height: 900 });
  await checkAccessibility(page, 'pacing-wait-desktop-en');
  await chooseLanguage(page, 'de');
  assert.match(
    await line.textContent(),
    /Der Marktplatz bittet um eine Pause – nächste Abfrage ab (\S+ um )?\d{2}:\d{2} Uhr$/,
  );
  await checkAccessibility(page, 'pacing-wait-desktop-de');

  // Past the wait's end the line goes, though the service, whose clock has not moved, still
  // tells it at the next load.
  await page.clock.fastForward(until * 1000 - (await page.evaluate(() => Date.now())) + 2000);
  await waitFor('the wait to be taken back', async () => (await line.count()) === 0, {
    timeout: 5000,
  });
  assert.notEqual(await wait(), null);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the footer says nothing without the pacing route and hints at polite with many requests', async () => {
  const { page, problems } = await open({ viewport: { width: 1280, height: 900 } });
  const answers = [];
  const notFound = { status: 404, contentType: 'text/plain', body: 'Not Found' };
  await page.route('**/api/pacing', (route) => route.fulfill(answers.shift() ?? notFound));
  await page.clock.install();
  await page.goto(`${server.url}/?account=erik`);
  await section(page).locator('.search-wait').waitFor({ timeout: 10000 });
  assert.equal(await page.locator('#pacing-rate').isVisible(), false);
  assert.equal(await page.locator('#pacing-hint').isVisible(), false);
  assert.equal(await page.locator('#notice').isVisible(), false);
  assert.equal((await page.locator('.page-footer').textContent()).trim(), '');

  // The next read, as the footer's timer makes it, finds many requests.
  answers.push({
    status: 200,
    contentType: 'application/json',
    body: JSON.stringify({
      requests: { last_hour: 48, last_day: 48, per_hour: 2880, counting_since: 1, by_host: {} },
      budget: {
        requests_per_minute: 0,
        used_last_minute: 0,
        wanted_last_cycle: 0,
        planned_last_cycle: 0,
        deferred: 0,
      },
      back_off: true,
      waits: [],
      preset: null,
      suggest_polite: true,
    }),
  });
  await page.clock.fastForward('05:01');
  const rate = page.locator('#pacing-rate');
  await rate.waitFor({ timeout: 5000 });
  assert.equal(await rate.textContent(), '≈\u00a02.880 Anfragen pro Stunde an den Marktplatz');
  const hint = page.locator('#pacing-hint');
  assert.equal(
    await hint.textContent(),
    'Viele Anfragen – die Einstellung preset = "polite" unter [pacing] schont den Marktplatz',
  );
  assert.deepEqual(await hint.locator('code').allTextContents(), ['preset = "polite"', '[pacing]']);
  await checkAccessibility(page, 'pacing-footer-desktop-de');
  await assertFitsPhone(page, 'pacing-footer-phone-de');
  await checkAccessibility(page, 'pacing-footer-phone-de');

  await chooseLanguage(page, 'en');
  assert.equal(await rate.textContent(), '≈\u00a02,880 requests an hour to the marketplace');
  assert.equal(
    await hint.textContent(),
    'Many requests – the setting preset = "polite" under [pacing] spares the marketplace',
  );
  await assertFitsPhone(page, 'pacing-footer-phone-en');
  await checkAccessibility(page, 'pacing-footer-phone-en');
  await page.setViewportSize({ width: 1280, height: 900 });
  await checkAccessibility(page, 'pacing-footer-desktop-en');
  assert.deepEqual(problems, []);
  await page.unrouteAll({ behavior: 'ignoreErrors' });
  await page.close();
});
