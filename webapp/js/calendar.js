// The calendar subscription of the shown account: makes the token of its calendar feed and
// shows the feed's address once, with a button to copy it; renews and deletes it. Everything
// lives inside #calendar-root; the account comes from the `bidwatch:account` event, its
// searches from `bidwatch:loaded`.

import { callApi } from './api.js';
import { h } from './dom.js';
import { formatDate } from './format.js';
import { language, onLanguageChange, t } from './i18n.js';
import { feedAddress, tokenState } from './calendar-text.js';
import { buildSidePanel, isUnavailable, refusedAvailability } from './side-panel.js';

const PANEL_TEXTS = {
  toggle: 'calendar.toggle',
  unavailable: 'calendar.toggle_unavailable',
  unknown: 'calendar.toggle_unknown',
  heading: 'calendar.heading',
  loading: 'calendar.loading',
  signin: 'calendar.signin',
  failed: 'calendar.load_failed',
};

const state = {
  account: null,
  // 'checking', 'on', 'off' (the service has no history), 'unknown' (it does not know the
  // account), 'signin' (waits for the page's sign-in), 'failed'
  availability: 'checking',
  failure: '',
  token: { set: false, made: null },
  path: null, // the feed's path with the token, while it is shown (only after making it)
  hasSearches: false,
  open: false,
  busy: false,
  seq: 0,
};

const ui = {};
const texts = []; // [node, key] re-read on a language switch

function bind(node, key) {
  texts.push([node, key]);
  node.textContent = t(key);
  return node;
}

function serviceLine(result) {
  return result.status === null ? t('calendar.unreachable') : result.message;
}

// --- building -------------------------------------------------------------------------

function build(root) {
  ui.current = h('p', { id: 'calendar-current' });
  ui.starred = h('input', { id: 'calendar-starred', type: 'checkbox' });
  ui.make = h('button', { id: 'calendar-make', type: 'button' });
  ui.renewHint = bind(
    h('p', { id: 'calendar-renew-hint', class: 'alerts-hint' }),
    'calendar.renew_hint',
  );
  ui.address = h('input', {
    id: 'calendar-address',
    type: 'text',
    readonly: true,
    spellcheck: 'false',
    autocomplete: 'off',
    'aria-describedby': 'calendar-once',
  });
  ui.copy = bind(h('button', { id: 'calendar-copy', type: 'button' }), 'calendar.copy');
  ui.shown = h(
    'div',
    { id: 'calendar-shown', class: 'calendar-shown', hidden: true },
    bind(h('label', { for: 'calendar-address' }), 'calendar.address'),
    h('div', { class: 'calendar-address-row' }, ui.address, ui.copy),
    bind(h('p', { id: 'calendar-once', class: 'alerts-hint' }), 'calendar.once'),
  );
  ui.remove = bind(
    h('button', { id: 'calendar-remove', type: 'button', class: 'button-quiet' }),
    'calendar.remove',
  );
  ui.content = h(
    'div',
    { class: 'alerts-content' },
    bind(h('p', { class: 'alerts-intro' }), 'calendar.intro'),
    ui.current,
    h(
      'div',
      { class: 'alerts-check' },
      ui.starred,
      bind(h('label', { for: 'calendar-starred' }), 'calendar.starred'),
    ),
    ui.shown,
    h('div', { class: 'calendar-actions' }, ui.make, ui.remove),
    ui.renewHint,
  );
  ui.frame = buildSidePanel('calendar', ui.content, {
    rootClass: 'alerts calendar',
    keys: PANEL_TEXTS,
  });
  ({ toggle: ui.toggle, heading: ui.heading, status: ui.status } = ui.frame);
  root.replaceChildren(ui.frame.root);

  ui.toggle.addEventListener('click', onToggle);
  ui.make.addEventListener('click', makeToken);
  ui.remove.addEventListener('click', removeToken);
  ui.copy.addEventListener('click', copyAddress);
  ui.starred.addEventListener('change', renderAddress);
}

// --- rendering ------------------------------------------------------------------------

const unavailable = () => isUnavailable(state.availability);

function renderToggle() {
  ui.frame.renderToggle(state);
}

function renderAddress() {
  const address = feedAddress(window.location.origin, state.path, {
    starred: ui.starred.checked,
    lang: language(),
  });
  ui.shown.hidden = address === null;
  ui.address.value = address ?? '';
}

function renderPanel() {
  ui.frame.renderStatus(state);
  const { set, made } = state.token;
  ui.current.textContent = set
    ? t('calendar.set', { date: formatDate(made ?? Number.NaN) })
    : t('calendar.none');
  // While the address is shown, it says itself that there is one.
  ui.current.hidden = state.path !== null;
  ui.make.textContent = t(set ? 'calendar.renew' : 'calendar.make');
  ui.renewHint.hidden = !set;
  ui.remove.hidden = !set;
  ui.make.disabled = state.busy;
  ui.remove.disabled = state.busy;
  renderAddress();
}

function render() {
  for (const [node, key] of texts) node.textContent = t(key);
  renderToggle();
  renderPanel();
}

function say(key, params = {}) {
  ui.status.textContent = t(key, params);
}

// --- talking to the service -----------------------------------------------------------

// A 404 of the calendar's routes: the service has no history, or does not know the account,
// which only an account without searches can be.
const notFound = () => (state.hasSearches ? 'off' : 'unknown');

async function refresh({ ask = false } = {}) {
  const account = state.account;
  if (account === null) return;
  const seq = ++state.seq;
  const answer = await callApi(account, 'GET', 'calendar', { ask });
  if (seq !== state.seq) return;
  if (answer.ok) {
    state.availability = 'on';
    state.token = tokenState(answer.data);
    ui.frame.clearWaitingStatus();
  } else if (answer.status === 404) {
    state.availability = notFound();
  } else {
    state.availability = refusedAvailability(answer);
    state.failure = serviceLine(answer);
  }
  renderToggle();
  renderPanel();
}

// Makes the account's token, a new one when it has one (the old stops working), and shows
// the address with it this once.
async function makeToken() {
  const account = state.account;
  if (account === null || state.busy) return;
  state.busy = true;
  renderPanel();
  const answer = await callApi(account, 'POST', 'calendar', { ask: true });
  state.busy = false;
  if (account !== state.account) return;
  if (answer.ok && typeof answer.data?.path === 'string') {
    state.path = answer.data.path;
    state.token = tokenState({ set: true, made: answer.data.made });
    renderPanel();
    say('calendar.made');
    ui.address.focus();
    ui.address.select();
    return;
  }
  renderPanel();
  say('calendar.failed', { reason: answer.ok ? t('core.api.notJson') : serviceLine(answer) });
}

async function removeToken() {
  const account = state.account;
  if (account === null || state.busy) return;
  state.busy = true;
  renderPanel();
  const answer = await callApi(account, 'POST', 'calendar/remove', { ask: true });
  state.busy = false;
  if (account !== state.account) return;
  if (answer.ok) {
    state.path = null;
    state.token = { set: false, made: null };
    renderPanel();
    say('calendar.removed');
    ui.make.focus();
    return;
  }
  renderPanel();
  say('calendar.failed', { reason: serviceLine(answer) });
}

// The old way, for a page without the clipboard (not a secure context, or not allowed).
function copyBySelection() {
  ui.address.focus();
  ui.address.select();
  try {
    return document.execCommand('copy');
  } catch {
    return false;
  }
}

async function copyAddress() {
  let copied;
  try {
    await navigator.clipboard.writeText(ui.address.value);
    copied = true;
  } catch {
    copied = copyBySelection();
  }
  say(copied ? 'calendar.copied' : 'calendar.copy_failed');
}

// --- events ---------------------------------------------------------------------------

function onToggle() {
  if (unavailable()) return;
  state.open = !state.open;
  renderToggle();
  if (state.open) {
    if (state.availability !== 'on') refresh({ ask: true });
    ui.heading.focus();
  }
}

function onAccount(event) {
  const name = event.detail?.name ?? null;
  if (name === state.account) return;
  state.account = name;
  state.availability = 'checking';
  state.token = { set: false, made: null };
  state.path = null;
  state.hasSearches = false;
  state.busy = false;
  ui.starred.checked = false;
  ui.status.textContent = '';
  ui.root.hidden = name === null;
  render();
  if (name !== null) refresh();
}

function onLoaded(event) {
  const { name, queries } = event.detail ?? {};
  if (name !== state.account || name === null) return;
  state.hasSearches = Object.keys(queries ?? {}).length > 0;
  if (['signin', 'failed', 'unknown'].includes(state.availability)) refresh();
}

function start() {
  ui.root = document.getElementById('calendar-root');
  if (!ui.root) return;
  build(ui.root);
  ui.root.hidden = true;
  render();
  document.addEventListener('bidwatch:account', onAccount);
  document.addEventListener('bidwatch:loaded', onLoaded);
  onLanguageChange(render);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
