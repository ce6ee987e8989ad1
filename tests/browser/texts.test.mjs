// The words the web app shows its users, in German, against a real bidwatch that asks for
// passwords: a refused change said in the page's words, the sign-in line (a cancelled
// prompt, signing out and in again), the sold prices in words, and adding a removed search
// back. axe looks at each new state.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  assertFitsPhone,
  basicAuth,
  checkAccessibility,
  chooseLanguage,
  loadJson,
  protectAccount,
  startStack,
  waitFor,
  waitForFirstRefresh,
  watchProblems,
} from './harness.mjs';

let stack;
let browser;
let server;
let listing;
let other;
const PASSWORD = 'ernas Passwort';
const erna = basicAuth('erna', PASSWORD);

before(async () => {
  stack = await startStack('texts');
  const { market } = stack;
  listing = `${market.base}/market/list?q=lego+technic`;
  other = `${market.base}/market/list?q=carrera%20bahn`;
  protectAccount(stack.dir, 'erna', PASSWORD);
  server = await stack.startBidwatch({
    accounts: {
      erna: { queries: { [listing]: { auctions: {} }, [other]: { auctions: {} } } },
    },
  });
  await waitForFirstRefresh(server, 'erna', [listing], erna);
  browser = await stack.launchBrowser();
});

after(() => stack?.stop());

// A German page of erna's account, signed in already unless `signedIn` is false.
// `serviceWorkers: 'block'` for a test that changes answers with page.route(), which does not
// reach the requests the service worker makes.
async function open({ signedIn = true, serviceWorkers = 'allow' } = {}) {
  const page = await browser.newPage({
    viewport: { width: 1100, height: 900 },
    locale: 'de-DE',
    serviceWorkers,
  });
  const problems = watchProblems(page);
  await page.addInitScript(
    ([header, signIn]) => {
      localStorage.setItem('bidwatch.lang', 'de');
      if (signIn && sessionStorage.getItem('bidwatch.signIns') === null) {
        sessionStorage.setItem(
          'bidwatch.signIns',
          JSON.stringify({ erna: { user: 'erna', header } }),
        );
      }
    },
    [erna, signedIn],
  );
  await page.goto(`${server.url}/?account=erna`);
  return { page, problems };
}

// What the service worker keeps of accounts for offline use: the addresses.
function keptAccounts(page) {
  return page.evaluate(async () => {
    const urls = [];
    for (const name of await caches.keys()) {
      if (!name.startsWith('bidwatch-accounts-')) continue;
      for (const request of await (await caches.open(name)).keys()) urls.push(request.url);
    }
    return urls;
  });
}

const section = (page, address) => page.locator(`section.search[data-listing="${address}"]`);

test('a change the service refuses is said in German words, beside the field it names', async () => {
  const { page, problems } = await open();
  await section(page, listing).locator('li.auction').first().waitFor({ timeout: 10000 });
  const toggle = page.locator('#alerts-toggle');
  await waitFor('the alerts to be checked', async () => !(await toggle.isDisabled()), {
    timeout: 5000,
  });
  await toggle.click();
  await page.locator('#alerts-add-rule').click();
  const rules = page.locator('#alerts-rule-form');
  assert.deepEqual(
    await rules.getByLabel('Benachrichtige mich, wenn …').locator('option').allTextContents(),
    [
      '… eine neue Auktion erscheint',
      '… der Preis mein Ziel erreicht',
      '… eine Auktion bald endet',
      '… eine Auktion beendet ist',
      '… eine Suche nicht mehr klappt',
      '… der Preis einer Auktion steigt',
      '… der Preis einer Auktion fällt',
    ],
  );
  await rules.getByRole('button', { name: 'Abbrechen' }).click();

  await page.locator('#alerts-add-channel').click();
  const form = page.locator('#alerts-channel-form');
  assert.deepEqual(
    await form.getByLabel('Wie möchtest du Bescheid bekommen?').locator('option').allTextContents(),
    [
      'per App (ntfy)',
      'an eine Webadresse',
      'per E-Mail',
      'per Telegram',
      'per Matrix',
      'per Gotify',
      'an Discord',
      'an Slack',
    ],
  );
  // The token of the app is folded under "Erweitert" until asked for.
  assert.equal(await form.locator('#channel-secret').isVisible(), false);
  await form.getByText('Erweitert', { exact: true }).click();
  assert.equal(await form.locator('#channel-secret').isVisible(), true);
  await form.locator('#channel-kind').selectOption('webhook');
  await form.locator('#channel-address').fill('ftp://haus.example/klingel');
  await form.getByRole('button', { name: 'Speichern' }).click();
  const error = form.locator('#channel-address-error');
  await error.waitFor({ timeout: 5000 });
  assert.equal(await error.textContent(), 'Diese Adresse passt nicht. Prüfe sie.');
  assert.doesNotMatch(await form.textContent(), /The member|http:\/\/ or https:\/\/ address/);
  await checkAccessibility(page, 'de-refused-channel');
  await assertFitsPhone(page, 'de-refused-channel-phone');
  await checkAccessibility(page, 'de-refused-channel-phone');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a cancelled sign-in leaves a button to sign in; signing out asks again', async () => {
  const { page, problems } = await open({ signedIn: false });
  const dialog = page.getByRole('dialog', { name: 'Anmelden bei erna' });
  await dialog.waitFor({ timeout: 10000 });
  await dialog.getByRole('button', { name: 'Abbrechen' }).click();

  // No promise of a retry that would never ask: a button to sign in instead.
  const notice = page.locator('#notice');
  await notice.waitFor({ timeout: 5000 });
  assert.match(await notice.textContent(), /Anmeldung nötig.*„Anmelden“/);
  assert.doesNotMatch(await notice.textContent(), /30 Sekunden/);
  const signIn = page.getByRole('button', { name: 'Anmelden, um erna zu öffnen' });
  await signIn.waitFor({ timeout: 5000 });
  await checkAccessibility(page, 'de-sign-in-needed');

  await signIn.click();
  await dialog.waitFor({ timeout: 5000 });
  await dialog.getByLabel('Passwort').fill('falsch');
  await dialog.getByLabel('Passwort').press('Enter');
  // With the account's own name it may be an account without a password of its own.
  await dialog.getByText('kein eigenes Passwort').waitFor({ timeout: 10000 });
  await dialog.getByLabel('Passwort').fill(PASSWORD);
  await dialog.getByLabel('Passwort').press('Enter');
  await dialog.waitFor({ state: 'hidden' });
  await section(page, listing).locator('li.auction').first().waitFor({ timeout: 10000 });
  assert.equal(await page.locator('#session .session-user').textContent(), 'Angemeldet als erna');
  assert.ok(!(await page.locator('#notice').isVisible()));
  await checkAccessibility(page, 'de-signed-in');
  await assertFitsPhone(page, 'de-signed-in-phone');
  await checkAccessibility(page, 'de-signed-in-phone');
  await chooseLanguage(page, 'en');
  assert.equal(await page.locator('#session .session-user').textContent(), 'Signed in as erna');
  await assertFitsPhone(page, 'en-signed-in-phone');
  await checkAccessibility(page, 'en-signed-in-phone');
  await page.setViewportSize({ width: 1100, height: 900 });
  await checkAccessibility(page, 'en-signed-in');

  await page.reload(); // now under the service worker, which keeps the account
  await section(page, listing).locator('li.auction').first().waitFor({ timeout: 10000 });
  await waitFor('the account kept for offline use', async () =>
    (await keptAccounts(page)).some((url) => url.endsWith('/load/erna')),
  );

  // Signing out forgets the password and shows nothing of the account until it is given.
  await page.getByRole('button', { name: 'Abmelden' }).click();
  await dialog.waitFor({ timeout: 10000 });
  assert.equal(await page.evaluate(() => sessionStorage.getItem('bidwatch.signIns')), '{}');
  // Nor does the browser keep the account for offline use any more.
  assert.deepEqual(await keptAccounts(page), []);
  assert.equal(await section(page, listing).count(), 0);
  await dialog.getByLabel('Passwort').fill(PASSWORD);
  await dialog.getByLabel('Passwort').press('Enter');
  await section(page, listing).locator('li.auction').first().waitFor({ timeout: 10000 });
  assert.equal(await page.locator('#session .session-user').textContent(), 'Angemeldet als erna');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the sold prices are labelled in words, with how many sold', async () => {
  const { page, problems } = await open({ serviceWorkers: 'block' });
  await page.route('**/api/accounts/erna/searches', async (route) => {
    const response = await route.fetch();
    const summary = await response.json();
    summary[listing].sold = {
      30: { count: 4, median: 30, p25: 25, p75: 35, min: 20, max: 45 },
      90: { count: 13, median: 30, p25: 20, p75: 40, min: 10, max: 60 },
    };
    await route.fulfill({ response, json: summary });
  });
  await page.reload();
  const lego = section(page, listing);
  await lego.locator('svg.chart').waitFor({ timeout: 10000 });
  const words = (await lego.locator('.chart-words li').allTextContents()).map((line) =>
    line.replace(/\u00a0/g, ' '),
  );
  assert.deepEqual(words, [
    'Hälfte der Verkäufe zwischen 25,00 € und 35,00 €, 4 verkauft in 30 Tagen',
    'Hälfte der Verkäufe zwischen 20,00 € und 40,00 €, 13 verkauft in 90 Tagen',
  ]);
  assert.deepEqual(await lego.locator('.chart-label').allTextContents(), ['30 Tage', '90 Tage']);
  assert.doesNotMatch(await lego.locator('figure').textContent(), /Median|Perzentil/);
  // Each auction row's actions are a named toolbar.
  const toolbar = lego.locator('li.auction').first().getByRole('toolbar');
  assert.match(await toolbar.getAttribute('aria-label'), /^Aktionen für /);
  await checkAccessibility(page, 'de-sold-words');
  await assertFitsPhone(page, 'de-sold-words-phone');
  await checkAccessibility(page, 'de-sold-words-phone');
  await chooseLanguage(page, 'en');
  assert.deepEqual(
    (await lego.locator('.chart-words li').allTextContents()).map((line) =>
      line.replace(/\u00a0/g, ' '),
    ),
    [
      'Half of the sales between €25.00 and €35.00, 4 sold in 30 days',
      'Half of the sales between €20.00 and €40.00, 13 sold in 90 days',
    ],
  );
  assert.deepEqual(await lego.locator('.chart-label').allTextContents(), ['30 days', '90 days']);
  await assertFitsPhone(page, 'en-sold-words-phone');
  await checkAccessibility(page, 'en-sold-words-phone');
  await page.setViewportSize({ width: 1100, height: 900 });
  await checkAccessibility(page, 'en-sold-words');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a removed search comes back with its name through Undo', async () => {
  const { page, problems } = await open();
  const bahn = section(page, other);
  await bahn.waitFor({ timeout: 10000 });
  // A name of its own, to come back with.
  await bahn.getByRole('button', { name: /umbenennen$/ }).click();
  await page.locator('#rename-input').fill('Bahn für Paul');
  await page.locator('#rename-input').press('Enter');
  await page.getByText('Die Suche heißt jetzt „Bahn für Paul“.').waitFor({ timeout: 5000 });

  await bahn.getByRole('button', { name: /entfernen/ }).click();
  await page.locator('dialog[open]').getByRole('button', { name: 'Entfernen' }).click();
  await bahn.waitFor({ state: 'detached', timeout: 10000 });
  assert.ok(!Object.hasOwn(await loadJson(server, 'erna', erna), other));
  const undo = page.getByRole('button', {
    name: 'Rückgängig: Suche „Bahn für Paul“ wieder hinzufügen',
  });
  await undo.waitFor({ timeout: 5000 });
  await checkAccessibility(page, 'de-search-removed');
  await assertFitsPhone(page, 'de-search-removed-phone');
  await checkAccessibility(page, 'de-search-removed-phone');
  await chooseLanguage(page, 'en');
  await page
    .getByRole('button', { name: 'Undo: add the search “Bahn für Paul” back' })
    .waitFor({ timeout: 5000 });
  await assertFitsPhone(page, 'en-search-removed-phone');
  await checkAccessibility(page, 'en-search-removed-phone');
  await page.setViewportSize({ width: 1100, height: 900 });
  await checkAccessibility(page, 'en-search-removed');
  await chooseLanguage(page, 'de');

  await undo.click();
  await page
    .getByText(
      /„Bahn für Paul“ ist wieder da\. Ihre Auktionen erscheinen mit der nächsten Aktualisierung/,
    )
    .waitFor({ timeout: 10000 });
  await bahn.waitFor({ timeout: 10000 });
  assert.equal(await bahn.locator('.listing-link').textContent(), 'Bahn für Paul');
  assert.ok(Object.hasOwn(await loadJson(server, 'erna', erna), other));
  const names = await (
    await fetch(`${server.url}/api/accounts/erna/searches`, { headers: { Authorization: erna } })
  ).json();
  assert.equal(names[other].name, 'Bahn für Paul');
  assert.ok(await undo.isHidden());
  await checkAccessibility(page, 'de-search-back');
  assert.deepEqual(problems, []);
  await page.close();
});
