import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setLanguage, t } from '../../webapp/js/i18n.js';
import {
  WATCH_TEXTS,
  auctionsSummary,
  isAuctionRule,
  limitText,
  watchedAuctions,
} from '../../webapp/js/watch-text.js';

const NOW_MS = 1_700_000_000_000;

function lot(url, { price = 10, end = 1_700_003_600, final = false } = {}) {
  return { url, desc: url, price, timestamp: end, is_price_final: final };
}

test('both languages have every text of the watched auctions', () => {
  assert.deepEqual(Object.keys(WATCH_TEXTS.de).sort(), Object.keys(WATCH_TEXTS.en).sort());
});

test('the price is said against the own limit in words', () => {
  const cases = [
    ['de', 37, 40, '3,00\u00a0€ unter Ihrem Limit', false],
    ['de', 42.5, 40, '2,50\u00a0€ über Ihrem Limit', true],
    ['de', 40, 40, 'genau Ihr Limit', false],
    ['en', 37, 40, '€3.00 under your limit', false],
    ['en', 41, 40, '€1.00 over your limit', true],
  ];
  for (const [lang, price, limit, words, over] of cases) {
    setLanguage(lang);
    const said = limitText(price, limit);
    assert.equal(t(said.key, { diff: said.diff }), words, `${lang} ${price} ${limit}`);
    assert.equal(said.over, over);
  }
  // Without a limit or a price read there is nothing to say.
  assert.equal(limitText(37, null), null);
  assert.equal(limitText(0, 40), null);
  setLanguage('de');
});

test('the watched view shows each starred auction once, ending soonest, and those gone apart', () => {
  const queries = {
    'http://m/b': { auctions: { 'http://m/1': lot('http://m/1', { end: 1_700_007_200 }) } },
    'http://m/a': {
      auctions: {
        'http://m/1': lot('http://m/1', { end: 1_700_007_200 }),
        'http://m/2': lot('http://m/2', { end: 1_700_000_600 }),
        'http://m/3': lot('http://m/3', { final: true }),
        'http://m/4': lot('http://m/4'),
      },
    },
  };
  const watchlist = {
    'http://m/1': { starred: true, note: '', max_price: null },
    'http://m/2': { starred: true, note: 'Deckel?', max_price: 12 },
    'http://m/3': { starred: true, note: '', max_price: null },
    'http://m/4': { starred: false, note: 'nur Notiz', max_price: null },
    'http://m/9': { starred: true, note: '', max_price: null },
  };
  const { shown, gone } = watchedAuctions(queries, watchlist, NOW_MS);
  assert.deepEqual(
    shown.map(({ listing, auction }) => [listing, auction.url]),
    [
      ['http://m/a', 'http://m/2'],
      ['http://m/a', 'http://m/1'],
      ['http://m/a', 'http://m/3'],
    ],
  );
  assert.equal(shown[0].entry.note, 'Deckel?');
  assert.deepEqual(
    gone.map((g) => g.url),
    ['http://m/9'],
  );
});

test('a one-auction rule is known by its kind and its one auction', () => {
  const url = 'http://m/1';
  const cases = [
    [{ kind: 'ending_soon', searches: [], auctions: [url] }, true],
    [{ kind: 'ending_soon', searches: [], auctions: [url, 'http://m/2'] }, false],
    [{ kind: 'ending_soon', searches: ['http://m/a'], auctions: [url] }, false],
    [{ kind: 'price_at_or_below', searches: [], auctions: [url] }, false],
    [{ kind: 'ending_soon', searches: [], auctions: [] }, false],
  ];
  for (const [rule, expected] of cases) {
    assert.equal(isAuctionRule(rule, 'ending_soon', url), expected, JSON.stringify(rule));
  }
});

test('the alerts panel names the auctions a rule is limited to by their descriptions', () => {
  const descriptions = new Map([['http://m/1', ' Objektiv 50 mm ']]);
  setLanguage('de');
  assert.equal(
    auctionsSummary(['http://m/1', 'http://m/2'], descriptions),
    'nur für „Objektiv 50 mm“, http://m/2',
  );
  setLanguage('en');
  assert.equal(auctionsSummary(['http://m/1'], descriptions), 'only for “Objektiv 50 mm”');
  setLanguage('de');
});
