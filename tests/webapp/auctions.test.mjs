import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  combinedAuctions,
  isEnded,
  secondsLeft,
  serviceAverage,
  sortAuctions,
  visibleAuctions,
} from '../../webapp/js/auctions.js';

const NOW = 1_700_000_000_000; // Unix milliseconds
const NOW_S = NOW / 1000;

function auction(url, price, timestamp, is_price_final = false) {
  return { url, price, timestamp, is_price_final, desc: url, gcal: '', thumb: '', remaining: 0 };
}

test('an auction has ended only when its price is final', () => {
  const cases = [
    [auction('a', 1, NOW_S + 60), false],
    // the end moment has passed, but the price is not final: still running (ending now)
    [auction('b', 1, NOW_S), false],
    [auction('c', 1, NOW_S - 1), false],
    [auction('d', 1, NOW_S + 60, true), true],
    // no end time could be read: running until the service marks the price final
    [auction('e', 1, 0), false],
    [auction('f', 1, 0, true), true],
  ];
  for (const [a, ended] of cases) assert.equal(isEnded(a, NOW), ended, a.url);
  assert.equal(secondsLeft(auction('a', 1, NOW_S + 90), NOW + 999), 90);
  assert.equal(secondsLeft(auction('a', 1, 0), NOW), null);
});

const mixed = [
  auction('late', 50, NOW_S + 9000),
  auction('ended-old', 10, NOW_S - 9000, true),
  auction('soon', 300, NOW_S + 60),
  auction('final', 5, NOW_S + 500, true),
  auction('unknown-end', 20, 0),
  auction('ended-new', 1000, NOW_S - 10, true),
  auction('no-price', 0, NOW_S + 100),
];
const urls = (list) => list.map((a) => a.url);

test('sorting keeps ended auctions last in every order', () => {
  const cases = [
    ['ending', ['soon', 'no-price', 'late', 'unknown-end', 'final', 'ended-new', 'ended-old']],
    ['price-asc', ['unknown-end', 'late', 'soon', 'no-price', 'final', 'ended-old', 'ended-new']],
    ['price-desc', ['soon', 'late', 'unknown-end', 'no-price', 'ended-new', 'ended-old', 'final']],
  ];
  for (const [sort, expected] of cases) {
    assert.deepEqual(urls(sortAuctions(mixed, sort, NOW)), expected, sort);
  }
  assert.deepEqual(urls(mixed)[0], 'late', 'the input is left alone');
});

test('equal keys are ordered by address, so the order never jumps between reloads', () => {
  const tied = [
    auction('b', 10, NOW_S + 60),
    auction('c', 10, NOW_S + 60),
    auction('a', 10, NOW_S + 60),
  ];
  for (const sort of ['ending', 'price-asc', 'price-desc']) {
    assert.deepEqual(urls(sortAuctions(tied, sort, NOW)), ['a', 'b', 'c'], sort);
  }
});

test('hiding ended auctions counts what it hides', () => {
  const { shown, hidden } = visibleAuctions(mixed, { sort: 'ending', hideEnded: true }, NOW);
  assert.deepEqual(urls(shown), ['soon', 'no-price', 'late', 'unknown-end']);
  assert.equal(hidden, 3);
  assert.equal(visibleAuctions(mixed, { sort: 'ending', hideEnded: false }, NOW).shown.length, 7);
});

test('the average is the plain mean of every price, summed in 32-bit floats', () => {
  const cases = [
    [[], null],
    [[10], 10],
    [[10, 20, 0], 10], // an auction without a price counts, as it does for the service
    [
      [33.3, 33.3, 33.3],
      Math.fround(Math.fround(Math.fround(Math.fround(33.3) * 2) + Math.fround(33.3)) / 3),
    ],
    [[0.1, 0.2], Math.fround(Math.fround(Math.fround(0.1) + Math.fround(0.2)) / 2)],
  ];
  for (const [prices, want] of cases) {
    const auctions = prices.map((p, i) => auction(`a${i}`, p, NOW_S + 60, i === 1));
    assert.equal(serviceAverage(auctions), want, prices.join(' '));
  }
  assert.notEqual(
    serviceAverage([auction('a', 0.1, 0), auction('b', 0.2, 0)]),
    0.15000000000000002,
  );
});

test('the combined view lists the auctions of every search, ending soonest, ended ones last', () => {
  const queries = {
    L1: { auctions: { late: mixed[0], soon: mixed[2], 'ended-new': mixed[5] } },
    L2: { auctions: { 'no-price': mixed[6], final: mixed[3] } },
  };
  const { shown, hidden } = combinedAuctions(queries, { hideEnded: false }, NOW);
  assert.deepEqual(
    shown.map((x) => `${x.listing} ${x.auction.url}`),
    ['L1 soon', 'L2 no-price', 'L1 late', 'L2 final', 'L1 ended-new'],
  );
  assert.equal(hidden, 0);
  const running = combinedAuctions(queries, { hideEnded: true }, NOW);
  assert.deepEqual(
    running.shown.map((x) => x.auction.url),
    ['soon', 'no-price', 'late'],
  );
  assert.equal(running.hidden, 2);
});
