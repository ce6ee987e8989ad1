// The web app in a real browser against the real bidwatch and the demo marketplace.
// One refresh-cycle wait (about 30 s) in the whole file: the search added in the second
// test gets its auctions from the service's update cycle.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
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
let market;
let server;
let listings;
let oldAuction;

function form(words) {
  return encodeURIComponent(words).replace(/%20/g, '+');
}

before(async () => {
  stack = await startStack('main');
  ({ market } = stack);
  listings = {
    lego: `${market.base}/market/list?q=${form('lego technic')}`,
    bahn: `${market.base}/market/list?q=${form('carrera bahn')}`,
    tricky: `${market.base}/market/list?q=tricky`,
  };
  // An auction that ended long ago and that no listing shows any more: the update cycle keeps
  // it, so dropping it is the only way it goes.
  oldAuction = `${market.base}/market/item/0?q=abgelaufen`;
  const accounts = {
    alice: {
      queries: {
        [listings.lego]: {
          auctions: {
            [oldAuction]: {
              price: 99.5,
              desc: 'Abgelaufene Auktion',
              gcal: '',
              thumb: `${market.base}/market/cache/pics/0.png?q=abgelaufen`,
              remaining: 0,
              url: oldAuction,
              timestamp: 1700000000,
              is_price_final: true,
            },
          },
        },
        [listings.bahn]: { auctions: {} },
      },
    },
  };
  server = await stack.startBidwatch({ accounts });
  // The first update cycle runs at start; wait until its refresh of alice has landed.
  await waitForCycle('the first refresh of alice', async () => {
    const queries = await loadJson(server, 'alice');
    return (
      Object.keys(queries[listings.lego]?.auctions ?? {}).length > 1 &&
      Object.keys(queries[listings.bahn]?.auctions ?? {}).length > 0
    );
  });
  browser = await stack.launchBrowser();
});

after(() => stack?.stop());

async function openAccount(name, base = server.url, viewport = { width: 1100, height: 900 }) {
  const { page, problems } = await openPage(browser, `${base}/`, {
    lang: 'en',
    dialogs: true,
    viewport,
  });
  await page.getByLabel('Account').fill(name);
  await page.getByLabel('Account').press('Enter');
  return { page, problems };
}

const search = (page, listing) => page.locator(`section.search[data-listing="${listing}"]`);

test('an account shows its searches with pictures, prices, countdowns, chart and calendar links', async () => {
  const stored = await loadJson(server, 'alice');
  const { page, problems } = await openAccount('alice');
  const lego = search(page, listings.lego);
  const auctions = Object.values(stored[listings.lego].auctions);
  await lego
    .locator('li.auction')
    .nth(auctions.length - 1)
    .waitFor({ timeout: 10000 });
  assert.equal(await page.locator('section.search').count(), 2);
  assert.equal(await lego.locator('li.auction').count(), auctions.length);

  // The listing address is shortened for display, complete on hover.
  const title = lego.locator('.listing-link');
  assert.equal(await title.getAttribute('title'), listings.lego);
  assert.ok(!(await title.textContent()).startsWith('http'));

  // Prices in the page's language (English here); the ended auction greyed and last;
  // countdowns for the others.
  for (const text of await lego.locator('.price').allTextContents()) {
    assert.match(text, /^€\d{1,3}(,\d{3})*\.\d{2}$/);
  }
  const last = lego.locator('li.auction').last();
  assert.equal(await last.getAttribute('data-auction'), oldAuction);
  assert.match(await last.getAttribute('class'), /\bended\b/);
  const running = lego.locator('li.auction:not(.ended)');
  assert.ok((await running.count()) >= 2);
  assert.match(
    await running.first().locator('.countdown').textContent(),
    /^(\d+ d )?(\d+ h )?\d+ min|^< 1 min/,
  );
  assert.match(await running.first().locator('time').getAttribute('title'), /^Ends /);
  assert.match(await lego.locator('.search-average').textContent(), /^€[\d,]+\.\d{2}$/);

  // The calendar link is the service's gcal link and opens a new tab without a referrer.
  const firstUrl = await running.first().getAttribute('data-auction');
  const calendar = running.first().locator('a.calendar-link');
  assert.equal(await calendar.getAttribute('href'), stored[listings.lego].auctions[firstUrl].gcal);
  assert.equal(await calendar.getAttribute('target'), '_blank');
  assert.equal(await calendar.getAttribute('rel'), 'noopener noreferrer');
  assert.equal(await running.first().locator('a.desc').getAttribute('href'), firstUrl);

  // Nothing of the search has sold within 90 days yet: no chart, and a line that says so.
  assert.equal(await lego.locator('svg.chart').count(), 0);
  assert.match(
    await lego.locator('.chart-none').textContent(),
    /No auctions sold in the last 90 days/,
  );

  // Pictures come through the proxy and really are pictures (they load lazily, when near
  // the viewport).
  const thumbs = lego.locator('img.thumb');
  for (let i = 0; i < auctions.length; ++i) await thumbs.nth(i).scrollIntoViewIfNeeded();
  await waitFor('the pictures', () =>
    thumbs.evaluateAll((imgs) =>
      imgs.every(
        (img) =>
          img.complete && img.naturalWidth > 0 && img.getAttribute('src').startsWith('/proxy/'),
      ),
    ),
  );
  await page.evaluate(() => window.scrollTo(0, 0));

  await screenshot(page, 'account');

  // The name is remembered: a new visit shows the account straight away.
  await page.reload();
  assert.equal(await page.getByLabel('Account').inputValue(), 'alice');
  await search(page, listings.lego).locator('li.auction').first().waitFor({ timeout: 5000 });

  // At phone width nothing sticks out sideways.
  await page.setViewportSize({ width: 360, height: 800 });
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 360));
  await screenshot(page, 'account-phone');
  assert.deepEqual(problems, []);
  await page.close();
});

test(
  'a new search gets its auctions at once, the page reloads itself, marketplace text stays text',
  { timeout: 120000 },
  async () => {
    const { page, problems } = await openAccount('alice');
    await search(page, listings.lego).waitFor();
    const input = page.getByLabel(/Add a search/);

    await input.fill('market.example/list?q=lego');
    await input.press('Enter');
    await page.locator('#add-error').getByText('http://').waitFor();
    assert.equal(await input.getAttribute('aria-invalid'), 'true');
    assert.equal(Object.keys(await loadJson(server, 'alice')).length, 2, 'nothing saved');

    await input.fill(listings.tricky);
    await page.getByRole('button', { name: 'Add search' }).click();
    const tricky = search(page, listings.tricky);
    // The service checks the new search at once: its auctions come without a refresh.
    await tricky.locator('li.auction').first().waitFor({ timeout: 10000 });
    assert.equal(await input.inputValue(), '');
    const saved = await loadJson(server, 'alice');
    assert.deepEqual(Object.keys(saved).sort(), Object.values(listings).sort());
    assert.ok(Object.keys(saved[listings.tricky].auctions).length > 0);
    assert.equal(
      Object.keys(saved[listings.lego].auctions).length > 1,
      true,
      'the other searches kept their auctions',
    );

    // Meanwhile the user reads and types: the page's own reload must leave all that alone.
    await page.selectOption('#sort', 'price-asc');
    await input.fill('https://half-typed');
    const lego = search(page, listings.lego);
    await lego.locator('button[data-action="drop-auction"]').nth(1).focus();
    const focusKey = await page.evaluate(() =>
      document.activeElement.getAttribute('data-focus-key'),
    );
    const scrollY = await page.evaluate(() => window.scrollY);
    assert.ok(scrollY > 0, 'the focused button is further down the page');

    // No reload by hand: the page reloads the account itself every 30 s.
    const updated = page.locator('#updated');
    const secondsAgo = async () => Number((await updated.textContent()).match(/\d+/)?.[0] ?? -1);
    await waitFor('the last load to age', async () => (await secondsAgo()) >= 3, {
      timeout: 20000,
    });
    await waitFor('the page to reload itself', async () => (await secondsAgo()) <= 1, {
      timeout: 75000,
      interval: 250,
    });
    assert.equal(await input.inputValue(), 'https://half-typed');
    assert.equal(await page.locator('#sort').inputValue(), 'price-asc');
    assert.equal(
      await page.evaluate(() => document.activeElement.getAttribute('data-focus-key')),
      focusKey,
    );
    assert.equal(await page.evaluate(() => window.scrollY), scrollY);
    const prices = (await tricky.locator('li.auction:not(.ended) .price').allTextContents()).map(
      (t) => Number(t.replace(/[^\d.]/g, '')),
    );
    assert.deepEqual(
      prices,
      [...prices].sort((p, q) => p - q),
      'sorted by price',
    );
    const descriptions = await tricky.locator('.desc').allTextContents();
    assert.ok(descriptions.includes('<img src=x onerror=alert(1)>'), descriptions.join(' | '));
    assert.ok(descriptions.includes('</td></tr><tr><td>kein neues Feld</td></tr>'));
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    assert.match(await page.locator('#updated').textContent(), /^updated \d+ s ago$/);
    assert.deepEqual(problems, [], 'no script from the marketplace ran');
    await page.close();
  },
);

test('a removed search and a dropped auction stay gone after a reload', async () => {
  const { page, problems } = await openAccount('alice');
  const bahn = search(page, listings.bahn);
  await bahn.waitFor();

  // The confirmation works from the keyboard, and Escape keeps the search.
  await bahn.getByRole('button', { name: /^Remove search/ }).focus();
  await page.keyboard.press('Enter');
  const dialog = page.locator('#remove-dialog');
  await dialog.waitFor({ state: 'visible' });
  assert.equal(await dialog.locator('#remove-dialog-url').textContent(), listings.bahn);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(await bahn.count(), 1);

  await bahn.getByRole('button', { name: /^Remove search/ }).click();
  await dialog.getByRole('button', { name: 'Remove search' }).click();
  await bahn.waitFor({ state: 'detached', timeout: 5000 });

  const lego = search(page, listings.lego);
  const rowsBefore = await lego.locator('li.auction').count();
  await lego
    .locator(`li.auction[data-auction="${oldAuction}"]`)
    .getByRole('button', { name: /^Drop/ })
    .click();
  await lego
    .locator(`li.auction[data-auction="${oldAuction}"]`)
    .waitFor({ state: 'detached', timeout: 5000 });

  await page.reload();
  await lego.locator('li.auction').first().waitFor({ timeout: 5000 });
  assert.equal(await bahn.count(), 0);
  assert.equal(await lego.locator(`li.auction[data-auction="${oldAuction}"]`).count(), 0);
  assert.equal(await lego.locator('li.auction').count(), rowsBefore - 1);
  const stored = await loadJson(server, 'alice');
  assert.equal(stored[listings.bahn], undefined);
  assert.equal(stored[listings.lego].auctions[oldAuction], undefined);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a failed save and an unreachable service are reported, and nothing typed is lost', async () => {
  // A service that reads at most 64 bytes of a body: any real save is cut short and refused.
  const refusing = await stack.startBidwatch({
    dir: workDir('refusing'),
    accounts: { bob: { queries: {} } },
    env: { BIDWATCH_LIMITS_JSON: '64' },
  });
  const { page, problems } = await openAccount('bob', refusing.url);
  await page.getByText('No searches yet').waitFor();
  const input = page.getByLabel(/Add a search/);
  await input.fill(listings.lego);
  await input.press('Enter');
  const notice = page.locator('#notice');
  await notice.getByText('Saving failed').waitFor({ timeout: 5000 });
  assert.match(await notice.textContent(), /400 Bad Request/);
  assert.equal(await input.inputValue(), listings.lego);
  assert.deepEqual(await loadJson(refusing, 'bob'), {});

  await refusing.stop();
  await page.getByRole('button', { name: 'Reload now' }).click();
  await notice.getByText('cannot be reached').waitFor({ timeout: 20000 });
  assert.equal(await input.inputValue(), listings.lego);
  assert.deepEqual(problems, []);
  await page.close();
});
