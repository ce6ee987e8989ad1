import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CHART, boxPlotLayout, soldSummary, soldWords } from '../../webapp/js/chart.js';
import { setLanguage } from '../../webapp/js/i18n.js';

const stats = (count, min, p25, median, p75, max) => ({ count, min, p25, median, p75, max });
// German prices keep their euro sign on the line with a no-break space.
const plain = (text) => text.replace(/\u00a0/g, ' ');
const none = { count: 0, min: null, p25: null, median: null, p75: null, max: null };

test('the box plot puts both periods on one price axis, lowest left', () => {
  const sold = { 30: stats(3, 20, 30, 40, 50, 60), 90: stats(9, 10, 30, 45, 55, 110) };
  const layout = boxPlotLayout(sold);
  assert.deepEqual(
    layout.rows.map((r) => r.period),
    ['30', '90'],
  );
  const [r30, r90] = layout.rows;
  assert.equal(r90.min, CHART.left);
  assert.equal(r90.max, CHART.width - CHART.right);
  for (const r of layout.rows) {
    assert.ok(r.min <= r.p25 && r.p25 <= r.median && r.median <= r.p75 && r.p75 <= r.max);
  }
  assert.ok(r30.min > r90.min && r30.max < r90.max);
  assert.ok(r30.y < r90.y && layout.axisY > r90.y);
  assert.deepEqual(
    layout.ticks.map((tick) => tick.value),
    [10, 60, 110],
  );
});

test('the box plot leaves out a period without sales, and draws nothing without any', () => {
  assert.equal(boxPlotLayout({ 30: none, 90: none }), null);
  assert.equal(boxPlotLayout(null), null);
  const one = boxPlotLayout({ 30: none, 90: stats(1, 25, 25, 25, 25, 25) });
  assert.deepEqual(
    one.rows.map((r) => r.period),
    ['90'],
  );
  assert.equal(one.rows[0].median, CHART.left + (CHART.width - CHART.left - CHART.right) / 2);
  assert.deepEqual(
    one.ticks.map((tick) => tick.value),
    [25],
  );
});

test('the text alternative names count, middle half, middle price and range in words', () => {
  setLanguage('en');
  const text = soldSummary({ 30: none, 90: stats(6, 10, 20, 30, 40, 50) });
  assert.equal(
    text,
    'In the last 90 days 6 sold: half of them between €20.00 and €40.00, the middle one at €30.00, all between €10.00 and €50.00.',
  );
  assert.match(soldSummary({ 30: none, 90: none }), /No auctions sold/);
  setLanguage('de');
  assert.match(
    plain(soldSummary({ 30: none, 90: stats(6, 10, 20, 30, 40, 50) })),
    /^In den letzten 90 Tagen 6 verkauft: die Hälfte zwischen 20,00 € und 40,00 €/,
  );
});

test('the words beside the chart say where half of the sales lie and how many sold', () => {
  const sold = { 30: stats(1, 25, 25, 25, 25, 25), 90: stats(13, 10, 20, 30, 40, 60) };
  setLanguage('de');
  assert.deepEqual(soldWords(sold).map(plain), [
    '1 verkauft in 30 Tagen, für 25,00 €',
    'Hälfte der Verkäufe zwischen 20,00 € und 40,00 €, 13 verkauft in 90 Tagen',
  ]);
  setLanguage('en');
  assert.deepEqual(soldWords({ 30: none, 90: sold[90] }), [
    'Half of the sales between €20.00 and €40.00, 13 sold in 90 days',
  ]);
  assert.deepEqual(soldWords({ 30: none, 90: none }), []);
});
