// Prices and dates of the alerts panel and the price history, in the page's language.
// The same forms as format.js gives the rest of the page; these use Intl with the locale of
// i18n.js so that they follow a language switch.

import { locale } from './i18n.js';

// "1.234,56 €" in German, "€1,234.56" in English; anything but a finite number gives "—".
export function formatEuro(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  return new Intl.NumberFormat(locale(), { style: 'currency', currency: 'EUR' }).format(value);
}

// Day and time of a Unix moment: "Sa., 05.10.2019, 14:30".
export function formatDate(unixSeconds) {
  if (!Number.isFinite(unixSeconds)) return '—';
  return new Intl.DateTimeFormat(locale(), {
    weekday: 'short', day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit',
  }).format(new Date(unixSeconds * 1000));
}

// The date alone: "05.10.2019".
export function formatDay(unixSeconds) {
  if (!Number.isFinite(unixSeconds)) return '—';
  return new Intl.DateTimeFormat(locale(), { day: '2-digit', month: '2-digit', year: 'numeric' })
    .format(new Date(unixSeconds * 1000));
}
