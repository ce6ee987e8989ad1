// The expected final price in a real browser against the real bidwatch and the demo
// marketplace, on a demo account whose history holds six ended auctions of one search
// (seeded into bidwatch.db beside the running service): each running auction of that search
// says in words what it usually ends at and from how many ended auctions, and the bargain
// mark says why, German first, then English, also on a phone; the search without such a
// history shows neither. axe runs on each.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import {
  PHONE,
  assertFitsPhone,
  checkAccessibility,
  openPage,
  screenshot,
  startStack,
  waitForCycle,
} from './harness.mjs';

const DAY = 86400;

let stack;
let browser;
let server;
let dir;
let lenses;
let bikes;

before(async () => {
  stack = await startStack('expected');
  const { market } = stack;
  ({ dir } = stack);
  lenses = `${market.base}/market/list?q=objektiv`;
  bikes = `${market.base}/market/list?q=fahrrad`;
  server = await stack.startBidwatch({
    accounts: { demo: { queries: { [lenses]: { auctions: {} }, [bikes]: { auctions: {} } } } },
  });
  await waitForCycle('the first check of both searches', async () => {
    const summary = await searches();
    return summary[lenses]?.health && summary[bikes]?.health;
  });
  seedEndedLenses();
  browser = await stack.launchBrowser();
});

after(() => stack?.stop());

async function searches() {
  const response = await fetch(`${server.url}/api/accounts/demo/searches`);
  return response.json();
}

// Six lens auctions that ended yesterday, each at 1000 euros ten days before its end and
// then at 1100 to 1400: every stretch of time left has six ratios from 1.1 to 1.4, and the
// 25th percentile of the sold prices is far above what any demo auction costs now.
function seedEndedLenses() {
  const now = Math.floor(Date.now() / 1000);
  const end = now - DAY;
  const finals = [1100, 1150, 1200, 1250, 1300, 1400];
  const sql = [
    '.timeout 5000',
    'BEGIN;',
    ...finals.flatMap((final, i) => {
      const id = 900000 + i;
      return [
        `INSERT INTO auction (id, account, search, url, description, first_seen, last_seen, end_time, price, final_price, sold_at) VALUES (${id}, 'demo', '${lenses}', 'http://ended.example/${i}', 'Objektiv', ${end - 10 * DAY}, ${end}, ${end}, ${final}, ${final}, ${end});`,
        `INSERT INTO price_change (auction, at, price) VALUES (${id}, ${end - 10 * DAY}, 1000), (${id}, ${end}, ${final});`,
      ];
    }),
    'COMMIT;',
  ].join('\n');
  execFileSync('sqlite3', [path.join(dir, 'bidwatch.db')], { input: sql });
}

async function open({ lang, viewport = { width: 1280, height: 900 } }) {
  return openPage(browser, `${server.url}/?account=demo`, {
    lang,
    viewport,
    locale: lang === 'de' ? 'de-DE' : 'en-GB',
  });
}

const section = (page, listing) => page.locator(`section.search[data-listing="${listing}"]`);

test('running auctions say what they usually end at, and the bargain mark says why', async () => {
  const summary = await searches();
  const expected = summary[lenses].expected;
  const urls = Object.keys(expected);
  assert.ok(urls.length > 0, 'the lenses have expected prices');
  for (const url of urls) assert.equal(expected[url].basis, 6, url);
  assert.deepEqual(summary[bikes].expected, {});
  const p25 = summary[lenses].sold['90'].p25;
  // The cheapest one: a bargain, since even its high end lies under the 25th percentile.
  const [url] = urls.sort((a, b) => expected[a].high - expected[b].high);
  assert.ok(expected[url].high < p25, `${expected[url].high} under ${p25}`);

  const cases = [
    {
      lang: 'de',
      viewport: PHONE,
      line: /^endet meist bei [\d.,\s€–]+ \(nach 6 beendeten Auktionen dieser Suche\)$/,
      mark: 'Schnäppchen',
      reason:
        /^Schnäppchen, weil es meist bei höchstens [\d.]+,\d\d.€ endet – drei von vier der 6 in 90 Tagen verkauften Auktionen dieser Suche kosteten 1\.162,50.€ oder mehr$/,
    },
    {
      lang: 'en',
      line: /^usually ends at [\d.,\s€–]+ \(from 6 ended auctions of this search\)$/,
      mark: 'Bargain',
      reason:
        /^A bargain because it usually ends at €[\d,]+\.\d\d at most – three in four of the 6 auctions of this search sold in 90 days went for €1,162\.50 or more$/,
    },
  ];
  for (const c of cases) {
    const { page, problems } = await open(c);
    const row = section(page, lenses).locator(`li[data-auction="${url}"]`);
    await row.locator('.auction-expected').waitFor({ timeout: 10000 });
    assert.match(await row.locator('.auction-expected').textContent(), c.line, c.lang);
    assert.equal(await row.locator('.mark-bargain').textContent(), c.mark, c.lang);
    const reason = row.locator('.auction-bargain-reason');
    assert.ok(await reason.isVisible(), c.lang);
    assert.match(await reason.textContent(), c.reason, c.lang);

    // No history of ended bikes: no expected price, no mark.
    const other = section(page, bikes);
    await other.locator('li[data-auction]').first().waitFor({ timeout: 10000 });
    assert.equal(await other.locator('.auction-expected, .mark-bargain').count(), 0, c.lang);

    await row.scrollIntoViewIfNeeded();
    await screenshot(page, `expected-price-${c.lang}`, { fullPage: false });
    await checkAccessibility(page, `expected-price-${c.lang}`);
    // The same page at the other size: German on the desktop, English on the phone.
    if (c.viewport === PHONE) {
      await page.setViewportSize({ width: 1280, height: 900 });
    } else {
      await assertFitsPhone(page, `expected-price-${c.lang}-phone`);
    }
    assert.match(await row.locator('.auction-expected').textContent(), c.line, c.lang);
    await checkAccessibility(page, `expected-price-${c.lang}-resized`);
    assert.deepEqual(problems, []);
    await page.close();
  }
});
