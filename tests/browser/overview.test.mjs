// Many searches and a phone, in a real browser against the real bidwatch: the controls fold
// into a menu on a phone so that auctions fill the first screen, rows tell their end date
// without hovering, the searches come in the order of their titles with a jump list, a
// filter narrows all auctions, an auction past its end moment but not final is "ending
// now", and an update of 224 auctions costs about what one of 24 does. The marketplace
// answers every request with 404, so the auctions stay as the accounts file has them.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DESKTOP,
  PHONE,
  checkAccessibility,
  presetLanguage,
  screenshot,
  startStack,
  waitFor,
  watchProblems,
} from './harness.mjs';

const NOW_S = Math.floor(Date.now() / 1000);
// Titles in an order other than their addresses'.
const WORDS = ['zebra', 'apfel', 'mond', 'lego technic', 'fahrrad', 'objektiv 50mm'];
const DESCS = [
  'Fahrrad Rahmen 28 Zoll, gebraucht',
  'Objektiv 50mm f/1.8 mit Deckel',
  'LEGO Technic 42100 Bagger komplett',
  'Kinderfahrrad rot, kaum benutzt',
  'Zebra Plüschtier groß',
  'Apfelbaum im Topf',
  'Mondglobus mit Licht',
  'Sammlung Briefmarken Europa',
];

let stack;
let browser;
let server;

function auctions(base, search) {
  const out = {};
  for (let i = 0; i < 8; i += 1) {
    const url = `${base}/market/item/${search}-${i}`;
    out[url] = {
      price: 10 + i * 15.5,
      desc: `${DESCS[i]} (${search})`,
      gcal: `https://calendar.google.com/calendar/render?action=TEMPLATE&text=${search}-${i}`,
      thumb: '',
      remaining: 0,
      url,
      timestamp: NOW_S + 1800 + i * 20000,
      is_price_final: false,
    };
  }
  return out;
}

function account(base, count) {
  const queries = {};
  for (let n = 0; n < count; n += 1) {
    const word = `${WORDS[n % WORDS.length]}${n >= WORDS.length ? ` ${n}` : ''}`;
    const listing = `${base}/market/list?c=${String(n).padStart(2, '0')}&q=${encodeURIComponent(word)}`;
    queries[listing] = { auctions: auctions(base, `s${n}`) };
  }
  return { queries };
}

before(async () => {
  stack = await startStack('overview', { answer: () => ({ status: 404, body: 'nicht da' }) });
  const { base } = stack.market;
  server = await stack.startBidwatch({
    accounts: {
      family: account(base, 4),
      big: account(base, 28),
      small: account(base, 3),
      empty: { queries: {} },
    },
  });
  browser = await stack.launchBrowser();
});

after(() => stack?.stop());

async function open(name, lang, viewport, { clockAt = null } = {}) {
  const page = await browser.newPage({ viewport, locale: lang === 'de' ? 'de-DE' : 'en-GB' });
  if (clockAt !== null) await page.clock.setSystemTime(new Date(clockAt * 1000));
  await presetLanguage(page, lang);
  const problems = watchProblems(page);
  await page.goto(`${server.url}/?account=${name}`);
  await page.locator('li[data-auction]').first().waitFor({ timeout: 10000 });
  return { page, problems };
}

const TEXT = {
  de: { menu: 'Menü', endingNow: 'endet gleich', minute: 'auf die Minute genau', ends: 'endet' },
  en: { menu: 'Menu', endingNow: 'ending now', minute: 'to the minute', ends: 'ends' },
};

for (const lang of ['de', 'en']) {
  test(`${lang}, phone: the controls fold into a menu and a whole auction is on the first screen`, async () => {
    const { page, problems } = await open('family', lang, PHONE);
    const button = page.locator('#menu-button');
    assert.equal(await button.getAttribute('aria-expanded'), 'false');
    assert.match(await button.textContent(), new RegExp(TEXT[lang].menu));
    assert.equal(await page.locator('#add-form').isVisible(), false);
    assert.equal(await page.locator('.toolbar').isVisible(), false);
    const whole = await page.locator('li[data-auction]').evaluateAll(
      (rows) =>
        rows.filter((row) => {
          const box = row.getBoundingClientRect();
          return box.top >= 0 && box.bottom <= window.innerHeight && box.height > 0;
        }).length,
    );
    assert.ok(whole >= 1, `${whole} whole auction rows on the first screen`);
    // The end date and two lines of description, without hovering.
    const row = page.locator('li[data-auction]:not(:has([data-ending]))').first();
    assert.match(await row.locator('.end-date').textContent(), new RegExp(`^${TEXT[lang].ends} `));
    assert.equal(await row.locator('.end-date').isVisible(), true);
    assert.equal(
      await row.locator('.desc').evaluate((n) => getComputedStyle(n).webkitLineClamp),
      '2',
    );
    await checkAccessibility(page, `overview-${lang}-phone-folded`);
    await screenshot(page, `overview-${lang}-phone-folded`, { fullPage: false });

    await button.click();
    assert.equal(await button.getAttribute('aria-expanded'), 'true');
    assert.equal(await page.locator('#add-form').isVisible(), true);
    assert.equal(await page.locator('.toolbar').isVisible(), true);
    assert.equal(await page.locator('#filter-words').isVisible(), true);
    await checkAccessibility(page, `overview-${lang}-phone-open`);
    await screenshot(page, `overview-${lang}-phone-open`, { fullPage: false });
    assert.equal(await page.locator('nav.jump-list').isVisible(), true);
    await page.locator('#filter-words').fill('objektiv');
    await waitFor('the filter', async () => (await page.locator('li[data-auction]').count()) === 4);
    assert.equal(await page.locator('#filter-result').isVisible(), true);
    await checkAccessibility(page, `overview-${lang}-phone-filter`);
    await page.locator('#filter-clear').click();
    await waitFor('no filter', async () => (await page.locator('li[data-auction]').count()) === 32);
    await button.click();
    assert.equal(await page.locator('#add-form').isVisible(), false);

    // An account without searches keeps the form to add one in sight.
    await page.goto(`${server.url}/?account=empty`);
    await page.locator('.empty-account').waitFor({ timeout: 10000 });
    assert.equal(await button.getAttribute('aria-expanded'), 'true');
    assert.equal(await page.locator('#add-url').isVisible(), true);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test(`${lang}, desktop: searches by title, the jump list and the filter`, async () => {
    const { page, problems } = await open('family', lang, DESKTOP);
    assert.equal(await page.locator('#menu-button').isVisible(), false);
    assert.equal(await page.locator('#add-form').isVisible(), true);
    const titles = await page.locator('section.search .listing-link').allTextContents();
    assert.deepEqual(titles, ['apfel', 'lego technic', 'mond', 'zebra']);

    const jump = page.locator('nav.jump-list');
    const entries = await jump.locator('li').allTextContents();
    const auctionsWord = lang === 'de' ? 'Auktionen' : 'auctions';
    assert.deepEqual(
      entries,
      titles.map((title) => `${title} 8 ${auctionsWord}`),
    );
    await jump.getByRole('link', { name: 'mond' }).click();
    const mond = page.locator('section.search', {
      has: page.locator('.listing-link', { hasText: 'mond' }),
    });
    assert.equal(
      await page.evaluate(() => window.location.hash),
      `#${await mond.getAttribute('id')}`,
    );
    await waitFor('the search in view', () =>
      mond.evaluate((node) => Math.abs(node.getBoundingClientRect().top) < 20),
    );
    await checkAccessibility(page, `overview-${lang}-desktop-jump`);

    // The filter: words over every search, then a price range, then "ends within an hour".
    await page.locator('#filter-words').fill('fahrrad');
    await waitFor('the filter', async () => (await page.locator('li[data-auction]').count()) === 8);
    assert.match(
      await page.locator('#filter-result').textContent(),
      lang === 'de'
        ? /^8 von 32 Auktionen passen zum Filter$/
        : /^8 of 32 auctions match the filter$/,
    );
    assert.match(
      (await jump.locator('li').allTextContents())[0],
      lang === 'de' ? /2 von 8 Auktionen/ : /2 of 8 auctions/,
    );
    await checkAccessibility(page, `overview-${lang}-desktop-filter`);
    await screenshot(page, `overview-${lang}-desktop-filter`, { fullPage: false });
    await page.locator('#filter-min').fill('20');
    await waitFor(
      'the price range',
      async () => (await page.locator('li[data-auction]').count()) === 4,
    );
    await page.locator('#filter-words').fill('');
    await page.locator('#filter-max').fill('30');
    // 25.5 only: 10 is below, 41 and more above
    await waitFor(
      'the price range alone',
      async () => (await page.locator('li[data-auction]').count()) === 4,
    );
    await page.locator('#filter-min').fill('');
    await page.locator('#filter-max').fill('');
    await page.locator('#filter-within').selectOption('hour');
    // the first auction of each search, ending in 30 minutes
    await waitFor(
      'ends within an hour',
      async () => (await page.locator('li[data-auction]').count()) === 4,
    );
    await page.locator('#filter-within').selectOption('day');
    await waitFor(
      'ends within a day',
      async () => (await page.locator('li[data-auction]').count()) === 20,
    );
    await checkAccessibility(page, `overview-${lang}-desktop-filter-within`);
    await page.locator('#filter-clear').click();
    await waitFor('no filter', async () => (await page.locator('li[data-auction]').count()) === 32);
    assert.equal(await page.locator('#filter-result').textContent(), '');
    assert.deepEqual(problems, []);
    await page.close();
  });

  for (const [where, viewport] of [
    ['phone', PHONE],
    ['desktop', DESKTOP],
  ]) {
    test(`${lang}, ${where}: an auction past its end moment but not final is ending now`, async () => {
      // The page's clock a little past the first auction's end, before the service has
      // marked it final.
      const { page, problems } = await open('family', lang, viewport, { clockAt: NOW_S + 1830 });
      const ending = page.locator('li[data-auction]', { has: page.locator('[data-ending]') });
      await ending.first().waitFor({ timeout: 5000 });
      assert.equal(await ending.count(), 4, 'the first auction of each search');
      const row = ending.first();
      assert.doesNotMatch(await row.getAttribute('class'), /ended/);
      assert.equal(await row.locator('.calendar-link').count(), 1, 'its calendar link is kept');
      assert.equal(await row.locator('.end-date').count(), 1);
      const label = row.locator('[data-ending]');
      assert.equal(await label.isVisible(), true);
      assert.match(await label.textContent(), new RegExp(TEXT[lang].endingNow));
      assert.match(await label.getAttribute('title'), new RegExp(TEXT[lang].minute));
      assert.match(await label.locator('.sr-only').textContent(), new RegExp(TEXT[lang].minute));
      const running = page.locator('time.countdown').first();
      assert.match(await running.getAttribute('title'), new RegExp(TEXT[lang].minute));
      assert.match(await running.locator('.sr-only').textContent(), new RegExp(TEXT[lang].minute));
      await checkAccessibility(page, `overview-${lang}-${where}-ending-now`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
}

// The draw after "Reload now", style and layout included (the listener forces the layout
// while the draw's task is still running); the median of several.
// A few prices change between updates, as they do on the marketplace.
async function changePrices(name, run) {
  const response = await fetch(`${server.url}/load/${name}`);
  const queries = await response.json();
  const listings = Object.keys(queries).sort().slice(0, 2);
  const body = { [name]: { queries: {} } };
  for (const [listing, query] of Object.entries(queries)) {
    const auctionsOf = { ...query.auctions };
    if (listings.includes(listing)) {
      const first = Object.keys(auctionsOf).sort()[0];
      auctionsOf[first] = { ...auctionsOf[first], price: 100 + run };
    }
    body[name].queries[listing] = { auctions: auctionsOf };
  }
  const saved = await fetch(`${server.url}/save`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.equal(saved.status, 200);
}

let runs = 0;

async function medianUpdate(page, name) {
  const times = [];
  for (let run = 0; run < 9; run += 1) {
    runs += 1;
    await changePrices(name, runs);
    const ms = await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const searches = document.getElementById('searches');
          setTimeout(() => reject(new Error('no update drawn')), 5000);
          const drawn = (event) => {
            searches.removeEventListener('bidwatch:searches-drawn', drawn);
            void document.body.offsetHeight;
            resolve(performance.now() - event.detail.start);
          };
          searches.addEventListener('bidwatch:searches-drawn', drawn);
          document.getElementById('reload').click();
        }),
    );
    times.push(ms);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

test('an update of 224 auctions in 28 searches takes at most twice that of 24', async () => {
  const big = await open('big', 'de', DESKTOP);
  const small = await open('small', 'de', DESKTOP);
  assert.equal(await big.page.locator('li[data-auction]').count(), 224);
  assert.equal(await small.page.locator('li[data-auction]').count(), 24);
  const rounds = [];
  for (let round = 0; round < 3; round += 1) {
    const bigMs = await medianUpdate(big.page, 'big');
    const smallMs = await medianUpdate(small.page, 'small');
    rounds.push({ bigMs, smallMs });
  }
  const bigMs = Math.min(...rounds.map((r) => r.bigMs));
  const smallMs = Math.min(...rounds.map((r) => r.smallMs));
  // A floor of a tenth of a millisecond for the small one, below the clock's own grain.
  const ratio = bigMs / Math.max(smallMs, 0.1);
  console.log(
    `update: 224 auctions ${bigMs.toFixed(2)} ms, 24 auctions ${smallMs.toFixed(2)} ms, ratio ${ratio.toFixed(2)}`,
  );
  assert.ok(ratio <= 2, `224 auctions took ${ratio.toFixed(2)}× the time of 24`);
  assert.deepEqual([...big.problems, ...small.problems], []);
  await big.page.close();
  await small.page.close();
});
