import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CHART_SIZE, historyGeometry } from '../../webapp/js/history-chart.js';

const S = { width: 120, height: 60, left: 10, right: 10, top: 10, bottom: 10 }; // plot 100 × 40

test('a price holds until the next change: a step line from the first price to last_seen', () => {
  const g = historyGeometry(
    {
      prices: [
        [1300, 30],
        [1000, 10],
        [1100, 20],
      ],
      first_seen: 1000,
      last_seen: 1500,
      end: 2000,
      final_price: null,
    },
    S,
  );
  assert.equal(g.empty, false);
  assert.deepEqual(
    g.points.map((p) => [p.t, p.price]),
    [
      [1000, 10],
      [1100, 20],
      [1300, 30],
    ],
    'in order of time',
  );
  assert.deepEqual(
    g.points.map((p) => p.x),
    [10, 30, 70],
  );
  assert.deepEqual(
    g.points.map((p) => p.y),
    [50, 30, 10],
    'lowest price at the bottom, highest at the top',
  );
  assert.equal(g.path, 'M10 50 H30 V30 H70 V10 H110');
  assert.deepEqual([g.start.price, g.start.t], [10, 1000]);
  assert.deepEqual(
    [g.end.price, g.end.t, g.end.x],
    [30, 1500, 110],
    'runs on to last_seen at the price last seen',
  );
  assert.equal(g.final, null);
  assert.deepEqual([g.low, g.high], [10, 30]);
});

test('one price seen once is a level line across the box', () => {
  const g = historyGeometry({ prices: [[1000, 12.5]], last_seen: 1000, final_price: null }, S);
  assert.equal(g.path, 'M10 30 H110');
  assert.deepEqual([g.start.price, g.end.price], [12.5, 12.5]);
  assert.equal(g.start.y, 30, 'one price: the middle');
  const later = historyGeometry({ prices: [[1000, 12.5]], last_seen: 1400 }, S);
  assert.equal(later.path, 'M10 30 H110');
  assert.equal(later.end.t, 1400);
});

test('an ended auction steps to its final price at the end and is labelled with it', () => {
  const g = historyGeometry(
    {
      prices: [
        [1000, 10],
        [1200, 20],
      ],
      last_seen: 1300,
      end: 1400,
      final_price: 25,
    },
    S,
  );
  assert.deepEqual(
    g.points.map((p) => [p.t, p.price]),
    [
      [1000, 10],
      [1200, 20],
      [1400, 25],
    ],
  );
  assert.equal(g.path, 'M10 50 H60 V23.3 H110 V10 H110');
  assert.deepEqual([g.end.price, g.end.t], [25, 1400]);
  assert.equal(g.final, 25);
  const same = historyGeometry(
    {
      prices: [
        [1000, 10],
        [1200, 20],
      ],
      last_seen: 1600,
      end: 1400,
      final_price: 20,
    },
    S,
  );
  assert.equal(same.points.length, 2, 'a final price equal to the last adds no step');
  assert.equal(same.end.t, 1600);
});

test('no prices is empty, with the final price kept; broken points are left out', () => {
  assert.deepEqual(historyGeometry({ prices: [], final_price: null }), {
    empty: true,
    final: null,
  });
  assert.deepEqual(historyGeometry({ prices: [['x', 1], [5]], final_price: 7 }), {
    empty: true,
    final: 7,
  });
  assert.deepEqual(historyGeometry(null), { empty: true, final: null });
  const g = historyGeometry({
    prices: [
      [1000, 3],
      [null, 4],
    ],
    last_seen: 1000,
  });
  assert.equal(g.points.length, 1);
  assert.ok(g.path.startsWith(`M${CHART_SIZE.left} `));
});
