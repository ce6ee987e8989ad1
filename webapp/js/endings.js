// How an auction's end is told. The marketplace gives the time left in whole minutes, so
// an end moment can be up to a minute early: an auction whose moment has passed is "ending
// now", with its links, until the service marks its price final.

import { h, srOnly } from './dom.js';
import { formatCountdown, formatDate } from './format.js';
import { locale, t } from './i18n.js';
import './overview-strings.js';

// 'ended' (the price is final), 'ending' (the end moment has passed, not final yet),
// 'running' or 'unknown' (no end moment could be read).
export function endState(auction, nowMs) {
  if (auction.is_price_final) return 'ended';
  if (!(auction.timestamp > 0)) return 'unknown';
  return auction.timestamp * 1000 <= nowMs ? 'ending' : 'running';
}

// The end as a row shows it: weekday, day, month and time, without the year.
export function shortEnd(unixSeconds) {
  if (!(unixSeconds > 0)) return '';
  return new Date(unixSeconds * 1000).toLocaleString(locale(), {
    weekday: 'short',
    day: '2-digit',
    month: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
  });
}

// The countdown of a running auction, or the "ending now" label; its title and its text for
// screen readers say that the end is known to the minute only.
export function renderRunningTime(auction, state, nowMs) {
  const date = formatDate(auction.timestamp);
  if (state === 'ending') {
    return h(
      'span',
      {
        class: 'countdown ending-now',
        title: t('overview.ending.title', { date }),
        'data-ending': '',
      },
      h('span', { 'aria-hidden': 'true' }, t('overview.ending.now')),
      srOnly(`${t('overview.ending.now')}: ${t('overview.ending.title', { date })}`),
    );
  }
  const left = Math.max(0, auction.timestamp - Math.floor(nowMs / 1000));
  return h(
    'time',
    {
      class: 'countdown',
      datetime: new Date(auction.timestamp * 1000).toISOString(),
      title: t('overview.end.precise', { date }),
      'data-end': auction.timestamp,
    },
    h('span', { class: 'countdown-text' }, formatCountdown(left)),
    srOnly(` ${t('overview.end.preciseSr', { date })}`),
  );
}

// The end date as text on the row, for what the tooltip alone would hide on a phone.
export function renderEndDate(auction, state) {
  if (state === 'unknown' || state === 'ended') return null;
  return h(
    'span',
    { class: 'end-date', 'aria-hidden': 'true' },
    t('overview.end.at', { date: shortEnd(auction.timestamp) }),
  );
}
