// The alerts panel against the real bidwatch: rules and channels added, kept, changed and
// removed through the panel, test alerts to a webhook receiver on 127.0.0.1 and to a closed
// port, browser notifications after a load, and a service with alerts off.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import {
  freePort,
  loadJson,
  startStack,
  waitFor,
  waitForFirstRefresh,
  workDir,
} from './harness.mjs';

let stack;
let browser;
let market;
let server;
let serverOff;
let listing;
let receiver;
const received = [];

// A webhook receiver (and Bot API server) that takes every POST with 200 and keeps what came.
function startReceiver() {
  return new Promise((resolve) => {
    const node = http.createServer((request, response) => {
      let body = '';
      request.on('data', (chunk) => {
        body += chunk;
      });
      request.on('end', () => {
        received.push({ url: request.url, headers: request.headers, body });
        // As a Bot API server answers; a webhook takes any 2xx.
        response.writeHead(200, { 'Content-Type': 'application/json' }).end('{"ok":true}');
      });
    });
    node.listen(0, '127.0.0.1', () => resolve(node));
  });
}

async function api(target, method, rest, body) {
  const response = await fetch(`${target.url}/api/accounts/alice/${rest}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await response.text();
  return { status: response.status, data: text ? JSON.parse(text) : null };
}

before(async () => {
  stack = await startStack('alerts');
  ({ market } = stack);
  listing = `${market.base}/market/list?q=lego+technic`;
  const accounts = { alice: { queries: { [listing]: { auctions: {} } } } };
  server = await stack.startBidwatch({
    accounts,
    env: { BIDWATCH_ALLOW_PRIVATE_ADDRESSES: 'true' },
  });
  serverOff = await stack.startBidwatch({
    dir: workDir('alerts-off'),
    accounts,
    env: { BIDWATCH_ALERTS: 'false' },
  });
  receiver = await startReceiver();
  stack.keep({ stop: () => new Promise((resolve) => receiver.close(resolve)) });
  await waitForFirstRefresh(server, 'alice', [listing]);
  browser = await stack.launchBrowser();
});

after(() => stack?.stop());

async function openPage(target, { context = null } = {}) {
  const page = context
    ? await context.newPage()
    : await browser.newPage({ viewport: { width: 1100, height: 900 } });
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('dialog', (d) => {
    problems.push(`unexpected dialog: ${d.message()}`);
    d.dismiss();
  });
  await page.addInitScript(() => localStorage.setItem('bidwatch.lang', 'en'));
  await page.goto(`${target.url}/?account=alice`);
  await page
    .locator(`section.search[data-listing="${listing}"] li.auction`)
    .first()
    .waitFor({ timeout: 10000 });
  return { page, problems };
}

async function openPanel(page) {
  const toggle = page.locator('#alerts-toggle');
  await waitFor('the alerts to be checked', async () => (await toggle.textContent()) === 'Alerts', {
    timeout: 5000,
  });
  await toggle.click();
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
  assert.equal(await toggle.getAttribute('aria-controls'), 'alerts-panel');
  const panel = page.locator('#alerts-panel');
  await panel.waitFor({ timeout: 5000 });
  await panel.getByRole('heading', { name: 'Alerts for alice' }).waitFor({ timeout: 5000 });
  return panel;
}

test(
  'rules and channels are added, kept after a reload, changed and removed through the panel',
  { timeout: 60000 },
  async () => {
    const { page, problems } = await openPage(server);
    let panel = await openPanel(page);
    await panel.getByText('No notifications yet.').waitFor({ timeout: 5000 });

    // A rule for new auctions, limited to the one search.
    await panel.getByRole('button', { name: 'Add a notification' }).click();
    const ruleForm = panel.getByRole('form', { name: 'New notification' });
    assert.equal(
      await page.evaluate(() => document.activeElement.id),
      'rule-kind',
      'the form takes the focus',
    );
    await ruleForm.getByLabel('Highest price (blank: any)').fill('50');
    await ruleForm.getByLabel('All of these words in the description').fill('Lego, Technic');
    await ruleForm
      .getByRole('group', { name: 'Only for these searches' })
      .getByRole('checkbox')
      .check();
    await ruleForm.getByRole('button', { name: 'Save' }).click();
    const rules = panel.locator('#alerts-rules');
    await rules
      .getByText('New auction · at most €50.00 · with Lego, Technic · searches: lego technic')
      .waitFor({ timeout: 5000 });
    assert.equal(await ruleForm.isVisible(), false);

    // A price rule without its target is refused here, one with a target too high by the service,
    // each next to its field.
    await panel.getByRole('button', { name: 'Add a notification' }).click();
    await ruleForm.getByLabel('Notify me when …').selectOption('price_at_or_below');
    await ruleForm.getByRole('button', { name: 'Save' }).click();
    await page
      .locator('#rule-target-error')
      .getByText('needs a target price')
      .waitFor({ timeout: 5000 });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'rule-target');
    await ruleForm.getByLabel('Target price in euros').fill('2000000000');
    await ruleForm.getByRole('button', { name: 'Save' }).click();
    await page
      .locator('#rule-target-error')
      .getByText('That is not a price bidwatch can take')
      .waitFor({ timeout: 5000 });
    assert.equal(
      await ruleForm.getByLabel('Target price in euros').getAttribute('aria-invalid'),
      'true',
    );
    await ruleForm.getByLabel('Target price in euros').fill('12,5');
    await ruleForm.getByRole('button', { name: 'Save' }).click();
    await rules
      .getByText('Price at or below a target · at €12.50 or less · every search')
      .waitFor({ timeout: 5000 });

    // A webhook channel with a secret.
    await panel.getByRole('button', { name: 'Add a way to reach you' }).click();
    const channelForm = panel.getByRole('form', { name: 'New way to reach you' });
    await channelForm.getByLabel('How would you like to be told?').selectOption('webhook');
    const hook = `http://127.0.0.1:${receiver.address().port}/hook`;
    await channelForm.getByLabel('Webhook address').fill(hook);
    assert.equal(
      await channelForm.getByLabel('Language of the alerts').isVisible(),
      false,
      "a webhook's JSON has no texts to put into a language",
    );
    // The secret and its header are folded under "Advanced".
    assert.equal(await channelForm.getByLabel('Secret for the header').isVisible(), false);
    await channelForm.getByText('Advanced', { exact: true }).click();
    await channelForm.getByLabel('Secret for the header').fill('s3cret');
    await channelForm.getByRole('button', { name: 'Save' }).click();
    const channels = panel.locator('#alerts-channels');
    await channels.getByText(`Web address: ${hook}`).waitFor({ timeout: 5000 });
    await channels.getByText('enabled · secret set').waitFor({ timeout: 5000 });

    // After a reload the panel shows what the service keeps.
    await page.reload();
    await page
      .locator(`section.search[data-listing="${listing}"] li.auction`)
      .first()
      .waitFor({ timeout: 10000 });
    panel = await openPanel(page);
    await panel.locator('#alerts-rules li.alerts-item').nth(1).waitFor({ timeout: 5000 });
    assert.equal(await panel.locator('#alerts-rules li.alerts-item').count(), 2);
    assert.equal(await panel.locator('#alerts-channels li.alerts-item').count(), 1);
    const stored = await api(server, 'GET', 'rules');
    assert.deepEqual(
      stored.data.map((r) => [r.kind, r.max_price, r.target, r.words_all, r.searches]),
      [
        ['new_auction', 50, null, ['Lego', 'Technic'], [listing]],
        ['price_at_or_below', null, 12.5, [], []],
      ],
    );

    // Changing the first rule; its form holds what it has.
    await panel.getByRole('button', { name: /^Change notification: New auction/ }).click();
    const changeForm = panel.getByRole('form', { name: 'Change notification' });
    assert.equal(await changeForm.getByLabel('Highest price (blank: any)').inputValue(), '50');
    await changeForm.getByLabel('Highest price (blank: any)').fill('40');
    await changeForm.getByLabel('Notification on').uncheck();
    await changeForm.getByRole('button', { name: 'Save' }).click();
    await panel
      .locator('#alerts-rules')
      .getByText('New auction · at most €40.00', { exact: false })
      .waitFor({ timeout: 5000 });
    assert.match(
      await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
      /^Change notification: New auction/,
      'the focus goes back to the rule',
    );
    assert.equal((await api(server, 'GET', 'rules')).data[0].enabled, false);

    // Changing the channel keeps its secret while the field shows it masked.
    await panel.getByRole('button', { name: /^Change way/ }).click();
    const channelChange = panel.getByRole('form', { name: 'Change how you are reached' });
    assert.equal(await channelChange.getByLabel('Secret for the header').inputValue(), '••••');
    await channelChange.getByLabel('Header name').fill('X-Hook-Secret');
    await channelChange.getByRole('button', { name: 'Save' }).click();
    await panel
      .locator('#alerts-channels')
      .getByText('enabled · secret set')
      .waitFor({ timeout: 5000 });

    // A test alert reaches the receiver, with the secret kept.
    await panel.getByRole('button', { name: `Send test alert to Web address: ${hook}` }).click();
    await panel
      .locator('#alerts-channels')
      .getByText('Test alert sent.')
      .waitFor({ timeout: 15000 });
    const testAlert = received.find((r) => r.body.includes('"event":"test"'));
    assert.ok(testAlert, 'the receiver got the test alert');
    assert.equal(testAlert.headers['x-hook-secret'], 's3cret');

    // Quiet hours and a daily summary, said on the channel's line and kept by the service.
    await panel.getByRole('button', { name: /^Change way/ }).click();
    await channelChange.getByLabel('Quiet hours from').fill('22:00');
    await channelChange.getByLabel('Quiet hours to').fill('07:00');
    await channelChange.getByLabel('Let urgent alerts through').check();
    await channelChange.getByLabel('Daily summary at').fill('08:00');
    await channelChange.getByRole('button', { name: 'Save' }).click();
    await panel
      .locator('#alerts-channels')
      .getByText('quiet 22:00–07:00, urgent ones through · summary at 08:00')
      .waitFor({ timeout: 5000 });
    const [timed] = (await api(server, 'GET', 'channels')).data;
    assert.deepEqual(
      [timed.quiet_from, timed.quiet_until, timed.quiet_urgent, timed.summary_at],
      ['22:00', '07:00', true, '08:00'],
    );
    // A start without an end is said next to the field.
    await panel.getByRole('button', { name: /^Change way/ }).click();
    await channelChange.getByLabel('Quiet hours to').fill('');
    await channelChange.getByRole('button', { name: 'Save' }).click();
    await page
      .locator('#channel-quiet-from-error')
      .getByText('This time does not fit. Quiet hours need a start and a different end.')
      .waitFor({ timeout: 5000 });
    await page.keyboard.press('Escape');

    // One to a closed port says, in the page's words, that it did not get through.
    const closed = await freePort();
    await panel.getByRole('button', { name: 'Add a way to reach you' }).click();
    const second = panel.getByRole('form', { name: 'New way to reach you' });
    await second.getByLabel('How would you like to be told?').selectOption('webhook');
    await second.getByLabel('Webhook address').fill(`http://127.0.0.1:${closed}/hook`);
    await second.getByRole('button', { name: 'Save' }).click();
    await panel
      .getByRole('button', {
        name: `Send test alert to Web address: http://127.0.0.1:${closed}/hook`,
      })
      .click();
    await panel
      .locator('#alerts-channels')
      .getByText('The test alert did not get through: Check the address and try again later.')
      .waitFor({ timeout: 20000 });

    // A channel address the service refuses is said next to the address.
    await panel.getByRole('button', { name: 'Add a way to reach you' }).click();
    await second.getByLabel('How would you like to be told?').selectOption('email');
    await second.getByLabel('E-mail address').fill('not an address');
    await second.getByRole('button', { name: 'Save' }).click();
    await page
      .locator('#channel-address-error')
      .getByText('This address does not fit. Check it.')
      .waitFor({ timeout: 5000 });
    await page.keyboard.press('Escape');
    assert.equal(await second.isVisible(), false, 'Escape closes the form');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'alerts-add-channel');

    // An ntfy channel's alerts speak the language chosen in its form; "as the service" is
    // German, the service's default.
    const topic = `http://127.0.0.1:${receiver.address().port}/topic`;
    await panel.getByRole('button', { name: 'Add a way to reach you' }).click();
    const ntfyForm = panel.getByRole('form', { name: 'New way to reach you' });
    await ntfyForm.getByLabel('How would you like to be told?').selectOption('ntfy');
    await ntfyForm.getByLabel(/^Address of your topic in the ntfy app/).fill(topic);
    const languageField = ntfyForm.getByLabel('Language of the alerts');
    assert.equal(await languageField.inputValue(), '', "a new channel follows the service's");
    assert.deepEqual(await languageField.locator('option').allTextContents(), [
      'as the service',
      'Deutsch',
      'English',
    ]);
    await languageField.selectOption({ label: 'English' });
    await ntfyForm.getByRole('button', { name: 'Save' }).click();
    await channels
      .getByText('enabled · no secret · priority 3 · English')
      .waitFor({ timeout: 5000 });
    const ntfyChannel = (await api(server, 'GET', 'channels')).data.find(
      (c) => c.address === topic,
    );
    assert.equal(ntfyChannel.language, 'en');
    let sentToTopic = 0;
    const testTitles = async () => {
      await panel
        .getByRole('button', { name: new RegExp(`^Send test alert to .*${topic}$`) })
        .click();
      await waitFor(
        'the test alert at the topic',
        async () => received.filter((r) => r.url === '/topic').length > sentToTopic,
        { timeout: 15000 },
      );
      sentToTopic += 1;
      return received.filter((r) => r.url === '/topic').at(-1);
    };
    const english = await testTitles();
    assert.equal(english.headers.title, 'Test alert from bidwatch');
    assert.equal(english.body, 'This channel works: alerts of the account alice arrive here.\n');
    await panel.getByRole('button', { name: new RegExp(`^Change way: .*${topic}$`) }).click();
    const ntfyChange = panel.getByRole('form', { name: 'Change how you are reached' });
    assert.equal(await ntfyChange.getByLabel('Language of the alerts').inputValue(), 'en');
    await ntfyChange.getByLabel('Language of the alerts').selectOption({ label: 'as the service' });
    await ntfyChange.getByRole('button', { name: 'Save' }).click();
    await channels.getByText('enabled · no secret · priority 3', { exact: true }).waitFor({
      timeout: 5000,
    });
    const german = await testTitles();
    assert.equal(german.headers.title, 'Testnachricht von bidwatch');
    assert.equal(
      german.body,
      'Dieser Weg funktioniert: Benachrichtigungen des Kontos alice kommen hier an.\n',
    );
    await panel.getByRole('button', { name: new RegExp(`^Remove way: .*${topic}$`) }).click();
    await panel.getByText('Way removed.').waitFor({ timeout: 5000 });

    // Removing.
    await panel.getByRole('button', { name: /^Remove notification: New auction/ }).click();
    await panel.getByText('Notification removed.').waitFor({ timeout: 5000 });
    await panel
      .getByRole('button', { name: `Remove way: Web address: http://127.0.0.1:${closed}/hook` })
      .click();
    await panel.getByText('Way removed.').waitFor({ timeout: 5000 });
    assert.deepEqual(
      (await api(server, 'GET', 'rules')).data.map((r) => r.kind),
      ['price_at_or_below'],
    );
    assert.deepEqual(
      (await api(server, 'GET', 'channels')).data.map((c) => c.address),
      [hook],
    );
    assert.equal(await panel.locator('#alerts-rules li.alerts-item').count(), 1);
    assert.equal(await panel.locator('#alerts-channels li.alerts-item').count(), 1);

    // A switch of the language speaks German at once, prices in German form, the focus kept.
    await panel.getByRole('button', { name: /^Change notification: Price at or below/ }).focus();
    await page.evaluate(async () => (await import('/js/i18n.js')).setLanguage('de'));
    await panel
      .getByRole('heading', { name: 'Benachrichtigungen für alice' })
      .waitFor({ timeout: 5000 });
    await panel
      .locator('#alerts-rules')
      .getByText('Preis erreicht Ziel · bei 12,50\u00a0€ oder weniger · alle Suchen')
      .waitFor({ timeout: 5000 });
    assert.equal(await page.locator('#alerts-toggle').textContent(), 'Benachrichtigungen');
    assert.match(
      await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
      /^Benachrichtigung ändern: Preis erreicht Ziel/,
    );
    assert.deepEqual(problems, []);
    await page.close();
  },
);

test(
  'a Telegram channel asks for its token and chat id, and its test alert reaches the bot',
  { timeout: 60000 },
  async () => {
    const { page, problems } = await openPage(server);
    const panel = await openPanel(page);
    await panel.getByRole('button', { name: 'Add a way to reach you' }).click();
    const form = panel.getByRole('form', { name: 'New way to reach you' });
    const kind = form.getByLabel('How would you like to be told?');
    await kind.selectOption('telegram');
    const address = form.getByLabel('Bot API address (https://api.telegram.org)');
    assert.equal(await address.inputValue(), 'https://api.telegram.org', 'filled in');
    // The token a kind needs stands with the other fields, not under "Advanced".
    const token = form.getByLabel('The bot’s token from @BotFather (123456:ABC…)');
    assert.equal(await token.isVisible(), true);
    assert.equal(await form.getByLabel('Chat id').isVisible(), true);
    assert.equal(await form.locator('#channel-room-id').isVisible(), false);
    assert.equal(await form.locator('#channel-priority').isVisible(), false);
    await kind.selectOption('matrix');
    assert.equal(await address.isVisible(), false, 'its label is another kind’s');
    assert.equal(await form.locator('#channel-address').inputValue(), '', 'taken away again');
    assert.equal(await form.getByLabel('Access token of the account that posts').isVisible(), true);
    assert.equal(await form.locator('#channel-room-id').isVisible(), true);
    await kind.selectOption('gotify');
    assert.equal(await form.locator('#channel-priority').isVisible(), true);
    await kind.selectOption('telegram');

    // Left blank, the token is asked for; a chat id of another form is refused by the service.
    await form.getByLabel('Chat id').fill('42');
    await form.getByRole('button', { name: 'Save' }).click();
    await form
      .locator('#channel-secret-error')
      .getByText('Fill this in: nothing arrives this way without it.')
      .waitFor({ timeout: 5000 });
    const bot = `http://127.0.0.1:${receiver.address().port}/tg`;
    await form.locator('#channel-address').fill(bot);
    await token.fill('123456:AAE-browser_tok');
    await form.getByLabel('Chat id').fill('chat 42');
    await form.getByRole('button', { name: 'Save' }).click();
    await form
      .locator('#channel-chat-id-error')
      .getByText('This does not fit. Check it.')
      .waitFor({ timeout: 5000 });
    await form.getByLabel('Chat id').fill('-100123');
    await form.getByRole('button', { name: 'Save' }).click();
    const channels = panel.locator('#alerts-channels');
    await channels.getByText(`Telegram: ${bot}`).waitFor({ timeout: 5000 });

    await panel.getByRole('button', { name: `Send test alert to Telegram: ${bot}` }).click();
    await channels.getByText('Test alert sent.').waitFor({ timeout: 15000 });
    const sent = received.find((r) => r.url === '/tg/bot123456:AAE-browser_tok/sendMessage');
    assert.ok(sent, 'the bot got the test alert');
    assert.equal(JSON.parse(sent.body).chat_id, -100123);

    await panel.getByRole('button', { name: `Remove way: Telegram: ${bot}` }).click();
    await panel.getByText('Way removed.').waitFor({ timeout: 5000 });
    assert.deepEqual(problems, []);
    await page.close();
  },
);

test(
  'browser notifications, once turned on, tell of a new auction after a load',
  { timeout: 60000 },
  async () => {
    for (const rule of (await api(server, 'GET', 'rules')).data) {
      await api(server, 'POST', `rules/${rule.id}/remove`);
    }
    const added = await api(server, 'POST', 'rules', {
      kind: 'new_auction',
      words_all: ['Leuchtturm'],
    });
    assert.equal(added.status, 201);
    const context = await browser.newContext({ viewport: { width: 1100, height: 900 } });
    await context.grantPermissions(['notifications'], { origin: server.url });
    // Each notification is counted instead of shown; asking for permission is counted too.
    await context.addInitScript(() => {
      const Real = window.Notification;
      window.shownNotes = [];
      window.permissionAsks = 0;
      window.Notification = class {
        static get permission() {
          return Real.permission;
        }

        static requestPermission() {
          window.permissionAsks += 1;
          return Real.requestPermission();
        }

        constructor(title, options) {
          window.shownNotes.push({ title, body: options?.body ?? '' });
        }
      };
    });
    const { page, problems } = await openPage(server, { context });
    const panel = await openPanel(page);
    const toggle = panel.getByRole('switch', {
      name: 'Browser notifications while this page is open',
    });
    assert.equal(await toggle.isChecked(), false, 'off by default');
    await panel
      .getByText('New auction · with Leuchtturm', { exact: false })
      .waitFor({ timeout: 5000 });
    await toggle.check();
    await panel.getByText('On: new auctions', { exact: false }).waitFor({ timeout: 5000 });
    assert.equal(
      await page.evaluate(() => window.shownNotes.length),
      0,
      'nothing on the first load',
    );

    // A new auction turns up in the search; the next load tells of it.
    const queries = await loadJson(server, 'alice');
    const fresh = `${market.base}/market/item/77?q=leuchtturm`;
    queries[listing].auctions[fresh] = {
      price: 7.5,
      desc: 'LEGO Leuchtturm 21335',
      gcal: '',
      thumb: '',
      remaining: 3600,
      url: fresh,
      timestamp: Math.floor(Date.now() / 1000) + 3600,
      is_price_final: false,
    };
    const saved = await fetch(`${server.url}/save`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ alice: { queries } }),
    });
    assert.equal(saved.status, 200);
    await page.getByRole('button', { name: 'Reload now' }).click();
    const notes = await waitFor(
      'the notification',
      async () => {
        const shown = await page.evaluate(() => window.shownNotes);
        return shown.length > 0 ? shown : null;
      },
      { timeout: 10000 },
    );
    assert.equal(notes.length, 1);
    assert.equal(notes[0].title, 'New auction: LEGO Leuchtturm 21335');
    assert.match(notes[0].body, /€7\.50/);

    // Remembered for the account.
    await page.reload();
    await openPanel(page);
    assert.equal(
      await page
        .getByRole('switch', { name: 'Browser notifications while this page is open' })
        .isChecked(),
      true,
    );
    assert.deepEqual(problems, []);
    await context.close();
  },
);

test(
  'a price movement rule is added with its threshold and basis, refused without a threshold',
  { timeout: 60000 },
  async () => {
    for (const rule of (await api(server, 'GET', 'rules')).data) {
      await api(server, 'POST', `rules/${rule.id}/remove`);
    }
    const { page, problems } = await openPage(server);
    const panel = await openPanel(page);
    await panel.getByRole('button', { name: 'Add a notification' }).click();
    const ruleForm = panel.getByRole('form', { name: 'New notification' });
    await ruleForm.getByLabel('Notify me when …').selectOption('price_rose');
    assert.equal(await ruleForm.getByLabel('Target price in euros').isVisible(), false);

    // Neither percent nor euros: said next to the percent.
    await ruleForm.getByRole('button', { name: 'Save' }).click();
    await page
      .locator('#rule-percent-error')
      .getByText('Say by how many percent or euros the price should move.')
      .waitFor({ timeout: 5000 });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'rule-percent');

    await ruleForm.getByLabel('By at least this many percent').fill('10');
    await ruleForm.getByLabel('Or by at least this many euros').fill('5');
    await ruleForm.getByLabel('Measured from').selectOption('first_seen');
    await ruleForm.getByRole('button', { name: 'Save' }).click();
    const rules = panel.locator('#alerts-rules');
    await rules
      .getByText('Price rises · by 10% or €5.00 since the auction was first seen · every search')
      .waitFor({ timeout: 5000 });
    const stored = (await api(server, 'GET', 'rules')).data;
    assert.deepEqual(
      stored.map((r) => [r.kind, r.percent, r.amount, r.since]),
      [['price_rose', 10, 5, 'first_seen']],
    );

    // Its form holds what it has; a fall of 100 % is refused before it is sent.
    await panel.getByRole('button', { name: /^Change notification: Price rises/ }).click();
    const changeForm = panel.getByRole('form', { name: 'Change notification' });
    assert.equal(await changeForm.getByLabel('Measured from').inputValue(), 'first_seen');
    await changeForm.getByLabel('Notify me when …').selectOption('price_fell');
    await changeForm.getByLabel('By at least this many percent').fill('100');
    await changeForm.getByRole('button', { name: 'Save' }).click();
    await page
      .locator('#rule-percent-error')
      .getByText('A price can fall by less than 100%.')
      .waitFor({ timeout: 5000 });
    await changeForm.getByLabel('By at least this many percent').fill('');
    await changeForm.getByLabel('Measured from').selectOption('last_alert');
    await changeForm.getByRole('button', { name: 'Save' }).click();
    await rules
      .getByText('Price falls · by €5.00 since the last notification · every search')
      .waitFor({ timeout: 5000 });

    for (const rule of (await api(server, 'GET', 'rules')).data) {
      await api(server, 'POST', `rules/${rule.id}/remove`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  },
);

test('with alerts off the toggle says they are not available and the panel stays hidden', async () => {
  const { page, problems } = await openPage(serverOff);
  const toggle = page.locator('#alerts-toggle');
  await waitFor(
    'the toggle to say so',
    async () => (await toggle.textContent()) === 'Alerts: not available on this service',
    { timeout: 5000 },
  );
  await toggle.focus();
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#alerts-panel').isVisible(), false);
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  assert.deepEqual(problems, []);
  await page.close();
});
