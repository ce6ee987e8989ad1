// Text shown to the user for prices, times and addresses, in the page's language. Pure
// functions apart from the language: no DOM, no clock reads of their own (the caller
// passes "now"), so they are easy to test.

import { language, locale } from './i18n.js';

const NBSP = '\u00a0';

// A price in euros: German "1.234,56 €" (the blank before the sign a no-break space, so
// that the sign never wraps onto a line of its own), English "€1,234.56". Anything that is
// not a finite number gives "—".
export function formatEuro(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  const cents = Math.round(Math.abs(value) * 100);
  const whole = Math.floor(cents / 100).toString();
  const fraction = (cents % 100).toString().padStart(2, '0');
  const sign = value < 0 && cents !== 0 ? '-' : '';
  if (language() === 'en') {
    return `${sign}€${whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',')}.${fraction}`;
  }
  return `${sign}${whole.replace(/\B(?=(\d{3})+(?!\d))/g, '.')},${fraction}${NBSP}€`;
}

// The average price of a search; the service reports 0 (or null) until its first refresh.
export function formatAverage(avg) {
  return isKnownPrice(avg) ? formatEuro(avg) : '—';
}

// Prices of 0 or less mean that the marketplace page gave no readable price.
export function isKnownPrice(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0;
}

const UNITS = {
  de: { d: 'T', h: 'Std', min: 'Min', ended: 'beendet' },
  en: { d: 'd', h: 'h', min: 'min', ended: 'ended' },
};

// Time left in days, hours and minutes, rounded down: "2 d 4 h 12 min" ("2 T 4 Std
// 12 Min"), "4 h 0 min", "12 min"; under a minute "< 1 min".
export function formatCountdown(seconds) {
  const u = UNITS[language()] ?? UNITS.en;
  if (!Number.isFinite(seconds) || seconds <= 0) return u.ended;
  if (seconds < 60) return `< 1 ${u.min}`;
  const total = Math.floor(seconds / 60);
  const days = Math.floor(total / 1440);
  const hours = Math.floor((total % 1440) / 60);
  const minutes = total % 60;
  if (days > 0) return `${days} ${u.d} ${hours} ${u.h} ${minutes} ${u.min}`;
  if (hours > 0) return `${hours} ${u.h} ${minutes} ${u.min}`;
  return `${minutes} ${u.min}`;
}

// A span of time in the past, short: "7 s", "3 min", "2 h" ("2 Std"), "3 d" ("3 T").
export function formatSpan(seconds) {
  const u = UNITS[language()] ?? UNITS.en;
  const s = Math.max(0, Math.floor(seconds));
  if (s < 120) return `${s} s`;
  if (s < 7200) return `${Math.floor(s / 60)} ${u.min}`;
  if (s < 172800) return `${Math.floor(s / 3600)} ${u.h}`;
  return `${Math.floor(s / 86400)} ${u.d}`;
}

// How long ago the account was last loaded: "updated 7 s ago", "aktualisiert vor 3 Min".
export function formatAgo(seconds) {
  const span = formatSpan(seconds);
  return language() === 'en' ? `updated ${span} ago` : `aktualisiert vor ${span}`;
}

// A long address cut to `max` characters for display: the scheme and a leading "www." are
// dropped, and the middle gives way to "…" so that both the host and the end of the query
// (usually the search words) stay visible. The full address goes into the title.
export function shortenUrl(url, max = 60) {
  const text = String(url)
    .replace(/^https?:\/\//i, '')
    .replace(/^www\./i, '');
  if (text.length <= max) return text;
  const head = Math.ceil((max - 1) * 0.6);
  const tail = max - 1 - head;
  return `${text.slice(0, head)}…${text.slice(text.length - tail)}`;
}

// A moment as local day and time, "Sa., 05.10.2019, 14:30" / "Sat, 05/10/2019, 14:30".
// `timeZone` is for tests; the page uses the browser's own.
export function formatDate(unixSeconds, timeZone = undefined) {
  if (!Number.isFinite(unixSeconds) || unixSeconds <= 0) return '—';
  return new Date(unixSeconds * 1000).toLocaleString(locale(), {
    weekday: 'short',
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    timeZone,
  });
}

// The day alone, "05.10.2019" / "05/10/2019".
export function formatDay(unixSeconds, timeZone = undefined) {
  if (!Number.isFinite(unixSeconds) || unixSeconds <= 0) return '—';
  return new Date(unixSeconds * 1000).toLocaleDateString(locale(), {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    timeZone,
  });
}
