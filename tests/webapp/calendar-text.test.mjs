import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setLanguage, t } from '../../webapp/js/i18n.js';
import { CALENDAR_TEXTS, feedAddress, tokenState } from '../../webapp/js/calendar-text.js';

const places = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test('both languages have every text of the calendar, with the same places', () => {
  assert.deepEqual(Object.keys(CALENDAR_TEXTS.de).sort(), Object.keys(CALENDAR_TEXTS.en).sort());
  for (const [key, text] of Object.entries(CALENDAR_TEXTS.de)) {
    assert.deepEqual(places(text), places(CALENDAR_TEXTS.en[key]), key);
  }
  setLanguage('de');
  assert.equal(t('calendar.toggle'), 'Kalender abonnieren');
  setLanguage('en');
  assert.equal(t('calendar.toggle'), 'Subscribe to calendar');
  setLanguage('de');
});

test('the address is the page origin with the path, only=starred and the language', () => {
  const path = '/api/accounts/Max%20Mustermann/calendar.ics?token=00ff';
  const cases = [
    ['https://b.example', path, false, null, `https://b.example${path}`],
    ['https://b.example', path, true, null, `https://b.example${path}&only=starred`],
    ['https://b.example', path, false, 'de', `https://b.example${path}&lang=de`],
    ['https://b.example', path, true, 'en', `https://b.example${path}&only=starred&lang=en`],
    ['http://127.0.0.1:8000', path, false, null, `http://127.0.0.1:8000${path}`],
    ['https://b.example', null, false, 'de', null],
    ['https://b.example', 'https://evil.example/x', false, null, null],
  ];
  for (const [origin, given, starred, lang, address] of cases) {
    assert.equal(feedAddress(origin, given, { starred, lang }), address, `${given} ${starred}`);
  }
});

test('the token state is read from the answer, anything else counting as none', () => {
  const cases = [
    [
      { set: true, made: 1_700_000_000 },
      { set: true, made: 1_700_000_000 },
    ],
    [
      { set: false, made: null },
      { set: false, made: null },
    ],
    [
      { set: 'yes', made: 5 },
      { set: false, made: null },
    ],
    [
      { set: true, made: 'today' },
      { set: true, made: null },
    ],
    [null, { set: false, made: null }],
  ];
  for (const [data, read] of cases) assert.deepEqual(tokenState(data), read, JSON.stringify(data));
});
