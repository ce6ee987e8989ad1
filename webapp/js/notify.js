// Browser notifications while the page is open: after each load of an account the page
// compares it with the previous load and tells of what the account's enabled rules would
// announce that two loads show (a new auction, a price at or below a target, an auction
// ending soon). Off until the user turns it on; remembered per account.

import { h } from './dom.js';
import { onLanguageChange, t } from './i18n.js';
import { formatEuro } from './format.js';
import { searchTitle } from './url.js';
import './insights-text.js';

// --- matching (pure) ------------------------------------------------------------------

// Lower case as the service compares words: ASCII letters and Ä Ö Ü, umlauts as written.
export function foldCase(text) {
  return String(text).replace(/[A-ZÄÖÜ]/g, (c) => c.toLowerCase());
}

// Every word of words_all in the description, none of words_none; as parts of words.
export function matchesWords(rule, description) {
  const folded = foldCase(description);
  const holds = (word) => word !== '' && folded.includes(foldCase(word));
  if (!(rule.words_all ?? []).every((word) => word === '' || holds(word))) return false;
  return !(rule.words_none ?? []).some(holds);
}

function covers(rule, search, auction) {
  if ((rule.searches ?? []).length > 0 && !rule.searches.includes(search)) return false;
  return (rule.auctions ?? []).length === 0 || rule.auctions.includes(auction);
}

function isRunning(auction, nowSeconds) {
  if (auction.is_price_final) return false;
  return !(auction.timestamp > 0) || auction.timestamp > nowSeconds;
}

function* auctionsOf(queries) {
  for (const [search, query] of Object.entries(queries ?? {})) {
    for (const [address, auction] of Object.entries(query?.auctions ?? {})) {
      yield { search, address, auction };
    }
  }
}

// What the enabled `rules` announce between the `previous` load (null: none yet) and the
// `current` one (both normalized queries of /load), at `nowSeconds`. `told` holds the keys
// of what was told already this session (price and ending-soon, once per rule and auction).
// Gives { notes: [{ kind, rule, search, auction: address, description, price, end }], told }
// (a new set). The first load tells nothing; what already holds then counts as told.
export function notificationsFor({ previous, current, rules, nowSeconds, told = new Set() }) {
  const known = new Set();
  if (previous !== null) for (const { address } of auctionsOf(previous)) known.add(address);
  const notes = [];
  const nextTold = new Set(told);
  const note = (kind, rule, item) =>
    notes.push({
      kind,
      rule: rule.id,
      search: item.search,
      auction: item.address,
      description: item.auction.desc ?? '',
      price: item.auction.price,
      end: item.auction.timestamp,
    });
  const once = (kind, rule, item) => {
    const key = `${rule.id}\n${kind}\n${item.address}`;
    if (nextTold.has(key)) return;
    nextTold.add(key);
    note(kind, rule, item);
  };

  for (const rule of rules ?? []) {
    if (!rule || rule.enabled === false) continue;
    for (const item of auctionsOf(current)) {
      if (!covers(rule, item.search, item.address)) continue;
      const { auction } = item;
      if (rule.kind === 'new_auction') {
        if (previous === null || known.has(item.address) || !Object.hasOwn(previous, item.search)) {
          continue;
        }
        if (typeof rule.max_price === 'number' && !(auction.price <= rule.max_price)) continue;
        if (matchesWords(rule, auction.desc ?? '')) note('new_auction', rule, item);
      } else if (rule.kind === 'price_at_or_below') {
        if (typeof rule.target !== 'number' || !isRunning(auction, nowSeconds)) continue;
        if (auction.price > 0 && auction.price <= rule.target) {
          once('price_at_or_below', rule, item);
        }
      } else if (rule.kind === 'ending_soon') {
        const lead = (rule.minutes_before ?? 15) * 60;
        if (auction.is_price_final || !(auction.timestamp > nowSeconds)) continue;
        if (auction.timestamp - lead <= nowSeconds) once('ending_soon', rule, item);
      }
    }
  }
  return { notes: previous === null ? [] : notes, told: nextTold };
}

// --- the browser's notifications ------------------------------------------------------

export function notificationsSupported() {
  return typeof window !== 'undefined' && 'Notification' in window;
}

// The one place a notification is shown.
function showNotification(title, body, tag) {
  try {
    const shown = new window.Notification(title, { body, tag });
    shown.onclick = () => window.focus();
  } catch {
    // a browser that only shows them from a service worker: nothing to show here
  }
}

// The search is named by its title as the page shows it (`titles`, by address), else as
// the page would title it without a name.
export function noteTexts(note, titles = {}) {
  const price = note.price > 0 ? formatEuro(note.price) : t('alerts.notify.no_price');
  const description = note.description.trim() || note.auction;
  const search = titles?.[note.search] ?? searchTitle(note.search, null);
  return {
    title: t(`alerts.notify.title.${note.kind}`, { description, price }),
    body: t('alerts.notify.body', { price, search }),
  };
}

// --- the switch and the loads ---------------------------------------------------------

const STORAGE_PREFIX = 'bidwatch.notify.';

function remembered(account) {
  try {
    return localStorage.getItem(STORAGE_PREFIX + account) === '1';
  } catch {
    return false;
  }
}

function remember(account, on) {
  try {
    if (on) localStorage.setItem(STORAGE_PREFIX + account, '1');
    else localStorage.removeItem(STORAGE_PREFIX + account);
  } catch {
    // not remembered: the switch is off again on the next visit
  }
}

// The switch for the alerts panel and the watch on the loads. `rulesOf(account)` gives the
// account's rules as the panel holds them, or null while they are not known.
export function startNotifications(rulesOf) {
  const input = h('input', {
    id: 'alerts-notify',
    type: 'checkbox',
    role: 'switch',
    'aria-describedby': 'alerts-notify-note',
  });
  const label = h('label', { for: 'alerts-notify' });
  const note = h('p', { id: 'alerts-notify-note', class: 'alerts-hint', 'aria-live': 'polite' });
  const element = h(
    'div',
    { class: 'alerts-notify' },
    h('div', { class: 'alerts-check' }, input, label),
    note,
  );
  const session = { account: null, problem: null };
  const loads = new Map(); // account → the queries of its previous load
  const told = new Map(); // account → what was told this session

  const isOn = (account) =>
    account !== null &&
    notificationsSupported() &&
    window.Notification.permission === 'granted' &&
    remembered(account);

  function render() {
    label.textContent = t('alerts.notify.label');
    input.disabled = !notificationsSupported();
    input.checked = isOn(session.account);
    if (!notificationsSupported()) note.textContent = t('alerts.notify.unsupported');
    else if (session.problem) note.textContent = t(session.problem);
    else note.textContent = t(input.checked ? 'alerts.notify.on' : 'alerts.notify.off');
  }

  input.addEventListener('change', async () => {
    const account = session.account;
    session.problem = null;
    if (!input.checked || account === null) {
      if (account !== null) remember(account, false);
      render();
      return;
    }
    // Asked only now that the user turned them on.
    let permission = window.Notification.permission;
    if (permission !== 'granted') permission = await window.Notification.requestPermission();
    if (account !== session.account) return;
    remember(account, permission === 'granted');
    if (permission !== 'granted') session.problem = 'alerts.notify.refused';
    render();
  });

  document.addEventListener('bidwatch:loaded', (event) => {
    const { name, queries, titles } = event.detail ?? {};
    if (typeof name !== 'string') return;
    const rules = rulesOf(name);
    const previous = loads.has(name) ? loads.get(name) : null;
    if (rules === null) {
      // The rules are not known yet: this load is the one to compare with, later.
      if (previous === null) loads.set(name, queries);
      return;
    }
    loads.set(name, queries);
    const found = notificationsFor({
      previous,
      current: queries,
      rules,
      nowSeconds: Math.floor(Date.now() / 1000),
      told: told.get(name),
    });
    told.set(name, found.told);
    if (!isOn(name)) return;
    for (const n of found.notes) {
      const texts = noteTexts(n, titles);
      showNotification(texts.title, texts.body, `${n.kind}\n${n.auction}`);
    }
  });

  onLanguageChange(render);
  return {
    element,
    setAccount(account) {
      session.account = account;
      session.problem = null;
      render();
    },
  };
}
