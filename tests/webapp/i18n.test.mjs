import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  addStrings,
  language,
  locale,
  onLanguageChange,
  preferredLanguage,
  setLanguage,
  t,
} from '../../webapp/js/i18n.js';

addStrings({
  de: { greeting: 'Hallo {name}', count: ({ n }) => (n === 1 ? '1 Auktion' : `${n} Auktionen`) },
  en: {
    greeting: 'Hello {name}',
    count: ({ n }) => (n === 1 ? '1 auction' : `${n} auctions`),
    only: 'only English',
  },
});

test('the start language is the remembered one, else the first the browser prefers that the app has', () => {
  const cases = [
    [null, ['de-DE', 'en'], 'de'],
    [null, ['en-US', 'de'], 'en'],
    [null, ['fr', 'de-AT'], 'de'],
    [null, ['fr'], 'en'],
    [null, [], 'en'],
    ['en', ['de'], 'en'],
    ['de', ['en'], 'de'],
    ['xx', ['DE'], 'de'],
  ];
  for (const [remembered, browser, want] of cases) {
    assert.equal(preferredLanguage(remembered, browser), want, `${remembered} ${browser}`);
  }
});

test('texts fill their places in the chosen language and fall back to English, then to the key', () => {
  setLanguage('de');
  assert.equal(t('greeting', { name: 'Ada' }), 'Hallo Ada');
  assert.equal(t('count', { n: 3 }), '3 Auktionen');
  assert.equal(t('only'), 'only English');
  assert.equal(t('missing.key'), 'missing.key');
  assert.equal(t('greeting'), 'Hallo {name}');
  assert.equal(locale(), 'de-DE');
  setLanguage('en');
  assert.equal(t('count', { n: 1 }), '1 auction');
  assert.equal(locale(), 'en-GB');
});

test('listeners hear each switch once and an unknown language changes nothing', () => {
  setLanguage('en');
  const heard = [];
  const stop = onLanguageChange((lang) => heard.push(lang));
  setLanguage('de');
  setLanguage('de');
  setLanguage('fr');
  stop();
  setLanguage('en');
  assert.deepEqual(heard, ['de']);
  assert.equal(language(), 'en');
});
