// Wires the page together: the language, the account form, the periodic reload, the edits
// and the messages. The page is drawn from one state (state.js) by the views that start()
// makes; everything the user sees about auctions is built by render.js.

import {
  callApi,
  loadAccount,
  loadPacing,
  saveAccounts,
  serviceReachable,
  setPasswordPrompt,
} from './api.js';
import { signInFor } from './credentials.js';
import { fieldError, h } from './dom.js';
import { moveInRows, onRowFocus } from './row-keys.js';
import { signInDialog } from './sign-in.js';
import { startSession } from './session.js';
import { forgetPictures, showPictures } from './pictures.js';
import {
  addSearch,
  clearEnded,
  dropAuction,
  normalizeQueries,
  removeSearch,
  restoreAuctions,
  saveBody,
} from './account.js';
import { formatAgo, formatSpan } from './format.js';
import { language, onLanguageChange, preferredLanguage, setLanguage, t } from './i18n.js';
import { renderSearches, searchAnchor, tickCountdowns, tickWaits, titleOf } from './render.js';
import { createRowCache, patchChildren, settle, sweep } from './keyed.js';
import { compileFilter, filterQueries, jumpEntries, NO_FILTER, orderListings } from './overview.js';
import { mountOverview } from './overview-view.js';
import { mountMenu } from './menu.js';
import { pacingSummary, politeHintParts, requestsPerHourText } from './pacing-text.js';
import { INTERVALS, intervalChoice } from './intervals.js';
import { checkAccountName, PLACEHOLDER_IMAGE, searchTitle } from './url.js';
import { serviceAverage, SORTS } from './auctions.js';
import { createStore } from './state.js';
import {
  enqueue,
  entriesOf,
  overlay,
  queueStorage,
  requestOf,
  sendQueued,
  without,
} from './offline-queue.js';
import { offlineMarkText } from './offline-strings.js';
import {
  addedSearch,
  auctionCount,
  checkSearchNow,
  learnMarket,
  readAddInput,
  wordsTaken,
} from './words.js';
import './core-strings.js';

const REFRESH_MS = 30000;
const REACHABLE_MS = 5000;
// The requests an hour change slowly; the footer need not follow every load.
const PACING_MS = 5 * 60 * 1000;
const LAYOUTS = ['searches', 'all', 'watched'];
const STORAGE = {
  account: 'bidwatch.account',
  sort: 'bidwatch.sort',
  hideEnded: 'bidwatch.hideEnded',
  layout: 'bidwatch.layout',
  folded: 'bidwatch.folded',
  lang: 'bidwatch.lang',
};

// localStorage can be switched off or full; the app then simply remembers nothing.
const remember = {
  get(key) {
    try {
      return localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch {
      // nothing to do: the value is only a convenience
    }
  },
};

// The language is settled before anything is rendered; the other modules read it.
setLanguage(preferredLanguage(remember.get(STORAGE.lang), navigator.languages ?? []));
document.documentElement.lang = language();

const $ = (id) => document.getElementById(id);
const ui = {
  accountForm: $('account-form'),
  accountName: $('account-name'),
  accountError: $('account-error'),
  language: $('language'),
  updated: $('updated'),
  notice: $('notice'),
  status: $('status'),
  undo: $('undo'),
  intro: $('intro'),
  account: $('account'),
  accountTitle: $('account-title'),
  addForm: $('add-form'),
  addUrl: $('add-url'),
  addError: $('add-error'),
  sort: $('sort'),
  hideEnded: $('hide-ended'),
  layout: $('layout'),
  reload: $('reload'),
  searches: $('searches'),
  dialog: $('remove-dialog'),
  dialogUrl: $('remove-dialog-url'),
  pacingRate: $('pacing-rate'),
  pacingHint: $('pacing-hint'),
  offlineMark: $('offline-mark'),
};

// Everything the page shows is drawn from this one state, by the views that start() makes:
// a field written with another value redraws, at the end of the turn, each view that read
// it (state.js). A value is replaced, never changed in place. What a view reads from
// elsewhere, the clock and the language, redraws it through store.redraw.
const store = createStore({
  name: null, // the account shown
  loaded: false, // whether the account shown has been loaded (or saved to) since it was opened
  queries: {},
  summary: null, // the history's summary per search; null while the history is off
  // Searches edited since the service's last refresh, with the average the service held
  // right after the edit: until a load shows another one, the average is computed here.
  edited: new Map(),
  folded: new Set(),
  renaming: null, // the search whose name is being edited
  // The Authorization header of the sign-in the account was last read with, or null:
  // pictures.js fetches the pictures with it.
  signIn: null,
  view: { sort: 'ending', hideEnded: false, layout: 'searches' },
  undo: null, // { listing, records, label } of the last drop or clear
  loadedAt: null,
  notice: null, // { text, kind }: see showNotice
  status: null, // a function giving the status line's text, or null: see showStatus
  // What the footer says of the service's requests to the marketplace ({ perHour,
  // suggestPolite }, see pacingSummary), or null: nothing, as with an older service.
  pacing: null,
  filter: NO_FILTER, // the filter over all auctions: see overview.js
  // When the account shown was loaded, while it is the copy the browser kept because the
  // service cannot be reached (sw.js); null while it is the service's own.
  keptAt: null,
});
const { state } = store;
const views = {}; // the store's views, by name, for store.redraw

// The loads and edits under way; nothing on the page is drawn from these.
const work = {
  loadSeq: 0, // answers to older loads (another account, an earlier click) are dropped
  busy: false, // an edit is being saved; periodic reloads wait for it
  timer: null,
  pacingSeq: 0, // answers to older reads of the pacing are dropped
  pacingTimer: null,
  // The Authorization header the pacing was last read with (null: none). A read refused
  // without a sign-in is tried again once the account is read with one.
  pacingSignIn: null,
  // Drops and renames made while the service could not be reached, waiting to be sent
  // (offline-queue.js), and whether they are being sent now.
  queueStore: queueStorage(),
  queued: [],
  sending: false,
  // Changes of the stored queue, one after the other; each reads it afresh, as another tab
  // of the browser may have changed it.
  queueChanges: Promise.resolve(),
};

function changeQueue(change) {
  work.queueChanges = work.queueChanges.then(async () => {
    work.queued = change(await work.queueStore.load());
    await work.queueStore.save(work.queued);
  });
  return work.queueChanges;
}
changeQueue((entries) => entries);

function emit(name, detail) {
  document.dispatchEvent(new CustomEvent(name, { detail }));
}

// --- texts of the page itself ----------------------------------------------------------

function applyStaticTexts() {
  document.documentElement.lang = language();
  for (const node of document.querySelectorAll('[data-i18n]')) {
    node.textContent = t(node.getAttribute('data-i18n'));
  }
  for (const node of document.querySelectorAll('[data-i18n-label]')) {
    node.setAttribute('aria-label', t(node.getAttribute('data-i18n-label')));
  }
  ui.language.value = language();
}

// --- messages -------------------------------------------------------------------------

// One notice at a time, kept as a function so that it follows a language switch. `kind`:
// 'offline' (no answer from the service), 'load' (a load refused) or 'save' (an edit
// refused). A load that works takes back 'offline' and 'load'; the user's next action
// takes back every notice, as a new failure would show its own.
function showNotice(text, kind) {
  state.notice = { text: typeof text === 'function' ? text : () => text, kind };
  // What the status line said is not true any more while the service fails.
  showStatus(null);
  if (kind === 'offline') watchReachability();
}

function clearNotice(...kinds) {
  if (state.notice === null || (kinds.length > 0 && !kinds.includes(state.notice.kind))) return;
  state.notice = null;
}

function drawNotice() {
  ui.notice.textContent = state.notice === null ? '' : state.notice.text();
  ui.notice.hidden = state.notice === null;
}

// The status line says what the last action did, in a bar at the bottom of the window; it
// goes with the next action or after a while, the undo button with the next edit.
const STATUS_MS = 12000;
let statusTimer = null;

function showStatus(text) {
  state.status = text;
  clearTimeout(statusTimer);
  if (text !== null) statusTimer = setTimeout(() => showStatus(null), STATUS_MS);
}

function drawStatusBar() {
  const { status, undo } = state;
  ui.status.textContent = status === null ? '' : status();
  ui.undo.hidden = undo === null;
  if (undo) ui.undo.setAttribute('aria-label', undo.label());
  ui.status.parentElement.classList.toggle('status-empty', status === null && undo === null);
}

// The start of something the user does: what earlier messages said is stale now.
function beginAction() {
  clearNotice('save', 'load');
  showStatus(null);
  for (const [input, output] of [
    [ui.addUrl, ui.addError],
    [ui.accountName, ui.accountError],
  ]) {
    fieldError(input, output, null);
  }
}

function drawUpdated() {
  ui.updated.textContent =
    state.loadedAt === null ? '' : formatAgo((Date.now() - state.loadedAt) / 1000);
}

// While the service does not answer, it is asked every 5 s whether it is back; then the
// notice goes and the account is loaded again.
let reachTimer = null;
let reachAsking = false;

function watchReachability() {
  if (reachTimer !== null) return;
  reachTimer = setInterval(async () => {
    if (reachAsking) return;
    reachAsking = true;
    const back = await serviceReachable();
    reachAsking = false;
    if (!back || reachTimer === null) return;
    clearInterval(reachTimer);
    reachTimer = null;
    clearNotice();
    reload({ ask: false });
  }, REACHABLE_MS);
}

// Between reloads the page asks every 5 s whether the service still answers, so that a
// stopped service is reported within seconds.
async function checkReachable() {
  if (reachTimer !== null || reachAsking || state.name === null || document.hidden) return;
  reachAsking = true;
  const up = await serviceReachable();
  reachAsking = false;
  if (!up && reachTimer === null) showNotice(() => t('core.offline'), 'offline');
}

// --- rendering ------------------------------------------------------------------------

function averageOf(listing) {
  const query = state.queries[listing];
  if (!query) return null;
  if (state.edited.has(listing)) return serviceAverage(Object.values(query.auctions));
  return query.avg_price;
}

const rowCache = createRowCache();
let overview = null;
let menu = null;

// The searches and their auctions; nothing until the account opened has been read.
function drawSearches() {
  if (!state.loaded) {
    ui.searches.replaceChildren();
    return;
  }
  // Signed in, the pictures need the password too: pictures.js fetches them with it.
  const signIn = state.signIn;
  // Rebuilding must not move the page under the user or take their keyboard focus away.
  const { scrollX, scrollY } = window;
  const focusKey = document.activeElement?.getAttribute?.('data-focus-key') ?? null;
  // Only what changed is touched (keyed.js). The time it takes is a performance measure
  // and an event, for the browser's tools and the tests.
  const began = performance.now();
  patchChildren(
    ui.searches,
    renderSearches({
      name: state.name,
      queries: state.queries,
      summary: state.summary,
      view: state.view,
      nowMs: Date.now(),
      deferPictures: signIn !== null,
      folded: state.folded,
      average: averageOf,
      renaming: state.renaming,
      filter: compileFilter(state.filter),
      rows: rowCache,
    }),
  );
  settle();
  sweep(rowCache);
  if (signIn !== null) showPictures(ui.searches, signIn);
  window.scrollTo(scrollX, scrollY);
  if (focusKey !== null && document.activeElement?.getAttribute?.('data-focus-key') !== focusKey) {
    focusByKey(focusKey);
  }
  performance.measure('bidwatch:searches', { start: began });
  ui.searches.dispatchEvent(
    new CustomEvent('bidwatch:searches-drawn', { detail: { start: began } }),
  );
}

// The jump list of the searches, in the order they are shown, with their counts, and what
// the filter lets through.
function drawOverview() {
  const ctx = { summary: state.summary };
  const titled = (listing) => titleOf(ctx, listing);
  const listings = orderListings(Object.keys(state.queries), titled);
  const filtered = compileFilter(state.filter) !== null;
  const entries = jumpEntries(
    listings,
    state.queries,
    filterQueries(state.queries, state.filter, Date.now()),
    titled,
  ).map((e, i) => ({ ...e, anchor: filtered && e.shown === 0 ? null : searchAnchor(i) }));
  const total = entries.reduce((sum, e) => sum + e.total, 0);
  overview.draw(state.loaded && state.view.layout === 'searches' ? entries : [], filtered, total);
}

function focusByKey(key) {
  const again = [...ui.searches.querySelectorAll('[data-focus-key]')].find(
    (node) => node.getAttribute('data-focus-key') === key,
  );
  again?.focus({ preventScroll: true });
  return Boolean(again);
}

// The account's part of the page, once an account is opened.
function drawAccount() {
  const { name } = state;
  if (name === null) return;
  ui.intro.hidden = true;
  ui.account.hidden = false;
  ui.accountTitle.textContent = t('core.account.title', { name });
  document.title = `${name} · bidwatch`;
}

// "Stand: 14:05, offline" beside the account's title while the page shows the kept copy.
function drawOfflineMark() {
  const { keptAt } = state;
  ui.offlineMark.textContent = keptAt === null ? '' : offlineMarkText(keptAt);
  ui.offlineMark.hidden = keptAt === null;
}

// The view's controls as the state has them.
function drawToolbar() {
  const { view } = state;
  // The watched auctions need the history; without it they are shown by search.
  const watchless = state.summary === null;
  const layout = watchless && view.layout === 'watched' ? 'searches' : view.layout;
  ui.sort.value = view.sort;
  ui.layout.value = layout;
  ui.hideEnded.checked = view.hideEnded;
  ui.sort.disabled = layout !== 'searches';
  ui.layout.querySelector('option[value="watched"]').hidden = watchless;
}

// --- the footer -----------------------------------------------------------------------

// The requests an hour to the marketplace, and with many of them the hint to the polite
// preset; nothing while the service does not tell them.
function drawPacing() {
  const { pacing } = state;
  ui.pacingRate.textContent = pacing === null ? '' : requestsPerHourText(pacing.perHour);
  ui.pacingRate.hidden = pacing === null;
  const hint = pacing?.suggestPolite === true;
  ui.pacingHint.replaceChildren(
    ...(hint
      ? politeHintParts().map((part) =>
          typeof part === 'string' ? part : h('code', {}, part.code),
        )
      : []),
  );
  ui.pacingHint.hidden = !hint;
}

// Reads the pacing now and again every PACING_MS.
async function refreshPacing() {
  clearTimeout(work.pacingTimer);
  work.pacingTimer = setTimeout(refreshPacing, PACING_MS);
  const seq = ++work.pacingSeq;
  work.pacingSignIn = state.name === null ? null : (signInFor(state.name)?.header ?? null);
  const data = await loadPacing(state.name);
  if (seq !== work.pacingSeq) return;
  state.pacing = data === null ? null : pacingSummary(data);
}

// --- loading --------------------------------------------------------------------------

// A reload on the timer does not ask for a password; one the user asked for does.
function scheduleReload(delay = REFRESH_MS, ask = false) {
  clearTimeout(work.timer);
  work.timer = setTimeout(() => reload({ ask }), delay);
}

// The history's summary of the account's searches: the data, null when the history is off
// (the route answers 404), undefined when it could not be read this time.
async function loadSummary(name, ask) {
  const answer = await callApi(name, 'GET', 'searches', { ask });
  if (answer.ok) return answer.data && typeof answer.data === 'object' ? answer.data : {};
  return answer.status === 404 ? null : undefined;
}

async function reload({ ask = true } = {}) {
  if (state.name === null) return;
  if (work.busy) {
    scheduleReload(1000, ask); // right after the save that is under way
    return;
  }
  clearTimeout(work.timer); // no reload on the timer while this one may wait for a password
  await sendWaiting(state.name);
  const seq = ++work.loadSeq;
  const name = state.name;
  const [result, summary] = await Promise.all([loadAccount(name, { ask }), loadSummary(name, ask)]);
  if (seq !== work.loadSeq || name !== state.name) return;
  scheduleReload();
  if (!result.ok) {
    const since = state.loadedAt;
    // A sign-in not given is not asked for again by the timer: the header offers it.
    const needsSignIn = result.status === 401 || result.status === 403;
    if (needsSignIn) emit('bidwatch:sign-in-needed', { name });
    showNotice(
      () => {
        const age =
          since === null
            ? ''
            : ` ${t('core.load.showing', { ago: formatSpan((Date.now() - since) / 1000) })}`;
        const next = needsSignIn
          ? 'session.needed'
          : result.unreachable
            ? 'core.load.retryQuick'
            : 'core.load.retry';
        return `${result.message}${age} ${t(next)}`;
      },
      result.unreachable ? 'offline' : 'load',
    );
    return;
  }
  clearNotice('load', 'offline');
  // What still waits to be sent is shown as done.
  const shown = overlay(
    normalizeQueries(result.data),
    summary === undefined ? state.summary : summary,
    entriesOf(work.queued, name),
  );
  acceptQueries(shown.queries);
  if (summary !== undefined) state.summary = shown.summary;
  readNow();
  state.keptAt = result.keptAt ?? null;
  if (state.keptAt !== null) {
    state.loadedAt = state.keptAt;
    showNotice(() => t('core.offline'), 'offline');
  }
  if (state.pacing === null && state.signIn !== work.pacingSignIn) refreshPacing();
  learnMarket(name);
  store.flush();
  emit('bidwatch:loaded', { name, queries: state.queries, titles: searchTitles() });
}

// Each search's title as the page shows it, for the notifications.
function searchTitles() {
  return Object.fromEntries(
    Object.keys(state.queries).map((listing) => [
      listing,
      state.summary?.[listing]?.title ?? searchTitle(listing, null),
    ]),
  );
}

// Takes the account as the service holds it. A search whose average differs from the one
// it had right after an edit has been refreshed since: the service's average counts again.
function acceptQueries(queries) {
  state.edited = new Map(
    [...state.edited].filter(
      ([listing, after]) => Boolean(queries[listing]) && queries[listing].avg_price === after,
    ),
  );
  state.queries = queries;
}

// The account as the service gave it just now is what the page shows.
function readNow() {
  state.loaded = true;
  state.loadedAt = Date.now();
  noteSignIn();
}

function noteSignIn() {
  state.signIn = signInFor(state.name)?.header ?? null;
}

function readFolded(name) {
  try {
    const all = JSON.parse(remember.get(STORAGE.folded) ?? '{}');
    return new Set(
      Array.isArray(all?.[name]) ? all[name].filter((v) => typeof v === 'string') : [],
    );
  } catch {
    return new Set();
  }
}

function writeFolded() {
  let all;
  try {
    all = JSON.parse(remember.get(STORAGE.folded) ?? '{}') ?? {};
  } catch {
    all = {};
  }
  if (typeof all !== 'object' || Array.isArray(all)) all = {};
  all[state.name] = [...state.folded];
  remember.set(STORAGE.folded, JSON.stringify(all));
}

async function openAccount(name) {
  const switching = name !== state.name;
  state.name = name;
  if (switching) {
    state.loaded = false;
    state.queries = {};
    state.summary = null;
    state.edited = new Map();
    state.undo = null;
    state.renaming = null;
    state.folded = readFolded(name);
    state.signIn = null;
    state.loadedAt = null;
    state.keptAt = null;
    forgetPictures();
    clearNotice();
  }
  store.flush();
  if (switching) emit('bidwatch:account', { name });
  showStatus(() => t('core.account.loading', { name }));
  await reload();
  if (name === state.name && state.notice === null) {
    showStatus(state.loadedAt === null ? null : () => t('core.account.loaded', { name }));
  }
}

// --- edits ----------------------------------------------------------------------------

// Whether the service is known not to answer now: the page shows the kept copy, or says so.
function isOffline() {
  return state.keptAt !== null || state.notice?.kind === 'offline';
}

// Keeps a drop or rename made while the service cannot be reached, to be sent once it is
// back, and shows it as done meanwhile.
async function queueEdit(edit, status) {
  const entry = { account: state.name, ...edit };
  work.queued = enqueue(work.queued, entry); // shown at once, stored below
  const saved = changeQueue((entries) => enqueue(entries, entry));
  const shown = overlay(state.queries, state.summary, [entry]);
  state.queries = shown.queries;
  state.summary = shown.summary;
  showNotice(() => t('core.offline'), 'offline');
  showStatus(status);
  await saved;
}

function notAppliedText(entry) {
  return entry.kind === 'dismiss'
    ? t('offline.what.dismiss', { desc: entry.desc ?? entry.auction })
    : t('offline.what.rename', { title: entry.title ?? searchTitle(entry.search) });
}

// Sends what waits for `name`, in order; what the service cannot apply any more is dropped
// and said in the status bar.
async function sendWaiting(name) {
  await changeQueue((entries) => entries);
  if (work.sending || entriesOf(work.queued, name).length === 0) return;
  work.sending = true;
  try {
    const { dropped } = await sendQueued(
      work.queued,
      name,
      (entry) => {
        const [method, rest, body] = requestOf(entry);
        return callApi(name, method, rest, { body, ask: false });
      },
      (entry) => changeQueue((entries) => without(entries, entry)),
    );
    if (dropped.length > 0) {
      showStatus(() => t('offline.notApplied', { what: dropped.map(notAppliedText).join('; ') }));
    }
  } finally {
    work.sending = false;
  }
}

// A failed edit's notice: an unreachable service is watched until it is back.
function editFailed(answer, prefix = 'core.save.failed') {
  if (answer.status === 401 || answer.status === 403) {
    emit('bidwatch:sign-in-needed', { name: state.name });
  }
  const why = answer.unreachable ? t('core.api.unreachable') : (answer.why ?? answer.message);
  showNotice(() => t(prefix, { why }), answer.unreachable ? 'offline' : 'save');
}

// Runs one edit at a time; periodic reloads wait for it, and one still under way is
// dropped, as it would bring back the state before the edit.
async function exclusive(run) {
  if (work.busy || state.name === null) return { ok: false };
  work.busy = true;
  work.loadSeq += 1;
  const name = state.name;
  try {
    return await run(name);
  } finally {
    work.busy = false;
    // Another account opened meanwhile has not been loaded yet.
    scheduleReload(name === state.name ? REFRESH_MS : 0, name !== state.name);
  }
}

// Applies an edit to the newest state on the service and saves the whole account, so that
// auctions found by a refresh since the last reload are not thrown away. Gives { ok }; an
// edit that does not apply (a search added twice) gives { error } and nothing is saved; on
// a failed save the page keeps showing the account as it was. A save clears every average
// on the service until its next refresh, so every search is averaged here meanwhile.
async function saveEdit(name, edit) {
  const fresh = await loadAccount(name);
  if (!fresh.ok) {
    editFailed(fresh);
    return { ok: false };
  }
  const edited = edit(normalizeQueries(fresh.data));
  if (edited.error) return { ok: false, error: edited.error };
  const saved = await saveAccounts(saveBody(name, edited.queries), { account: name });
  if (!saved.ok) {
    editFailed(saved);
    return { ok: false };
  }
  if (name !== state.name) return { ok: true };
  clearNotice();
  state.queries = edited.queries;
  state.edited = new Map(Object.keys(edited.queries).map((listing) => [listing, 0]));
  readNow();
  return { ok: true, edited };
}

// An edit through one of the service's edit routes, which answer the account as it is after
// the edit. Gives the answer.
async function routeEdit(name, rest, body, listing) {
  const answer = await callApi(name, 'POST', rest, { body });
  if (!answer.ok) {
    editFailed(answer);
    return answer;
  }
  if (name !== state.name) return answer;
  clearNotice();
  const queries = normalizeQueries(answer.data);
  state.queries = queries;
  if (queries[listing]) {
    state.edited = new Map([...state.edited, [listing, queries[listing].avg_price]]);
  }
  readNow();
  return answer;
}

// The add field's error by its key, so that a switch of language says it anew.
let addErrorKey = null;

function showAddError(key) {
  addErrorKey = key;
  fieldError(ui.addUrl, ui.addError, key ? t(key) : null);
}

async function onAdd(event) {
  event.preventDefault();
  beginAction();
  if (isOffline()) {
    showAddError('offline.refused.add');
    return;
  }
  const checked = readAddInput(ui.addUrl.value, wordsTaken());
  showAddError(checked.error ?? null);
  if (checked.error) {
    ui.addUrl.focus();
    return;
  }
  const added = await exclusive((name) =>
    checked.words === undefined
      ? saveEdit(name, (queries) => addSearch(queries, checked.url))
      : addWords(name, checked.words),
  );
  if (added.ok) {
    // The address stays in the field until it is safely saved.
    ui.addUrl.value = '';
    showStatus(() => t('core.add.done'));
    checkAdded(state.name, added.search ?? checked.url);
  }
  if (added.error) showAddError(added.error);
}

// Adds the search the service makes of `words`. Gives { ok, search } or { error }.
async function addWords(name, words) {
  const before = state.queries;
  const answer = await routeEdit(name, 'searches', { words }, null);
  if (!answer.ok) return { ok: false };
  const search = addedSearch(before, answer.data);
  return search === null ? { ok: false, error: 'core.add.twice' } : { ok: true, search };
}

// Has the service check the search just added at once and shows what it found; what it
// cannot check now comes with the next update.
async function checkAdded(name, search) {
  showStatus(() => t('words.checking'));
  const answer = await checkSearchNow(name, search);
  if (name !== state.name) return;
  if (!answer.ok) {
    showStatus(() => t('core.add.done'));
    return;
  }
  const n = auctionCount(answer.data, search);
  showStatus(() => t('words.checked', { n }));
  reload({ ask: false });
}

function rowsOf(container) {
  return [...container.querySelectorAll('li[data-auction]')];
}

function rowKey(row) {
  return row
    ? { listing: row.getAttribute('data-listing'), auction: row.getAttribute('data-auction') }
    : null;
}

function findRow(key) {
  if (!key) return null;
  return (
    rowsOf(ui.searches).find(
      (row) =>
        row.getAttribute('data-listing') === key.listing &&
        row.getAttribute('data-auction') === key.auction,
    ) ?? null
  );
}

// Where the keyboard goes when rows go away: the next row, else the one before, else the
// search's title.
function neighbourOf(rows, gone) {
  const index = rows.findIndex((row) => gone.includes(row));
  const after = rows.slice(index + 1).find((row) => !gone.includes(row));
  const before = rows
    .slice(0, Math.max(0, index))
    .reverse()
    .find((row) => !gone.includes(row));
  return rowKey(after ?? before ?? null);
}

function focusRow(key, listing) {
  const row = findRow(key);
  if (row) {
    (row.querySelector('[data-rove][tabindex="0"]') ?? row.querySelector('[data-rove]'))?.focus();
    return;
  }
  const section = [...ui.searches.querySelectorAll('section.search')].find(
    (node) => node.getAttribute('data-listing') === listing,
  );
  (section?.querySelector('.listing-link') ?? ui.accountTitle).focus();
}

function auctionRecord(listing, auction) {
  const record = state.queries[listing]?.auctions?.[auction];
  return record ? { ...record } : null;
}

async function onDrop(listing, auction) {
  beginAction();
  const record = auctionRecord(listing, auction);
  if (!record) return;
  const hadFocus = ui.searches.contains(document.activeElement);
  const rows = rowsOf(ui.searches);
  const next = neighbourOf(
    rows,
    rows.filter(
      (row) =>
        row.getAttribute('data-auction') === auction &&
        row.getAttribute('data-listing') === listing,
    ),
  );
  const history = state.summary !== null;
  const desc = record.desc;
  // With the history on, a drop while the service cannot be reached waits to be sent.
  const queueDrop = async () => {
    const stored = queueEdit({ kind: 'dismiss', search: listing, auction, desc }, () =>
      t('offline.queued.dismiss', { desc }),
    );
    store.flush();
    if (hadFocus) focusRow(next, listing);
    await stored;
  };
  if (history && isOffline()) {
    await queueDrop();
    return;
  }
  const done = await exclusive(async (name) => {
    if (history) return routeEdit(name, 'dismiss', { search: listing, auction }, listing);
    return saveEdit(name, (queries) => ({ queries: dropAuction(queries, listing, auction) }));
  });
  if (!done.ok) {
    if (history && done.unreachable) await queueDrop();
    return;
  }
  state.undo = { listing, records: [record], label: () => t('core.undo.dropLabel', { desc }) };
  // With the history the service remembers the drop; without it, a listing that still shows
  // the auction brings it back with the next refresh, and the message says so.
  showStatus(() => t(history ? 'core.drop.done' : 'core.drop.doneNoHistory', { desc }));
  store.flush();
  if (hadFocus) focusRow(next, listing);
}

async function onClearEnded(listing) {
  beginAction();
  const before = Object.values(state.queries[listing]?.auctions ?? {}).map((a) => ({ ...a }));
  const history = state.summary !== null;
  let dropped = [];
  const done = await exclusive(async (name) => {
    if (history) {
      const answer = await routeEdit(name, 'clear-ended', { search: listing }, listing);
      if (answer.ok) {
        const left = state.queries[listing]?.auctions ?? {};
        dropped = before.filter((a) => !Object.hasOwn(left, a.url));
      }
      return answer;
    }
    return saveEdit(name, (queries) => {
      const cleared = clearEnded(queries, listing);
      dropped = cleared.dropped;
      return { queries: cleared.queries };
    });
  });
  if (!done.ok) return;
  const title = titleOf({ summary: state.summary }, listing);
  const n = dropped.length;
  state.undo =
    n === 0
      ? state.undo
      : { listing, records: dropped, label: () => t('core.undo.clearLabel', { n, title }) };
  showStatus(() => t('core.clear.done', { n, title }));
  store.flush();
  if (!ui.searches.contains(document.activeElement)) focusRow(null, listing);
}

// Undo: the service forgets the drops (with the history on), and the auctions go back into
// their search at once with a save of the account as it is now, so the page shows them
// without waiting for a refresh.
async function onUndo() {
  const undo = state.undo;
  if (!undo) return;
  if (undo.kind === 'search') {
    addBack(undo);
    return;
  }
  beginAction();
  const history = state.summary !== null;
  const done = await exclusive(async (name) => {
    if (history) {
      for (const record of undo.records) {
        const answer = await callApi(name, 'POST', 'undismiss', {
          body: { search: undo.listing, auction: record.url },
        });
        if (!answer.ok) {
          editFailed(answer);
          return { ok: false };
        }
      }
    }
    return saveEdit(name, (queries) => ({
      queries: restoreAuctions(queries, undo.listing, undo.records),
    }));
  });
  if (!done.ok) return;
  state.undo = null;
  showStatus(() => t('core.undo.done', { n: undo.records.length }));
  store.flush();
  focusRow({ listing: undo.listing, auction: undo.records[0].url }, undo.listing);
}

async function onRename(listing, value) {
  beginAction();
  const name = value.trim() === '' ? null : value.trim();
  const queueRename = async () => {
    const title = titleOf({ summary: state.summary }, listing);
    // The page shows the edit at once; storing it may take a moment.
    const stored = queueEdit({ kind: 'rename', search: listing, name, title }, () =>
      t('offline.queued.rename', { title: searchTitle(listing, name) }),
    );
    state.renaming = null;
    store.flush();
    focusByKey(`rename\n${listing}`);
    await stored;
  };
  if (isOffline()) {
    await queueRename();
    return;
  }
  const answer = await callApi(state.name, 'PUT', 'search-name', {
    body: { search: listing, name },
  });
  if (!answer.ok) {
    if (answer.unreachable) await queueRename();
    else editFailed(answer, 'core.rename.failed');
    return;
  }
  if (state.summary?.[listing]) {
    state.summary = {
      ...state.summary,
      [listing]: { ...state.summary[listing], name, title: searchTitle(listing, name) },
    };
  }
  state.renaming = null;
  noteSignIn();
  showStatus(() =>
    t(name === null ? 'core.rename.cleared' : 'core.rename.done', {
      title: searchTitle(listing, name),
    }),
  );
  store.flush();
  focusByKey(`rename\n${listing}`);
}

// Changes of a search's check interval go to the service one after the other, in the order
// chosen, so that the last choice is the one the service keeps.
let intervalChanges = Promise.resolve();

function onIntervalPicked(select) {
  const listing = select.getAttribute('data-listing');
  const interval = select.value;
  if (!INTERVALS.includes(interval)) return;
  beginAction();
  const name = state.name;
  intervalChanges = intervalChanges.then(() => sendInterval(name, listing, interval));
}

async function sendInterval(name, listing, interval) {
  const answer = await callApi(name, 'PUT', 'searches/interval', {
    body: { search: listing, interval },
  });
  if (name !== state.name) return;
  if (!answer.ok) {
    editFailed(answer, 'core.interval.failed');
    // The menu shows again what the service has.
    store.redraw(views.searches);
    return;
  }
  if (state.summary?.[listing]) {
    state.summary = { ...state.summary, [listing]: { ...state.summary[listing], interval } };
  }
  noteSignIn();
  const title = titleOf({ summary: state.summary }, listing);
  showStatus(() =>
    interval === 'paused'
      ? t('core.interval.donePaused', { title })
      : t('core.interval.done', { title, choice: intervalChoice(interval) }),
  );
}

function onSearchesChange(event) {
  const select = event.target.closest('select[data-action="interval"]');
  if (select && ui.searches.contains(select)) onIntervalPicked(select);
}

function onFold(listing) {
  const folded = new Set(state.folded);
  if (folded.has(listing)) folded.delete(listing);
  else folded.add(listing);
  state.folded = folded;
  writeFolded();
}

let pendingRemoval = null;

function onSearchesClick(event) {
  const button = event.target.closest('button[data-action]');
  if (!button || !ui.searches.contains(button)) return;
  const listing = button.getAttribute('data-listing');
  const action = button.getAttribute('data-action');
  if (action === 'remove-search') {
    beginAction();
    if (isOffline()) {
      showStatus(() => t('offline.refused.remove'));
      return;
    }
    pendingRemoval = listing;
    ui.dialogUrl.textContent = listing;
    ui.dialog.returnValue = '';
    ui.dialog.showModal();
  } else if (action === 'drop-auction') {
    onDrop(listing, button.getAttribute('data-auction'));
  } else if (action === 'clear-ended') {
    onClearEnded(listing);
  } else if (action === 'fold') {
    onFold(listing);
  } else if (action === 'rename') {
    beginAction();
    state.renaming = listing;
    store.flush();
    const input = $('rename-input');
    input?.focus();
    input?.select();
  } else if (action === 'rename-cancel') {
    state.renaming = null;
    store.flush();
    focusByKey(`rename\n${listing}`);
  } else if (action === 'history') {
    const auction = button.getAttribute('data-auction');
    emit('bidwatch:history', {
      account: state.name,
      search: listing,
      auction,
      description: state.queries[listing]?.auctions?.[auction]?.desc ?? '',
    });
  }
}

function onSearchesSubmit(event) {
  const form = event.target.closest('form.rename-form');
  if (!form) return;
  event.preventDefault();
  onRename(form.getAttribute('data-listing'), form.querySelector('input').value);
}

// Escape leaves the name being edited; the rows' own keys are row-keys.js's.
function onSearchesKeydown(event) {
  if (event.key === 'Escape' && event.target.id === 'rename-input') {
    const listing = state.renaming;
    state.renaming = null;
    store.flush();
    focusByKey(`rename\n${listing}`);
    return;
  }
  moveInRows(event, rowsOf(ui.searches));
}

async function onDialogClose() {
  const listing = pendingRemoval;
  pendingRemoval = null;
  if (ui.dialog.returnValue !== 'remove' || listing === null) return;
  const title = titleOf({ summary: state.summary }, listing);
  const removed = await exclusive((name) =>
    saveEdit(name, (queries) => ({ queries: removeSearch(queries, listing) })),
  );
  if (!removed.ok) return;
  state.folded = new Set([...state.folded].filter((folded) => folded !== listing));
  offerToAddBack(listing, title);
  showStatus(() => t('core.remove.done', { title }));
  store.flush();
  ui.accountTitle.focus();
}

// A removed search can be added back for a while, with its name and check interval; its
// auctions come back with the next refresh.
const REMOVAL_UNDO_MS = 10000;
let removalUndoTimer = null;

function offerToAddBack(listing, title) {
  const info = state.summary?.[listing] ?? null;
  const undo = {
    kind: 'search',
    listing,
    title,
    searchName: info?.name ?? null,
    interval: info?.interval ?? 'every_cycle',
    label: () => t('core.undo.removeLabel', { title }),
  };
  state.undo = undo;
  clearTimeout(removalUndoTimer);
  removalUndoTimer = setTimeout(() => {
    if (state.undo === undo) state.undo = null;
  }, REMOVAL_UNDO_MS);
}

async function addBack(undo) {
  beginAction();
  const added = await exclusive((name) =>
    saveEdit(name, (queries) => addSearch(queries, undo.listing)),
  );
  if (added.error) {
    // Added again meanwhile, on this page or another device: nothing is left to undo.
    state.undo = null;
    showStatus(() => t(added.error));
  }
  if (!added.ok) return;
  state.undo = null;
  const name = state.name;
  const { listing, searchName, interval } = undo;
  if (state.summary !== null && searchName !== null) {
    await callApi(name, 'PUT', 'search-name', { body: { search: listing, name: searchName } });
  }
  if (state.summary !== null && interval !== 'every_cycle') {
    await callApi(name, 'PUT', 'searches/interval', { body: { search: listing, interval } });
  }
  if (name !== state.name) return;
  if (state.summary !== null) {
    state.summary = {
      ...state.summary,
      [listing]: { ...state.summary[listing], name: searchName, title: undo.title, interval },
    };
  }
  showStatus(() => t('core.undo.searchBack', { title: undo.title }));
  store.flush();
  ui.accountTitle.focus();
}

// A picture that cannot be shown (proxy gave nothing, not an image) gets the placeholder.
// Error events do not bubble, hence the capturing listener.
function onImageError(event) {
  const img = event.target;
  if (!(img instanceof HTMLImageElement) || img.getAttribute('src') === PLACEHOLDER_IMAGE) return;
  img.src = PLACEHOLDER_IMAGE;
  img.classList.add('thumb-missing');
}

// --- start ----------------------------------------------------------------------------

function readView() {
  const sort = remember.get(STORAGE.sort);
  const layout = remember.get(STORAGE.layout);
  state.view = {
    sort: SORTS.includes(sort) ? sort : state.view.sort,
    hideEnded: remember.get(STORAGE.hideEnded) === '1',
    layout: LAYOUTS.includes(layout) ? layout : state.view.layout,
  };
}

function onViewChange() {
  beginAction();
  state.view = {
    sort: SORTS.includes(ui.sort.value) ? ui.sort.value : 'ending',
    hideEnded: ui.hideEnded.checked,
    layout: LAYOUTS.includes(ui.layout.value) ? ui.layout.value : 'searches',
  };
  remember.set(STORAGE.sort, state.view.sort);
  remember.set(STORAGE.layout, state.view.layout);
  remember.set(STORAGE.hideEnded, state.view.hideEnded ? '1' : '0');
}

function onAccountSubmit(event) {
  event.preventDefault();
  beginAction();
  const checked = checkAccountName(ui.accountName.value);
  fieldError(ui.accountName, ui.accountError, checked.error ? t(checked.error) : null);
  if (checked.error) return;
  remember.set(STORAGE.account, checked.name);
  openAccount(checked.name);
}

function onLanguagePicked() {
  remember.set(STORAGE.lang, ui.language.value);
  setLanguage(ui.language.value);
}

// Every view draws its texts anew in the language switched to.
function onLanguageChanged() {
  applyStaticTexts();
  if (addErrorKey && !ui.addError.hidden) showAddError(addErrorKey);
  overview?.applyTexts();
  menu?.applyTexts();
  store.redraw();
  store.flush();
}

let ticks = 0;

// The time since the last load, and the countdowns; an auction that has ended since the
// searches were drawn has them drawn again.
function tick() {
  store.redraw(views.updated);
  const now = Date.now();
  if (tickCountdowns(ui.searches, now) || tickWaits(ui.searches, now)) store.redraw(views.searches);
  store.flush();
  ticks += 1;
  if (ticks % (REACHABLE_MS / 1000) === 0) checkReachable();
}

function start() {
  applyStaticTexts();
  readView();
  views.account = store.view(drawAccount);
  views.toolbar = store.view(drawToolbar);
  views.updated = store.view(drawUpdated);
  views.notice = store.view(drawNotice);
  views.statusBar = store.view(drawStatusBar);
  views.searches = store.view(drawSearches);
  // watch.js tells of a changed star, note or limit: the rows and the watched view show it.
  document.addEventListener('bidwatch:watch', () => store.redraw(views.searches));
  views.pacing = store.view(drawPacing);
  views.offlineMark = store.view(drawOfflineMark);
  overview = mountOverview($('overview-root'), (filter) => {
    state.filter = filter;
  });
  views.overview = store.view(drawOverview);
  menu = mountMenu({ button: $('menu-button'), account: ui.account, searches: ui.searches });
  ui.accountForm.addEventListener('submit', onAccountSubmit);
  ui.language.addEventListener('change', onLanguagePicked);
  onLanguageChange(onLanguageChanged);
  ui.addForm.addEventListener('submit', onAdd);
  ui.sort.addEventListener('change', onViewChange);
  ui.hideEnded.addEventListener('change', onViewChange);
  ui.layout.addEventListener('change', onViewChange);
  ui.reload.addEventListener('click', () => {
    beginAction();
    reload();
  });
  ui.undo.addEventListener('click', onUndo);
  ui.searches.addEventListener('click', onSearchesClick);
  ui.searches.addEventListener('submit', onSearchesSubmit);
  ui.searches.addEventListener('change', onSearchesChange);
  ui.searches.addEventListener('keydown', onSearchesKeydown);
  ui.searches.addEventListener('focusin', onRowFocus);
  ui.searches.addEventListener('error', onImageError, true);
  ui.dialog.addEventListener('close', onDialogClose);
  setPasswordPrompt(signInDialog());
  startSession(document.getElementById('session'), () => reload({ ask: true }));
  setInterval(tick, 1000);
  refreshPacing();

  // An address like /?account=demo opens that account (the demo prints one); otherwise the
  // name used last time.
  const fromAddress = new URLSearchParams(window.location.search).get('account');
  const remembered = fromAddress ?? remember.get(STORAGE.account);
  if (fromAddress) remember.set(STORAGE.account, fromAddress.trim());
  if (remembered) {
    ui.accountName.value = remembered;
    const checked = checkAccountName(remembered);
    if (checked.name) openAccount(checked.name);
  } else {
    ui.accountName.focus();
  }
}

start();
