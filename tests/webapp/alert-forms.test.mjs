import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CHANNEL_KINDS,
  MASKED_SECRET,
  KIND_ADDRESSES,
  channelFromForm,
  channelToForm,
  memberOf,
  parsePrice,
  ruleFromForm,
  ruleToForm,
} from '../../webapp/js/alert-forms.js';
import { setLanguage } from '../../webapp/js/i18n.js';
import { movementSummary, percentText } from '../../webapp/js/rule-text.js';

test('prices are read in either language', () => {
  const cases = [
    ['12,50', 12.5],
    ['12.50', 12.5],
    ['1.234,50', 1234.5],
    ['1,234.50', 1234.5],
    ['7', 7],
    [' 3 € ', 3],
    ['', null],
  ];
  for (const [text, want] of cases) assert.deepEqual(parsePrice(text), { value: want }, text);
  for (const text of ['abc', '-3', '1,2,3', '12,']) {
    assert.deepEqual(parsePrice(text), { error: 'price' }, text);
  }
});

test('a rule goes into the form and back with the members of its kind only', () => {
  const rule = {
    id: 4,
    kind: 'new_auction',
    enabled: false,
    searches: ['https://m.example/list?q=a'],
    auctions: [],
    max_price: 50,
    target: 12.5,
    words_all: ['Eiche', 'massiv'],
    words_none: [],
    minutes_before: 30,
    failing_cycles: 10,
  };
  const form = ruleToForm(rule, ',');
  assert.deepEqual(form, {
    kind: 'new_auction',
    enabled: false,
    max_price: '50',
    target: '12,50',
    words_all: 'Eiche massiv',
    words_none: '',
    minutes_before: '30',
    failing_cycles: '10',
    percent: '',
    amount: '',
    since: 'last_alert',
    searches: ['https://m.example/list?q=a'],
  });
  assert.deepEqual(ruleFromForm(form), {
    body: {
      kind: 'new_auction',
      enabled: false,
      searches: ['https://m.example/list?q=a'],
      max_price: 50,
      words_all: ['Eiche', 'massiv'],
      words_none: [],
    },
  });
  assert.deepEqual(
    ruleFromForm({ ...form, max_price: '', words_all: ' , ' }).body.max_price,
    null,
    'blank: no highest price',
  );
  assert.deepEqual(
    ruleFromForm({ ...form, words_all: ' , ' }).body.words_all,
    [],
    'no words: an empty list',
  );
  assert.deepEqual(ruleFromForm({ ...form, kind: 'price_at_or_below', target: '9.5' }).body, {
    kind: 'price_at_or_below',
    enabled: false,
    searches: ['https://m.example/list?q=a'],
    target: 9.5,
  });
  assert.deepEqual(
    ruleFromForm({ ...form, kind: 'ending_soon', minutes_before: '' }).body.minutes_before,
    15,
  );
  assert.deepEqual(ruleFromForm({ ...form, kind: 'ended', searches: [] }).body, {
    kind: 'ended',
    enabled: false,
    searches: [],
  });
  assert.deepEqual(ruleToForm(null, '.'), {
    kind: 'new_auction',
    enabled: true,
    max_price: '',
    target: '',
    words_all: '',
    words_none: '',
    minutes_before: '15',
    failing_cycles: '10',
    percent: '',
    amount: '',
    since: 'last_alert',
    searches: [],
  });
});

test('a rule form with wrong values names the fields', () => {
  const base = ruleToForm(null);
  assert.deepEqual(ruleFromForm({ ...base, max_price: 'viel' }), {
    errors: { max_price: 'price' },
  });
  assert.deepEqual(ruleFromForm({ ...base, kind: 'price_at_or_below' }), {
    errors: { target: 'target' },
  });
  assert.deepEqual(ruleFromForm({ ...base, kind: 'search_failing', failing_cycles: '2.5' }), {
    errors: { failing_cycles: 'whole' },
  });
});

// What every channel's form sends of its quiet hours and summary when they are left blank.
const NO_TIMES = { quiet_from: '', quiet_until: '', quiet_urgent: false, summary_at: '' };

test('a price movement rule goes into the form and back with its threshold and basis', () => {
  const rule = {
    id: 9,
    kind: 'price_fell',
    enabled: true,
    searches: [],
    auctions: [],
    max_price: null,
    target: null,
    words_all: [],
    words_none: [],
    minutes_before: 15,
    failing_cycles: 10,
    percent: 12.5,
    amount: null,
    since: 'first_seen',
  };
  const form = ruleToForm(rule, ',');
  assert.equal(form.percent, '12,50');
  assert.equal(form.amount, '');
  assert.equal(form.since, 'first_seen');
  assert.deepEqual(ruleFromForm(form), {
    body: {
      kind: 'price_fell',
      enabled: true,
      searches: [],
      percent: 12.5,
      amount: null,
      since: 'first_seen',
    },
  });
  assert.equal(ruleToForm({ ...rule, since: 'never' }).since, 'last_alert', 'an unknown basis');
  const cases = [
    [{ kind: 'price_rose', amount: '5' }, { body: { percent: null, amount: 5 } }],
    [{ kind: 'price_rose', percent: '0' }, { body: { percent: 0, amount: null } }],
    [
      { kind: 'price_rose', percent: '250', amount: '2,5' },
      { body: { percent: 250, amount: 2.5 } },
    ],
    [{ kind: 'price_fell', percent: '99,5' }, { body: { percent: 99.5, amount: null } }],
    [{ kind: 'price_rose' }, { errors: { percent: 'movement' } }],
    [{ kind: 'price_fell', percent: '', amount: ' ' }, { errors: { percent: 'movement' } }],
    [{ kind: 'price_fell', percent: '100' }, { errors: { percent: 'fall' } }],
    [{ kind: 'price_rose', percent: '100' }, { body: { percent: 100, amount: null } }],
    [{ kind: 'price_rose', percent: 'zehn' }, { errors: { percent: 'percent' } }],
    [{ kind: 'price_rose', percent: '10', amount: 'viel' }, { errors: { amount: 'price' } }],
  ];
  for (const [change, want] of cases) {
    const got = ruleFromForm({ ...ruleToForm(null), ...change });
    const label = JSON.stringify(change);
    if (want.errors) {
      assert.deepEqual(got, want, label);
      continue;
    }
    assert.equal(got.body.percent, want.body.percent, label);
    assert.equal(got.body.amount, want.body.amount, label);
    assert.equal(got.body.since, 'last_alert', label);
  }
});

test('a price movement rule says how far and since when, in either language', () => {
  const cases = [
    [
      { percent: 10, amount: 5, since: 'last_alert' },
      'um 10\u00a0% oder 5,00\u00a0€ seit der letzten Benachrichtigung',
      'by 10% or €5.00 since the last notification',
    ],
    [
      { percent: 12.5, amount: null, since: 'first_seen' },
      'um 12,5\u00a0% seit die Auktion zuerst gesehen wurde',
      'by 12.5% since the auction was first seen',
    ],
    [
      { percent: null, amount: 1234.5, since: 'last_alert' },
      'um 1.234,50\u00a0€ seit der letzten Benachrichtigung',
      'by €1,234.50 since the last notification',
    ],
  ];
  try {
    for (const [rule, de, en] of cases) {
      setLanguage('de');
      assert.equal(movementSummary(rule), de);
      setLanguage('en');
      assert.equal(movementSummary(rule), en);
    }
    assert.equal(percentText(0.333), '0.33%');
  } finally {
    setLanguage('de');
  }
});

test('a secret left masked is not sent, emptied it is taken away, a new one is sent', () => {
  const channel = {
    id: 2,
    kind: 'webhook',
    enabled: true,
    address: 'https://hooks.example/x',
    secret: MASKED_SECRET,
    secret_header: 'Authorization',
    priority: 3,
  };
  const form = channelToForm(channel);
  assert.equal(form.secret, MASKED_SECRET);
  assert.deepEqual(channelFromForm(form, { editing: true }), {
    body: {
      kind: 'webhook',
      enabled: true,
      address: 'https://hooks.example/x',
      secret_header: 'Authorization',
      ...NO_TIMES,
    },
  });
  assert.equal(channelFromForm({ ...form, secret: '' }, { editing: true }).body.secret, '');
  assert.equal(channelFromForm({ ...form, secret: 'neu' }, { editing: true }).body.secret, 'neu');
  assert.equal(
    'secret' in channelFromForm({ ...channelToForm(null), address: 'https://ntfy.sh/t' }).body,
    false,
    'a new channel without a secret sends none',
  );
  assert.deepEqual(
    channelFromForm({
      ...channelToForm(null),
      address: ' https://ntfy.sh/t ',
      priority: '5',
      secret: 'tok',
    }).body,
    {
      kind: 'ntfy',
      enabled: true,
      address: 'https://ntfy.sh/t',
      secret: 'tok',
      priority: 5,
      language: '',
      ...NO_TIMES,
    },
  );
  assert.deepEqual(
    channelFromForm({ ...form, kind: 'email', address: 'a@b.example' }).body,
    { kind: 'email', enabled: true, address: 'a@b.example', language: '', ...NO_TIMES },
    'an e-mail channel has no secret',
  );
  assert.deepEqual(channelFromForm({ ...form, address: '  ' }), {
    errors: { address: 'required' },
  });
});

test('quiet hours and the daily summary go into every kind of form and back', () => {
  const times = {
    quiet_from: '22:00',
    quiet_until: '07:00',
    quiet_urgent: true,
    summary_at: '08:00',
  };
  for (const kind of CHANNEL_KINDS) {
    const address = kind === 'email' ? 'a@b.example' : 'https://h.example/x';
    // What the chat kinds need beside.
    const needs = { secret: '1:A', chat_id: '42', room_id: '!r:example.org' };
    const form = channelToForm({ id: 1, kind, enabled: true, address, ...needs, ...times });
    const body = channelFromForm(form, { editing: true }).body;
    for (const [name, value] of Object.entries(times)) assert.equal(body[name], value, kind);
    // Emptied, they are sent empty, so that the service takes them away.
    const cleared = channelFromForm(
      { ...form, quiet_from: ' ', quiet_until: '', quiet_urgent: false, summary_at: '' },
      { editing: true },
    ).body;
    for (const [name, value] of Object.entries(NO_TIMES)) assert.equal(cleared[name], value, kind);
  }
});

test('a token or an id the kind needs is asked for before anything is sent', () => {
  const blank = { ...channelToForm(null), address: 'https://chat.example' };
  const cases = [
    [{ kind: 'telegram', chat_id: '42' }, { errors: { secret: 'needed' } }],
    [{ kind: 'telegram', secret: '1:A', chat_id: ' ' }, { errors: { chat_id: 'needed' } }],
    [{ kind: 'matrix', secret: 'syt', room_id: '' }, { errors: { room_id: 'needed' } }],
    [{ kind: 'gotify', secret: '' }, { errors: { secret: 'needed' } }],
    [
      { kind: 'discord' },
      {
        body: { kind: 'discord', enabled: true, address: blank.address, language: '', ...NO_TIMES },
      },
    ],
    [
      { kind: 'telegram', secret: '1:A', chat_id: ' -100 ' },
      {
        body: {
          kind: 'telegram',
          enabled: true,
          address: blank.address,
          secret: '1:A',
          language: '',
          chat_id: '-100',
          ...NO_TIMES,
        },
      },
    ],
    [
      { kind: 'gotify', secret: 'Axy', priority: '4' },
      {
        body: {
          kind: 'gotify',
          enabled: true,
          address: blank.address,
          secret: 'Axy',
          priority: 4,
          language: '',
          ...NO_TIMES,
        },
      },
    ],
  ];
  for (const [form, expected] of cases) {
    assert.deepEqual(channelFromForm({ ...blank, ...form }), expected, JSON.stringify(form));
  }
  // A token kept by the service shows masked and counts as given.
  const kept = { ...blank, kind: 'matrix', secret: MASKED_SECRET, room_id: '!r:example.org' };
  assert.deepEqual(channelFromForm(kept, { editing: true }), {
    body: {
      kind: 'matrix',
      enabled: true,
      address: blank.address,
      language: '',
      room_id: '!r:example.org',
      ...NO_TIMES,
    },
  });
  assert.equal(KIND_ADDRESSES.telegram, 'https://api.telegram.org');
});

test('a channel language is always sent, empty for the service one, by text kinds only', () => {
  const fresh = {
    ...channelToForm(null),
    address: 'https://ntfy.sh/t',
    secret: '1:A',
    chat_id: '7',
  };
  assert.equal(fresh.language, '', "a new channel follows the service's language");
  const cases = [
    ['ntfy', 'de', 'de'],
    ['email', 'en', 'en'],
    ['telegram', '', ''],
    ['slack', 'fr', ''],
  ];
  for (const [kind, chosen, sent] of cases) {
    const body = channelFromForm({ ...fresh, kind, language: chosen }, { editing: true }).body;
    assert.equal(body.language, sent, `${kind} ${chosen}`);
  }
  assert.equal(
    'language' in channelFromForm({ ...fresh, kind: 'webhook', language: 'de' }).body,
    false,
    "a webhook's JSON has no texts to put into a language",
  );
  assert.equal(channelToForm({ kind: 'email', language: 'en' }).language, 'en');
  assert.equal(channelToForm({ kind: 'email', language: 'xx' }).language, '');
});

test('the member a line of the service names', () => {
  assert.equal(memberOf('The member `max_price` is not a price from 0 to 1000000000'), 'max_price');
  assert.equal(memberOf('A price_at_or_below rule needs the member `target`'), 'target');
  assert.equal(memberOf('The body is not JSON: syntax error'), null);
  assert.equal(memberOf(undefined), null);
});
