// A new search from a few words, and a new search checked at once. The service says
// (GET /api/market) whether it knows the marketplace's search page; then the add box takes
// words as well as an address, and the service makes the address of them, so that the
// encoding lives in one place. Without it the box says how to copy a listing address.

import { callApi } from './api.js';
import { signInFor } from './credentials.js';
import { addStrings, onLanguageChange, t } from './i18n.js';
import { checkListingUrl } from './url.js';

const plural = (one, many) => (p) => (p.n === 1 ? one : many.replace('{n}', String(p.n)));

addStrings({
  de: {
    'words.add.label': 'Suche hinzufügen: Suchwörter oder Adresse einer Ergebnisseite',
    'words.add.placeholder': 'z. B. rennrad 28 zoll',
    'words.add.empty': 'Gib ein paar Suchwörter ein oder füge eine Adresse des Marktplatzes ein.',
    'words.hint.words':
      'Ein paar Wörter genügen, etwa „rennrad 28 zoll“: bidwatch sucht sie auf dem Marktplatz.',
    'words.hint.address':
      'Suche auf dem Marktplatz und kopiere die Adresse aus der Adresszeile hierher.',
    'words.checking': 'Suche hinzugefügt. Sie wird gerade auf dem Marktplatz geprüft …',
    'words.checked': plural(
      'Suche hinzugefügt und geprüft: 1 Auktion gefunden.',
      'Suche hinzugefügt und geprüft: {n} Auktionen gefunden.',
    ),
  },
  en: {
    'words.add.label': 'Add a search: a few words, or the address of a listing page',
    'words.add.placeholder': 'e.g. road bike 28 inch',
    'words.add.empty': 'Type a few words to search for, or paste a marketplace address.',
    'words.hint.words':
      'A few words will do, such as “road bike 28 inch”: bidwatch looks them up on the marketplace.',
    'words.hint.address':
      'Search on the marketplace, then copy the address from the address bar in here.',
    'words.checking': 'Search added. It is being checked on the marketplace …',
    'words.checked': plural(
      'Search added and checked: 1 auction found.',
      'Search added and checked: {n} auctions found.',
    ),
  },
});

// Whether the service takes words: null until it said, then true or false.
let taken = null;

export function wordsTaken() {
  return taken === true;
}

// Whether what was typed is meant as an address rather than as words: it starts with a
// scheme ("https://") or with "www.".
export function looksLikeAddress(text) {
  return /^\s*([a-z][a-z0-9+.-]*:\/\/|www\.)/i.test(String(text ?? ''));
}

// What the add box's text asks for: { url } (as checkListingUrl gives it), { words } (blanks
// made single, when words are taken) or { error } (a key of the texts).
export function readAddInput(text, withWords) {
  const trimmed = String(text ?? '').trim();
  if (withWords && trimmed === '') return { error: 'words.add.empty' };
  if (!withWords || looksLikeAddress(trimmed)) return checkListingUrl(text);
  return { words: trimmed.replace(/\s+/g, ' ') };
}

// The search an addition brought: the first address of `after` that `before` did not have;
// null when there is none (it was there already).
export function addedSearch(before, after) {
  return Object.keys(after ?? {}).find((listing) => !(listing in (before ?? {}))) ?? null;
}

// How many auctions `search` holds in the account `queries`.
export function auctionCount(queries, search) {
  return Object.keys(queries?.[search]?.auctions ?? {}).length;
}

const BUSY_TRIES = 3;
const BUSY_PAUSE_MS = 2000;

// POST .../searches/check for `search` of `account`: the answer of callApi. A refresh of the
// account already running (409) is waited for a few times, `pause` apart; what the check
// could not do is left to the next update cycle, without a message.
export async function checkSearchNow(
  account,
  search,
  { call = callApi, pause = (ms) => new Promise((r) => setTimeout(r, ms)) } = {},
) {
  let answer = null;
  for (let attempt = 0; attempt < BUSY_TRIES; attempt += 1) {
    if (attempt > 0) await pause(BUSY_PAUSE_MS);
    answer = await call(account, 'POST', 'searches/check', { body: { search }, ask: false });
    if (answer.status !== 409) return answer;
  }
  return answer;
}

// The text keys of the add box: with words, or with the hint how to copy an address.
function boxTexts() {
  return wordsTaken()
    ? { label: 'words.add.label', hint: 'words.hint.words', placeholder: 'words.add.placeholder' }
    : { label: 'core.add.label', hint: 'words.hint.address', placeholder: null };
}

// Draws the add box's label, hint and placeholder as the service's answer has them.
function drawBox() {
  const label = document.querySelector('label[for="add-url"]');
  const hint = document.getElementById('add-hint');
  const input = document.getElementById('add-url');
  if (!label || !hint || !input) return;
  const texts = boxTexts();
  label.setAttribute('data-i18n', texts.label);
  label.textContent = t(texts.label);
  hint.setAttribute('data-i18n', texts.hint);
  hint.textContent = t(texts.hint);
  input.placeholder = texts.placeholder ? t(texts.placeholder) : 'https://…';
  input.inputMode = wordsTaken() ? 'text' : 'url';
}

// Asks the service once whether it takes words, with the sign-in kept for `account`, and
// draws the add box for the answer. A service without the route takes none.
export async function learnMarket(account) {
  if (taken !== null) return;
  const kept = account === null ? null : signInFor(account);
  let data = null;
  try {
    const response = await fetch('/api/market', {
      headers: kept ? { Authorization: kept.header } : {},
    });
    if (response.ok) data = await response.json();
    else if (response.status === 404) data = {};
  } catch {
    data = null;
  }
  if (data === null || taken !== null) return; // asked again with the next load
  taken = data?.search_address === true;
  drawBox();
  onLanguageChange(() => drawBox());
}
