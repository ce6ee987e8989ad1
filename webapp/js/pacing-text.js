// What the page says of the service's pacing of its requests to the marketplace: why a
// search is not fetched for now (the "wait" of each search in the searches route) and how
// many requests an hour go to the marketplace (GET /api/pacing). German first; the texts
// are exported as well, so that a test can see that both languages have every key. Pure
// functions apart from the language: the caller passes "now".

import { addStrings, locale, t } from './i18n.js';

const NBSP = '\u00a0';

export const PACING_TEXTS = {
  de: {
    'pacing.wait.asked_to_wait': 'Der Marktplatz bittet um eine Pause – nächste Abfrage ab {when}',
    'pacing.wait.asked_to_wait.open': 'Der Marktplatz bittet um eine Pause',
    'pacing.wait.refused': 'Der Marktplatz verweigert gerade den Abruf – neuer Versuch ab {when}',
    'pacing.wait.refused.open': 'Der Marktplatz verweigert gerade den Abruf',
    'pacing.wait.robots_txt':
      'Der Marktplatz erlaubt diese Seite laut robots.txt nicht – sie wird nicht abgerufen',
    'pacing.when.today': '{time} Uhr',
    'pacing.when.day': '{day} um {time} Uhr',
    'pacing.rate': ({ n, count }) =>
      `≈${NBSP}${count} ${n === 1 ? 'Anfrage' : 'Anfragen'} pro Stunde an den Marktplatz`,
    'pacing.polite':
      'Viele Anfragen – die Einstellung {setting} unter {section} schont den Marktplatz',
  },
  en: {
    'pacing.wait.asked_to_wait': 'The marketplace asks for a pause – next check from {when}',
    'pacing.wait.asked_to_wait.open': 'The marketplace asks for a pause',
    'pacing.wait.refused': 'The marketplace refuses requests for now – next try from {when}',
    'pacing.wait.refused.open': 'The marketplace refuses requests for now',
    'pacing.wait.robots_txt':
      "The marketplace's robots.txt does not allow this page – it is not fetched",
    'pacing.when.today': '{time}',
    'pacing.when.day': '{day} at {time}',
    'pacing.rate': ({ n, count }) =>
      `≈${NBSP}${count} ${n === 1 ? 'request' : 'requests'} an hour to the marketplace`,
    'pacing.polite': 'Many requests – the setting {setting} under {section} spares the marketplace',
  },
};

addStrings(PACING_TEXTS);

// What the polite hint's {setting} and {section} stand for, written as in the settings file.
export const POLITE_SETTING = { setting: 'preset = "polite"', section: '[pacing]' };

// Reasons that last until a moment; robots.txt holds until the file says otherwise.
const TIMED_REASONS = ['asked_to_wait', 'refused'];
const REASONS = [...TIMED_REASONS, 'robots_txt'];

// A search's wait as the searches route gives it, or null: a missing member (an older
// service), null, or one this app cannot say in words.
export function waitOf(info) {
  const wait = info?.wait;
  if (typeof wait !== 'object' || wait === null || !REASONS.includes(wait.reason)) return null;
  const until = Number.isFinite(wait.until) && wait.until > 0 ? wait.until : null;
  return { reason: wait.reason, until };
}

// The wait of `info` that still holds at `nowSeconds`: one whose `until` has passed holds
// no longer, even before the service is asked again.
export function activeWait(info, nowSeconds) {
  const wait = waitOf(info);
  if (wait === null) return null;
  if (TIMED_REASONS.includes(wait.reason) && wait.until !== null && wait.until <= nowSeconds) {
    return null;
  }
  return wait;
}

// The calendar day of a moment in `timeZone` (the browser's own when undefined).
function dayOf(unixSeconds, timeZone) {
  return new Date(unixSeconds * 1000).toLocaleDateString('en-CA', { timeZone });
}

// A moment as the local time, with its day before it when that is not the day of
// `nowSeconds`: "14:05 Uhr", "06.10.2019 um 14:05 Uhr" / "14:05", "06/10/2019 at 14:05".
// `timeZone` is for tests; the page uses the browser's own.
export function formatUntil(unixSeconds, nowSeconds, timeZone = undefined) {
  const moment = new Date(unixSeconds * 1000);
  const time = moment.toLocaleTimeString(locale(), {
    hour: '2-digit',
    minute: '2-digit',
    timeZone,
  });
  if (dayOf(unixSeconds, timeZone) === dayOf(nowSeconds, timeZone)) {
    return t('pacing.when.today', { time });
  }
  const day = moment.toLocaleDateString(locale(), {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    timeZone,
  });
  return t('pacing.when.day', { day, time });
}

// The sentence for a search that waits at `nowSeconds`, or null when it does not.
export function waitText(info, nowSeconds, timeZone = undefined) {
  const wait = activeWait(info, nowSeconds);
  if (wait === null) return null;
  if (wait.reason === 'robots_txt') return t('pacing.wait.robots_txt');
  if (wait.until === null) return t(`pacing.wait.${wait.reason}.open`);
  return t(`pacing.wait.${wait.reason}`, { when: formatUntil(wait.until, nowSeconds, timeZone) });
}

// What the footer shows of GET /api/pacing's answer: { perHour, suggestPolite }, or null
// when the answer does not have the request count.
export function pacingSummary(data) {
  const perHour = data?.requests?.per_hour;
  if (!Number.isInteger(perHour) || perHour < 0) return null;
  return { perHour, suggestPolite: data.suggest_polite === true };
}

// "≈ 2.880 Anfragen pro Stunde an den Marktplatz" / "≈ 2,880 requests an hour to the
// marketplace"; the blank after "≈" does not break.
export function requestsPerHourText(perHour) {
  return t('pacing.rate', { n: perHour, count: new Intl.NumberFormat(locale()).format(perHour) });
}

// The polite hint in pieces: strings, and { code } for the setting and its section, which
// the page shows as code.
export function politeHintParts() {
  return t('pacing.polite')
    .split(/(\{\w+\})/)
    .filter((part) => part !== '')
    .map((part) => {
      const name = /^\{(\w+)\}$/.exec(part)?.[1];
      return name && Object.hasOwn(POLITE_SETTING, name) ? { code: POLITE_SETTING[name] } : part;
    });
}

// The polite hint as plain text.
export function politeHintText() {
  return politeHintParts()
    .map((part) => (typeof part === 'string' ? part : part.code))
    .join('');
}
