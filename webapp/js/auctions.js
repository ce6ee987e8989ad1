// Ordering, filtering and judging the auctions of one search. Pure: "now" is passed in as
// Unix milliseconds.

import { isKnownPrice } from './format.js';

export const SORTS = ['ending', 'price-asc', 'price-desc'];

// Ended only when the service says the price is final: the marketplace gives the time left
// in whole minutes, so a passed end moment may be up to a minute early, and the auction
// still runs (endings.js calls it "ending now"). A timestamp of 0 means that no end time
// could be read.
export function isEnded(auction) {
  return Boolean(auction.is_price_final);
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
    const order =
      x.ended && sort === 'ending' ? compareEndedRecency(x.a, y.a) : compare(x.a, y.a, sort);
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

// The average the service would compute from the auctions a search has: the plain mean of
// every price (0 and final ones too), summed and divided in 32-bit floats as the service
// does. null for a search without auctions.
export function serviceAverage(auctions) {
  if (auctions.length === 0) return null;
  let sum = 0;
  for (const a of auctions) sum = Math.fround(sum + Math.fround(a.price));
  return Math.fround(sum / auctions.length);
}

// Every auction of every search, each with its search, ending soonest first (ended ones
// last, as in a search of its own); hidden ended ones are counted.
export function combinedAuctions(queries, { hideEnded }, nowMs) {
  const all = [];
  const listingOf = new Map();
  for (const [listing, query] of Object.entries(queries)) {
    for (const auction of Object.values(query.auctions)) {
      const item = { ...auction, url: auction.url };
      listingOf.set(item, listing);
      all.push(item);
    }
  }
  const { shown, hidden } = visibleAuctions(all, { sort: 'ending', hideEnded }, nowMs);
  return { shown: shown.map((auction) => ({ listing: listingOf.get(auction), auction })), hidden };
}

// The auctions to show for a search, in display order, and how many ended ones are hidden.
export function visibleAuctions(auctions, { sort, hideEnded }, nowMs) {
  const sorted = sortAuctions(auctions, sort, nowMs);
  if (!hideEnded) return { shown: sorted, hidden: 0 };
  const shown = sorted.filter((a) => !isEnded(a, nowMs));
  return { shown, hidden: sorted.length - shown.length };
}
