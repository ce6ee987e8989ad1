// The price history of one auction in a dialog of its own: a step line of the prices the
// service saw (a price holds until the next change), its first and last price with their
// dates, the final price once it ended, and the same as text for screen readers. Opened by
// the `bidwatch:history` event; one auction at a time, never several joined.

import { callApi } from './api.js';
import { h } from './dom.js';
import { onLanguageChange, t } from './i18n.js';
import { formatDate, formatDay, formatEuro } from './format.js';
import './insights-text.js';

const SVG = 'http://www.w3.org/2000/svg';

// The chart's drawing area in SVG units: the whole box and the margins kept for the labels.
export const CHART_SIZE = { width: 320, height: 150, left: 14, right: 14, top: 24, bottom: 28 };

const round = (v) => Math.round(v * 10) / 10;
const finite = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// Where the line of `history` (the answer of the history route) runs in a box of `size`.
// Gives { empty: true, final } without prices; otherwise { empty: false, path (SVG path
// data, horizontal and vertical pieces only), points: the price changes with their place
// [{ t, price, x, y }] (the final price last when it differs), start and end ({ t, price,
// x, y }: the first price and where the line stops), final (the final price or null),
// low and high (the price range drawn) }. The line runs on to last_seen, or to the end
// when the auction ended later than its last change. Pure.
export function historyGeometry(history, size = CHART_SIZE) {
  const final = finite(history?.final_price);
  const changes = (Array.isArray(history?.prices) ? history.prices : [])
    .filter((p) => Array.isArray(p) && finite(p[0]) !== null && finite(p[1]) !== null)
    .map(([time, price]) => ({ t: time, price }))
    .sort((a, b) => a.t - b.t);
  if (changes.length === 0) return { empty: true, final };

  const last = changes[changes.length - 1];
  let stop = Math.max(last.t, finite(history.last_seen) ?? last.t);
  const steps = [...changes];
  if (final !== null) {
    const endedAt = Math.max(last.t, finite(history.end) ?? stop);
    stop = Math.max(stop, endedAt);
    if (final !== last.price) steps.push({ t: endedAt, price: final });
  }

  const prices = steps.map((s) => s.price);
  const low = Math.min(...prices);
  const high = Math.max(...prices);
  const first = changes[0];
  const plotWidth = size.width - size.left - size.right;
  const plotHeight = size.height - size.top - size.bottom;
  const span = stop - first.t;
  // One moment only: the line goes across the whole box, so that it can be seen.
  const x = (time) =>
    round(span === 0 ? size.left : size.left + ((time - first.t) / span) * plotWidth);
  const stopX = round(size.left + plotWidth);
  const y = (price) =>
    round(
      high === low
        ? size.top + plotHeight / 2
        : size.top + ((high - price) / (high - low)) * plotHeight,
    );

  const points = steps.map((s) => ({ ...s, x: x(s.t), y: y(s.price) }));
  let path = `M${points[0].x} ${points[0].y}`;
  for (const point of points.slice(1)) path += ` H${point.x} V${point.y}`;
  path += ` H${stopX}`;
  const endPrice = steps[steps.length - 1].price;
  return {
    empty: false,
    path,
    points,
    start: points[0],
    end: { t: stop, price: endPrice, x: stopX, y: y(endPrice) },
    final,
    low,
    high,
  };
}

// --- drawing --------------------------------------------------------------------------

function svg(tag, attributes = {}, ...children) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  for (const child of children) node.append(child);
  return node;
}

// The facts in words: the first price and when, the last and when, the final price.
function summary(geometry) {
  const parts = [
    t('history.summary.first', {
      price: formatEuro(geometry.start.price),
      date: formatDate(geometry.start.t),
    }),
    t('history.summary.last', {
      price: formatEuro(geometry.end.price),
      date: formatDate(geometry.end.t),
    }),
  ];
  if (geometry.final !== null) {
    parts.push(t('history.summary.final', { price: formatEuro(geometry.final) }));
  }
  return parts;
}

function chartOf(geometry, description) {
  const { width, height, left, right } = CHART_SIZE;
  const label = t('history.chart.label', { description, summary: summary(geometry).join(' ') });
  const baseline = height - CHART_SIZE.bottom + 6;
  const chart = svg(
    'svg',
    {
      class: 'history-chart',
      viewBox: `0 0 ${width} ${height}`,
      role: 'img',
      'aria-label': label,
    },
    svg('line', { class: 'history-axis', x1: left, y1: baseline, x2: width - right, y2: baseline }),
    svg('path', { class: 'history-line', d: geometry.path }),
    ...geometry.points.map((p) => svg('circle', { class: 'history-dot', cx: p.x, cy: p.y, r: 3 })),
    svg(
      'text',
      {
        class: 'history-label',
        x: geometry.start.x,
        y: Math.max(12, geometry.start.y - 8),
        'text-anchor': 'start',
      },
      formatEuro(geometry.start.price),
    ),
    svg(
      'text',
      {
        class: 'history-label',
        x: geometry.end.x,
        y: Math.max(12, geometry.end.y - 8),
        'text-anchor': 'end',
      },
      formatEuro(geometry.end.price),
    ),
    svg(
      'text',
      { class: 'history-date', x: left, y: height - 4, 'text-anchor': 'start' },
      formatDay(geometry.start.t),
    ),
    svg(
      'text',
      { class: 'history-date', x: width - right, y: height - 4, 'text-anchor': 'end' },
      formatDay(geometry.end.t),
    ),
  );
  return chart;
}

function pointsTable(history) {
  const rows = [...history.prices]
    .sort((a, b) => a[0] - b[0])
    .map(([time, price]) =>
      h('tr', {}, h('td', {}, formatDate(time)), h('td', {}, formatEuro(price))),
    );
  if (finite(history.final_price) !== null) {
    rows.push(
      h(
        'tr',
        {},
        h('td', {}, t('history.table.final')),
        h('td', {}, formatEuro(history.final_price)),
      ),
    );
  }
  return h(
    'table',
    { class: 'sr-only' },
    h('caption', {}, t('history.table.caption')),
    h(
      'thead',
      {},
      h(
        'tr',
        {},
        h('th', { scope: 'col' }, t('history.table.time')),
        h('th', { scope: 'col' }, t('history.table.price')),
      ),
    ),
    h('tbody', {}, rows),
  );
}

// What the dialog's body shows for the state of the request.
function bodyOf(view) {
  if (view.result === null) return [h('p', { class: 'history-note' }, t('history.loading'))];
  const { result } = view;
  if (!result.ok) {
    if (result.status === 404) return [h('p', { class: 'history-note' }, t('history.never_seen'))];
    if (result.status === null) {
      return [h('p', { class: 'history-error' }, t('history.unreachable'))];
    }
    return [h('p', { class: 'history-error' }, t('history.failed', { reason: result.message }))];
  }
  const history = {
    ...result.data,
    prices: Array.isArray(result.data?.prices) ? result.data.prices : [],
  };
  const geometry = historyGeometry(history);
  if (geometry.empty) {
    const out = [h('p', { class: 'history-note' }, t('history.no_prices'))];
    if (geometry.final !== null) {
      out.push(h('p', {}, t('history.summary.final', { price: formatEuro(geometry.final) })));
    }
    return out;
  }
  const facts = summary(geometry);
  return [
    h(
      'figure',
      { class: 'history-figure' },
      chartOf(geometry, view.description),
      h(
        'figcaption',
        { class: 'history-facts' },
        facts.map((line) => h('span', {}, line)),
      ),
    ),
    pointsTable(history),
  ];
}

// --- the dialog -----------------------------------------------------------------------

const view = { detail: null, description: '', result: null, opener: null, seq: 0 };
let dialog = null;

function buildDialog() {
  const title = h('h2', { id: 'history-title' });
  const about = h('p', { id: 'history-about', class: 'history-about', lang: 'de' });
  const body = h('div', { id: 'history-body', class: 'history-body', 'aria-live': 'polite' });
  const close = h('button', {
    type: 'button',
    id: 'history-close',
    class: 'button-quiet',
    autofocus: true,
  });
  const node = h(
    'dialog',
    {
      id: 'history-dialog',
      class: 'history-dialog',
      'aria-labelledby': 'history-title',
      'aria-describedby': 'history-about',
    },
    title,
    about,
    body,
    h('div', { class: 'dialog-buttons' }, close),
  );
  close.addEventListener('click', () => node.close());
  node.addEventListener('close', giveFocusBack);
  document.body.append(node);
  return node;
}

function renderDialog() {
  if (dialog === null) return;
  dialog.querySelector('#history-title').textContent = t('history.title');
  dialog.querySelector('#history-close').textContent = t('history.close');
  dialog.querySelector('#history-about').textContent = view.description;
  dialog.querySelector('#history-body').replaceChildren(...bodyOf(view));
}

// Focus goes back where it was; when the page rebuilt that element meanwhile, to its
// successor (the same data-focus-key). The close event comes a task after close(): when the
// dialog was opened again meanwhile, it belongs to the closing before and changes nothing.
function giveFocusBack() {
  if (dialog?.open) return;
  const opener = view.opener;
  view.opener = null;
  view.seq += 1;
  if (opener === null) return;
  if (opener.isConnected) {
    opener.focus();
    return;
  }
  const key = opener.getAttribute?.('data-focus-key');
  if (key === null || key === undefined) return;
  [...document.querySelectorAll('[data-focus-key]')]
    .find((n) => n.getAttribute('data-focus-key') === key)
    ?.focus();
}

async function openHistory(event) {
  const detail = event.detail ?? {};
  if (!detail.account || !detail.auction) return;
  dialog ??= buildDialog();
  if (!dialog.open) {
    view.opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  }
  view.detail = detail;
  view.description = String(detail.description ?? '').trim() || detail.auction;
  view.result = null;
  const seq = ++view.seq;
  renderDialog();
  if (!dialog.open) dialog.showModal();
  let rest = `history?auction=${encodeURIComponent(detail.auction)}`;
  if (detail.search) rest += `&search=${encodeURIComponent(detail.search)}`;
  const result = await callApi(detail.account, 'GET', rest);
  if (seq !== view.seq) return;
  view.result = result;
  renderDialog();
}

if (typeof document !== 'undefined') {
  document.addEventListener('bidwatch:history', openHistory);
  onLanguageChange(renderDialog);
}
