import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CHART, chartLayout } from '../../webapp/js/chart.js';

const NOW = 1_700_000_000_000;
const T = NOW / 1000;
const a = (url, price, timestamp, is_price_final = false) => ({ url, price, timestamp, is_price_final });

test('dots follow the end times left to right and the prices bottom to top', () => {
  const layout = chartLayout([a('c', 300, T + 300), a('a', 100, T + 100), a('b', 200, T + 200), a('x', 0, T)], 200, NOW);
  assert.equal(layout.points.length, 3, 'the auction without a price is left out');
  assert.deepEqual(layout.points.map((p) => p.price), [100, 200, 300]);
  const xs = layout.points.map((p) => p.x);
  assert.deepEqual(xs, [...xs].sort((p, q) => p - q));
  assert.equal(xs[0], CHART.pad);
  assert.equal(xs[2], CHART.width - CHART.pad);
  assert.equal(layout.points[0].y, CHART.height - CHART.pad, 'lowest price at the bottom');
  assert.equal(layout.points[2].y, CHART.pad, 'highest price at the top');
  assert.equal(layout.averageY, CHART.height / 2);
  assert.deepEqual(layout.points.map((p) => p.mark), ['below', null, 'above']);
});

test('the average line stays inside the chart even outside the prices', () => {
  const layout = chartLayout([a('a', 10, T + 1), a('b', 20, T + 2)], 100, NOW);
  assert.equal(layout.averageY, CHART.pad);
  for (const p of layout.points) assert.ok(p.y > CHART.pad && p.y <= CHART.height - CHART.pad);
});

test('edge cases: nothing to draw, one price, no average yet, ended auctions', () => {
  assert.equal(chartLayout([], 10, NOW), null);
  assert.equal(chartLayout([a('a', 0, T)], 10, NOW), null);
  const one = chartLayout([a('a', 50, T - 5)], 0, NOW);
  assert.deepEqual(one.points, [{ x: CHART.width / 2, y: CHART.height / 2, price: 50, ended: true, mark: null }]);
  assert.equal(one.averageY, null);
});
