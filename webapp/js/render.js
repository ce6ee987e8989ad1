// Builds the searches with their auctions, or all auctions in one list. The page is rebuilt
// from the account on every change; buttons carry data-action and the addresses they act
// on, and app.js listens on the container, so nothing here wires up handlers.
//
// Each auction row is one tab stop, with a roving tabindex as in the ARIA Authoring
// Practices toolbar pattern: the row's link and buttons carry data-rove and only one of
// them has tabindex 0; app.js moves it with Left/Right/Home/End inside the row and with
// Up/Down to the neighbouring rows, as a grid does.

import { h, externalLink, srOnly } from './dom.js';
import {
  formatAverage,
  formatCountdown,
  formatDate,
  formatEuro,
  formatSpan,
  isKnownPrice,
} from './format.js';
import { combinedAuctions, secondsLeft, visibleAuctions } from './auctions.js';
import { buildSoldChart, soldSummary, soldWords } from './chart.js';
import { bargainVerdict, expectedOf } from './expected.js';
import { outlookLines } from './expected-row.js';
import { bidsOf } from './bids.js';
import { language, t } from './i18n.js';
import './core-strings.js';
import { INTERVALS, intervalChoice, intervalNote, intervalOf } from './intervals.js';
import { activeWait, waitText } from './pacing-text.js';
import { proxiedImage, searchTitle } from './url.js';
import { endState, renderEndDate, renderRunningTime } from './endings.js';
import { cachedNode, listOf } from './keyed.js';
import { matchesFilter, orderListings } from './overview.js';
import { isWatched, renderStar, renderWatched } from './watch.js';

// ctx: { name, queries, summary (per search, or null with the history off), view, nowMs,
// deferPictures, folded (a Set of listings), average(listing), renaming (a listing or null),
// filter (compileFilter's, or null), rows (keyed.js's row cache) }
export function renderSearches(ctx) {
  const listings = orderListings(Object.keys(ctx.queries), (l) => titleOf(ctx, l));
  if (listings.length === 0) {
    return [
      h(
        'div',
        { class: 'empty empty-account' },
        h('p', {}, t('core.account.none', { name: ctx.name ?? '' })),
        h('p', {}, t('core.account.caseSensitive')),
      ),
    ];
  }
  if (ctx.view.layout === 'all') return [renderCombined(ctx)];
  // The watchlist lives in the history: without it the view is by search.
  if (ctx.view.layout === 'watched' && ctx.summary !== null) {
    return [
      renderWatched(ctx, (listing, auction) =>
        renderAuction(ctx, listing, auction, ctx.summary?.[listing]?.sold?.['90'] ?? null, true),
      ),
    ];
  }
  // With a filter, a search none of whose auctions pass is left out.
  return listings
    .map((listing, i) => renderSearch(ctx, listing, i))
    .filter((section) => section !== null);
}

// The search's anchor for the jump list, by its place in the order of titles.
export function searchAnchor(index) {
  return `search-${index}`;
}

export function titleOf(ctx, listing) {
  const info = ctx.summary?.[listing];
  return info?.title ?? searchTitle(listing, info?.name ?? null);
}

function healthLine(health, nowMs, interval) {
  if (!health) return t(interval === 'paused' ? 'core.health.paused' : 'core.health.unchecked');
  const parts = [
    t('core.health.checked', { ago: formatSpan(nowMs / 1000 - health.checked) }),
    t('core.health.rows', { n: health.rows }),
  ];
  if (health.error) parts.push(t('core.health.error', { error: health.error }));
  else if (health.status !== null && (health.status < 200 || health.status > 299)) {
    parts.push(t('core.health.status', { status: health.status }));
  }
  return parts.join(' · ');
}

function warningOf(health) {
  if (!health) return null;
  if (health.market_host === false) return t('core.warn.host');
  if (health.listing === false) return t('core.warn.listing');
  return null;
}

// Why the update cycle leaves the search alone for now, in words; null when nothing does.
// A wait that ends at a moment carries it, so that tickWaits can see it pass.
function waitLine(info, nowMs) {
  const wait = activeWait(info, nowMs / 1000);
  if (wait === null) return null;
  return h(
    'p',
    {
      class: 'search-wait',
      'data-wait': wait.reason,
      'data-wait-until': wait.reason === 'robots_txt' ? null : wait.until,
    },
    h('span', { 'aria-hidden': 'true' }, '◷ '),
    waitText(info, nowMs / 1000),
  );
}

function renderSearch(ctx, listing, index) {
  const query = ctx.queries[listing];
  const info = ctx.summary?.[listing] ?? null;
  const all = Object.values(query.auctions);
  const visible = visibleAuctions(all, ctx.view, ctx.nowMs);
  const shown = visible.shown.filter((a) => matchesFilter(a, ctx.filter ?? null, ctx.nowMs));
  const { hidden } = visible;
  if (ctx.filter && shown.length === 0) return null;
  const title = titleOf(ctx, listing);
  const folded = ctx.folded.has(listing);
  const bodyId = `search-body-${index}`;
  const anyEnded = all.some((a) => a.is_price_final);
  const interval = intervalOf(info);

  // The head is built anew only when what it shows has changed (see renderAuction).
  const buildHead = () =>
    renderSearchHead(ctx, listing, { info, all, title, folded, bodyId, anyEnded, interval });
  const headSignature = JSON.stringify([
    language(),
    title,
    info?.name ?? null,
    folded,
    ctx.renaming === listing,
    ctx.summary !== null,
    interval,
    anyEnded,
    bodyId,
    all.length,
    ctx.average(listing),
  ]);
  const head = [
    ctx.rows ? cachedNode(ctx.rows, `head\n${listing}`, headSignature, buildHead) : buildHead(),
  ];
  return renderSearchBody(ctx, listing, index, head, {
    info,
    all,
    shown,
    hidden,
    title,
    folded,
    bodyId,
    interval,
  });
}

function renderSearchHead(ctx, listing, { info, all, title, folded, bodyId, anyEnded, interval }) {
  const heading =
    ctx.renaming === listing
      ? h(
          'form',
          { class: 'rename-form', 'data-listing': listing },
          h('label', { for: 'rename-input' }, t('core.rename.label')),
          h('input', {
            id: 'rename-input',
            type: 'text',
            value: info?.name ?? '',
            maxlength: 200,
            autocomplete: 'off',
          }),
          h('button', { type: 'submit' }, t('core.rename.save')),
          h(
            'button',
            {
              type: 'button',
              class: 'button-quiet',
              'data-action': 'rename-cancel',
              'data-listing': listing,
            },
            t('core.rename.cancel'),
          ),
        )
      : h(
          'h2',
          { class: 'search-title' },
          externalLink(
            listing,
            { class: 'listing-link', title: listing, 'data-focus-key': `listing\n${listing}` },
            title,
          ),
        );
  const fold = h(
    'button',
    {
      type: 'button',
      class: 'fold',
      'data-action': 'fold',
      'data-listing': listing,
      'aria-expanded': String(!folded),
      'aria-controls': bodyId,
      'data-focus-key': `fold\n${listing}`,
      'aria-label': t(folded ? 'core.fold.open' : 'core.fold.close', { title }),
    },
    h('span', { 'aria-hidden': 'true' }, folded ? '▸' : '▾'),
  );

  const actions = [];
  if (ctx.summary !== null) {
    actions.push(
      h(
        'button',
        {
          type: 'button',
          class: 'button-quiet',
          'data-action': 'rename',
          'data-listing': listing,
          'data-focus-key': `rename\n${listing}`,
          'aria-label': t('core.rename.button', { title }),
        },
        t('core.rename.short'),
      ),
      renderIntervalChoice(listing, title, interval),
    );
  }
  if (anyEnded) {
    actions.push(
      h(
        'button',
        {
          type: 'button',
          class: 'button-quiet',
          'data-action': 'clear-ended',
          'data-listing': listing,
          'data-focus-key': `clear\n${listing}`,
          'aria-label': t('core.clear.button', { title }),
        },
        t('core.clear.short'),
      ),
    );
  }
  actions.push(
    h(
      'button',
      {
        type: 'button',
        class: 'button-quiet',
        'data-action': 'remove-search',
        'data-listing': listing,
        'data-focus-key': `remove\n${listing}`,
        'aria-label': t('core.remove.button', { title }),
      },
      t('core.remove.short'),
    ),
  );

  const average = ctx.average(listing);
  const meta = h(
    'p',
    { class: 'search-meta' },
    h('span', { class: 'search-count' }, t('core.search.count', { n: all.length })),
    ` · ${t('core.search.average')} `,
    h('strong', { class: 'search-average' }, formatAverage(average)),
  );
  const note = ctx.summary === null ? null : intervalNote(interval);
  if (note !== null) {
    meta.append(' · ', h('span', { class: 'search-interval', 'data-interval': interval }, note));
  }
  return h(
    'div',
    { class: 'search-top' },
    h(
      'div',
      { class: 'search-head' },
      fold,
      heading,
      h('div', { class: 'search-actions' }, actions),
    ),
    meta,
  );
}

function renderSearchBody(ctx, listing, index, head, facts) {
  const { info, all, shown, hidden, title, folded, bodyId, interval } = facts;
  if (ctx.summary !== null) {
    const wait = waitLine(info, ctx.nowMs);
    // Unchecked and waited for, "the first check comes with the next refresh" is not true:
    // the wait says when it comes.
    if (info?.health || !wait) {
      head.push(
        h('p', { class: 'search-health' }, healthLine(info?.health ?? null, ctx.nowMs, interval)),
      );
    }
    if (wait) head.push(wait);
    const warning = warningOf(info?.health ?? null);
    if (warning) {
      head.push(
        h(
          'p',
          { class: 'search-warning', 'data-warning': '' },
          h('span', { 'aria-hidden': 'true' }, '⚠ '),
          warning,
        ),
      );
    }
  }

  const body = [];
  if (ctx.summary !== null && info) {
    const buildChart = () => {
      const chart = buildSoldChart(info.sold);
      return chart
        ? h(
            'figure',
            { class: 'chart-box' },
            chart,
            h(
              'figcaption',
              { class: 'chart-legend' },
              h(
                'ul',
                { class: 'chart-words' },
                soldWords(info.sold).map((line) => h('li', {}, line)),
              ),
              t('core.chart.legend'),
            ),
          )
        : h('p', { class: 'chart-none' }, soldSummary(info.sold));
    };
    const chartSignature = JSON.stringify([language(), info.sold]);
    body.push(
      ctx.rows
        ? cachedNode(ctx.rows, `chart\n${listing}`, chartSignature, buildChart)
        : buildChart(),
    );
  }
  if (all.length === 0) {
    // Once the listing was checked, "they appear after the next refresh" is no longer true,
    // nor while the marketplace's wait (its own line says until when) holds the check back.
    const empty = info?.health
      ? 'core.search.noneFound'
      : activeWait(info, ctx.nowMs / 1000)
        ? 'core.search.noAuctionsWaiting'
        : 'core.search.noAuctions';
    body.push(h('p', { class: 'empty' }, t(empty)));
  } else {
    body.push(
      listOf(
        'ol',
        { class: 'auction-list' },
        shown.map((a) => renderAuction(ctx, listing, a, info?.sold?.['90'] ?? null, false)),
      ),
    );
    if (hidden > 0) {
      body.push(h('p', { class: 'hidden-note' }, t('core.search.hidden', { n: hidden })));
    }
  }
  const bodyNode = listOf('div', { class: 'search-body', id: bodyId, hidden: folded }, body);
  return listOf(
    'section',
    {
      class: folded ? 'search folded' : 'search',
      id: searchAnchor(index),
      'data-listing': listing,
      'aria-label': title,
    },
    [...head, bodyNode],
  );
}

// The choice of how often the search's listing page is fetched; app.js sends a change.
function renderIntervalChoice(listing, title, interval) {
  return h(
    'label',
    { class: 'interval-choice' },
    h('span', { class: 'interval-label' }, t('core.interval.short')),
    h(
      'select',
      {
        'data-action': 'interval',
        'data-listing': listing,
        'data-focus-key': `interval\n${listing}`,
        'aria-label': t('core.interval.button', { title }),
      },
      INTERVALS.map((value) =>
        h('option', { value, selected: value === interval }, intervalChoice(value)),
      ),
    ),
  );
}

function renderCombined(ctx) {
  const combined = combinedAuctions(ctx.queries, ctx.view, ctx.nowMs);
  const { hidden } = combined;
  const shown = combined.shown.filter(({ auction }) =>
    matchesFilter(auction, ctx.filter ?? null, ctx.nowMs),
  );
  const body =
    shown.length === 0
      ? [
          h(
            'p',
            { class: 'empty' },
            t(ctx.filter ? 'overview.filter.none' : 'core.search.noAuctions'),
          ),
        ]
      : [
          listOf(
            'ol',
            { class: 'auction-list' },
            shown.map(({ listing, auction }) =>
              renderAuction(
                ctx,
                listing,
                auction,
                ctx.summary?.[listing]?.sold?.['90'] ?? null,
                true,
              ),
            ),
          ),
        ];
  if (hidden > 0) {
    body.push(h('p', { class: 'hidden-note' }, t('core.search.hidden', { n: hidden })));
  }
  return h(
    'section',
    { class: 'combined', 'aria-labelledby': 'combined-title' },
    h('h2', { id: 'combined-title', class: 'search-title' }, t('core.layout.all')),
    ...body,
  );
}

function rove(attributes) {
  return { ...attributes, 'data-rove': '', tabindex: -1 };
}

// A row is built anew only when what it shows has changed; otherwise the element drawn
// before is given back.
function renderAuction(ctx, listing, auction, sold90, withSearch) {
  const state = endState(auction, ctx.nowMs);
  if (!ctx.rows) return buildAuction(ctx, listing, auction, sold90, withSearch, state);
  // The verdict stands for the clock's part in a row: it turns in the auction's last hour.
  const expected = state === 'ended' ? null : expectedOf(ctx.summary, listing, auction.url);
  const verdict = bargainVerdict({
    price: auction.price,
    secondsLeft: secondsLeft(auction, ctx.nowMs),
    ended: state === 'ended',
    expected,
    sold90,
  });
  const signature = JSON.stringify([
    language(),
    auction,
    sold90,
    expected,
    verdict,
    bidsOf(ctx.summary, listing, auction.url),
    withSearch && titleOf(ctx, listing),
    state,
    ctx.summary !== null && isWatched(auction.url),
    ctx.summary !== null,
    ctx.deferPictures,
  ]);
  return cachedNode(
    ctx.rows,
    `${withSearch ? 'all' : 'search'}\n${listing}\n${auction.url}`,
    signature,
    () => buildAuction(ctx, listing, auction, sold90, withSearch, state),
  );
}

function buildAuction(ctx, listing, auction, sold90, withSearch, state) {
  const ended = state === 'ended';
  const desc = auction.desc.trim() === '' ? t('core.auction.noDesc') : auction.desc;
  const key = `${listing}\n${auction.url}`;
  const picture = h('img', {
    class: 'thumb',
    alt: '',
    width: 44,
    height: 44,
    loading: 'lazy',
    decoding: 'async',
    [ctx.deferPictures ? 'data-src' : 'src']: proxiedImage(auction.thumb),
  });

  // The star needs the history's watchlist.
  const items = ctx.summary === null ? [] : [renderStar(auction, desc, key)];
  // Descriptions are the marketplace's own German text.
  const link = externalLink(
    auction.url,
    rove({ class: 'desc', lang: 'de', 'data-focus-key': `desc\n${key}` }),
    desc,
  );
  const main = [link];
  if (withSearch) main.push(h('span', { class: 'auction-search' }, titleOf(ctx, listing)));
  const sub = [renderEndDate(auction, state)];

  const facts = [
    h(
      'span',
      { class: 'price' },
      isKnownPrice(auction.price) ? formatEuro(auction.price) : t('core.auction.noPrice'),
    ),
  ];
  const bids = bidsOf(ctx.summary, listing, auction.url);
  if (bids !== null) facts.push(h('span', { class: 'bids' }, t('core.auction.bids', { n: bids })));
  const expected = ended ? null : expectedOf(ctx.summary, listing, auction.url);
  const secondsToEnd = secondsLeft(auction, ctx.nowMs);
  const verdict = bargainVerdict({
    price: auction.price,
    secondsLeft: secondsToEnd,
    ended,
    expected,
    sold90,
  });
  // The reason under the description says "bargain" in full; the mark is for the eye.
  if (verdict) {
    facts.push(
      h('span', { class: 'mark mark-bargain', 'aria-hidden': 'true' }, t('expected.bargain.mark')),
    );
  }
  main.push(...outlookLines(expected, verdict));
  facts.push(renderTime(auction, state, ctx.nowMs));
  if (sub.some(Boolean)) main.push(h('span', { class: 'auction-sub' }, sub));

  if (auction.gcal !== '' && !ended) {
    items.push(
      externalLink(
        auction.gcal,
        rove({ class: 'calendar-link', 'data-focus-key': `gcal\n${key}` }),
        t('core.auction.calendar'),
        srOnly(`: ${desc}`),
      ),
    );
  }
  if (ctx.summary !== null) {
    items.push(
      h(
        'button',
        rove({
          type: 'button',
          class: 'button-quiet',
          'data-action': 'history',
          'data-listing': listing,
          'data-auction': auction.url,
          'data-focus-key': `history\n${key}`,
          'aria-label': t('core.auction.historyFor', { desc }),
        }),
        t('core.auction.history'),
      ),
    );
  }
  items.push(
    h(
      'button',
      rove({
        type: 'button',
        class: 'button-quiet',
        'data-action': 'drop-auction',
        'data-listing': listing,
        'data-auction': auction.url,
        'data-focus-key': `drop\n${key}`,
        'aria-label': t('core.auction.dropFor', { desc }),
      }),
      t('core.auction.drop'),
    ),
  );
  [link, ...items].find((node) => node.hasAttribute('data-rove'))?.setAttribute('tabindex', '0');

  return h(
    'li',
    {
      class: ended ? 'auction ended' : 'auction',
      'data-auction': auction.url,
      'data-listing': listing,
    },
    picture,
    h('div', { class: 'auction-main' }, main),
    h('div', { class: 'auction-facts' }, facts),
    h(
      'div',
      {
        class: 'auction-actions',
        role: 'toolbar',
        'aria-label': t('core.auction.actionsFor', { desc }),
      },
      items,
    ),
  );
}

function renderTime(auction, state, nowMs) {
  if (state === 'ended') {
    return h(
      'span',
      {
        class: 'countdown ended-label',
        title: t('core.auction.endedAt', { date: formatDate(auction.timestamp) }),
      },
      t('core.auction.ended'),
    );
  }
  if (state === 'unknown') return h('span', { class: 'countdown' }, t('core.auction.noEnd'));
  return renderRunningTime(auction, state, nowMs);
}

// Brings the live countdowns up to date without rebuilding the page. Returns true when an
// auction's end moment has passed since the last render, so the caller can redraw it as
// ending now.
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

// True when a wait shown under `root` has ended by `nowMs`, so that the caller can rebuild
// the searches without it rather than wait for the next load.
export function tickWaits(root, nowMs) {
  return [...root.querySelectorAll('[data-wait-until]')].some(
    (node) => Number(node.getAttribute('data-wait-until')) <= nowMs / 1000,
  );
}
