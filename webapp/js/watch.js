// The auctions the account watches: the star on every auction row, the "Beobachtet" view
// with the note and own limit of each (editable in place), and per watched auction
// "Erinnere mich" (an ending_soon rule for that auction only) and "Zielpreis" (a
// price_at_or_below rule at the own limit), made in one click on the account's channels;
// an account without a channel is asked once where alerts should go.
//
// render.js asks isWatched/renderStar/renderWatched while it draws; what changes here is
// told with the `bidwatch:watch` event, on which app.js draws the searches again. Clicks
// and forms inside #searches are handled here, by their data-action.

import { callApi } from './api.js';
import { h, externalLink, fieldError } from './dom.js';
import { formatEuro } from './format.js';
import { language, onLanguageChange, t } from './i18n.js';
import { parsePrice, priceText } from './alert-forms.js';
import { isAuctionRule, limitText, watchedAuctions } from './watch-text.js';

const state = {
  account: null,
  entries: {}, // auction address → { starred, note, max_price, set }
  queries: {}, // the account's searches as last loaded, for the descriptions
  // The account's alert rules and channels, null until read; `alerts` is false when the
  // service has none (404).
  rules: null,
  channels: null,
  alerts: true,
  editing: null, // the auction whose note and limit are being edited
  // What is typed into that form so far, { note, limit }, so that a redraw (a reload of the
  // account) keeps it; null: the entry's own.
  draft: null,
  seq: 0,
};

const ui = { status: null, dialog: null };

function changed() {
  document.dispatchEvent(new CustomEvent('bidwatch:watch'));
}

function say(text) {
  if (ui.status) ui.status.textContent = text;
}

function descOf(url) {
  for (const query of Object.values(state.queries)) {
    const auction = query.auctions?.[url];
    if (auction) return auction.desc.trim() || url;
  }
  return url;
}

export function isWatched(url) {
  return state.entries[url]?.starred === true;
}

// --- drawing (called by render.js) ----------------------------------------------------

// The star of an auction row: a toggle button, one of the row's roving items.
export function renderStar(auction, desc, key) {
  const on = isWatched(auction.url);
  return h(
    'button',
    {
      type: 'button',
      class: on ? 'button-quiet watch-star watch-star-on' : 'button-quiet watch-star',
      'data-action': 'watch-star',
      'data-auction': auction.url,
      'data-focus-key': `star\n${key}`,
      'data-rove': '',
      tabindex: -1,
      'aria-pressed': String(on),
      'aria-label': t('watch.star', { desc }),
      title: t(on ? 'watch.starOn' : 'watch.starOff'),
    },
    h('span', { 'aria-hidden': 'true' }, on ? '★' : '☆'),
  );
}

// The "Beobachtet" view: the starred auctions, each row as `renderRow(listing, auction)`
// draws it, with its note, limit and one-auction alerts beneath.
export function renderWatched(ctx, renderRow) {
  const { shown, gone } = watchedAuctions(ctx.queries, state.entries, ctx.nowMs);
  const body = [];
  if (shown.length === 0 && gone.length === 0) {
    body.push(h('p', { class: 'empty' }, t('watch.none')));
  }
  for (const { listing, auction, entry } of shown) {
    const desc = auction.desc.trim() === '' ? auction.url : auction.desc;
    body.push(
      h(
        'div',
        { class: 'watch-entry', 'data-watch': auction.url },
        h('ol', { class: 'auction-list' }, renderRow(listing, auction)),
        renderDetails(auction, desc, entry, ctx.nowMs),
      ),
    );
  }
  if (gone.length > 0) {
    body.push(
      h(
        'ul',
        { class: 'watch-gone' },
        gone.map(({ url, entry }) =>
          h(
            'li',
            { 'data-watch': url },
            externalLink(url, { class: 'desc' }, url),
            ` – ${t('watch.gone')} `,
            h(
              'button',
              {
                type: 'button',
                class: 'button-quiet watch-star watch-star-on',
                'data-action': 'watch-star',
                'data-auction': url,
                'data-focus-key': `star-gone\n${url}`,
                'aria-pressed': 'true',
                'aria-label': t('watch.star', { desc: url }),
              },
              h('span', { 'aria-hidden': 'true' }, '★'),
            ),
            entry.note
              ? h('p', { class: 'watch-note' }, t('watch.note', { note: entry.note }))
              : null,
          ),
        ),
      ),
    );
  }
  return h(
    'section',
    { class: 'combined watched', 'aria-labelledby': 'watched-title' },
    h('h2', { id: 'watched-title', class: 'search-title' }, t('watch.title')),
    ...body,
  );
}

function limitLine(auction, entry) {
  if (typeof entry.max_price !== 'number') {
    return h('p', { class: 'watch-limit' }, t('watch.noLimit'));
  }
  const against = limitText(auction.price, entry.max_price);
  return h(
    'p',
    { class: 'watch-limit' },
    t('watch.limit', { limit: formatEuro(entry.max_price) }),
    against
      ? [
          ' · ',
          h(
            'strong',
            { class: against.over ? 'watch-over' : 'watch-under' },
            t(against.key, { diff: against.diff }),
          ),
        ]
      : null,
  );
}

function ruleFor(kind, url) {
  return (state.rules ?? []).find((rule) => isAuctionRule(rule, kind, url)) ?? null;
}

function renderDetails(auction, desc, entry, nowMs) {
  const url = auction.url;
  const parts = [];
  if (entry.note) {
    parts.push(h('p', { class: 'watch-note' }, t('watch.note', { note: entry.note })));
  }
  parts.push(limitLine(auction, entry));
  const actions = [
    h(
      'button',
      {
        type: 'button',
        class: 'button-quiet',
        'data-action': 'watch-edit',
        'data-auction': url,
        'data-focus-key': `watch-edit\n${url}`,
        'aria-label': t('watch.editFor', { desc }),
        'aria-expanded': String(state.editing === url),
      },
      t('watch.edit'),
    ),
  ];
  const running =
    !auction.is_price_final && !(auction.timestamp > 0 && auction.timestamp * 1000 <= nowMs);
  if (state.alerts && running) {
    const remind = ruleFor('ending_soon', url);
    actions.push(
      remind
        ? done(`watch-remind\n${url}`, t('watch.reminding'))
        : action('watch-remind', url, t('watch.remind'), t('watch.remindFor', { desc })),
    );
    const target = (state.rules ?? []).find(
      (rule) => isAuctionRule(rule, 'price_at_or_below', url) && rule.target === entry.max_price,
    );
    actions.push(
      target
        ? done(`watch-target\n${url}`, t('watch.targeting', { price: formatEuro(target.target) }))
        : action('watch-target', url, t('watch.target'), t('watch.targetFor', { desc })),
    );
  }
  parts.push(h('div', { class: 'watch-actions' }, actions));
  if (state.editing === url) parts.push(renderForm(url, entry));
  return h('div', { class: 'watch-details' }, parts);
}

function action(name, url, text, label) {
  return h(
    'button',
    {
      type: 'button',
      class: 'button-quiet',
      'data-action': name,
      'data-auction': url,
      'data-focus-key': `${name}\n${url}`,
      'aria-label': label,
    },
    text,
  );
}

// What a one-auction alert set up says in its button's place; it takes the focus the
// button had.
function done(key, text) {
  return h(
    'span',
    { class: 'watch-done', 'data-focus-key': key, tabindex: -1 },
    h('span', { 'aria-hidden': 'true' }, '✓ '),
    text,
  );
}

function renderForm(url, entry) {
  const decimal = language() === 'de' ? ',' : '.';
  const draft = state.draft ?? {
    note: entry.note ?? '',
    limit: priceText(entry.max_price, decimal),
  };
  return h(
    'form',
    { class: 'watch-form', 'data-auction': url, novalidate: true },
    h('label', { for: 'watch-note' }, t('watch.form.note')),
    h(
      'textarea',
      {
        id: 'watch-note',
        name: 'note',
        maxlength: 500,
        rows: 2,
        'data-focus-key': `watch-note\n${url}`,
      },
      draft.note,
    ),
    h('label', { for: 'watch-limit' }, t('watch.form.limit')),
    h('input', {
      id: 'watch-limit',
      name: 'limit',
      type: 'text',
      inputmode: 'decimal',
      autocomplete: 'off',
      value: draft.limit,
      'data-focus-key': `watch-limit\n${url}`,
      'aria-describedby': 'watch-limit-error',
    }),
    h('p', { id: 'watch-limit-error', class: 'field-error', hidden: true }),
    h(
      'div',
      { class: 'dialog-buttons' },
      h(
        'button',
        {
          type: 'button',
          class: 'button-quiet',
          'data-action': 'watch-cancel',
          'data-auction': url,
        },
        t('watch.form.cancel'),
      ),
      h('button', { type: 'submit' }, t('watch.form.save')),
    ),
  );
}

// --- changes --------------------------------------------------------------------------

async function saveEntry(url, change) {
  const account = state.account;
  const before = state.entries[url] ?? { starred: false, note: '', max_price: null, set: 0 };
  const next = { ...before, ...change };
  state.entries = { ...state.entries, [url]: next };
  changed();
  const result = await callApi(account, 'PUT', 'watchlist', { body: { auction: url, ...change } });
  if (account !== state.account) return false;
  if (!result.ok) {
    state.entries = { ...state.entries, [url]: before };
    changed();
    say(t('watch.failed', { reason: result.message }));
    return false;
  }
  return true;
}

async function onStar(url) {
  const starred = !isWatched(url);
  const desc = descOf(url);
  if (await saveEntry(url, { starred })) {
    say(t(starred ? 'watch.starred' : 'watch.unstarred', { desc }));
  }
}

function onEdit(url) {
  state.editing = state.editing === url ? null : url;
  state.draft = null;
  changed();
  if (state.editing === url) queueMicrotask(() => document.getElementById('watch-note')?.focus());
}

function focusKey(key) {
  queueMicrotask(() => {
    const node = [...document.querySelectorAll('#searches [data-focus-key]')].find(
      (n) => n.getAttribute('data-focus-key') === key,
    );
    node?.focus();
  });
}

async function onFormSubmit(form) {
  const url = form.getAttribute('data-auction');
  const input = form.querySelector('#watch-limit');
  const price = parsePrice(input.value);
  const error = form.querySelector('#watch-limit-error');
  if (price.error) {
    fieldError(input, error, t('watch.form.badLimit'));
    input.focus();
    return;
  }
  fieldError(input, error, null);
  const note = form.querySelector('#watch-note').value.trim();
  if (await saveEntry(url, { note, max_price: price.value })) {
    state.editing = null;
    state.draft = null;
    changed();
    say(t('watch.saved'));
    focusKey(`watch-edit\n${url}`);
  }
}

// Reads the account's rules and channels once; false when the service has no alerts or
// they cannot be read (said in the status line).
async function knowAlerts() {
  if (state.rules !== null && state.channels !== null) return true;
  const account = state.account;
  const [rules, channels] = await Promise.all([
    callApi(account, 'GET', 'rules'),
    callApi(account, 'GET', 'channels'),
  ]);
  if (account !== state.account) return false;
  if (rules.status === 404 || channels.status === 404) {
    state.alerts = false;
    changed();
    say(t('watch.noAlerts'));
    return false;
  }
  if (!rules.ok || !channels.ok) {
    say(t('watch.failed', { reason: (rules.ok ? channels : rules).message }));
    return false;
  }
  state.rules = Array.isArray(rules.data) ? rules.data : [];
  state.channels = Array.isArray(channels.data) ? channels.data : [];
  return true;
}

async function addRule(url, body, doneText) {
  if (!(await knowAlerts())) return;
  if (state.channels.filter((c) => c.enabled !== false).length === 0) {
    const made = await askForChannel();
    if (!made) return;
  }
  const account = state.account;
  const result = await callApi(account, 'POST', 'rules', { body });
  if (account !== state.account) return;
  if (!result.ok) {
    say(t('watch.failed', { reason: result.message }));
    return;
  }
  state.rules = [...state.rules, result.data];
  document.dispatchEvent(new CustomEvent('bidwatch:rules', { detail: { account } }));
  changed();
  say(doneText);
}

function onRemind(url) {
  const key = `watch-remind\n${url}`;
  addRule(
    url,
    { kind: 'ending_soon', enabled: true, searches: [], auctions: [url] },
    t('watch.reminded', { desc: descOf(url) }),
  ).then(() => focusKey(key));
}

function onTarget(url) {
  const limit = state.entries[url]?.max_price;
  if (typeof limit !== 'number') {
    state.editing = url;
    state.draft = null;
    changed();
    say(t('watch.targetNeedsLimit'));
    queueMicrotask(() => document.getElementById('watch-limit')?.focus());
    return;
  }
  const key = `watch-target\n${url}`;
  addRule(
    url,
    { kind: 'price_at_or_below', enabled: true, searches: [], auctions: [url], target: limit },
    t('watch.targeted', { desc: descOf(url), price: formatEuro(limit) }),
  ).then(() => focusKey(key));
}

// --- where alerts go ------------------------------------------------------------------

function buildDialog() {
  const emailChoice = h('input', {
    type: 'radio',
    name: 'kind',
    value: 'email',
    id: 'watch-kind-email',
    checked: true,
  });
  const ntfyChoice = h('input', {
    type: 'radio',
    name: 'kind',
    value: 'ntfy',
    id: 'watch-kind-ntfy',
  });
  const addressLabel = h('label', { for: 'watch-channel-address' });
  const address = h('input', {
    id: 'watch-channel-address',
    name: 'address',
    type: 'email',
    autocomplete: 'email',
    spellcheck: 'false',
    autocapitalize: 'off',
    'aria-describedby': 'watch-channel-error',
  });
  const error = h('p', { id: 'watch-channel-error', class: 'field-error', hidden: true });
  const title = h('h2', { id: 'watch-channel-title' });
  const intro = h('p', { id: 'watch-channel-intro' });
  const emailText = h('span');
  const ntfyText = h('span');
  const legend = h('legend', { class: 'sr-only' });
  const cancel = h('button', { type: 'button', class: 'button-quiet' });
  const save = h('button', { type: 'submit' });
  const form = h(
    'form',
    { method: 'dialog', class: 'watch-channel-form', novalidate: true },
    title,
    intro,
    h(
      'fieldset',
      { class: 'watch-channel-kinds' },
      legend,
      h('label', { class: 'check' }, emailChoice, ' ', emailText),
      h('label', { class: 'check' }, ntfyChoice, ' ', ntfyText),
    ),
    addressLabel,
    address,
    error,
    h('div', { class: 'dialog-buttons' }, cancel, save),
  );
  const dialog = h(
    'dialog',
    {
      id: 'watch-channel-dialog',
      'aria-labelledby': 'watch-channel-title',
      'aria-describedby': 'watch-channel-intro',
    },
    form,
  );
  const kind = () => (ntfyChoice.checked ? 'ntfy' : 'email');
  const texts = () => {
    title.textContent = t('watch.channel.title');
    legend.textContent = t('watch.channel.title');
    intro.textContent = t('watch.channel.intro');
    emailText.textContent = t('watch.channel.email');
    ntfyText.textContent = t('watch.channel.ntfy');
    addressLabel.textContent = t(
      kind() === 'ntfy' ? 'watch.channel.ntfyAddress' : 'watch.channel.emailAddress',
    );
    address.setAttribute('type', kind() === 'ntfy' ? 'url' : 'email');
    address.setAttribute('autocomplete', kind() === 'ntfy' ? 'off' : 'email');
    cancel.textContent = t('watch.channel.cancel');
    save.textContent = t('watch.channel.save');
  };
  emailChoice.addEventListener('change', texts);
  ntfyChoice.addEventListener('change', texts);
  document.body.append(dialog);
  return { dialog, form, address, error, kind, texts, cancel };
}

// Asks where the account's alerts should go and adds that channel; true once it is added.
function askForChannel() {
  ui.dialog ??= buildDialog();
  const { dialog, form, address, error, kind, texts, cancel } = ui.dialog;
  texts();
  fieldError(address, error, null);
  const opener = document.activeElement;
  return new Promise((resolve) => {
    // Every listener below goes with the answer.
    const listening = new AbortController();
    const { signal } = listening;
    const finish = (made) => {
      if (signal.aborted) return;
      listening.abort();
      if (dialog.open) dialog.close();
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
      resolve(made);
    };
    cancel.addEventListener('click', () => finish(false), { signal });
    dialog.addEventListener('close', () => finish(false), { signal });
    form.addEventListener(
      'submit',
      async (event) => {
        event.preventDefault();
        const value = address.value.trim();
        if (value === '') {
          fieldError(address, error, t('watch.channel.missing'));
          address.focus();
          return;
        }
        const result = await callApi(state.account, 'POST', 'channels', {
          body: { kind: kind(), enabled: true, address: value },
        });
        if (!result.ok) {
          fieldError(address, error, result.message);
          address.focus();
          return;
        }
        state.channels = [...(state.channels ?? []), result.data];
        document.dispatchEvent(
          new CustomEvent('bidwatch:rules', { detail: { account: state.account } }),
        );
        finish(true);
      },
      { signal },
    );
    dialog.showModal();
    address.focus();
  });
}

// --- the account ----------------------------------------------------------------------

async function readWatchlist() {
  const account = state.account;
  const seq = ++state.seq;
  const result = await callApi(account, 'GET', 'watchlist', { ask: false });
  if (seq !== state.seq || account !== state.account || !result.ok) return;
  const entries = result.data && typeof result.data === 'object' ? result.data : {};
  if (JSON.stringify(entries) === JSON.stringify(state.entries)) return;
  state.entries = entries;
  changed();
}

function onAccount(event) {
  state.account = event.detail?.name ?? null;
  state.entries = {};
  state.queries = {};
  state.rules = null;
  state.channels = null;
  state.alerts = true;
  state.editing = null;
  state.draft = null;
  say('');
  changed();
}

function onInput(event) {
  const form = event.target.closest?.('form.watch-form');
  if (!form) return;
  state.draft = {
    note: form.querySelector('#watch-note').value,
    limit: form.querySelector('#watch-limit').value,
  };
}

function onLoaded(event) {
  const { name, queries } = event.detail ?? {};
  if (name !== state.account || name === null) return;
  state.queries = queries ?? {};
  readWatchlist();
  // The rules are read with the account, so that the view knows which alerts are set up.
  if (state.rules === null && state.alerts) {
    knowAlerts().then((known) => {
      if (known) changed();
    });
  }
}

function onClick(event) {
  const button = event.target.closest('button[data-action]');
  if (!button) return;
  const url = button.getAttribute('data-auction');
  switch (button.getAttribute('data-action')) {
    case 'watch-star':
      onStar(url);
      break;
    case 'watch-edit':
      onEdit(url);
      break;
    case 'watch-cancel':
      state.editing = null;
      state.draft = null;
      changed();
      focusKey(`watch-edit\n${url}`);
      break;
    case 'watch-remind':
      onRemind(url);
      break;
    case 'watch-target':
      onTarget(url);
      break;
    default:
  }
}

function onSubmit(event) {
  const form = event.target.closest('form.watch-form');
  if (!form) return;
  event.preventDefault();
  onFormSubmit(form);
}

function onKeydown(event) {
  if (event.key !== 'Escape' || !event.target.closest?.('form.watch-form')) return;
  const url = state.editing;
  state.editing = null;
  state.draft = null;
  changed();
  focusKey(`watch-edit\n${url}`);
}

function start() {
  const searches = document.getElementById('searches');
  if (!searches) return;
  ui.status = h('p', { id: 'watch-status', class: 'watch-status', role: 'status' });
  searches.after(ui.status);
  // What was said is in the language left behind; the next action speaks in the new one.
  onLanguageChange(() => say(''));
  searches.addEventListener('click', onClick);
  searches.addEventListener('submit', onSubmit);
  searches.addEventListener('keydown', onKeydown);
  searches.addEventListener('input', onInput);
  document.addEventListener('bidwatch:account', onAccount);
  document.addEventListener('bidwatch:loaded', onLoaded);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
