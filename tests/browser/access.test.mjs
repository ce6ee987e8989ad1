// The web app against a bidwatch that asks for passwords: the sign-in dialog, a wrong
// password, the sign-in kept for the tab, pictures through the proxy with the password,
// and a save signed in.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  launchBrowser,
  loadJson,
  required,
  startBidwatch,
  startMarket,
  waitFor,
  workDir,
} from './harness.mjs';

const children = [];
let browser;
let market;
let server;
let listing;
const PASSWORD = 'carol’s secret';
const carol = `Basic ${Buffer.from(`carol:${PASSWORD}`).toString('base64')}`;

function hashOf(password) {
  return execFileSync(required('BIDWATCH_BINARY'), ['hash-password'], {
    input: `${password}\n`,
    timeout: 10000,
  })
    .toString()
    .trim();
}

before(async () => {
  const dir = workDir('access');
  market = await startMarket(dir);
  children.push(market);
  listing = `${market.base}/market/list?q=lego+technic`;
  fs.writeFileSync(
    path.join(dir, 'bidwatch.toml'),
    `[access]\nadmin_password_hash = '${hashOf('admin secret')}'\n\n` +
      `[access.accounts.carol]\npassword_hash = '${hashOf(PASSWORD)}'\n`,
  );
  server = await startBidwatch(dir, {
    accounts: { carol: { queries: { [listing]: { auctions: {} } } } },
    marketBase: market.base,
  });
  children.push(server);
  await waitFor(
    'the first refresh of carol',
    async () => {
      const queries = await loadJson(server, 'carol', carol);
      return Object.keys(queries[listing]?.auctions ?? {}).length > 0;
    },
    { timeout: 20000, interval: 250 },
  );
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all(children.map((c) => c.stop()));
});

test('a protected account asks for its password once, and pictures and saves work signed in', async () => {
  const page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('dialog', (d) => {
    problems.push(`unexpected dialog: ${d.message()}`);
    d.dismiss();
  });
  await page.goto(`${server.url}/`);
  await page.getByLabel('Account').fill('carol');
  await page.getByLabel('Account').press('Enter');

  const dialog = page.getByRole('dialog', { name: 'Sign in to carol' });
  await dialog.waitFor({ timeout: 10000 });
  assert.equal(await dialog.getByLabel('User name').inputValue(), 'carol');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'password-input');
  await dialog.getByLabel('Password').fill('wrong');
  await dialog.getByLabel('Password').press('Enter');
  await dialog.getByText('not accepted').waitFor({ timeout: 10000 });
  assert.equal(await dialog.getByLabel('Password').inputValue(), '');

  await dialog.getByLabel('Password').fill(PASSWORD);
  await dialog.getByRole('button', { name: 'Sign in' }).click();
  await dialog.waitFor({ state: 'hidden' });
  const section = page.locator(`section.search[data-listing="${listing}"]`);
  await section.locator('li.auction').first().waitFor({ timeout: 10000 });
  assert.ok(!(await page.locator('#notice').isVisible()));

  // The pictures need the password as well: fetched with it and shown from blob: addresses.
  const thumbs = section.locator('img.thumb');
  await waitFor('the pictures', () =>
    thumbs.evaluateAll(
      (imgs) =>
        imgs.length > 0 &&
        imgs.every((img) => img.complete && img.naturalWidth > 0 && img.src.startsWith('blob:')),
    ),
  );

  // The sign-in lasts for the tab: a reload shows the account without asking.
  await page.reload();
  await section.locator('li.auction').first().waitFor({ timeout: 10000 });
  assert.equal(await page.locator('#password-dialog').isVisible(), false);

  const input = page.getByLabel(/Add a search/);
  const added = `${market.base}/market/list?q=tricky`;
  await input.fill(added);
  await input.press('Enter');
  await page.locator(`section.search[data-listing="${added}"]`).waitFor({ timeout: 10000 });
  assert.ok(Object.keys(await loadJson(server, 'carol', carol)).includes(added));

  // Nothing about the account reaches a page without the password.
  const other = await browser.newPage();
  const answer = await other.request.get(`${server.url}/load/carol`);
  assert.equal(answer.status(), 401);
  await other.close();
  assert.deepEqual(problems, []);
  await page.close();
});
