// Wires the page together: the account form, the periodic reload, the edits and the
// messages. Everything the user sees about auctions is built by render.js.

import { loadAccount, saveAccounts, setPasswordPrompt } from './api.js';
import { signInFor, suggestedUser } from './credentials.js';
import { forgetPictures, showPictures } from './pictures.js';
import { addSearch, dropAuction, normalizeQueries, removeSearch, saveBody } from './account.js';
import { formatAgo, shortenUrl } from './format.js';
import { renderSearches, tickCountdowns } from './render.js';
import { checkAccountName, checkListingUrl, PLACEHOLDER_IMAGE } from './url.js';
import { SORTS } from './auctions.js';
import { preferredLanguage, setLanguage } from './i18n.js'; // temporary hook, see the end of this file

const REFRESH_MS = 30000;
const STORAGE = { account: 'bidwatch.account', sort: 'bidwatch.sort', hideEnded: 'bidwatch.hideEnded' };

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

const $ = (id) => document.getElementById(id);
const ui = {
  accountForm: $('account-form'), accountName: $('account-name'), accountError: $('account-error'),
  updated: $('updated'), notice: $('notice'), status: $('status'), intro: $('intro'),
  account: $('account'), accountTitle: $('account-title'),
  addForm: $('add-form'), addUrl: $('add-url'), addError: $('add-error'),
  sort: $('sort'), hideEnded: $('hide-ended'), reload: $('reload'), searches: $('searches'),
  dialog: $('remove-dialog'), dialogUrl: $('remove-dialog-url'),
  passwordDialog: $('password-dialog'), passwordForm: $('password-form'),
  passwordAccount: $('password-account'), passwordUser: $('password-user'),
  passwordInput: $('password-input'), passwordError: $('password-error'),
  passwordCancel: $('password-cancel'),
};

const state = {
  name: null, // the account shown
  queries: {},
  shownJson: '', // what was rendered last, to skip rebuilding when nothing changed
  loadedAt: null,
  loadSeq: 0, // answers to older loads (another account, an earlier click) are dropped
  busy: false, // an edit is being saved; periodic reloads wait for it
  timer: null,
  view: { sort: 'ending', hideEnded: false },
};

// --- messages -------------------------------------------------------------------------

// One notice at a time. `kind` is 'load' or 'save': a reload that works again takes back
// its own failure notice, but a failed save stays until the user's next change works.
let noticeKind = null;

function showNotice(text, kind) {
  ui.notice.textContent = text;
  ui.notice.hidden = false;
  noticeKind = kind;
}

function clearNotice(kind = null) {
  if (kind !== null && kind !== noticeKind) return;
  ui.notice.hidden = true;
  ui.notice.textContent = '';
  noticeKind = null;
}

function showStatus(text) {
  ui.status.textContent = text;
}

function fieldError(input, output, text) {
  output.textContent = text ?? '';
  output.hidden = !text;
  if (text) input.setAttribute('aria-invalid', 'true');
  else input.removeAttribute('aria-invalid');
}

function showUpdated() {
  if (state.loadedAt === null) {
    ui.updated.textContent = '';
    return;
  }
  ui.updated.textContent = formatAgo((Date.now() - state.loadedAt) / 1000);
}

// --- rendering ------------------------------------------------------------------------

function render(force = false) {
  // Signed in, the pictures need the password too: pictures.js fetches them with it.
  const signIn = signInFor(state.name);
  const json = JSON.stringify([state.name, state.queries, state.view, signIn?.header ?? null]);
  if (!force && json === state.shownJson) return;
  state.shownJson = json;

  // Rebuilding must not move the page under the user or take their keyboard focus away.
  const { scrollX, scrollY } = window;
  const focusKey = document.activeElement?.getAttribute?.('data-focus-key') ?? null;
  ui.searches.replaceChildren(...renderSearches(state.queries, state.view, Date.now(),
    { deferPictures: signIn !== null }));
  addHistoryButtons(); // temporary hook, see the end of this file
  if (signIn !== null) showPictures(ui.searches, signIn.header);
  window.scrollTo(scrollX, scrollY);
  if (focusKey !== null) {
    const again = [...ui.searches.querySelectorAll('[data-focus-key]')]
      .find((node) => node.getAttribute('data-focus-key') === focusKey);
    again?.focus({ preventScroll: true });
  }
}

function showAccount(name) {
  ui.intro.hidden = true;
  ui.account.hidden = false;
  ui.accountTitle.textContent = `Searches of ${name}`;
  document.title = `${name} · bidwatch`;
}

// --- loading --------------------------------------------------------------------------

// A reload on the timer does not ask for a password; one the user asked for does.
function scheduleReload(delay = REFRESH_MS, ask = false) {
  clearTimeout(state.timer);
  state.timer = setTimeout(() => reload({ ask }), delay);
}

async function reload({ ask = true } = {}) {
  if (state.name === null) return;
  if (state.busy) {
    scheduleReload(1000, ask); // right after the save that is under way
    return;
  }
  clearTimeout(state.timer); // no reload on the timer while this one may wait for a password
  const seq = ++state.loadSeq;
  const name = state.name;
  const result = await loadAccount(name, { ask });
  if (seq !== state.loadSeq || name !== state.name) return;
  scheduleReload();
  if (!result.ok) {
    const age = state.loadedAt === null ? '' : ` Showing what was loaded ${formatAgo((Date.now() - state.loadedAt) / 1000).replace('updated ', '')}.`;
    showNotice(`${result.message}${age} Trying again every 30 seconds.`, 'load');
    return;
  }
  clearNotice('load');
  state.queries = normalizeQueries(result.data);
  state.loadedAt = Date.now();
  showUpdated();
  render();
  announceLoaded(); // temporary hook, see the end of this file
}

async function openAccount(name) {
  const switching = name !== state.name;
  state.name = name;
  if (switching) {
    state.queries = {};
    state.loadedAt = null;
    state.shownJson = '';
    ui.searches.replaceChildren();
    forgetPictures();
    clearNotice();
    showUpdated();
  }
  showAccount(name);
  if (switching) announceAccount(name); // temporary hook, see the end of this file
  showStatus(`Loading ${name}…`);
  await reload();
  if (name === state.name) showStatus(state.loadedAt === null ? '' : `Loaded ${name}.`);
}

// --- edits ----------------------------------------------------------------------------

// Applies an edit to the newest state on the service and saves the whole account, so that
// auctions found by a refresh since the last reload are not thrown away. Gives { ok }; an
// edit that does not apply (a search added twice) gives { error } and nothing is saved; on
// a failed save the page keeps showing the account as it was.
async function saveEdit(edit, doneText) {
  if (state.busy || state.name === null) return { ok: false };
  state.busy = true;
  state.loadSeq += 1; // a reload still under way would bring back the state before the edit
  const name = state.name;
  try {
    const fresh = await loadAccount(name);
    if (!fresh.ok) {
      showNotice(fresh.message.replace(/^Loading failed/, 'Saving failed'), 'save');
      return { ok: false };
    }
    const edited = edit(normalizeQueries(fresh.data));
    if (edited.error) return { ok: false, error: edited.error };
    const saved = await saveAccounts(saveBody(name, edited.queries), { account: name });
    if (!saved.ok) {
      showNotice(saved.message, 'save');
      return { ok: false };
    }
    if (name !== state.name) return { ok: true };
    clearNotice();
    state.queries = edited.queries;
    state.loadedAt = Date.now();
    showUpdated();
    render();
    announceLoaded(); // temporary hook, see the end of this file
    showStatus(doneText);
    return { ok: true };
  } finally {
    state.busy = false;
    // Another account opened meanwhile has not been loaded yet.
    scheduleReload(name === state.name ? REFRESH_MS : 0, name !== state.name);
  }
}

async function onAdd(event) {
  event.preventDefault();
  const checked = checkListingUrl(ui.addUrl.value);
  fieldError(ui.addUrl, ui.addError, checked.error);
  if (checked.error) {
    ui.addUrl.focus();
    return;
  }
  const added = await saveEdit((queries) => addSearch(queries, checked.url),
    'Search added. Its auctions appear after the next refresh, within about a minute.');
  // The address stays in the field until it is safely saved.
  if (added.ok) ui.addUrl.value = '';
  if (added.error) fieldError(ui.addUrl, ui.addError, added.error);
}

// Keyboard focus goes to the search's own title when the button that had it is gone.
function focusSearch(listing) {
  const section = [...ui.searches.querySelectorAll('section.search')]
    .find((node) => node.getAttribute('data-listing') === listing);
  (section?.querySelector('.listing-link') ?? ui.accountTitle).focus();
}

let pendingRemoval = null;

function onSearchesClick(event) {
  const button = event.target.closest('button[data-action]');
  if (!button || !ui.searches.contains(button)) return;
  const listing = button.getAttribute('data-listing');
  if (button.getAttribute('data-action') === 'remove-search') {
    pendingRemoval = listing;
    ui.dialogUrl.textContent = listing;
    ui.dialog.returnValue = '';
    ui.dialog.showModal();
    return;
  }
  if (button.getAttribute('data-action') === 'history') {
    askForHistory(button); // temporary hook, see the end of this file
    return;
  }
  if (button.getAttribute('data-action') === 'drop-auction') {
    const auction = button.getAttribute('data-auction');
    // The service merges every listing into its search, so an auction that the listing still
    // shows comes back with the next refresh; the message says so.
    saveEdit((queries) => ({ queries: dropAuction(queries, listing, auction) }),
      'Auction dropped. If its listing still shows it, the next refresh brings it back.')
      .then((dropped) => {
        if (dropped.ok && !ui.searches.contains(document.activeElement)) focusSearch(listing);
      });
  }
}

async function onDialogClose() {
  const listing = pendingRemoval;
  pendingRemoval = null;
  if (ui.dialog.returnValue !== 'remove' || listing === null) return;
  const removed = await saveEdit((queries) => ({ queries: removeSearch(queries, listing) }),
    `Search ${shortenUrl(listing)} removed.`);
  if (removed.ok) ui.accountTitle.focus();
}

// A picture that cannot be shown (proxy gave nothing, not an image) gets the placeholder.
// Error events do not bubble, hence the capturing listener.
function onImageError(event) {
  const img = event.target;
  if (!(img instanceof HTMLImageElement) || img.getAttribute('src') === PLACEHOLDER_IMAGE) return;
  img.src = PLACEHOLDER_IMAGE;
  img.classList.add('thumb-missing');
}

// --- signing in -----------------------------------------------------------------------

let pendingSignIn = null; // resolves the prompt that the dialog answers

const SIGN_IN_PROBLEMS = {
  wrong: () => 'That user name and password were not accepted. Try again.',
  refused: (problem, account) => `${problem.user || 'That user'} may not use the account ${account}. ` +
    'Sign in with the account\'s own name, or as admin.',
};

// The api's password prompt: the sign-in dialog for `account`.
function askPassword(account, problem) {
  return new Promise((resolve) => {
    pendingSignIn?.(null);
    pendingSignIn = resolve;
    ui.passwordAccount.textContent = account;
    ui.passwordUser.value = problem?.kind === 'refused' ? '' : suggestedUser(account);
    ui.passwordInput.value = '';
    fieldError(ui.passwordInput, ui.passwordError,
      problem ? SIGN_IN_PROBLEMS[problem.kind](problem, account) : null);
    ui.passwordDialog.returnValue = '';
    if (!ui.passwordDialog.open) ui.passwordDialog.showModal();
    (ui.passwordUser.value === '' ? ui.passwordUser : ui.passwordInput).focus();
  });
}

function onPasswordSubmit(event) {
  event.preventDefault();
  if (ui.passwordUser.value.trim() === '') {
    ui.passwordUser.focus();
    return;
  }
  if (ui.passwordInput.value === '') {
    fieldError(ui.passwordInput, ui.passwordError, 'Enter the password.');
    ui.passwordInput.focus();
    return;
  }
  ui.passwordDialog.close('sign-in');
}

function onPasswordClose() {
  const resolve = pendingSignIn;
  pendingSignIn = null;
  const given = ui.passwordDialog.returnValue === 'sign-in'
    ? { user: ui.passwordUser.value.trim(), password: ui.passwordInput.value }
    : null;
  ui.passwordInput.value = '';
  resolve?.(given);
}

// --- start ----------------------------------------------------------------------------

function readView() {
  const sort = remember.get(STORAGE.sort);
  if (SORTS.includes(sort)) state.view.sort = sort;
  state.view.hideEnded = remember.get(STORAGE.hideEnded) === '1';
  ui.sort.value = state.view.sort;
  ui.hideEnded.checked = state.view.hideEnded;
}

function onViewChange() {
  state.view = { sort: SORTS.includes(ui.sort.value) ? ui.sort.value : 'ending', hideEnded: ui.hideEnded.checked };
  remember.set(STORAGE.sort, state.view.sort);
  remember.set(STORAGE.hideEnded, state.view.hideEnded ? '1' : '0');
  render();
}

function onAccountSubmit(event) {
  event.preventDefault();
  const checked = checkAccountName(ui.accountName.value);
  fieldError(ui.accountName, ui.accountError, checked.error);
  if (checked.error) return;
  remember.set(STORAGE.account, checked.name);
  openAccount(checked.name);
}

function tick() {
  showUpdated();
  if (tickCountdowns(ui.searches, Date.now())) render(true);
}

function start() {
  readView();
  ui.accountForm.addEventListener('submit', onAccountSubmit);
  ui.addForm.addEventListener('submit', onAdd);
  ui.sort.addEventListener('change', onViewChange);
  ui.hideEnded.addEventListener('change', onViewChange);
  ui.reload.addEventListener('click', () => reload());
  ui.searches.addEventListener('click', onSearchesClick);
  ui.searches.addEventListener('error', onImageError, true);
  ui.dialog.addEventListener('close', onDialogClose);
  ui.passwordForm.addEventListener('submit', onPasswordSubmit);
  ui.passwordCancel.addEventListener('click', () => ui.passwordDialog.close('cancel'));
  ui.passwordDialog.addEventListener('close', onPasswordClose);
  setPasswordPrompt(askPassword);
  setInterval(tick, 1000);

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

// --- temporary hooks for the alerts panel and the price history -----------------------
// The smallest stand-ins for the page's own events, row action and start language, so that
// alerts.js and history-chart.js can be tried and tested here.

setLanguage(preferredLanguage(remember.get('bidwatch.lang'), navigator.languages));

function announceAccount(name) {
  document.dispatchEvent(new CustomEvent('bidwatch:account', { detail: { name } }));
}

function announceLoaded() {
  document.dispatchEvent(new CustomEvent('bidwatch:loaded', { detail: { name: state.name, queries: state.queries } }));
}

function addHistoryButtons() {
  for (const row of ui.searches.querySelectorAll('li[data-auction]')) {
    const listing = row.closest('section.search')?.getAttribute('data-listing') ?? '';
    const auction = row.getAttribute('data-auction');
    const description = row.querySelector('.desc')?.textContent ?? '';
    row.querySelector('.auction-actions')?.append(Object.assign(document.createElement('button'), {
      type: 'button', className: 'button-quiet', textContent: 'Price history',
    }));
    const button = row.querySelector('.auction-actions button:last-child');
    button.setAttribute('data-action', 'history');
    button.setAttribute('data-listing', listing);
    button.setAttribute('data-auction', auction);
    button.setAttribute('data-description', description);
    button.setAttribute('data-focus-key', `history\n${listing}\n${auction}`);
    button.setAttribute('aria-label', `Price history of ${description}`);
  }
}

function askForHistory(button) {
  document.dispatchEvent(new CustomEvent('bidwatch:history', {
    detail: {
      account: state.name, search: button.getAttribute('data-listing'),
      auction: button.getAttribute('data-auction'), description: button.getAttribute('data-description'),
    },
  }));
}
