// The texts of the watched auctions (the star, the "Beobachtet" view, the own limit and the
// one-auction alerts), German first, and the pure parts of that view: which auctions it
// shows and what their price is against the user's limit. No DOM here, so a test can run it.

import { addStrings, language, t } from './i18n.js';
import { formatEuro, isKnownPrice } from './format.js';
import { sortAuctions } from './auctions.js';

export const WATCH_TEXTS = {
  de: {
    'watch.layout': 'beobachtete Auktionen',
    'watch.title': 'Beobachtet',
    'watch.none':
      'Noch keine beobachteten Auktionen. Mit dem Stern ☆ bei einer Auktion kommt sie hierher.',
    'watch.gone': 'Nicht mehr in Ihren Suchen',
    'watch.star': 'Beobachten: {desc}',
    'watch.starOn': 'Beobachtet',
    'watch.starOff': 'Beobachten',
    'watch.starred': '„{desc}“ wird beobachtet.',
    'watch.unstarred': '„{desc}“ wird nicht mehr beobachtet.',
    'watch.note': 'Notiz: {note}',
    'watch.limit': 'Ihr Limit: {limit}',
    'watch.noLimit': 'Kein eigenes Limit.',
    'watch.under': '{diff} unter Ihrem Limit',
    'watch.over': '{diff} über Ihrem Limit',
    'watch.at': 'genau Ihr Limit',
    'watch.edit': 'Notiz und Limit',
    'watch.editFor': 'Notiz und Limit ändern: {desc}',
    'watch.form.note': 'Notiz',
    'watch.form.limit': 'Ihr Limit in Euro (leer: keines)',
    'watch.form.save': 'Speichern',
    'watch.form.cancel': 'Abbrechen',
    'watch.form.badLimit': 'Bitte einen Preis in Euro angeben, etwa 42,50.',
    'watch.saved': 'Notiz und Limit gespeichert.',
    'watch.failed': 'Nicht gespeichert: {reason}',
    'watch.remind': 'Erinnere mich',
    'watch.remindFor': 'Erinnere mich vor dem Ende: {desc}',
    'watch.reminding': 'Erinnerung vor dem Ende ist eingerichtet',
    'watch.reminded': 'Sie werden 15 Minuten vor dem Ende von „{desc}“ benachrichtigt.',
    'watch.target': 'Zielpreis',
    'watch.targetFor': 'Zielpreis bei Ihrem Limit: {desc}',
    'watch.targeting': 'Zielpreis {price} ist eingerichtet',
    'watch.targeted': 'Sie werden benachrichtigt, sobald „{desc}“ {price} oder weniger kostet.',
    'watch.targetNeedsLimit': 'Tragen Sie zuerst Ihr Limit ein: Der Zielpreis ist Ihr Limit.',
    'watch.channel.title': 'Wohin sollen wir Sie benachrichtigen?',
    'watch.channel.intro':
      'Einmal angeben, dann kommen alle Benachrichtigungen dieses Kontos dorthin. Ändern können Sie es später unter „Benachrichtigungen“.',
    'watch.channel.email': 'Per E-Mail',
    'watch.channel.ntfy': 'Aufs Handy mit der App ntfy',
    'watch.channel.emailAddress': 'Ihre E-Mail-Adresse',
    'watch.channel.ntfyAddress': 'Adresse Ihres ntfy-Themas, etwa https://ntfy.sh/mein-thema',
    'watch.channel.save': 'Benachrichtigen',
    'watch.channel.cancel': 'Abbrechen',
    'watch.channel.missing': 'Bitte eine Adresse angeben.',
    'watch.noAlerts': 'Benachrichtigungen gibt es auf diesem Dienst nicht.',
    'watch.summary.auctions': 'nur für {auctions}',
  },
  en: {
    'watch.layout': 'watched auctions',
    'watch.title': 'Watched',
    'watch.none': 'No watched auctions yet. The star ☆ on an auction brings it here.',
    'watch.gone': 'No longer in your searches',
    'watch.star': 'Watch: {desc}',
    'watch.starOn': 'Watched',
    'watch.starOff': 'Watch',
    'watch.starred': '“{desc}” is watched.',
    'watch.unstarred': '“{desc}” is no longer watched.',
    'watch.note': 'Note: {note}',
    'watch.limit': 'Your limit: {limit}',
    'watch.noLimit': 'No limit of your own.',
    'watch.under': '{diff} under your limit',
    'watch.over': '{diff} over your limit',
    'watch.at': 'exactly your limit',
    'watch.edit': 'Note and limit',
    'watch.editFor': 'Change note and limit: {desc}',
    'watch.form.note': 'Note',
    'watch.form.limit': 'Your limit in euros (empty: none)',
    'watch.form.save': 'Save',
    'watch.form.cancel': 'Cancel',
    'watch.form.badLimit': 'Please give a price in euros, such as 42.50.',
    'watch.saved': 'Note and limit saved.',
    'watch.failed': 'Not saved: {reason}',
    'watch.remind': 'Remind me',
    'watch.remindFor': 'Remind me before the end: {desc}',
    'watch.reminding': 'A reminder before the end is set up',
    'watch.reminded': 'You will be told 15 minutes before “{desc}” ends.',
    'watch.target': 'Target price',
    'watch.targetFor': 'Target price at your limit: {desc}',
    'watch.targeting': 'Target price {price} is set up',
    'watch.targeted': 'You will be told as soon as “{desc}” costs {price} or less.',
    'watch.targetNeedsLimit': 'Enter your limit first: the target price is your limit.',
    'watch.channel.title': 'Where should we tell you?',
    'watch.channel.intro':
      'Say it once, and every alert of this account goes there. You can change it later under “Alerts”.',
    'watch.channel.email': 'By e-mail',
    'watch.channel.ntfy': 'On your phone with the ntfy app',
    'watch.channel.emailAddress': 'Your e-mail address',
    'watch.channel.ntfyAddress': 'Address of your ntfy topic, such as https://ntfy.sh/my-topic',
    'watch.channel.save': 'Tell me there',
    'watch.channel.cancel': 'Cancel',
    'watch.channel.missing': 'Please give an address.',
    'watch.noAlerts': 'This service has no alerts.',
    'watch.summary.auctions': 'only for {auctions}',
  },
};
addStrings(WATCH_TEXTS);

// The price against the user's own limit in words; null without a limit or a price.
export function limitText(price, limit) {
  if (typeof limit !== 'number' || !isKnownPrice(price)) return null;
  const cents = Math.round((limit - price) * 100);
  if (cents === 0) return { key: 'watch.at', over: false, diff: '' };
  const diff = formatEuro(Math.abs(cents) / 100);
  return cents > 0
    ? { key: 'watch.under', over: false, diff }
    : { key: 'watch.over', over: true, diff };
}

// The starred auctions of `watchlist` (address → entry) as the account's searches hold them:
// each once, with the first search (by address) that holds it, running ones ending soonest
// first, then the ended ones; apart from them those no search holds any more (by address).
export function watchedAuctions(queries, watchlist, nowMs) {
  const held = new Map();
  for (const listing of Object.keys(queries).sort()) {
    for (const auction of Object.values(queries[listing].auctions ?? {})) {
      if (!held.has(auction.url)) held.set(auction.url, { listing, auction });
    }
  }
  const shown = [];
  const gone = [];
  for (const [url, entry] of Object.entries(watchlist)) {
    if (!entry.starred) continue;
    const found = held.get(url);
    if (found) shown.push({ ...found, entry });
    else gone.push({ url, entry });
  }
  const order = sortAuctions(
    shown.map((item) => item.auction),
    'ending',
    nowMs,
  );
  shown.sort((a, b) => order.indexOf(a.auction) - order.indexOf(b.auction));
  gone.sort((a, b) => a.url.localeCompare(b.url));
  return { shown, gone };
}

// The part of a rule's summary in the alerts panel naming the auctions it is limited to, by
// their descriptions where `descriptions` (address → description) has them.
export function auctionsSummary(auctions, descriptions) {
  const named = auctions.map((url) => {
    const desc = descriptions.get(url)?.trim();
    if (!desc) return url;
    return language() === 'de' ? `„${desc}“` : `“${desc}”`;
  });
  return t('watch.summary.auctions', { auctions: named.join(', ') });
}

// Whether `rule` is the one-auction rule of `kind` for `url`, as the watched view makes it.
export function isAuctionRule(rule, kind, url) {
  return (
    rule.kind === kind &&
    Array.isArray(rule.auctions) &&
    rule.auctions.length === 1 &&
    rule.auctions[0] === url &&
    (rule.searches ?? []).length === 0
  );
}
