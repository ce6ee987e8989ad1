import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setLanguage, t } from '../../webapp/js/i18n.js';
import '../../webapp/js/core-strings.js';
import {
  addedSearch,
  auctionCount,
  checkSearchNow,
  looksLikeAddress,
  readAddInput,
} from '../../webapp/js/words.js';

test('the add box takes words only where the service takes them, and addresses always', () => {
  const cases = [
    // [typed, words taken, what it asks for]
    ['rennrad 28 zoll', true, { words: 'rennrad 28 zoll' }],
    ['  Märklin   H0 ', true, { words: 'Märklin H0' }],
    ['Lego & Duplo', true, { words: 'Lego & Duplo' }],
    ['https://m.example/list?q=lego', true, { url: 'https://m.example/list?q=lego' }],
    [' HTTP://m.example/list?q=a b', true, { url: 'HTTP://m.example/list?q=a%20b' }],
    ['www.m.example/list', true, { error: 'core.add.notWeb' }],
    ['   ', true, { error: 'words.add.empty' }],
    ['rennrad 28 zoll', false, { error: 'core.add.notWeb' }],
    ['', false, { error: 'core.add.empty' }],
    ['https://m.example/list?q=lego', false, { url: 'https://m.example/list?q=lego' }],
  ];
  for (const [typed, taken, expected] of cases) {
    assert.deepEqual(readAddInput(typed, taken), expected, `${typed} (${taken})`);
  }
  assert.equal(looksLikeAddress('ftp://m.example/x'), true);
  assert.equal(looksLikeAddress('lego: technic'), false);
});

test('the search an addition brought is the address that was not there before', () => {
  const before = { 'https://m.example/a': { auctions: {} } };
  const after = { ...before, 'https://m.example/b': { auctions: { x: {}, y: {} } } };
  assert.equal(addedSearch(before, after), 'https://m.example/b');
  assert.equal(addedSearch(before, before), null);
  assert.equal(auctionCount(after, 'https://m.example/b'), 2);
  assert.equal(auctionCount(after, 'https://m.example/c'), 0);
});

test('a check waits a few times for a refresh already running, then leaves it', async () => {
  const calls = [];
  const pauses = [];
  const answers = [
    { ok: false, status: 409 },
    { ok: true, status: 200, data: {} },
  ];
  const call = async (...args) => {
    calls.push(args);
    return answers.shift();
  };
  const pause = async (ms) => pauses.push(ms);
  const answer = await checkSearchNow('anna', 'https://m.example/a', { call, pause });
  assert.equal(answer.status, 200);
  assert.deepEqual(calls[0], [
    'anna',
    'POST',
    'searches/check',
    { body: { search: 'https://m.example/a' }, ask: false },
  ]);
  assert.deepEqual(pauses, [2000]);

  let tries = 0;
  const busy = await checkSearchNow('anna', 'https://m.example/a', {
    call: async () => {
      tries += 1;
      return { ok: false, status: 409 };
    },
    pause,
  });
  assert.equal(busy.status, 409);
  assert.equal(tries, 3);
});

test('the texts are there in German and English', () => {
  for (const lang of ['de', 'en']) {
    setLanguage(lang);
    for (const key of ['words.add.label', 'words.hint.words', 'words.hint.address']) {
      assert.notEqual(t(key), key, `${lang} ${key}`);
    }
    assert.match(t('words.checked', { n: 3 }), /3/);
  }
  setLanguage('de');
  assert.equal(
    t('words.hint.address'),
    'Suche auf dem Marktplatz und kopiere die Adresse aus der Adresszeile hierher.',
  );
});
