// Finding one's way through many searches: the searches in the order of their titles, and a
// filter over all auctions by words, a price range and how soon they end. Pure: "now" is
// passed in as Unix milliseconds.

export const WITHIN = { any: null, hour: 3600, day: 86400 };

export const NO_FILTER = Object.freeze({ words: '', min: '', max: '', within: 'any' });

// The listings ordered by their titles as a person reads them (case and accents aside,
// numbers by their value), the address settling equal titles so that the order never jumps.
const collator = new Intl.Collator('de', { sensitivity: 'base', numeric: true });

export function orderListings(listings, titleOf) {
  return listings
    .map((listing) => ({ listing, title: String(titleOf(listing)) }))
    .sort(
      (a, b) =>
        collator.compare(a.title, b.title) ||
        (a.listing < b.listing ? -1 : a.listing > b.listing ? 1 : 0),
    )
    .map((item) => item.listing);
}

// A price typed in German or English ("12,50", "1.234,5", "12.50"); null when empty or not a
// number.
export function parsePrice(text) {
  let s = String(text ?? '')
    .trim()
    .replace(/\s|€/g, '');
  if (s === '') return null;
  if (s.includes(',')) s = s.replace(/\./g, '').replace(',', '.');
  else if (/^\d{1,3}(\.\d{3})+$/.test(s)) s = s.replace(/\./g, '');
  const value = Number(s);
  return Number.isFinite(value) && value >= 0 ? value : null;
}

function wordsOf(text) {
  return String(text ?? '')
    .toLocaleLowerCase('de')
    .split(/\s+/)
    .filter(Boolean);
}

// The filter as the matcher needs it, or null when it lets every auction through.
export function compileFilter(filter) {
  const f = { ...NO_FILTER, ...filter };
  const compiled = {
    words: wordsOf(f.words),
    min: parsePrice(f.min),
    max: parsePrice(f.max),
    within: WITHIN[f.within] ?? null,
  };
  const active =
    compiled.words.length > 0 ||
    compiled.min !== null ||
    compiled.max !== null ||
    compiled.within !== null;
  return active ? compiled : null;
}

export function isFilterActive(filter) {
  return compileFilter(filter) !== null;
}

// Whether an auction passes: every word in its description, its price in the range (an
// auction without a price yet fails a range), and, for "ends within", a known end no later
// than that from now and a price not yet final.
export function matchesFilter(auction, compiled, nowMs) {
  if (compiled === null) return true;
  if (compiled.words.length > 0) {
    const desc = String(auction.desc ?? '').toLocaleLowerCase('de');
    if (!compiled.words.every((word) => desc.includes(word))) return false;
  }
  if (compiled.min !== null || compiled.max !== null) {
    const price = auction.price;
    if (!(price > 0)) return false;
    if (compiled.min !== null && price < compiled.min) return false;
    if (compiled.max !== null && price > compiled.max) return false;
  }
  if (compiled.within !== null) {
    if (auction.is_price_final || !(auction.timestamp > 0)) return false;
    if (auction.timestamp - Math.floor(nowMs / 1000) > compiled.within) return false;
  }
  return true;
}

// The queries with only the auctions that pass `filter`; the queries themselves unchanged
// when it lets every auction through.
export function filterQueries(queries, filter, nowMs) {
  const compiled = compileFilter(filter);
  if (compiled === null) return queries;
  const out = {};
  for (const [listing, query] of Object.entries(queries)) {
    const auctions = {};
    for (const [key, auction] of Object.entries(query.auctions)) {
      if (matchesFilter(auction, compiled, nowMs)) auctions[key] = auction;
    }
    out[listing] = { ...query, auctions };
  }
  return out;
}

// The jump list's entries: each search in order with its auctions and, with a filter, how
// many of them pass.
export function jumpEntries(listings, queries, shownQueries, titleOf) {
  return listings.map((listing) => ({
    listing,
    title: String(titleOf(listing)),
    total: Object.keys(queries[listing]?.auctions ?? {}).length,
    shown: Object.keys(shownQueries[listing]?.auctions ?? {}).length,
  }));
}
