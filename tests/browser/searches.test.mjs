// The web app's searches in a real browser against the real bidwatch (history on) and the
// demo marketplace: titles, health warnings, languages, compact rows and the combined view,
// bargain marks, drops that stick with undo, the keyboard, and a service that stops and
// comes back. The tests run in order and share one account.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  loadJson,
  openPage,
  restartBidwatch,
  startStack,
  waitFor,
  waitForCycle,
} from './harness.mjs';

let stack;
let browser;
let market;
let server;
let dir;
let listings;
let dropped; // the auction that the drop test leaves dropped
let ended;

before(async () => {
  stack = await startStack('searches');
  ({ dir, market } = stack);
  const other = market.base.replace('127.0.0.1', 'localhost');
  listings = {
    lego: `${market.base}/market/list?q=lego+technic`,
    bahn: `${market.base}/market/list?q=carrera%20bahn`,
    itemPage: `${market.base}/market/item/1?q=lego`,
    otherHost: `${other}/market/list?q=puppe`,
  };
  const queries = Object.fromEntries(Object.values(listings).map((l) => [l, { auctions: {} }]));
  // An auction that ended long ago and that no listing shows any more.
  ended = `${market.base}/market/item/0?q=abgelaufen`;
  queries[listings.bahn].auctions[ended] = {
    price: 99.5,
    desc: 'Abgelaufene Auktion',
    gcal: '',
    thumb: '',
    remaining: 0,
    url: ended,
    timestamp: 1700000000,
    is_price_final: true,
  };
  server = await stack.startBidwatch({ accounts: { dora: { queries } } });
  await waitForCycle('the first check of every search', async () => {
    const summary = await api('searches');
    return Object.values(listings).every((l) => summary[l]?.health);
  });
  browser = await stack.launchBrowser();
});

after(() => stack?.stop());

async function api(rest) {
  const response = await fetch(`${server.url}/api/accounts/dora/${rest}`);
  return response.json();
}

async function open({
  lang = 'en',
  viewport = { width: 1280, height: 900 },
  account = 'dora',
  locale = 'en-GB',
} = {}) {
  // Without the service worker: the answers it fetches are out of reach of page.route(),
  // which some tests here change.
  return openPage(browser, `${server.url}/?account=${encodeURIComponent(account)}`, {
    lang,
    viewport,
    locale,
    serviceWorkers: 'block',
  });
}

const section = (page, listing) => page.locator(`section.search[data-listing="${listing}"]`);
const rowsOf = (scope) => scope.locator('li[data-auction]');

// How many rows lie wholly inside the window once the first is scrolled to its top.
async function rowsInView(rows) {
  await rows.first().evaluate((row) => row.scrollIntoView({ block: 'start' }));
  return rows.evaluateAll(
    (all) =>
      all.filter((row) => {
        const box = row.getBoundingClientRect();
        return box.top >= 0 && box.bottom <= window.innerHeight;
      }).length,
  );
}

test('German first: titles from the search words, health lines and warnings, then English', async () => {
  const { page, problems } = await open({ lang: null, locale: 'de-DE' });
  const lego = section(page, listings.lego);
  await rowsOf(lego).first().waitFor({ timeout: 10000 });
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
  assert.equal(await page.locator('#language').inputValue(), 'de');
  await page.getByLabel('Konto', { exact: true }).waitFor();

  const cases = [
    [listings.lego, 'lego technic', /^geprüft vor \d+ (s|Min) · 8 Auktionen gefunden$/, null],
    [listings.bahn, 'carrera bahn', /8 Auktionen gefunden/, null],
    [listings.itemPage, 'lego', /0 Auktionen gefunden/, /keine Ergebnisseite des Marktplatzes/],
    [listings.otherHost, 'puppe', /^geprüft vor/, /nicht auf dem Marktplatz/],
  ];
  for (const [listing, title, health, warning] of cases) {
    const s = section(page, listing);
    assert.equal(await s.locator('.listing-link').textContent(), title, listing);
    assert.match(await s.locator('.search-health').textContent(), health, listing);
    const warnings = s.locator('[data-warning]');
    if (warning) {
      assert.match(await warnings.textContent(), warning, listing);
      assert.match(
        await s.locator('.empty').textContent(),
        /die letzte Prüfung fand auf dieser Seite keine/,
        listing,
      );
    } else assert.equal(await warnings.count(), 0, listing);
  }

  const running = rowsOf(lego).first();
  assert.match(
    await running.locator('.countdown-text').textContent(),
    /^((\d+ T )?\d+ Std )?\d+ Min$|^< 1 Min$/,
  );
  assert.match(await running.locator('.price').textContent(), /^\d+,\d{2}\u00a0€$/);
  // The demo marketplace shows the bids in its rows, as a real one does.
  assert.match(await running.locator('.bids').textContent(), /^\d+ Gebote?$/);
  assert.equal(await running.locator('.desc').getAttribute('lang'), 'de');

  await page.locator('#language').selectOption('en');
  await page.getByLabel('Account', { exact: true }).waitFor({ timeout: 2000 });
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.match(
    await running.locator('.countdown-text').textContent(),
    /^((\d+ d )?\d+ h )?\d+ min$|^< 1 min$/,
  );
  assert.match(await running.locator('.price').textContent(), /^€\d+\.\d{2}$/);
  assert.match(await running.locator('.bids').textContent(), /^\d+ bids?$/);
  assert.match(
    await section(page, listings.itemPage).locator('[data-warning]').textContent(),
    /not a listing page/,
  );
  await page.reload();
  await rowsOf(lego).first().waitFor({ timeout: 10000 });
  assert.equal(
    await page.evaluate(() => document.documentElement.lang),
    'en',
    'the choice is remembered',
  );

  // A search is renamed in place, and the service keeps the name.
  await lego.getByRole('button', { name: /^Rename search/ }).click();
  await lego.getByLabel('Name of the search').fill('Technik-Kisten');
  await lego.getByLabel('Name of the search').press('Enter');
  await lego.locator('.listing-link', { hasText: 'Technik-Kisten' }).waitFor({ timeout: 5000 });
  assert.equal(
    await page.evaluate(() => document.activeElement.getAttribute('data-action')),
    'rename',
  );
  assert.equal((await api('searches'))[listings.lego].name, 'Technik-Kisten');
  await page.reload();
  await lego.locator('.listing-link', { hasText: 'Technik-Kisten' }).waitFor({ timeout: 10000 });
  assert.deepEqual(problems, []);
  await page.close();
});

test('compact rows: 12 in a 1280×900 window and 5 on a phone, a combined view by end, folding remembered', async () => {
  const { page, problems } = await open();
  await rowsOf(section(page, listings.bahn)).first().waitFor({ timeout: 10000 });
  await page.locator('#layout').selectOption('all');
  const combined = page.locator('section.combined');
  const rows = rowsOf(combined);
  await rows.nth(15).waitFor({ timeout: 5000 });
  assert.equal(await page.locator('section.search').count(), 0);
  for (const part of [
    'img.thumb',
    '.desc',
    '.price',
    '.countdown',
    'button[data-action="drop-auction"]',
  ]) {
    assert.equal(await rows.first().locator(part).count(), 1, part);
  }
  const ends = await combined
    .locator('li:not(.ended) time[data-end]')
    .evaluateAll((all) => all.map((n) => Number(n.getAttribute('data-end'))));
  assert.ok(ends.length >= 12);
  assert.deepEqual(
    ends,
    [...ends].sort((a, b) => a - b),
    'ending soonest first',
  );
  const searchNames = new Set(await combined.locator('.auction-search').allTextContents());
  assert.ok(searchNames.size >= 2, [...searchNames].join(', '));
  assert.ok((await rowsInView(rows)) >= 12);

  await page.setViewportSize({ width: 390, height: 844 });
  assert.ok((await rowsInView(rows)) >= 5);
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390));
  const cutOff = await rows.evaluateAll(
    (all) =>
      all.slice(0, 8).filter((row) => {
        const facts = row.querySelector('.auction-facts').getBoundingClientRect();
        return [...row.querySelectorAll('.price, .countdown')].some((n) => {
          const box = n.getBoundingClientRect();
          return box.right > facts.right + 0.5 || n.scrollWidth > n.clientWidth + 1;
        });
      }).length,
  );
  assert.equal(cutOff, 0, 'price and time left whole on a phone');
  await page.setViewportSize({ width: 1280, height: 900 });

  await page.locator('#layout').selectOption('searches');
  const bahn = section(page, listings.bahn);
  const fold = bahn.locator('button[data-action="fold"]');
  await fold.click();
  assert.equal(await fold.getAttribute('aria-expanded'), 'false');
  assert.equal(await bahn.locator('.search-body').isVisible(), false);
  await page.reload();
  await rowsOf(section(page, listings.lego)).first().waitFor({ timeout: 10000 });
  assert.equal(await fold.getAttribute('aria-expanded'), 'false', 'folded after a reload');
  assert.equal(await rowsOf(bahn).first().isVisible(), false);
  await fold.click();
  await rowsOf(bahn).first().waitFor({ state: 'visible', timeout: 2000 });
  assert.deepEqual(problems, []);
  await page.close();
});

test('the searches are drawn again when what they show changes, not on every reload', async () => {
  const { page, problems } = await open();
  const lego = section(page, listings.lego);
  await rowsOf(lego).first().waitFor({ timeout: 10000 });
  // Each redraw of the searches tells of itself with an event.
  await page.evaluate(() => {
    window.redraws = 0;
    window.loads = 0;
    document.getElementById('searches').addEventListener('bidwatch:searches-drawn', () => {
      window.redraws += 1;
    });
    document.addEventListener('bidwatch:loaded', () => {
      window.loads += 1;
    });
  });
  const counts = () => page.evaluate(() => ({ redraws: window.redraws, loads: window.loads }));
  const held = async () => JSON.stringify([await loadJson(server, 'dora'), await api('searches')]);

  // The service's own refresh may change the account meanwhile: one of three reloads in a
  // row brings it unchanged.
  let unchanged = 0;
  for (let i = 0; i < 3 && unchanged === 0; i += 1) {
    const atFirst = await held();
    const was = await counts();
    await page.locator('#reload').click();
    await waitFor('the reload', async () => (await counts()).loads > was.loads);
    if ((await held()) !== atFirst) continue;
    unchanged += 1;
    assert.equal((await counts()).redraws, was.redraws, 'a reload that brings the same account');
  }
  assert.equal(unchanged, 1, 'the account stayed the same over one of three reloads');

  const fold = lego.locator('button[data-action="fold"]');
  for (const expanded of ['false', 'true']) {
    const was = await counts();
    await fold.click();
    assert.equal(await fold.getAttribute('aria-expanded'), expanded);
    assert.equal((await counts()).redraws, was.redraws + 1, `folded: ${expanded === 'false'}`);
  }

  // The line saying when the account was loaded goes on counting, each second.
  const updated = await page.locator('#updated').textContent();
  await waitFor(
    'the next second',
    async () => (await page.locator('#updated').textContent()) !== updated,
    {
      timeout: 3000,
    },
  );
  assert.deepEqual(problems, []);
  await page.close();
});

test('bargain marks only on running auctions under the 25th percentile of 90 days with 5 sold', async () => {
  const stored = (await loadJson(server, 'dora'))[listings.lego].auctions;
  const prices = Object.values(stored)
    .filter((a) => !a.is_price_final)
    .map((a) => a.price)
    .sort((a, b) => a - b);
  const p25 = (prices[3] + prices[4]) / 2; // half of them below
  const sold = (count) => ({
    30: { count: 0, median: null, p25: null, p75: null, min: null, max: null },
    90: { count, median: p25 + 10, p25, p75: p25 + 20, min: 1, max: p25 + 40 },
  });
  const under = prices.filter((p) => p < p25).length;
  assert.ok(under > 0 && under < prices.length);
  for (const [count, marked] of [
    [5, under],
    [4, 0],
  ]) {
    const { page, problems } = await open();
    await page.route('**/api/accounts/dora/searches', async (route) => {
      const response = await route.fetch();
      const summary = await response.json();
      summary[listings.lego].sold = sold(count);
      // Every running auction expected to end at its price now, so that the bargain rule
      // (the high end of the expected price under the 25th percentile) goes by its price.
      summary[listings.lego].expected = Object.fromEntries(
        Object.values(stored)
          .filter((a) => !a.is_price_final)
          .map((a) => [a.url, { low: a.price, high: a.price, basis: 6 }]),
      );
      await route.fulfill({ response, json: summary });
    });
    await page.reload();
    const lego = section(page, listings.lego);
    await lego.locator('svg.chart').waitFor({ timeout: 10000 });
    const rows = rowsOf(lego);
    const n = await rows.count();
    let marks = 0;
    for (let i = 0; i < n; ++i) {
      const auction = stored[await rows.nth(i).getAttribute('data-auction')];
      const mark = await rows.nth(i).locator('.mark-bargain').count();
      marks += mark;
      assert.equal(
        mark,
        count >= 5 && auction.price < p25 ? 1 : 0,
        `${auction.price} against ${p25}`,
      );
    }
    assert.equal(marks, marked);
    if (marked > 0) {
      assert.match(
        await lego.locator('.auction-bargain-reason').first().textContent(),
        /^A bargain because it usually ends at €[\d.,]+ at most – three in four of the 5 auctions/,
      );
    }

    // The chart: labelled periods and prices on the axis, and the numbers in words.
    const chart = lego.locator('svg.chart');
    assert.match(
      await chart.getAttribute('aria-label'),
      new RegExp(`In the last 90 days ${count} sold: half of them between €`),
    );
    assert.deepEqual(await chart.locator('.chart-label').allTextContents(), ['90 days']);
    // The same in words on the page, the count with it.
    assert.match(
      await lego.locator('.chart-words li').first().textContent(),
      new RegExp(`^Half of the sales between €[\\d.,]+ and €[\\d.,]+, ${count} sold in 90 days$`),
    );
    assert.equal(
      (await chart.locator('.chart-tick').allTextContents()).filter((tick) =>
        /^€\d+\.\d{2}$/.test(tick),
      ).length,
      3,
    );
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test('clear ended drops the ended auctions of a search for good, and undo brings them back', async () => {
  const { page, problems } = await open();
  const bahn = section(page, listings.bahn);
  const row = bahn.locator(`li[data-auction="${ended}"]`);
  await row.waitFor({ timeout: 10000 });
  await bahn.getByRole('button', { name: /^Clear ended/ }).click();
  await row.waitFor({ state: 'detached', timeout: 5000 });
  assert.match(await page.locator('#status').textContent(), /^1 ended auction of .* cleared\.$/);
  assert.equal((await api('searches'))[listings.bahn].dismissed, 1);
  assert.equal(await bahn.locator('button[data-action="clear-ended"]').count(), 0);
  await page.locator('#undo').click();
  await row.waitFor({ timeout: 5000 });
  assert.equal((await api('searches'))[listings.bahn].dismissed, 0);
  assert.equal(await page.locator('#undo').isVisible(), false);
  assert.deepEqual(problems, []);
  await page.close();
});

test('one tab stop per row; a drop sticks, keeps the average, focuses the next row; undo shows it at once', async () => {
  const { page, problems } = await open();
  const lego = section(page, listings.lego);
  const rows = rowsOf(lego);
  await rows.nth(7).waitFor({ timeout: 10000 });
  const n = await rows.count();

  // Tab goes from row to row; the arrow keys reach the row's link and buttons.
  await rows.first().locator('[data-rove][tabindex="0"]').focus();
  const rowOfFocus = () =>
    page.evaluate(
      () =>
        document.activeElement.closest('li[data-auction]')?.getAttribute('data-auction') ?? null,
    );
  const order = await rows.evaluateAll((all) => all.map((row) => row.getAttribute('data-auction')));
  for (let i = 1; i < n; ++i) {
    await page.keyboard.press('Tab');
    assert.equal(await rowOfFocus(), order[i], `Tab ${i}`);
  }
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('ArrowUp');
  assert.equal(await rowOfFocus(), order[n - 3]);
  await page.keyboard.press('End');
  assert.equal(
    await page.evaluate(() => document.activeElement.getAttribute('data-action')),
    'drop-auction',
  );
  await page.keyboard.press('ArrowLeft');
  assert.equal(
    await page.evaluate(() => document.activeElement.getAttribute('data-action')),
    'history',
  );
  await page.keyboard.press('End');

  // Drop the third row from the end with Enter: the focus goes on to the row after it.
  dropped = order[n - 3];
  const events = page.evaluate(
    () =>
      new Promise((resolve) =>
        document.addEventListener('bidwatch:history', (e) => resolve(e.detail), { once: true }),
      ),
  );
  await page.keyboard.press('Enter');
  await lego.locator(`li[data-auction="${dropped}"]`).waitFor({ state: 'detached', timeout: 5000 });
  assert.equal(await rowOfFocus(), order[n - 2], 'the focus is on the next row');
  assert.match(await page.locator('#status').textContent(), /dropped\. bidwatch remembers it/);

  // Until the next refresh the average is the service's mean of what is left, also after a
  // reload of the account.
  const left = Object.values((await loadJson(server, 'dora'))[listings.lego].auctions);
  assert.equal(
    left.some((a) => a.url === dropped),
    false,
  );
  let sum = 0;
  for (const a of left) sum = Math.fround(sum + Math.fround(a.price));
  const mean = Math.fround(sum / left.length);
  const euro = `€${mean.toFixed(2)}`;
  assert.equal(await lego.locator('.search-average').textContent(), euro);
  await page.getByRole('button', { name: 'Reload now' }).click();
  await page.waitForTimeout(500);
  assert.equal(await lego.locator('.search-average').textContent(), euro);
  assert.equal(
    await page.locator('#status').textContent(),
    '',
    'the next action took the message away',
  );

  // Undo: the auction is back at once, and the service forgets the drop.
  await page.locator('#undo').click();
  await lego.locator(`li[data-auction="${dropped}"]`).waitFor({ timeout: 5000 });
  assert.equal((await api('searches'))[listings.lego].dismissed, 0);
  assert.ok(Object.hasOwn((await loadJson(server, 'dora'))[listings.lego].auctions, dropped));

  // The history row action tells the history panel which auction.
  await lego.locator(`li[data-auction="${dropped}"] button[data-action="history"]`).click();
  assert.deepEqual(Object.keys(await events).sort(), [
    'account',
    'auction',
    'description',
    'search',
  ]);
  await page.keyboard.press('Escape');
  await page.locator('#history-dialog').waitFor({ state: 'hidden', timeout: 5000 });

  // Dropped again with the mouse, for the test below.
  await lego.locator(`li[data-auction="${dropped}"] button[data-action="drop-auction"]`).click();
  await lego.locator(`li[data-auction="${dropped}"]`).waitFor({ state: 'detached', timeout: 5000 });
  assert.equal((await api('searches'))[listings.lego].dismissed, 1);
  assert.deepEqual(problems, []);
  await page.close();
});

test(
  'a stopped service is reported within seconds and cleared when it is back; the drop outlasts its refresh',
  { timeout: 90000 },
  async () => {
    assert.ok(dropped, 'the drop test ran');
    const { page, problems } = await open();
    const lego = section(page, listings.lego);
    await rowsOf(lego).first().waitFor({ timeout: 10000 });
    await page.locator('#status').getByText('Loaded dora.').waitFor({ timeout: 5000 });
    const notice = page.locator('#notice');

    await server.stop();
    await notice.getByText('cannot be reached').waitFor({ timeout: 8000 });
    assert.equal(await page.locator('#status').textContent(), '', 'no stale "Loaded"');
    // A drop meanwhile waits in the browser and is sent once the service is back.
    const waiting = await rowsOf(lego).first().getAttribute('data-auction');
    await rowsOf(lego).first().locator('button[data-action="drop-auction"]').click();
    await page
      .locator('#status')
      .getByText('sent as soon as it is back')
      .waitFor({ timeout: 5000 });

    const restartedAt = Math.floor(Date.now() / 1000);
    server = stack.keep(restartBidwatch(server, dir, { marketBase: market.base }));
    await notice.waitFor({ state: 'hidden', timeout: 10000 });

    // The service's first refresh after the start has not brought the dropped auction back.
    await waitForCycle('the refresh after the restart', async () => {
      const health = (await api('searches').catch(() => ({})))[listings.lego]?.health;
      return health && health.checked >= restartedAt;
    });
    await page.reload();
    await rowsOf(lego).first().waitFor({ timeout: 10000 });
    for (const gone of [dropped, waiting]) {
      assert.equal(await lego.locator(`li[data-auction="${gone}"]`).count(), 0);
      assert.equal(
        Object.hasOwn((await loadJson(server, 'dora'))[listings.lego].auctions, gone),
        false,
      );
    }
    assert.deepEqual(problems, []);
    await page.close();
  },
);

test('a blank in a pasted address is encoded, and an unknown account says that names are case-sensitive', async () => {
  const { page, problems } = await open({ account: 'Dora' });
  await page.locator('.empty-account').getByText('case-sensitive').waitFor({ timeout: 10000 });

  await page.getByLabel('Account', { exact: true }).fill('dora');
  await page.getByLabel('Account', { exact: true }).press('Enter');
  await rowsOf(section(page, listings.lego)).first().waitFor({ timeout: 10000 });
  const input = page.getByLabel(/Add a search/);
  await input.fill(`${market.base}/market/list?q=holz kiste`);
  await input.press('Enter');
  const added = `${market.base}/market/list?q=holz%20kiste`;
  await section(page, added).waitFor({ timeout: 5000 });
  assert.equal(await section(page, added).locator('.listing-link').textContent(), 'holz kiste');
  assert.ok(Object.hasOwn(await loadJson(server, 'dora'), added));
  assert.equal(await input.inputValue(), '');
  assert.deepEqual(problems, []);
  await page.close();
});

test("each search's menu offers how often its listing is checked, German first; a paused search says so", async () => {
  const { page, problems } = await open({ lang: 'de', locale: 'de-DE' });
  const bahn = section(page, listings.bahn);
  await rowsOf(bahn).first().waitFor({ timeout: 10000 });
  const choice = bahn.locator('select[data-action="interval"]');
  await bahn
    .getByLabel('Prüfen: wie oft die Ergebnisseite von „carrera bahn“ abgerufen wird')
    .waitFor();
  assert.equal(await choice.inputValue(), 'every_cycle');
  assert.deepEqual(await choice.locator('option').allTextContents(), [
    'Bei jedem Durchlauf',
    'Alle 5 Minuten',
    'Alle 15 Minuten',
    'Stündlich',
    'Pausiert',
  ]);
  assert.equal(await bahn.locator('.search-interval').count(), 0);

  await choice.focus();
  await choice.selectOption('paused');
  await page.locator('#status').getByText('„carrera bahn“ ist pausiert').waitFor({ timeout: 5000 });
  assert.equal(await bahn.locator('.search-interval').textContent(), 'pausiert');
  assert.equal(
    await page.evaluate(() => document.activeElement?.getAttribute('data-action')),
    'interval',
    'the keyboard stays on the choice',
  );
  assert.equal((await api('searches'))[listings.bahn].interval, 'paused');

  await choice.selectOption('15m');
  await page
    .locator('#status')
    .getByText('„carrera bahn“: Alle 15 Minuten.')
    .waitFor({ timeout: 5000 });
  await page.reload();
  await rowsOf(bahn).first().waitFor({ timeout: 10000 });
  assert.equal(await choice.inputValue(), '15m');
  assert.equal(await bahn.locator('.search-interval').textContent(), 'alle 15 Min.');
  await page.locator('#language').selectOption('en');
  await bahn.getByLabel('Check: how often the listing page of “carrera bahn” is fetched').waitFor();
  assert.equal(await bahn.locator('.search-interval').textContent(), 'every 15 min');

  await choice.selectOption('every_cycle');
  await page
    .locator('#status')
    .getByText('“carrera bahn”: Every cycle.')
    .waitFor({ timeout: 5000 });
  assert.equal(await bahn.locator('.search-interval').count(), 0);
  assert.equal((await api('searches'))[listings.bahn].interval, 'every_cycle');
  assert.ok((await rowsOf(bahn).count()) > 0);
  assert.deepEqual(problems, []);
  await page.close();
});
