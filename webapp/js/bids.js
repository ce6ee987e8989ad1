// The bid count of an auction where the marketplace shows one: the service tells it beside
// the account (the searches' summary), since the accounts file has no place for it.

// The count for the auction at `url` of the search `listing` in `summary`; null when the
// marketplace showed none or the summary is not there.
export function bidsOf(summary, listing, url) {
  const bids = summary?.[listing]?.bids?.[url];
  return Number.isInteger(bids) && bids >= 0 ? bids : null;
}
