import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  compileFilter,
  filterQueries,
  isFilterActive,
  jumpEntries,
  matchesFilter,
  NO_FILTER,
  orderListings,
  parsePrice,
} from '../../webapp/js/overview.js';
import { endState } from '../../webapp/js/endings.js';

const NOW = 1_700_000_000_000; // Unix milliseconds
const NOW_S = NOW / 1000;

function auction(url, { price = 10, left = 3600, final = false, desc = url } = {}) {
  return {
    url,
    price,
    desc,
    timestamp: left === null ? 0 : NOW_S + left,
    is_price_final: final,
    gcal: '',
    thumb: '',
    remaining: 0,
  };
}

test('searches are ordered by their titles as read, not by their addresses', () => {
  const titles = {
    'https://m/list?a=1&q=zebra': 'Zebra',
    'https://m/list?a=2&q=apfel': 'apfel',
    'https://m/list?a=3&q=Äpfel': 'Äpfel',
    'https://m/list?a=4&q=lego10': 'lego 10',
    'https://m/list?a=5&q=lego2': 'lego 2',
    'https://m/list?a=6&q=apfel': 'apfel',
  };
  assert.deepEqual(
    orderListings(Object.keys(titles), (l) => titles[l]),
    [
      // equal titles (accents and case aside) keep the order of their addresses
      'https://m/list?a=2&q=apfel',
      'https://m/list?a=3&q=Äpfel',
      'https://m/list?a=6&q=apfel',
      'https://m/list?a=5&q=lego2',
      'https://m/list?a=4&q=lego10',
      'https://m/list?a=1&q=zebra',
    ],
  );
});

test('prices are read as typed in German or English', () => {
  const cases = [
    ['', null],
    ['  ', null],
    ['12', 12],
    ['12,50', 12.5],
    ['12.50', 12.5],
    ['1.234,5', 1234.5],
    ['1.234', 1234],
    ['20 €', 20],
    ['abc', null],
    ['-3', null],
  ];
  for (const [text, want] of cases) assert.equal(parsePrice(text), want, text);
});

test('the filter lets auctions through by words, price range and how soon they end', () => {
  const a = {
    bike: auction('bike', { desc: 'Fahrrad Rahmen 28 Zoll', price: 40, left: 1800 }),
    kids: auction('kids', { desc: 'Kinderfahrrad rot', price: 25, left: 7200 }),
    lens: auction('lens', { desc: 'Objektiv 50mm', price: 0, left: 100 }),
    later: auction('later', { desc: 'Fahrrad Korb', price: 12, left: 3 * 86400 }),
    final: auction('final', { desc: 'Fahrrad alt', price: 30, left: -600, final: true }),
    ending: auction('ending', { desc: 'Fahrradhelm', price: 8, left: -20 }),
    noEnd: auction('noEnd', { desc: 'Fahrradschloss', price: 5, left: null }),
  };
  const cases = [
    [{ words: 'FAHRRAD' }, ['bike', 'kids', 'later', 'final', 'ending', 'noEnd']],
    [{ words: 'fahrrad rot' }, ['kids']],
    [{ min: '25' }, ['bike', 'kids', 'final']],
    [{ min: '10', max: '30' }, ['kids', 'later', 'final']],
    // an auction without a price yet passes no range
    [{ max: '10' }, ['ending', 'noEnd']],
    // running auctions only, those ending now too; none without a known end
    [{ within: 'hour' }, ['bike', 'lens', 'ending']],
    [{ within: 'day' }, ['bike', 'kids', 'lens', 'ending']],
    [{ words: 'fahrrad', within: 'day', min: '20' }, ['bike', 'kids']],
  ];
  for (const [filter, want] of cases) {
    const compiled = compileFilter(filter);
    assert.ok(compiled !== null, JSON.stringify(filter));
    const passed = Object.values(a)
      .filter((x) => matchesFilter(x, compiled, NOW))
      .map((x) => x.url);
    assert.deepEqual(passed, want, JSON.stringify(filter));
  }
});

test('an empty filter lets everything through and leaves the queries alone', () => {
  for (const filter of [NO_FILTER, { words: '  ' }, { min: 'x' }, { within: 'any' }, {}]) {
    assert.equal(compileFilter(filter), null, JSON.stringify(filter));
    assert.equal(isFilterActive(filter), false);
  }
  const queries = { L: { auctions: { a: auction('a') } } };
  assert.equal(filterQueries(queries, NO_FILTER, NOW), queries);
});

test('the jump list counts every search and, with a filter, what passes', () => {
  const queries = {
    L1: { auctions: { a: auction('a', { desc: 'Lego' }), b: auction('b', { desc: 'Bahn' }) } },
    L2: { auctions: {} },
  };
  const filtered = filterQueries(queries, { words: 'lego' }, NOW);
  assert.deepEqual(Object.keys(filtered.L1.auctions), ['a']);
  assert.deepEqual(
    jumpEntries(['L2', 'L1'], queries, filtered, (l) => `t${l}`),
    [
      { listing: 'L2', title: 'tL2', total: 0, shown: 0 },
      { listing: 'L1', title: 'tL1', total: 2, shown: 1 },
    ],
  );
});

test('an auction past its end moment is ending now until its price is final', () => {
  const cases = [
    [auction('a', { left: 60 }), 'running'],
    [auction('b', { left: 0 }), 'ending'],
    [auction('c', { left: -90 }), 'ending'],
    [auction('d', { left: -90, final: true }), 'ended'],
    [auction('e', { left: 600, final: true }), 'ended'],
    [auction('f', { left: null }), 'unknown'],
  ];
  for (const [a, want] of cases) assert.equal(endState(a, NOW), want, a.url);
});
