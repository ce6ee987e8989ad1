// The small price chart of a search: one dot per auction, in order of their end, with the
// average as a dashed line, so a price far below the line stands out at a glance.

import { formatEuro, isKnownPrice } from './format.js';
import { isEnded, priceMark } from './auctions.js';

export const CHART = { width: 320, height: 72, pad: 8 };

// Pure geometry. Auctions without a readable price are left out. Returns null when there
// is nothing to draw. Higher prices are drawn higher (smaller y).
export function chartLayout(auctions, average, nowMs, size = CHART) {
  const priced = auctions
    .filter((a) => isKnownPrice(a.price))
    .sort((a, b) => endKey(a) - endKey(b) || (a.url < b.url ? -1 : a.url > b.url ? 1 : 0));
  if (priced.length === 0) return null;
  const values = priced.map((a) => a.price);
  const hasAverage = isKnownPrice(average);
  if (hasAverage) values.push(average);
  const low = Math.min(...values);
  const high = Math.max(...values);
  const { width, height, pad } = size;
  const y = (v) => (high === low ? height / 2 : pad + ((high - v) / (high - low)) * (height - 2 * pad));
  const step = priced.length > 1 ? (width - 2 * pad) / (priced.length - 1) : 0;
  const points = priced.map((a, i) => ({
    x: priced.length > 1 ? pad + i * step : width / 2,
    y: y(a.price),
    price: a.price,
    ended: isEnded(a, nowMs),
    mark: priceMark(a.price, average),
  }));
  return { points, averageY: hasAverage ? y(average) : null, low, high };
}

function endKey(a) {
  return a.timestamp > 0 ? a.timestamp : Number.MAX_SAFE_INTEGER;
}

const SVG = 'http://www.w3.org/2000/svg';

function svg(name, attributes) {
  const node = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes)) node.setAttribute(k, String(v));
  return node;
}

// The chart as an <svg> element, or null when no auction has a price yet.
export function buildChart(auctions, average, nowMs) {
  const layout = chartLayout(auctions, average, nowMs);
  if (!layout) return null;
  const { width, height } = CHART;
  const root = svg('svg', {
    class: 'chart',
    viewBox: `0 0 ${width} ${height}`,
    role: 'img',
  });
  const summary = isKnownPrice(average)
    ? `Prices of ${layout.points.length} auctions from ${formatEuro(layout.low)} to ${formatEuro(layout.high)}; average ${formatEuro(average)}`
    : `Prices of ${layout.points.length} auctions from ${formatEuro(layout.low)} to ${formatEuro(layout.high)}`;
  const title = svg('title', {});
  title.textContent = summary;
  root.append(title);
  root.setAttribute('aria-label', summary);
  if (layout.averageY !== null) {
    root.append(svg('line', {
      class: 'chart-average', x1: 0, x2: width, y1: layout.averageY, y2: layout.averageY,
    }));
  }
  if (layout.points.length > 1) {
    const path = layout.points.map((p, i) => `${i ? 'L' : 'M'}${p.x.toFixed(1)} ${p.y.toFixed(1)}`);
    root.append(svg('path', { class: 'chart-line', d: path.join(' ') }));
  }
  for (const p of layout.points) {
    const classes = ['chart-dot', p.mark ? `chart-${p.mark}` : '', p.ended ? 'chart-ended' : ''];
    const dot = svg('circle', { class: classes.filter(Boolean).join(' '), cx: p.x, cy: p.y, r: 4 });
    const tip = svg('title', {});
    tip.textContent = formatEuro(p.price);
    dot.append(tip);
    root.append(dot);
  }
  return root;
}
