import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setLanguage } from '../../webapp/js/i18n.js';
import {
  bargainReason,
  bargainVerdict,
  EXPECTED_TEXTS,
  expectedOf,
  expectedText,
  formatEuroRange,
} from '../../webapp/js/expected.js';

const NBSP = '\u00a0';
const HOUR = 3600;

function inLanguage(lang, run) {
  setLanguage(lang);
  try {
    run();
  } finally {
    setLanguage('de');
  }
}

test('every expected-price text is there in German and in English, with the same places', () => {
  assert.deepEqual(Object.keys(EXPECTED_TEXTS.de).sort(), Object.keys(EXPECTED_TEXTS.en).sort());
  const places = (s) => [...String(s).matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
  for (const [key, text] of Object.entries(EXPECTED_TEXTS.de)) {
    assert.deepEqual(places(text), places(EXPECTED_TEXTS.en[key]), key);
  }
});

test('an expected range is taken from the summary only when it is whole', () => {
  const summary = {
    L: {
      expected: {
        a: { low: 30, high: 45, basis: 12 },
        b: { low: 30, high: 20, basis: 12 },
        c: { low: 30, high: 45, basis: 0 },
        d: { low: null, high: 45, basis: 6 },
        e: 'nonsense',
      },
    },
  };
  const cases = [
    ['L', 'a', { low: 30, high: 45, basis: 12 }],
    ['L', 'b', null],
    ['L', 'c', null],
    ['L', 'd', null],
    ['L', 'e', null],
    ['L', 'unknown', null],
    ['other', 'a', null],
  ];
  for (const [listing, url, expected] of cases) {
    assert.deepEqual(expectedOf(summary, listing, url), expected, `${listing} ${url}`);
  }
  assert.equal(expectedOf(null, 'L', 'a'), null);
});

test('a bargain: the high end of the expected price under the 25th percentile, or the last hour', () => {
  const sold90 = { count: 8, p25: 50 };
  const range = (low, high) => ({ low, high, basis: 6 });
  const cases = [
    // name, price, seconds left, ended, expected, sold, verdict
    [
      'high end under',
      20,
      48 * HOUR,
      false,
      range(30, 45),
      sold90,
      { kind: 'expected', high: 45, p25: 50, count: 8 },
    ],
    ['high end over, low end under', 20, 48 * HOUR, false, range(30, 55), sold90, null],
    ['no expected price, a day left', 20, 24 * HOUR, false, null, sold90, null],
    [
      'no expected price, last hour',
      20,
      HOUR,
      false,
      null,
      sold90,
      { kind: 'lastHour', price: 20, p25: 50, count: 8 },
    ],
    ['no expected price, last hour, dear', 60, 600, false, null, sold90, null],
    [
      'expected over, last hour, cheap now',
      20,
      600,
      false,
      range(40, 60),
      sold90,
      { kind: 'lastHour', price: 20, p25: 50, count: 8 },
    ],
    ['high end at the percentile', 20, 48 * HOUR, false, range(30, 50), sold90, null],
    ['last hour, at the percentile', 50, 600, false, null, sold90, null],
    ['no end time', 20, null, false, null, sold90, null],
    ['ended', 20, 0, true, range(30, 45), sold90, null],
    ['no price', 0, 600, false, range(30, 45), sold90, null],
    ['four sold', 20, 600, false, range(30, 45), { count: 4, p25: 50 }, null],
    ['no sold stats', 20, 600, false, range(30, 45), null, null],
  ];
  for (const [name, price, secondsLeft, ended, expected, sold, verdict] of cases) {
    assert.deepEqual(
      bargainVerdict({ price, secondsLeft, ended, expected, sold90: sold }),
      verdict,
      name,
    );
  }
});

test('the range and the reasons read in words in both languages', () => {
  const expected = { low: 30.4, high: 44.6, basis: 12 };
  assert.deepEqual(expectedText(expected), {
    line: `endet meist bei 30–45${NBSP}€`,
    basis: 'nach 12 beendeten Auktionen dieser Suche',
  });
  assert.equal(
    expectedText({ ...expected, basis: 1 }).basis,
    'nach 1 beendeten Auktion dieser Suche',
  );
  assert.equal(formatEuroRange(1234, 1600), `1.234–1.600${NBSP}€`);
  assert.equal(formatEuroRange(4.5, 6.25), `4,50${NBSP}€ – 6,25${NBSP}€`);
  assert.equal(formatEuroRange(30.2, 29.8), `30${NBSP}€`);
  assert.match(
    bargainReason({ kind: 'expected', high: 45, p25: 50, count: 8 }),
    new RegExp(
      `^Schnäppchen, weil es meist bei höchstens 45,00${NBSP}€ endet – drei von vier der 8 in 90 Tagen`,
    ),
  );
  inLanguage('en', () => {
    assert.deepEqual(expectedText(expected), {
      line: 'usually ends at €30–45',
      basis: 'from 12 ended auctions of this search',
    });
    assert.match(
      bargainReason({ kind: 'lastHour', price: 20, p25: 50, count: 8 }),
      /^A bargain because in its last hour it costs only €20\.00 – three in four of the 8 auctions/,
    );
  });
});
