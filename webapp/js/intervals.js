// How often the service fetches a saved search's listing page: the five intervals as the
// service names them (GET and PUT /api/accounts/<account>/searches…), and their texts. The
// auctions a search holds are refreshed in every cycle whatever its interval.

import { t } from './i18n.js';
import './core-strings.js';

export const INTERVALS = ['every_cycle', '5m', '15m', '60m', 'paused'];

// The choice in the search's menu, and the small note on a search not checked every cycle.
const TEXTS = {
  every_cycle: { choice: 'core.interval.everyCycle', note: null },
  '5m': { choice: 'core.interval.fiveMinutes', note: 'core.interval.noteFiveMinutes' },
  '15m': { choice: 'core.interval.fifteenMinutes', note: 'core.interval.noteFifteenMinutes' },
  '60m': { choice: 'core.interval.hourly', note: 'core.interval.noteHourly' },
  paused: { choice: 'core.interval.paused', note: 'core.interval.notePaused' },
};

// The interval of a search as the history's summary gives it; every cycle when the summary
// says nothing (an older service) or something unknown.
export function intervalOf(info) {
  return INTERVALS.includes(info?.interval) ? info.interval : 'every_cycle';
}

export function intervalChoice(interval) {
  return t((TEXTS[interval] ?? TEXTS.every_cycle).choice);
}

// The note for a search of `interval`, or null for one checked every cycle.
export function intervalNote(interval) {
  const key = TEXTS[interval]?.note ?? null;
  return key === null ? null : t(key);
}
