import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isEnded, priceMark, secondsLeft, sortAuctions, visibleAuctions } from '../../webapp/js/auctions.js';

const NOW = 1_700_000_000_000; // Unix milliseconds
const NOW_S = NOW / 1000;

function auction(url, price, timestamp, is_price_final = false) {
  return { url, price, timestamp, is_price_final, desc: url, gcal: '', thumb: '', remaining: 0 };
}

test('an auction has ended when its price is final or its end has passed', () => {
  const cases = [
    [auction('a', 1, NOW_S + 60), false], [auction('b', 1, NOW_S), true], [auction('c', 1, NOW_S - 1), true],
    [auction('d', 1, NOW_S + 60, true), true],
    // no end time could be read: running until the service marks the price final
    [auction('e', 1, 0), false], [auction('f', 1, 0, true), true],
  ];
  for (const [a, ended] of cases) assert.equal(isEnded(a, NOW), ended, a.url);
  assert.equal(secondsLeft(auction('a', 1, NOW_S + 90), NOW + 999), 90);
  assert.equal(secondsLeft(auction('a', 1, 0), NOW), null);
});

const mixed = [
  auction('late', 50, NOW_S + 9000),
  auction('ended-old', 10, NOW_S - 9000),
  auction('soon', 300, NOW_S + 60),
  auction('final', 5, NOW_S + 500, true),
  auction('unknown-end', 20, 0),
  auction('ended-new', 1000, NOW_S - 10),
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
  const tied = [auction('b', 10, NOW_S + 60), auction('c', 10, NOW_S + 60), auction('a', 10, NOW_S + 60)];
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

test('prices are marked against the average, with half a percent of slack', () => {
  const cases = [
    [80, 100, 'below'], [120, 100, 'above'], [100, 100, null], [99.6, 100, null], [100.4, 100, null],
    [99.4, 100, 'below'], [100.6, 100, 'above'],
    // no average yet, or no readable price: nothing to compare
    [80, 0, null], [80, null, null], [80, NaN, null], [0, 100, null],
  ];
  for (const [price, avg, mark] of cases) assert.equal(priceMark(price, avg), mark, `${price} vs ${avg}`);
  // three equal prices averaged in 32-bit floats are not marked
  const avg = Math.fround(Math.fround(Math.fround(33.3) * 3) / 3);
  assert.equal(priceMark(Math.fround(33.3), avg), null);
});
