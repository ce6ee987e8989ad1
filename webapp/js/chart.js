// What a search's auctions sold for: the final prices of the last 30 and 90 days (the
// service's stats) as two small box plots on one price axis. The bargain rule that compares
// a running auction with them is in expected.js.

import { formatEuro } from './format.js';
import { t } from './i18n.js';
import './core-strings.js';

function hasStats(stats) {
  return (
    Boolean(stats) &&
    stats.count > 0 &&
    [stats.min, stats.p25, stats.median, stats.p75, stats.max].every(
      (v) => typeof v === 'number' && Number.isFinite(v),
    )
  );
}

export const CHART = { width: 320, height: 92, left: 58, right: 12, top: 8, row: 24 };

// Pure geometry: one row per period with stats ('30', '90'), each a whisker from min to
// max, a box from p25 to p75 and the median; ticks at the lowest, the middle and the
// highest price. null when nothing sold in 90 days.
export function boxPlotLayout(sold, size = CHART) {
  const periods = ['30', '90'].filter((p) => hasStats(sold?.[p]));
  if (periods.length === 0) return null;
  const low = Math.min(...periods.map((p) => sold[p].min));
  const high = Math.max(...periods.map((p) => sold[p].max));
  const span = size.width - size.left - size.right;
  const x = (v) =>
    high === low ? size.left + span / 2 : size.left + ((v - low) / (high - low)) * span;
  const rows = periods.map((period, i) => {
    const s = sold[period];
    return {
      period,
      count: s.count,
      y: size.top + i * size.row + size.row / 2,
      min: x(s.min),
      p25: x(s.p25),
      median: x(s.median),
      p75: x(s.p75),
      max: x(s.max),
    };
  });
  const ticks = (high === low ? [low] : [low, (low + high) / 2, high]).map((v) => ({
    value: v,
    x: x(v),
  }));
  return { rows, ticks, axisY: size.top + periods.length * size.row + 4, low, high };
}

// The chart's text alternative, one sentence per period.
export function soldSummary(sold) {
  const parts = ['30', '90']
    .filter((p) => hasStats(sold?.[p]))
    .map((p) => {
      const s = sold[p];
      return t('core.chart.period', {
        days: p,
        count: s.count,
        median: formatEuro(s.median),
        p25: formatEuro(s.p25),
        p75: formatEuro(s.p75),
        min: formatEuro(s.min),
        max: formatEuro(s.max),
      });
    });
  return parts.length === 0 ? t('core.chart.none') : parts.join(' ');
}

// The chart's words on the page, one line per period: where half of the sales lie and how
// many sold.
export function soldWords(sold) {
  return ['30', '90']
    .filter((p) => hasStats(sold?.[p]))
    .map((p) =>
      t('core.chart.words', {
        days: p,
        count: sold[p].count,
        p25: formatEuro(sold[p].p25),
        p75: formatEuro(sold[p].p75),
      }),
    );
}

const SVG = 'http://www.w3.org/2000/svg';

function svg(name, attributes, text = null) {
  const node = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes)) node.setAttribute(k, String(v));
  if (text !== null) node.textContent = text;
  return node;
}

// The chart as an <svg> element, or null when nothing sold in 90 days.
export function buildSoldChart(sold) {
  const layout = boxPlotLayout(sold);
  if (!layout) return null;
  const { width, left } = CHART;
  const height = layout.axisY + 18;
  const summary = soldSummary(sold);
  const root = svg('svg', {
    class: 'chart',
    viewBox: `0 0 ${width} ${height}`,
    role: 'img',
    'aria-label': summary,
  });
  root.append(svg('title', {}, summary));
  for (const r of layout.rows) {
    root.append(
      svg(
        'text',
        { class: 'chart-label', x: left - 6, y: r.y + 4, 'text-anchor': 'end' },
        t('core.chart.days', { days: r.period }),
      ),
    );
    root.append(svg('line', { class: 'chart-whisker', x1: r.min, x2: r.max, y1: r.y, y2: r.y }));
    root.append(
      svg('rect', {
        class: 'chart-box-iqr',
        x: r.p25,
        y: r.y - 7,
        width: Math.max(1, r.p75 - r.p25),
        height: 14,
        rx: 2,
      }),
    );
    root.append(
      svg('line', { class: 'chart-median', x1: r.median, x2: r.median, y1: r.y - 8, y2: r.y + 8 }),
    );
  }
  root.append(
    svg('line', {
      class: 'chart-axis',
      x1: left,
      x2: width - CHART.right,
      y1: layout.axisY,
      y2: layout.axisY,
    }),
  );
  layout.ticks.forEach((tick, i) => {
    const anchor = layout.ticks.length === 1 ? 'middle' : ['start', 'middle', 'end'][i];
    root.append(
      svg('line', {
        class: 'chart-axis',
        x1: tick.x,
        x2: tick.x,
        y1: layout.axisY,
        y2: layout.axisY + 3,
      }),
    );
    root.append(
      svg(
        'text',
        { class: 'chart-tick', x: tick.x, y: layout.axisY + 14, 'text-anchor': anchor },
        formatEuro(tick.value),
      ),
    );
  });
  return root;
}
