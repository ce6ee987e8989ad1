// Builds the list of searches with their auctions. The page is rebuilt from the account on
// every change; buttons carry data-action and the addresses they act on, and app.js listens
// on the container, so nothing here wires up handlers.

import { h, externalLink, srOnly } from './dom.js';
import { formatAverage, formatCountdown, formatEndTime, formatEuro, isKnownPrice, shortenUrl } from './format.js';
import { isEnded, priceMark, secondsLeft, visibleAuctions } from './auctions.js';
import { buildChart } from './chart.js';
import { proxiedImage } from './url.js';

const MARK_TEXT = { below: '▼ below average', above: '▲ above average' };

// With `deferPictures` the pictures get their address in data-src instead of src, for
// pictures.js to fill in.
export function renderSearches(queries, view, nowMs, { deferPictures = false } = {}) {
  const listings = Object.keys(queries).sort();
  if (listings.length === 0) {
    return [h('p', { class: 'empty' },
      'No searches yet. Paste the address of a marketplace listing page above to start watching it.')];
  }
  return listings.map((listing) => renderSearch(listing, queries[listing], view, nowMs, deferPictures));
}

function renderSearch(listing, query, view, nowMs, deferPictures) {
  const all = Object.values(query.auctions);
  const { shown, hidden } = visibleAuctions(all, view, nowMs);
  const average = query.avg_price;
  const count = all.length === 1 ? '1 auction' : `${all.length} auctions`;

  const head = h('div', { class: 'search-head' },
    h('h2', { class: 'search-title' },
      externalLink(listing, { class: 'listing-link', title: listing, 'data-focus-key': `listing\n${listing}` },
        shortenUrl(listing)),
      srOnly(` (full address: ${listing})`)),
    h('p', { class: 'search-meta' },
      h('span', { class: 'search-count' }, count), ' · average ',
      h('strong', { class: 'search-average' }, formatAverage(average))),
    h('button', {
      type: 'button', class: 'button-quiet', 'data-action': 'remove-search', 'data-listing': listing,
      'data-focus-key': `remove\n${listing}`, 'aria-label': `Remove search ${shortenUrl(listing)}`,
    }, 'Remove'));

  const chart = buildChart(all, average, nowMs);
  const body = [];
  if (all.length === 0) {
    body.push(h('p', { class: 'empty' },
      'No auctions yet. They appear after the next refresh, within about a minute.'));
  } else {
    if (chart) {
      const legend = isKnownPrice(average)
        ? 'Prices in order of ending · dashed line: average'
        : 'Prices in order of ending · the average follows with the next refresh';
      body.push(h('figure', { class: 'chart-box' }, chart,
        h('figcaption', { class: 'chart-legend', 'aria-hidden': 'true' }, legend)));
    }
    body.push(h('ol', { class: 'auction-list' },
      shown.map((a) => renderAuction(listing, a, average, nowMs, deferPictures))));
    if (hidden > 0) {
      body.push(h('p', { class: 'hidden-note' },
        hidden === 1 ? '1 ended auction hidden' : `${hidden} ended auctions hidden`));
    }
  }
  return h('section', { class: 'search', 'data-listing': listing }, head, ...body);
}

function renderAuction(listing, auction, average, nowMs, deferPictures) {
  const ended = isEnded(auction, nowMs);
  const desc = auction.desc.trim() === '' ? '(no description)' : auction.desc;
  const mark = ended ? null : priceMark(auction.price, average);

  const picture = h('img', {
    class: 'thumb', alt: '', width: 72, height: 72, loading: 'lazy', decoding: 'async',
    [deferPictures ? 'data-src' : 'src']: proxiedImage(auction.thumb),
  });

  const price = h('span', { class: 'price' },
    isKnownPrice(auction.price) ? formatEuro(auction.price) : 'no price yet');
  const facts = [price];
  if (mark) facts.push(h('span', { class: `mark mark-${mark}` }, MARK_TEXT[mark]));
  facts.push(renderTime(auction, ended, nowMs));

  const actions = [];
  if (auction.gcal !== '' && !ended) {
    actions.push(externalLink(auction.gcal, { class: 'calendar-link', 'data-focus-key': `gcal\n${auction.url}` },
      'Add to calendar', srOnly(`: ${desc}`)));
  }
  actions.push(h('button', {
    type: 'button', class: 'button-quiet', 'data-action': 'drop-auction',
    'data-listing': listing, 'data-auction': auction.url,
    'data-focus-key': `drop\n${listing}\n${auction.url}`, 'aria-label': `Drop auction ${desc}`,
  }, 'Drop'));

  return h('li', { class: ended ? 'auction ended' : 'auction', 'data-auction': auction.url },
    picture,
    h('div', { class: 'auction-body' },
      // Descriptions are the marketplace's own German text.
      externalLink(auction.url, { class: 'desc', lang: 'de', 'data-focus-key': `desc\n${listing}\n${auction.url}` }, desc),
      h('div', { class: 'auction-facts' }, facts),
      h('div', { class: 'auction-actions' }, actions)));
}

function renderTime(auction, ended, nowMs) {
  const endText = formatEndTime(auction.timestamp);
  if (ended) {
    return h('span', { class: 'countdown ended-label', title: `Ended ${endText}` }, 'ended');
  }
  const left = secondsLeft(auction, nowMs);
  if (left === null) return h('span', { class: 'countdown' }, 'end time unknown');
  return h('time', {
    class: 'countdown', datetime: new Date(auction.timestamp * 1000).toISOString(),
    title: `Ends ${endText}`, 'data-end': auction.timestamp,
  }, h('span', { class: 'countdown-text' }, formatCountdown(left)), srOnly(` left, ends ${endText}`));
}

// Brings the live countdowns up to date without rebuilding the page. Returns true when an
// auction has ended since the last render, so the caller can rebuild (greyed, sorted last).
export function tickCountdowns(root, nowMs) {
  let endedSince = false;
  for (const node of root.querySelectorAll('time.countdown[data-end]')) {
    const left = Number(node.getAttribute('data-end')) - Math.floor(nowMs / 1000);
    if (left <= 0) endedSince = true;
    const text = node.querySelector('.countdown-text');
    if (text) text.textContent = formatCountdown(left);
  }
  return endedSince;
}
