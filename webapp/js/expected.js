// What a running auction will likely end at, as the service learnt it from the ended
// auctions of the same search (the "expected" of each search in the searches route), and
// the bargain rule that goes by it. German first; the texts are exported as well, so that a
// test can see that both languages have every key. Pure functions apart from the language:
// the caller passes the time left.

import { formatEuro, isKnownPrice } from './format.js';
import { addStrings, language, t } from './i18n.js';

const NBSP = '\u00a0';
const HOUR = 3600;

// The 90-day stats count only with this many sold auctions; fewer say too little.
export const BARGAIN_MIN_SOLD = 5;

export const EXPECTED_TEXTS = {
  de: {
    'expected.line': 'endet meist bei {range}',
    'expected.basis': ({ n }) =>
      n === 1
        ? 'nach 1 beendeten Auktion dieser Suche'
        : `nach ${n} beendeten Auktionen dieser Suche`,
    'expected.bargain.mark': 'Schnäppchen',
    'expected.bargain.expected':
      'Schnäppchen, weil es meist bei höchstens {high} endet – drei von vier der {count} in 90 Tagen verkauften Auktionen dieser Suche kosteten {p25} oder mehr',
    'expected.bargain.lastHour':
      'Schnäppchen, weil es in der letzten Stunde erst {price} kostet – drei von vier der {count} in 90 Tagen verkauften Auktionen dieser Suche kosteten {p25} oder mehr',
  },
  en: {
    'expected.line': 'usually ends at {range}',
    'expected.basis': ({ n }) =>
      n === 1 ? 'from 1 ended auction of this search' : `from ${n} ended auctions of this search`,
    'expected.bargain.mark': 'Bargain',
    'expected.bargain.expected':
      'A bargain because it usually ends at {high} at most – three in four of the {count} auctions of this search sold in 90 days went for {p25} or more',
    'expected.bargain.lastHour':
      'A bargain because in its last hour it costs only {price} – three in four of the {count} auctions of this search sold in 90 days went for {p25} or more',
  },
};

addStrings(EXPECTED_TEXTS);

// The expected range of the auction at `url` of the search `listing` in the service's
// summary; null when the service has none (too few ended auctions, or the history is off).
export function expectedOf(summary, listing, url) {
  const range = summary?.[listing]?.expected?.[url];
  if (!range || typeof range !== 'object') return null;
  const { low, high, basis } = range;
  if (!isKnownPrice(low) || !isKnownPrice(high) || high < low) return null;
  if (!Number.isInteger(basis) || basis < 1) return null;
  return { low, high, basis };
}

function hasSold(sold90) {
  return (
    Boolean(sold90) &&
    Number.isInteger(sold90.count) &&
    sold90.count >= BARGAIN_MIN_SOLD &&
    isKnownPrice(sold90.p25)
  );
}

// Whether a running auction is a bargain, and why: { kind: 'expected', high, p25, count }
// when even the high end of its expected range is under the 25th percentile of what the
// search's auctions sold for in 90 days, { kind: 'lastHour', price, p25, count } when it is
// in its last hour and its price now is; otherwise null. The high end, not the low one:
// three in four of the search's ended auctions rose no further, so a mark on it rarely
// promises a price that then runs away. Without an expected range an auction with more
// than an hour left has no mark: its price now says little of its end.
export function bargainVerdict({ price, secondsLeft, ended, expected, sold90 }) {
  if (ended || !isKnownPrice(price) || !hasSold(sold90)) return null;
  const { p25, count } = sold90;
  if (expected && expected.high < p25) return { kind: 'expected', high: expected.high, p25, count };
  const lastHour = typeof secondsLeft === 'number' && secondsLeft > 0 && secondsLeft <= HOUR;
  if (lastHour && price < p25) return { kind: 'lastHour', price, p25, count };
  return null;
}

// A price range in whole euros (with cents under 10 €): "30–45 €", "€30–45"; one price
// when both ends round to it.
export function formatEuroRange(low, high) {
  if (high < 10) {
    const [a, b] = [formatEuro(low), formatEuro(high)];
    return a === b ? a : `${a} – ${b}`;
  }
  const [a, b] = [Math.round(low), Math.round(high)].map((v) =>
    v.toLocaleString(language() === 'en' ? 'en-GB' : 'de-DE'),
  );
  const span = a === b ? a : `${a}–${b}`;
  return language() === 'en' ? `€${span}` : `${span}${NBSP}€`;
}

// "endet meist bei 30–45 €" and its reason, "nach 12 beendeten Auktionen dieser Suche".
export function expectedText(expected) {
  return {
    line: t('expected.line', { range: formatEuroRange(expected.low, expected.high) }),
    basis: t('expected.basis', { n: expected.basis }),
  };
}

// The reason of a bargain verdict, in words.
export function bargainReason(verdict) {
  return t(`expected.bargain.${verdict.kind}`, {
    high: formatEuro(verdict.high),
    price: formatEuro(verdict.price),
    p25: formatEuro(verdict.p25),
    count: verdict.count,
  });
}
