// The web app against a bidwatch that asks for passwords: the sign-in dialog, a wrong
// password, the sign-in kept for the tab, pictures through the proxy with the password,
// and a save signed in.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  basicAuth,
  loadJson,
  openPage,
  protectAccount,
  startStack,
  waitFor,
  waitForFirstRefresh,
} from './harness.mjs';

let stack;
let browser;
let market;
let server;
let listing;
const PASSWORD = 'carol’s secret';
const carol = basicAuth('carol', PASSWORD);

before(async () => {
  stack = await startStack('access');
  ({ market } = stack);
  listing = `${market.base}/market/list?q=lego+technic`;
  protectAccount(stack.dir, 'carol', PASSWORD);
  server = await stack.startBidwatch({
    accounts: { carol: { queries: { [listing]: { auctions: {} } } } },
  });
  await waitForFirstRefresh(server, 'carol', [listing], carol);
  browser = await stack.launchBrowser();
});

after(() => stack?.stop());

test('a protected account asks for its password once, and pictures and saves work signed in', async () => {
  const { page, problems } = await openPage(browser, `${server.url}/`, {
    dialogs: true,
    viewport: { width: 1100, height: 900 },
  });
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
