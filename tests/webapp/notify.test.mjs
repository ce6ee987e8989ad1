import { test } from 'node:test';
import assert from 'node:assert/strict';
import { foldCase, matchesWords, notificationsFor, noteTexts } from '../../webapp/js/notify.js';
import { setLanguage } from '../../webapp/js/i18n.js';

const NOW = 1_800_000_000;
const A = 'https://m.example/list?q=a';
const B = 'https://m.example/list?q=b';
const auction = (
  url,
  { price = 10, desc = 'Stehlampe Messing', end = NOW + 86400, final = false } = {},
) => ({
  url,
  price,
  desc,
  timestamp: end,
  is_price_final: final,
  gcal: '',
  thumb: '',
  remaining: 0,
});
const queries = (bySearch) =>
  Object.fromEntries(
    Object.entries(bySearch).map(([search, list]) => [
      search,
      { avg_price: null, auctions: Object.fromEntries(list.map((x) => [x.url, x])) },
    ]),
  );
const rule = (kind, extra = {}) => ({
  id: 1,
  kind,
  enabled: true,
  searches: [],
  auctions: [],
  max_price: null,
  target: null,
  words_all: [],
  words_none: [],
  minutes_before: 15,
  failing_cycles: 10,
  ...extra,
});

test('words match as parts of words, ASCII and Ä Ö Ü without regard to case, umlauts as written', () => {
  assert.equal(foldCase('ÄÖÜ Eiche ß'), 'äöü eiche ß');
  const cases = [
    [{ words_all: ['eiche'] }, 'Tisch EICHENholz', true],
    [{ words_all: ['eiche', 'tisch'] }, 'Eichenstuhl', false],
    [{ words_none: ['defekt'] }, 'Lampe, DEFEKT', false],
    [{ words_none: ['defekt'] }, 'Lampe', true],
    [{ words_all: ['möbel'] }, 'MÖBEL Stück', true],
    [{ words_all: ['moebel'] }, 'Möbel', false],
    [{ words_all: [''] }, 'anything', true],
    [{}, '', true],
  ];
  for (const [r, description, want] of cases) {
    assert.equal(matchesWords(r, description), want, `${JSON.stringify(r)} ${description}`);
  }
});

test('what two loads tell, rule by rule', () => {
  const old = auction('u1');
  const cases = [
    {
      label: 'a new auction',
      rules: [rule('new_auction')],
      before: { [A]: [old] },
      after: { [A]: [old, auction('u2')] },
      want: ['new_auction u2'],
    },
    {
      label: 'an auction moved from another search is not new',
      rules: [rule('new_auction')],
      before: { [A]: [old], [B]: [] },
      after: { [A]: [], [B]: [old] },
      want: [],
    },
    {
      label: 'a search just added brings none',
      rules: [rule('new_auction')],
      before: { [A]: [old] },
      after: { [A]: [old], [B]: [auction('u2')] },
      want: [],
    },
    {
      label: 'max_price: at or below only',
      rules: [rule('new_auction', { max_price: 10 })],
      before: { [A]: [] },
      after: { [A]: [auction('u2', { price: 10 }), auction('u3', { price: 10.5 })] },
      want: ['new_auction u2'],
    },
    {
      label: 'words',
      rules: [rule('new_auction', { words_all: ['lampe'], words_none: ['defekt'] })],
      before: { [A]: [] },
      after: {
        [A]: [
          auction('u2'),
          auction('u3', { desc: 'Lampe defekt' }),
          auction('u4', { desc: 'Tisch' }),
        ],
      },
      want: ['new_auction u2'],
    },
    {
      label: 'limited to a search',
      rules: [rule('new_auction', { searches: [B] })],
      before: { [A]: [], [B]: [] },
      after: { [A]: [auction('u2')], [B]: [auction('u3')] },
      want: ['new_auction u3'],
    },
    {
      label: 'a disabled rule tells nothing',
      rules: [rule('new_auction', { enabled: false })],
      before: { [A]: [] },
      after: { [A]: [auction('u2')] },
      want: [],
    },
    {
      label: 'price at or below the target, running and priced only',
      rules: [rule('price_at_or_below', { target: 10 })],
      before: { [A]: [] },
      after: {
        [A]: [
          auction('u2', { price: 10 }),
          auction('u3', { price: 11 }),
          auction('u4', { price: 0 }),
          auction('u5', { price: 5, final: true }),
          auction('u6', { price: 5, end: NOW - 5 }),
        ],
      },
      want: ['price_at_or_below u2'],
    },
    {
      label: 'ending within minutes_before',
      rules: [rule('ending_soon', { minutes_before: 10 })],
      before: { [A]: [] },
      after: {
        [A]: [
          auction('u2', { end: NOW + 600 }),
          auction('u3', { end: NOW + 601 }),
          auction('u4', { end: NOW }),
          auction('u5', { end: NOW + 60, final: true }),
        ],
      },
      want: ['ending_soon u2'],
    },
    {
      label: 'kinds the page cannot tell',
      rules: [rule('ended'), rule('search_failing')],
      before: { [A]: [auction('u1')] },
      after: { [A]: [auction('u1', { final: true }), auction('u2')] },
      want: [],
    },
  ];
  for (const c of cases) {
    const { notes } = notificationsFor({
      previous: queries(c.before),
      current: queries(c.after),
      rules: c.rules,
      nowSeconds: NOW,
    });
    assert.deepEqual(
      notes.map((n) => `${n.kind} ${n.auction}`),
      c.want,
      c.label,
    );
  }
});

test('nothing on the first load; a price or an ending is told once per rule and auction', () => {
  const rules = [rule('price_at_or_below', { target: 10 }), rule('ending_soon', { id: 2 })];
  const cheap = auction('u1', { price: 8, end: NOW + 60 });
  const first = notificationsFor({
    previous: null,
    current: queries({ [A]: [cheap] }),
    rules,
    nowSeconds: NOW,
  });
  assert.deepEqual(first.notes, [], 'the first load tells nothing');
  const second = notificationsFor({
    previous: queries({ [A]: [cheap] }),
    current: queries({ [A]: [cheap, auction('u2', { price: 9, end: NOW + 120 })] }),
    rules,
    nowSeconds: NOW,
    told: first.told,
  });
  assert.deepEqual(
    second.notes.map((n) => `${n.rule} ${n.kind} ${n.auction}`),
    ['1 price_at_or_below u2', '2 ending_soon u2'],
    'what held at the first load counts as told',
  );
  const third = notificationsFor({
    previous: queries({ [A]: [cheap] }),
    current: queries({ [A]: [cheap, auction('u2', { price: 9, end: NOW + 120 })] }),
    rules,
    nowSeconds: NOW,
    told: second.told,
  });
  assert.deepEqual(third.notes, [], 'once per rule and auction');
  assert.equal(first.told.size, 2);
  assert.equal(second.told.size, 4);
  const note = second.notes[0];
  assert.deepEqual(
    [note.search, note.description, note.price, note.end],
    [A, 'Stehlampe Messing', 9, NOW + 120],
  );
});

test('a notification names the search by its title, not its address', () => {
  setLanguage('de');
  const note = {
    kind: 'new_auction',
    search: 'https://m.example/list?q=lego+technic',
    auction: 'https://m.example/a/1',
    description: 'Kran',
    price: 12,
  };
  const named = noteTexts(note, { [note.search]: 'Kran für Paul' });
  assert.match(named.body, /Suche: Kran für Paul$/);
  assert.match(noteTexts(note).body, /Suche: lego technic$/);
  assert.doesNotMatch(noteTexts(note, {}).body, /https:/);
});
