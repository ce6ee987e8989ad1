import { test } from 'node:test';
import assert from 'node:assert/strict';

import { bidsOf } from '../../webapp/js/bids.js';
import { t, setLanguage } from '../../webapp/js/i18n.js';
import '../../webapp/js/core-strings.js';

test('the bid count comes from the summary, whole numbers only', () => {
  const summary = { L: { bids: { a: 3, b: 0, c: -1, d: 2.5, e: '4' } } };
  assert.equal(bidsOf(summary, 'L', 'a'), 3);
  assert.equal(bidsOf(summary, 'L', 'b'), 0);
  for (const url of ['c', 'd', 'e', 'missing']) assert.equal(bidsOf(summary, 'L', url), null);
  assert.equal(bidsOf(null, 'L', 'a'), null);
  assert.equal(bidsOf({ L: {} }, 'L', 'a'), null);
});

test('the count in words, German and English', () => {
  setLanguage('de');
  assert.equal(t('core.auction.bids', { n: 1 }), '1 Gebot');
  assert.equal(t('core.auction.bids', { n: 12 }), '12 Gebote');
  setLanguage('en');
  assert.equal(t('core.auction.bids', { n: 1 }), '1 bid');
  assert.equal(t('core.auction.bids', { n: 0 }), '0 bids');
  setLanguage('de');
});
