import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  addSearch,
  clearEnded,
  dropAuction,
  normalizeAuction,
  normalizeQueries,
  removeSearch,
  restoreAuctions,
  saveBody,
} from '../../webapp/js/account.js';

const L1 = 'http://m.example/list?q=lego';
const L2 = 'http://m.example/list?q=bahn';
const A1 = 'http://m.example/market/item/1';
const A2 = 'http://m.example/market/item/2';
const FIELDS = [
  'price',
  'desc',
  'gcal',
  'thumb',
  'remaining',
  'url',
  'timestamp',
  'is_price_final',
];

function full(url, price) {
  return {
    price,
    desc: `d ${url}`,
    gcal: 'http://cal.example/e',
    thumb: 'http://m.example/c.jpg',
    remaining: 100,
    url,
    timestamp: 1700000100,
    is_price_final: false,
  };
}

function sample() {
  return normalizeQueries({
    [L1]: { auctions: { [A1]: full(A1, 12.5), [A2]: full(A2, 30) }, avg_price: 21.25 },
    [L2]: { auctions: {}, avg_price: null },
  });
}

test('a loaded account keeps its searches and fills in what is missing', () => {
  // Parsed from text like the answer of /load, where "__proto__" is an ordinary key.
  const queries = normalizeQueries(
    JSON.parse(
      JSON.stringify({
        [L1]: { auctions: { [A1]: { price: 3, desc: 'x' }, bad: 'not an auction' }, avg_price: 3 },
        [L2]: {},
        'http://m.example/nan': {
          auctions: { [A2]: { price: null, remaining: 12.7, timestamp: '9' } },
        },
      }).replace('{', '{"__proto__":{"auctions":{}},'),
    ),
  );
  assert.deepEqual(
    Object.keys(queries).sort(),
    ['__proto__', 'http://m.example/nan', L1, L2].sort(),
  );
  assert.equal(Object.getPrototypeOf(queries), Object.prototype);
  assert.deepEqual(queries[L1].auctions[A1], {
    price: 3,
    desc: 'x',
    gcal: '',
    thumb: '',
    remaining: 0,
    url: '',
    timestamp: 0,
    is_price_final: false,
  });
  assert.deepEqual(Object.keys(queries[L1].auctions), [A1]);
  assert.equal(queries[L1].avg_price, 3);
  assert.deepEqual(queries[L2], { auctions: {}, avg_price: null });
  assert.deepEqual(queries['http://m.example/nan'].auctions[A2].price, 0);
  assert.deepEqual(queries['http://m.example/nan'].auctions[A2].remaining, 12);
  assert.deepEqual(queries['http://m.example/nan'].auctions[A2].timestamp, 0);
  for (const odd of [null, [], 'x', 3]) assert.deepEqual(normalizeQueries(odd), {}, String(odd));
});

test('every saved auction carries all eight members with the types the service reads', () => {
  const a = normalizeAuction({
    price: Infinity,
    desc: 7,
    url: A1,
    is_price_final: 'yes',
    extra: 1,
  });
  assert.deepEqual(Object.keys(a), FIELDS);
  assert.equal(a.price, 0);
  assert.equal(a.desc, '');
  assert.equal(a.is_price_final, false);
});

test('the save body is the whole account under its name, without averages', () => {
  const body = saveBody('alice', sample());
  assert.deepEqual(Object.keys(body), ['alice']);
  assert.deepEqual(Object.keys(body.alice), ['queries']);
  assert.deepEqual(Object.keys(body.alice.queries).sort(), [L1, L2].sort());
  assert.deepEqual(body.alice.queries[L2], { auctions: {} });
  assert.deepEqual(Object.keys(body.alice.queries[L1]), ['auctions']);
  assert.deepEqual(body.alice.queries[L1].auctions[A1], full(A1, 12.5));
  // and it survives the trip through JSON unchanged
  assert.deepEqual(JSON.parse(JSON.stringify(body)), body);
});

test('adding a search adds it with no auctions and leaves the rest as it was', () => {
  const before = sample();
  const L3 = 'https://m.example/list?q=neu';
  const { queries, error } = addSearch(before, L3);
  assert.equal(error, undefined);
  assert.deepEqual(Object.keys(queries).sort(), [L1, L2, L3].sort());
  assert.deepEqual(saveBody('bob', queries).bob.queries[L3], { auctions: {} });
  assert.deepEqual(queries[L1], before[L1]);
  assert.equal(Object.keys(before).length, 2, 'input unchanged');
  assert.equal(addSearch(before, L1).error, 'core.add.twice');
});

test('removing a search and dropping an auction take away exactly that', () => {
  const before = sample();
  const removed = removeSearch(before, L1);
  assert.deepEqual(Object.keys(removed), [L2]);
  assert.ok(before[L1], 'input unchanged');

  const dropped = dropAuction(before, L1, A1);
  assert.deepEqual(Object.keys(dropped[L1].auctions), [A2]);
  assert.deepEqual(dropped[L2], before[L2]);
  assert.deepEqual(Object.keys(before[L1].auctions).sort(), [A1, A2].sort(), 'input unchanged');
  // what is not there leaves the account as it is
  assert.equal(dropAuction(before, L2, A1), before);
  assert.equal(dropAuction(before, 'http://other', A1), before);
  assert.deepEqual(removeSearch(before, 'http://other'), before);
});

test('clearing ended auctions drops the final ones, and undoing puts them back', () => {
  const before = sample();
  before[L1].auctions[A2].is_price_final = true;
  const { queries, dropped } = clearEnded(before, L1);
  assert.deepEqual(Object.keys(queries[L1].auctions), [A1]);
  assert.deepEqual(
    dropped.map((a) => a.url),
    [A2],
  );
  assert.equal(clearEnded(before, L2).queries, before);
  const back = restoreAuctions(queries, L1, dropped);
  assert.deepEqual(back[L1].auctions, before[L1].auctions);
  // a record the search holds again is kept; a search removed meanwhile stays removed
  const fresh = { ...before[L1].auctions[A2], price: 99 };
  const refreshed = {
    ...queries,
    [L1]: { ...queries[L1], auctions: { ...queries[L1].auctions, [A2]: fresh } },
  };
  assert.equal(restoreAuctions(refreshed, L1, dropped)[L1].auctions[A2].price, 99);
  assert.deepEqual(Object.keys(restoreAuctions(removeSearch(queries, L1), L1, dropped)), [L2]);
});
