// Text shown to the user for prices, times and addresses. Pure functions: no DOM, no clock
// reads of their own (the caller passes "now"), so they are easy to test.

const NBSP = '\u00a0';

// A price in euros in the German form the marketplace uses, "1.234,56 €". The blank before
// the sign is a no-break space so that the sign never wraps onto a line of its own.
// Anything that is not a finite number gives "—".
export function formatEuro(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  const cents = Math.round(Math.abs(value) * 100);
  const whole = Math.floor(cents / 100).toString();
  const fraction = (cents % 100).toString().padStart(2, '0');
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  const sign = value < 0 && cents !== 0 ? '-' : '';
  return `${sign}${grouped},${fraction}${NBSP}€`;
}

// The average price of a search; the service reports 0 (or null) until its first refresh.
export function formatAverage(avg) {
  return isKnownPrice(avg) ? formatEuro(avg) : '—';
}

// Prices of 0 or less mean that the marketplace page gave no readable price.
export function isKnownPrice(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0;
}

// Time left in days, hours and minutes, rounded down: "2 d 4 h 12 min", "4 h 0 min",
// "12 min"; under a minute "< 1 min".
export function formatCountdown(seconds) {
  if (!Number.isFinite(seconds) || seconds <= 0) return 'ended';
  if (seconds < 60) return '< 1 min';
  const total = Math.floor(seconds / 60);
  const days = Math.floor(total / 1440);
  const hours = Math.floor((total % 1440) / 60);
  const minutes = total % 60;
  if (days > 0) return `${days} d ${hours} h ${minutes} min`;
  if (hours > 0) return `${hours} h ${minutes} min`;
  return `${minutes} min`;
}

// How long ago the account was last loaded: "updated 7 s ago", "updated 3 min ago".
export function formatAgo(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 120) return `updated ${s} s ago`;
  if (s < 7200) return `updated ${Math.floor(s / 60)} min ago`;
  return `updated ${Math.floor(s / 3600)} h ago`;
}

// A long address cut to `max` characters for display: the scheme and a leading "www." are
// dropped, and the middle gives way to "…" so that both the host and the end of the query
// (usually the search words) stay visible. The full address goes into the title.
export function shortenUrl(url, max = 60) {
  let text = String(url).replace(/^https?:\/\//i, '').replace(/^www\./i, '');
  if (text.length <= max) return text;
  const head = Math.ceil((max - 1) * 0.6);
  const tail = max - 1 - head;
  return `${text.slice(0, head)}…${text.slice(text.length - tail)}`;
}

// The local wall-clock end time for the hover text, e.g. "Sat, 05.10.2019, 14:30".
export function formatEndTime(timestampSeconds, locale = undefined, timeZone = undefined) {
  if (!Number.isFinite(timestampSeconds) || timestampSeconds <= 0) return 'end time unknown';
  const date = new Date(timestampSeconds * 1000);
  return date.toLocaleString(locale, {
    weekday: 'short', year: 'numeric', month: '2-digit', day: '2-digit',
    hour: '2-digit', minute: '2-digit', timeZone,
  });
}
