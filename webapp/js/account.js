// The account as the service sends and receives it, and the edits the user makes to it.
// Every edit returns a new map and leaves its input alone, so a failed save can simply keep
// showing the old one.

// Reads the answer of /load/<account> (a map from listing address to search) into a clean
// shape, filling in what is missing so that the rest of the app never meets undefined.
export function normalizeQueries(data) {
  if (!isObject(data)) return {};
  // fromEntries defines own members, so even a key such as "__proto__" stays plain data.
  return Object.fromEntries(
    Object.entries(data).map(([listing, query]) => {
      const source = isObject(query) && isObject(query.auctions) ? query.auctions : {};
      const auctions = Object.fromEntries(
        Object.entries(source)
          .filter(([, auction]) => isObject(auction))
          .map(([key, auction]) => [key, normalizeAuction(auction)]),
      );
      const avg = isObject(query) ? query.avg_price : null;
      return [listing, { auctions, avg_price: typeof avg === 'number' ? avg : null }];
    }),
  );
}

// The eight members that the save route requires of every auction, with the types it
// accepts: whole numbers for the two times, a finite number for the price.
export function normalizeAuction(a) {
  return {
    price: finiteOr(a.price, 0),
    desc: stringOr(a.desc),
    gcal: stringOr(a.gcal),
    thumb: stringOr(a.thumb),
    remaining: Math.trunc(finiteOr(a.remaining, 0)),
    url: stringOr(a.url),
    timestamp: Math.trunc(finiteOr(a.timestamp, 0)),
    is_price_final: a.is_price_final === true,
  };
}

// A new search starts with no auctions; the service fills them in on its next refresh.
export function addSearch(queries, listingUrl) {
  if (Object.hasOwn(queries, listingUrl)) {
    return { error: 'core.add.twice' };
  }
  return { queries: { ...queries, [listingUrl]: { auctions: {}, avg_price: null } } };
}

export function removeSearch(queries, listingUrl) {
  const next = { ...queries };
  delete next[listingUrl];
  return next;
}

export function dropAuction(queries, listingUrl, auctionKey) {
  if (!Object.hasOwn(queries, listingUrl)) return queries;
  const query = queries[listingUrl];
  if (!Object.hasOwn(query.auctions, auctionKey)) return queries;
  const auctions = { ...query.auctions };
  delete auctions[auctionKey];
  return { ...queries, [listingUrl]: { ...query, auctions } };
}

// Drops every auction of the search whose price is final, as the clear-ended route does.
// Gives the new map and the auctions dropped.
export function clearEnded(queries, listingUrl) {
  if (!Object.hasOwn(queries, listingUrl)) return { queries, dropped: [] };
  const query = queries[listingUrl];
  const entries = Object.entries(query.auctions);
  const dropped = entries.filter(([, a]) => a.is_price_final).map(([, a]) => a);
  if (dropped.length === 0) return { queries, dropped };
  const auctions = Object.fromEntries(entries.filter(([, a]) => !a.is_price_final));
  return { queries: { ...queries, [listingUrl]: { ...query, auctions } }, dropped };
}

// Puts dropped auctions back into their search, keyed by address; one the search holds
// again (a refresh brought it back) keeps the newer record. A search removed meanwhile
// stays removed.
export function restoreAuctions(queries, listingUrl, records) {
  if (!Object.hasOwn(queries, listingUrl)) return queries;
  const query = queries[listingUrl];
  const auctions = { ...query.auctions };
  for (const record of records) {
    if (!Object.hasOwn(auctions, record.url)) auctions[record.url] = normalizeAuction(record);
  }
  return { ...queries, [listingUrl]: { ...query, auctions } };
}

// The body of POST /save: the whole account under its name. avg_price is left out because
// the service does not read it.
export function saveBody(name, queries) {
  const out = Object.fromEntries(
    Object.entries(queries).map(([listing, query]) => [
      listing,
      {
        auctions: Object.fromEntries(
          Object.entries(query.auctions).map(([key, a]) => [key, normalizeAuction(a)]),
        ),
      },
    ]),
  );
  return { [name]: { queries: out } };
}

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function finiteOr(v, fallback) {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

function stringOr(v) {
  return typeof v === 'string' ? v : '';
}
