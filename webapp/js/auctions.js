// Ordering, filtering and judging the auctions of one search. Pure: "now" is passed in as
// Unix milliseconds.

import { isKnownPrice } from './format.js';

export const SORTS = ['ending', 'price-asc', 'price-desc'];

// Ended when the service says the price is final, or when the end moment has passed since.
// A timestamp of 0 means that no end time could be read; such an auction counts as running
// until the service marks it final.
export function isEnded(auction, nowMs) {
  if (auction.is_price_final) return true;
  return auction.timestamp > 0 && auction.timestamp * 1000 <= nowMs;
}

export function secondsLeft(auction, nowMs) {
  if (!(auction.timestamp > 0)) return null;
  return Math.max(0, auction.timestamp - Math.floor(nowMs / 1000));
}

// Running auctions first, ended ones last, whichever order is chosen. Among ended auctions
// the most recently ended comes first. Auctions without a known end time or price go after
// the others of their group; the address settles ties so that the order never jumps.
export function sortAuctions(auctions, sort, nowMs) {
  const keyed = auctions.map((a) => ({ a, ended: isEnded(a, nowMs) }));
  keyed.sort((x, y) => {
    if (x.ended !== y.ended) return x.ended ? 1 : -1;
    const order = x.ended && sort === 'ending' ? compareEndedRecency(x.a, y.a) : compare(x.a, y.a, sort);
    return order || (x.a.url < y.a.url ? -1 : x.a.url > y.a.url ? 1 : 0);
  });
  return keyed.map((k) => k.a);
}

function compare(a, b, sort) {
  if (sort === 'price-asc' || sort === 'price-desc') {
    const known = Number(isKnownPrice(b.price)) - Number(isKnownPrice(a.price));
    if (known !== 0) return known;
    return sort === 'price-asc' ? a.price - b.price : b.price - a.price;
  }
  const known = Number(b.timestamp > 0) - Number(a.timestamp > 0);
  return known || a.timestamp - b.timestamp;
}

function compareEndedRecency(a, b) {
  return b.timestamp - a.timestamp;
}

// Whether a price is a bargain against the search's average: 'below', 'above' or null.
// Within half a percent of the average counts as the average itself, so that float
// rounding of an average of equal prices never marks anything.
export function priceMark(price, average) {
  if (!isKnownPrice(price) || !isKnownPrice(average)) return null;
  const tolerance = average * 0.005;
  if (price < average - tolerance) return 'below';
  if (price > average + tolerance) return 'above';
  return null;
}

// The auctions to show for a search, in display order, and how many ended ones are hidden.
export function visibleAuctions(auctions, { sort, hideEnded }, nowMs) {
  const sorted = sortAuctions(auctions, sort, nowMs);
  if (!hideEnded) return { shown: sorted, hidden: 0 };
  const shown = sorted.filter((a) => !isEnded(a, nowMs));
  return { shown, hidden: sorted.length - shown.length };
}
