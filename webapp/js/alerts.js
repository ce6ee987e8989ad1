// The alerts panel of the shown account: its rules (which events matter) and channels (where
// alerts go), forms to add, change and remove them, a test alert per channel and the switch
// for browser notifications. Everything lives inside #alerts-root; the account comes from
// the `bidwatch:account` event, the searches from `bidwatch:loaded`.

import { callApi } from './api.js';
import { h } from './dom.js';
import { language, onLanguageChange, t } from './i18n.js';
import { formatEuro } from './format.js';
import { memberText } from './error-texts.js';
import {
  ALERT_LANGUAGES,
  CHANNEL_FIELDS,
  CHANNEL_FORM,
  CHANNEL_KINDS,
  CHANNEL_NEEDS,
  KIND_ADDRESSES,
  MASKED_SECRET,
  RULE_FIELDS,
  RULE_FORM,
  RULE_KINDS,
  channelFromForm,
  channelToForm,
  memberOf,
  ruleFromForm,
  ruleToForm,
} from './alert-forms.js';
import { startNotifications } from './notify.js';
import { buildSidePanel, isUnavailable, refusedAvailability } from './side-panel.js';
import { auctionsSummary } from './watch-text.js';
import { movementSummary } from './rule-text.js';
import './insights-text.js';

const state = {
  account: null,
  // 'checking', 'on', 'off' (the service has no alerts), 'unknown' (it does not know the
  // account), 'signin' (waits for the page's sign-in), 'failed'
  availability: 'checking',
  failure: '',
  rules: [],
  channels: [],
  searches: [], // the account's search addresses, from its last load
  titles: new Map(), // search address → its name or the words it looks for, from the history
  descriptions: new Map(), // auction address → its description, from the account's last load
  open: false,
  seq: 0,
  editing: { rule: null, channel: null }, // null: no form; 'new'; or the id being changed
};

const PANEL_TEXTS = {
  toggle: 'alerts.toggle',
  unavailable: 'alerts.toggle_unavailable',
  unknown: 'alerts.toggle_unknown',
  heading: 'alerts.heading',
  loading: 'alerts.loading',
  signin: 'alerts.signin',
  failed: 'alerts.load_failed',
};

const ui = {};
// notify.js's switch for browser notifications and its watch on the loads; set by start().
let notifications = null;
const texts = []; // [node, key, attribute or null] re-read on a language switch

function bind(node, key, attribute = null) {
  texts.push([node, key, attribute]);
  if (attribute) node.setAttribute(attribute, t(key));
  else node.textContent = t(key);
  return node;
}

function renderTexts() {
  for (const [node, key, attribute] of texts) {
    if (attribute) node.setAttribute(attribute, t(key));
    else node.textContent = t(key);
  }
}

// Why a route refused, in the page's words (callApi's message), or that it is not there.
function serviceLine(result) {
  return result.status === null ? t('alerts.unreachable') : result.message;
}

// --- building -------------------------------------------------------------------------

function field(id, key, input, { hint = null } = {}) {
  const error = h('p', { id: `${id}-error`, class: 'field-error', hidden: true });
  const described = [hint ? `${id}-hint` : null, `${id}-error`].filter(Boolean).join(' ');
  input.setAttribute('id', id);
  input.setAttribute('aria-describedby', described);
  const parts = [bind(h('label', { for: id }), key), input];
  if (hint) parts.push(bind(h('p', { id: `${id}-hint`, class: 'alerts-hint' }), hint));
  parts.push(error);
  return h('div', { class: 'alerts-field' }, parts);
}

function textInput(extra = {}) {
  return h('input', {
    type: 'text',
    autocomplete: 'off',
    spellcheck: 'false',
    autocapitalize: 'off',
    ...extra,
  });
}

// A time of day, "HH:MM"; blank is none.
function timeInput() {
  return h('input', { type: 'time', step: '60' });
}

function checkbox(id, key) {
  return h(
    'div',
    { class: 'alerts-check' },
    h('input', { id, type: 'checkbox' }),
    bind(h('label', { for: id }), key),
  );
}

function select(values, keyOf) {
  const node = h('select', {});
  for (const value of values) node.append(bind(h('option', { value }), keyOf(value)));
  return node;
}

// A form's field of a member: its id, as the service's lines name the member, with dashes.
const fieldId = (what, member) => `${what}-${member.name.replace(/_/g, '-')}`;
const INPUT_MODES = { price: 'decimal', whole: 'numeric' };

// The input of a member: a choice of its names (alerts.<member>.<name>), else a text field.
function memberInput(member) {
  if (member.type === 'kind') return select(member.values, (v) => `alerts.${member.name}.${v}`);
  const mode = INPUT_MODES[member.type];
  return textInput(mode ? { inputmode: mode } : {});
}

// The field of a member that only some kinds of rule have, shown for those.
function ruleKindField(member) {
  return h(
    'div',
    { 'data-kind-field': member.name },
    field(fieldId('rule', member), `alerts.rule.${member.name}`, memberInput(member), {
      hint: member.hint ?? null,
    }),
  );
}

function buildRuleForm() {
  const form = h(
    'form',
    {
      id: 'alerts-rule-form',
      class: 'alerts-form',
      novalidate: true,
      hidden: true,
      'aria-labelledby': 'alerts-rule-form-title',
    },
    h('h4', { id: 'alerts-rule-form-title' }),
    h('p', { id: 'alerts-rule-form-error', class: 'field-error', role: 'alert', hidden: true }),
    field(
      'rule-kind',
      'alerts.rule.kind',
      select(RULE_KINDS, (k) => `alerts.when.${k}`),
    ),
    checkbox('rule-enabled', 'alerts.rule.enabled'),
    RULE_FORM.filter((member) => member.kinds).map(ruleKindField),
    h(
      'fieldset',
      {
        id: 'rule-searches',
        class: 'alerts-searches',
        'aria-describedby': 'rule-searches-hint rule-searches-error',
      },
      bind(h('legend', {}), 'alerts.rule.searches'),
      bind(h('p', { id: 'rule-searches-hint', class: 'alerts-hint' }), 'alerts.rule.searches_hint'),
      h('div', { id: 'rule-search-list' }),
      h('p', { id: 'rule-searches-error', class: 'field-error', hidden: true }),
    ),
    h(
      'div',
      { class: 'dialog-buttons' },
      bind(
        h('button', { type: 'button', class: 'button-quiet', 'data-cancel': 'rule' }),
        'alerts.cancel',
      ),
      bind(h('button', { type: 'submit' }), 'alerts.save'),
    ),
  );
  form.querySelector('#rule-kind').addEventListener('change', showRuleFields);
  form.querySelector('[data-cancel]').addEventListener('click', () => closeForm('rule'));
  form.addEventListener('submit', onRuleSubmit);
  form.addEventListener('keydown', (e) => escapeCloses(e, 'rule'));
  return form;
}

function buildChannelForm() {
  const form = h(
    'form',
    {
      id: 'alerts-channel-form',
      class: 'alerts-form',
      novalidate: true,
      hidden: true,
      'aria-labelledby': 'alerts-channel-form-title',
    },
    h('h4', { id: 'alerts-channel-form-title' }),
    h('p', { id: 'alerts-channel-form-error', class: 'field-error', role: 'alert', hidden: true }),
    field(
      'channel-kind',
      'alerts.channel.kind',
      select(CHANNEL_KINDS, (k) => `alerts.how.${k}`),
    ),
    checkbox('channel-enabled', 'alerts.channel.enabled'),
    h(
      'div',
      { class: 'alerts-field', 'data-address': true },
      h('label', { for: 'channel-address', id: 'channel-address-label' }),
      textInput({
        id: 'channel-address',
        inputmode: 'url',
        'aria-describedby': 'channel-address-error',
      }),
      h('p', { id: 'channel-address-error', class: 'field-error', hidden: true }),
    ),
    ['chat_id', 'room_id'].map((name) =>
      h(
        'div',
        { 'data-kind-field': name },
        field(`channel-${name.replace(/_/g, '-')}`, `alerts.channel.${name}`, textInput(), {
          hint: `alerts.channel.${name}_hint`,
        }),
      ),
    ),
    h(
      'details',
      { id: 'channel-advanced', class: 'alerts-advanced' },
      bind(h('summary', {}), 'alerts.channel.advanced'),
      h(
        'div',
        { 'data-kind-field': 'secret' },
        h(
          'div',
          { class: 'alerts-field' },
          h('label', { for: 'channel-secret', id: 'channel-secret-label' }),
          h('input', {
            id: 'channel-secret',
            type: 'password',
            autocomplete: 'new-password',
            'aria-describedby': 'channel-secret-hint channel-secret-error',
          }),
          h('p', { id: 'channel-secret-hint', class: 'alerts-hint' }),
          h('p', { id: 'channel-secret-error', class: 'field-error', hidden: true }),
        ),
      ),
      h(
        'div',
        { 'data-kind-field': 'secret_header' },
        field('channel-secret-header', 'alerts.channel.secret_header', textInput(), {
          hint: 'alerts.channel.secret_header_hint',
        }),
      ),
    ),
    h(
      'div',
      { 'data-kind-field': 'priority' },
      field(
        'channel-priority',
        'alerts.channel.priority',
        select(['1', '2', '3', '4', '5'], (p) => `alerts.priority.${p}`),
      ),
    ),
    h(
      'div',
      { 'data-kind-field': 'language' },
      field(
        'channel-language',
        'alerts.channel.language',
        select(ALERT_LANGUAGES, (l) => `alerts.channel.language_${l || 'service'}`),
      ),
    ),
    h(
      'div',
      { 'data-kind-field': 'quiet_from', class: 'alerts-quiet' },
      field('channel-quiet-from', 'alerts.channel.quiet_from', timeInput()),
      field(
        'channel-quiet-until',
        'alerts.channel.quiet_until',
        bind(timeInput(), 'alerts.channel.quiet_until_label', 'aria-label'),
      ),
    ),
    h(
      'div',
      { 'data-kind-field': 'quiet_urgent' },
      checkbox('channel-quiet-urgent', 'alerts.channel.quiet_urgent'),
    ),
    h(
      'div',
      { 'data-kind-field': 'summary_at' },
      field('channel-summary-at', 'alerts.channel.summary_at', timeInput(), {
        hint: 'alerts.channel.summary_hint',
      }),
    ),
    h(
      'div',
      { class: 'dialog-buttons' },
      bind(
        h('button', { type: 'button', class: 'button-quiet', 'data-cancel': 'channel' }),
        'alerts.cancel',
      ),
      bind(h('button', { type: 'submit' }), 'alerts.save'),
    ),
  );
  form.querySelector('#channel-kind').addEventListener('change', onChannelKindChange);
  form.querySelector('[data-cancel]').addEventListener('click', () => closeForm('channel'));
  form.addEventListener('submit', onChannelSubmit);
  form.addEventListener('keydown', (e) => escapeCloses(e, 'channel'));
  return form;
}

function build(root, notifier) {
  ui.rules = h('ul', { id: 'alerts-rules', class: 'alerts-list' });
  ui.channels = h('ul', { id: 'alerts-channels', class: 'alerts-list' });
  ui.addRule = bind(
    h('button', { id: 'alerts-add-rule', type: 'button', class: 'button-quiet' }),
    'alerts.rule.add',
  );
  ui.addChannel = bind(
    h('button', { id: 'alerts-add-channel', type: 'button', class: 'button-quiet' }),
    'alerts.channel.add',
  );
  ui.ruleForm = buildRuleForm();
  ui.channelForm = buildChannelForm();
  ui.content = h(
    'div',
    { class: 'alerts-content' },
    bind(h('p', { class: 'alerts-intro' }), 'alerts.intro'),
    notifier.element,
    h(
      'section',
      { class: 'alerts-part', 'aria-labelledby': 'alerts-rules-heading' },
      bind(h('h3', { id: 'alerts-rules-heading' }), 'alerts.rules.heading'),
      ui.rules,
      ui.addRule,
      ui.ruleForm,
    ),
    h(
      'section',
      { class: 'alerts-part', 'aria-labelledby': 'alerts-channels-heading' },
      bind(h('h3', { id: 'alerts-channels-heading' }), 'alerts.channels.heading'),
      ui.channels,
      ui.addChannel,
      ui.channelForm,
    ),
  );
  ui.frame = buildSidePanel('alerts', ui.content, {
    rootClass: 'alerts',
    keys: PANEL_TEXTS,
  });
  ({ toggle: ui.toggle, heading: ui.heading, status: ui.status } = ui.frame);
  root.replaceChildren(ui.frame.root);

  ui.toggle.addEventListener('click', onToggle);
  ui.addRule.addEventListener('click', () => openForm('rule', 'new', ui.addRule));
  ui.addChannel.addEventListener('click', () => openForm('channel', 'new', ui.addChannel));
  ui.rules.addEventListener('click', onListClick);
  ui.channels.addEventListener('click', onListClick);
}

// --- rendering ------------------------------------------------------------------------

const available = () => state.availability === 'on';

function renderToggle() {
  ui.frame.renderToggle(state);
}

function renderPanel() {
  ui.frame.renderStatus(state);
  renderRules();
  renderChannels();
}

function render() {
  renderTexts();
  renderToggle();
  renderPanel();
  renderRuleFormTexts();
  renderChannelFormTexts();
}

function searchTitle(address) {
  const title = state.titles.get(address);
  if (title) return title;
  try {
    const words = new URL(address).searchParams.get('q');
    if (words && words.trim() !== '') return words.trim();
  } catch {
    // not an address: shown as it is
  }
  return address;
}

function ruleSummary(rule) {
  const parts = [t(`alerts.kind.${rule.kind}`)];
  if (rule.kind === 'new_auction') {
    if (typeof rule.max_price === 'number') {
      parts.push(t('alerts.summary.max_price', { price: formatEuro(rule.max_price) }));
    }
    if (rule.words_all?.length) {
      parts.push(t('alerts.summary.words_all', { words: rule.words_all.join(', ') }));
    }
    if (rule.words_none?.length) {
      parts.push(t('alerts.summary.words_none', { words: rule.words_none.join(', ') }));
    }
  } else if (rule.kind === 'price_at_or_below') {
    parts.push(t('alerts.summary.target', { price: formatEuro(rule.target) }));
  } else if (rule.kind === 'ending_soon') {
    parts.push(t('alerts.summary.minutes_before', { minutes: rule.minutes_before }));
  } else if (rule.kind === 'search_failing') {
    parts.push(t('alerts.summary.failing_cycles', { cycles: rule.failing_cycles }));
  } else if (rule.kind === 'price_rose' || rule.kind === 'price_fell') {
    parts.push(movementSummary(rule));
  }
  if (rule.searches?.length || !rule.auctions?.length) {
    parts.push(
      rule.searches?.length
        ? t('alerts.summary.searches', { searches: rule.searches.map(searchTitle).join(', ') })
        : t('alerts.summary.all_searches'),
    );
  }
  if (rule.auctions?.length) parts.push(auctionsSummary(rule.auctions, state.descriptions));
  return parts.join(' · ');
}

function itemButtons(what, id, summary, extra = []) {
  return h(
    'div',
    { class: 'alerts-item-actions' },
    extra,
    h(
      'button',
      {
        type: 'button',
        class: 'button-quiet',
        'data-what': what,
        'data-action': 'edit',
        'data-id': id,
        'aria-label': t(`alerts.${what}.edit_label`, { summary }),
      },
      t('alerts.edit'),
    ),
    h(
      'button',
      {
        type: 'button',
        class: 'button-quiet',
        'data-what': what,
        'data-action': 'remove',
        'data-id': id,
        'aria-label': t(`alerts.${what}.remove_label`, { summary }),
      },
      t('alerts.remove'),
    ),
  );
}

// Lines that an item keeps across a rebuild of its list: a removal's error, a test result.
const itemNotes = new Map(); // `${what}\n${id}` → { text, kind }

function itemNote(what, id) {
  const kept = itemNotes.get(`${what}\n${id}`);
  return h(
    'p',
    {
      class: `alerts-item-note${kept?.kind === 'error' ? ' field-error' : ''}`,
      role: 'status',
      'data-note': `${what}\n${id}`,
    },
    kept ? t(kept.key, kept.params) : '',
  );
}

// Rebuilds a list; a button of it that had the focus gives it to its successor.
function rebuildList(list, items) {
  const focused = list.contains(document.activeElement) ? document.activeElement : null;
  const action = focused?.getAttribute('data-action');
  const id = focused?.getAttribute('data-id');
  list.replaceChildren(...items);
  if (!action) return;
  [...list.querySelectorAll('button[data-action]')]
    .find((b) => b.getAttribute('data-action') === action && b.getAttribute('data-id') === id)
    ?.focus();
}

function renderRules() {
  if (state.rules.length === 0) {
    rebuildList(ui.rules, [h('li', { class: 'alerts-empty' }, t('alerts.rules.none'))]);
    return;
  }
  rebuildList(
    ui.rules,
    state.rules.map((rule) => {
      const summary = ruleSummary(rule);
      return h(
        'li',
        { class: `alerts-item${rule.enabled ? '' : ' alerts-off'}`, 'data-rule-id': rule.id },
        h('p', { class: 'alerts-item-title' }, summary),
        h(
          'p',
          { class: 'alerts-item-state' },
          t(rule.enabled ? 'alerts.state.enabled' : 'alerts.state.disabled'),
        ),
        itemButtons('rule', rule.id, summary),
        itemNote('rule', rule.id),
      );
    }),
  );
}

// The channel's quiet hours and daily summary, as its line in the list says them.
function timeFacts(channel) {
  const facts = [];
  if (channel.quiet_from && channel.quiet_until) {
    const hours = { from: channel.quiet_from, until: channel.quiet_until };
    facts.push(
      t(channel.quiet_urgent ? 'alerts.channel.quiet_urgent_is' : 'alerts.channel.quiet_is', hours),
    );
  }
  if (channel.summary_at) facts.push(t('alerts.channel.summary_is', { at: channel.summary_at }));
  return facts;
}

function channelSummary(channel) {
  return `${t(`alerts.channel_kind.${channel.kind}`)}: ${channel.address}`;
}

function renderChannels() {
  if (state.channels.length === 0) {
    rebuildList(ui.channels, [h('li', { class: 'alerts-empty' }, t('alerts.channels.none'))]);
    return;
  }
  rebuildList(
    ui.channels,
    state.channels.map((channel) => {
      const summary = channelSummary(channel);
      const facts = [t(channel.enabled ? 'alerts.state.enabled' : 'alerts.state.disabled')];
      if (CHANNEL_FIELDS[channel.kind]?.includes('secret')) {
        facts.push(
          t(
            channel.secret === MASKED_SECRET
              ? 'alerts.channel.secret_set'
              : 'alerts.channel.secret_none',
          ),
        );
      }
      if (CHANNEL_FIELDS[channel.kind]?.includes('priority')) {
        facts.push(t('alerts.channel.priority_is', { priority: channel.priority }));
      }
      if (ALERT_LANGUAGES.includes(channel.language) && channel.language !== '') {
        facts.push(t(`alerts.channel.language_${channel.language}`));
      }
      facts.push(...timeFacts(channel));
      const test = h(
        'button',
        {
          type: 'button',
          class: 'button-quiet',
          'data-what': 'channel',
          'data-action': 'test',
          'data-id': channel.id,
          'aria-label': t('alerts.channel.test_label', { summary }),
        },
        t('alerts.channel.test'),
      );
      return h(
        'li',
        {
          class: `alerts-item${channel.enabled ? '' : ' alerts-off'}`,
          'data-channel-id': channel.id,
        },
        h('p', { class: 'alerts-item-title' }, summary),
        h('p', { class: 'alerts-item-state' }, facts.join(' · ')),
        itemButtons('channel', channel.id, summary, [test]),
        itemNote('channel', channel.id),
      );
    }),
  );
}

// --- the forms ------------------------------------------------------------------------

const formOf = (what) => (what === 'rule' ? ui.ruleForm : ui.channelForm);
const openers = { rule: null, channel: null };

function setFieldError(id, text) {
  const input = document.getElementById(id);
  const output = document.getElementById(`${id}-error`);
  if (!output) return;
  output.textContent = text ?? '';
  output.hidden = !text;
  // A field folded under "Advanced" is shown with its error.
  if (text) output.closest('details')?.setAttribute('open', '');
  if (input && (input.tagName === 'INPUT' || input.tagName === 'SELECT')) {
    if (text) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  }
}

function clearErrors(what) {
  const form = formOf(what);
  for (const output of form.querySelectorAll('.field-error')) {
    output.textContent = '';
    output.hidden = true;
  }
  for (const input of form.querySelectorAll('[aria-invalid]')) {
    input.removeAttribute('aria-invalid');
  }
}

function renderRuleFormTexts() {
  const editing = state.editing.rule;
  ui.ruleForm.querySelector('#alerts-rule-form-title').textContent = t(
    editing === 'new' ? 'alerts.rule.new_title' : 'alerts.rule.edit_title',
  );
}

function renderChannelFormTexts() {
  const form = ui.channelForm;
  form.querySelector('#alerts-channel-form-title').textContent = t(
    state.editing.channel === 'new' ? 'alerts.channel.new_title' : 'alerts.channel.edit_title',
  );
  const kind = form.querySelector('#channel-kind').value;
  form.querySelector('#channel-address-label').textContent = t(`alerts.channel.address.${kind}`);
  form.querySelector('#channel-secret-label').textContent = t(
    `alerts.channel.secret.${CHANNEL_FIELDS[kind]?.includes('secret') ? kind : 'ntfy'}`,
  );
  form.querySelector('#channel-secret-hint').textContent = t(
    state.editing.channel === 'new'
      ? 'alerts.channel.secret_hint_new'
      : 'alerts.channel.secret_hint_keep',
  );
}

function showKindFields(form, fields) {
  for (const node of form.querySelectorAll('[data-kind-field]')) {
    node.hidden = !fields.includes(node.getAttribute('data-kind-field'));
  }
}

function showRuleFields() {
  showKindFields(ui.ruleForm, RULE_FIELDS[ui.ruleForm.querySelector('#rule-kind').value] ?? []);
}

// A secret the kind cannot do without (a bot's token) stands among the other fields; an
// optional one is folded under "Advanced".
function placeSecret(kind) {
  const advanced = ui.channelForm.querySelector('#channel-advanced');
  const secret = ui.channelForm.querySelector('[data-kind-field="secret"]');
  if (CHANNEL_NEEDS[kind]?.includes('secret')) advanced.before(secret);
  else advanced.querySelector('summary').after(secret);
}

function showChannelFields() {
  const kind = ui.channelForm.querySelector('#channel-kind').value;
  showKindFields(ui.channelForm, CHANNEL_FIELDS[kind] ?? []);
  placeSecret(kind);
  // "Advanced" only for a kind that has a field under it.
  const advanced = ui.channelForm.querySelector('#channel-advanced');
  advanced.hidden = [...advanced.querySelectorAll('[data-kind-field]')].every((n) => n.hidden);
  renderChannelFormTexts();
}

// A kind with a server every user shares fills a blank address with it, and takes it away
// again when another kind is chosen.
function onChannelKindChange() {
  const kind = ui.channelForm.querySelector('#channel-kind').value;
  const address = ui.channelForm.querySelector('#channel-address');
  const shared = Object.values(KIND_ADDRESSES);
  if (address.value.trim() === '' || shared.includes(address.value)) {
    address.value = KIND_ADDRESSES[kind] ?? '';
  }
  showChannelFields();
}

function renderSearchChoices(chosen) {
  const all = [...new Set([...state.searches, ...chosen])].sort();
  const list = ui.ruleForm.querySelector('#rule-search-list');
  if (all.length === 0) {
    list.replaceChildren(h('p', { class: 'alerts-hint' }, t('alerts.rule.no_searches')));
    return;
  }
  list.replaceChildren(
    ...all.map((address, i) =>
      h(
        'div',
        { class: 'alerts-check' },
        h('input', {
          id: `rule-search-${i}`,
          type: 'checkbox',
          value: address,
          checked: chosen.includes(address),
        }),
        h(
          'label',
          { for: `rule-search-${i}`, title: address },
          searchTitle(address),
          searchTitle(address) === address
            ? null
            : h('span', { class: 'alerts-address' }, ` (${address})`),
        ),
      ),
    ),
  );
}

// Puts `values` (alert-forms.js) into the fields of `members`; the searches are choices.
function fillForm(what, members, values) {
  for (const member of members) {
    const input = formOf(what).querySelector(`#${fieldId(what, member)}`);
    if (member.choices) renderSearchChoices(values[member.name]);
    else if (member.type === 'flag') input.checked = values[member.name];
    else input.value = values[member.name];
  }
}

function readForm(what, members) {
  const form = formOf(what);
  return Object.fromEntries(
    members.map((member) => {
      const input = form.querySelector(`#${fieldId(what, member)}`);
      if (member.choices) {
        return [
          member.name,
          [...form.querySelectorAll('#rule-search-list input:checked')].map((box) => box.value),
        ];
      }
      return [member.name, member.type === 'flag' ? input.checked : input.value];
    }),
  );
}

function fillRuleForm(rule) {
  fillForm('rule', RULE_FORM, ruleToForm(rule, language() === 'de' ? ',' : '.'));
  showRuleFields();
}

const readRuleForm = () => readForm('rule', RULE_FORM);

function fillChannelForm(channel) {
  fillForm('channel', CHANNEL_FORM, channelToForm(channel));
  showChannelFields();
}

const readChannelForm = () => readForm('channel', CHANNEL_FORM);

function openForm(what, id, opener) {
  state.editing[what] = id;
  openers[what] = opener;
  clearErrors(what);
  if (what === 'rule') {
    fillRuleForm(id === 'new' ? null : state.rules.find((r) => r.id === id));
    renderRuleFormTexts();
    if (available()) fetchTitles(); // a search renamed or added since
  } else {
    const channel = id === 'new' ? null : state.channels.find((c) => c.id === id);
    fillChannelForm(channel);
    // Folded unless the channel has a secret to show.
    ui.channelForm.querySelector('#channel-advanced').open = Boolean(channel?.secret);
  }
  const form = formOf(what);
  form.hidden = false;
  form.querySelector(what === 'rule' ? '#rule-kind' : '#channel-kind').focus();
}

function closeForm(what, focusTarget = null) {
  const form = formOf(what);
  form.hidden = true;
  state.editing[what] = null;
  const opener = openers[what];
  openers[what] = null;
  const target =
    focusTarget ??
    (opener?.isConnected ? opener : null) ??
    (what === 'rule' ? ui.addRule : ui.addChannel);
  target.focus();
}

function escapeCloses(event, what) {
  if (event.key !== 'Escape') return;
  event.preventDefault();
  closeForm(what);
}

// Puts a refused request's line next to the field it names, else at the top of the form.
function showRefusal(what, result) {
  const line = serviceLine(result);
  const member = result.status === 400 ? memberOf(result.line ?? '') : null;
  const prefix = what === 'rule' ? 'rule' : 'channel';
  const id = member ? `${prefix}-${member.replace(/_/g, '-')}` : null;
  if (
    id &&
    document.getElementById(`${id}-error`) &&
    !document.getElementById(id)?.closest('[hidden]')
  ) {
    setFieldError(id, memberText(member));
    (document.getElementById(id)?.querySelector?.('input') ?? document.getElementById(id))?.focus();
    return;
  }
  const key = result.status === 404 ? `alerts.${what}.gone` : 'alerts.refused';
  setFieldError(`alerts-${what}-form`, t(key, { reason: line }));
}

const FIELD_ERRORS = {
  price: 'alerts.error.price',
  whole: 'alerts.error.whole',
  target: 'alerts.error.target',
  percent: 'alerts.error.percent',
  movement: 'alerts.error.movement',
  fall: 'alerts.error.fall',
  required: 'alerts.error.address',
  needed: 'alerts.error.needed',
};

function showFormErrors(what, errors) {
  const prefix = what === 'rule' ? 'rule' : 'channel';
  let first = null;
  for (const [member, kind] of Object.entries(errors)) {
    const id = `${prefix}-${member.replace(/_/g, '-')}`;
    setFieldError(id, t(FIELD_ERRORS[kind]));
    first ??= document.getElementById(id);
  }
  first?.focus();
}

async function onRuleSubmit(event) {
  event.preventDefault();
  clearErrors('rule');
  const mapped = ruleFromForm(readRuleForm());
  if (mapped.errors) {
    showFormErrors('rule', mapped.errors);
    return;
  }
  const editing = state.editing.rule;
  const account = state.account;
  const rest = editing === 'new' ? 'rules' : `rules/${editing}`;
  const result = await callApi(account, 'POST', rest, { body: mapped.body });
  if (account !== state.account) return;
  if (!result.ok) {
    showRefusal('rule', result);
    if (result.status === 404) refreshLists();
    return;
  }
  const rule = result.data;
  state.rules =
    editing === 'new'
      ? [...state.rules, rule]
      : state.rules.map((r) => (r.id === rule.id ? rule : r));
  renderRules();
  ui.status.textContent = t(editing === 'new' ? 'alerts.rule.added' : 'alerts.rule.changed');
  closeForm('rule', ui.rules.querySelector(`[data-rule-id="${rule.id}"] [data-action="edit"]`));
}

async function onChannelSubmit(event) {
  event.preventDefault();
  clearErrors('channel');
  const editing = state.editing.channel;
  const mapped = channelFromForm(readChannelForm(), { editing: editing !== 'new' });
  if (mapped.errors) {
    showFormErrors('channel', mapped.errors);
    return;
  }
  const account = state.account;
  const rest = editing === 'new' ? 'channels' : `channels/${editing}`;
  const result = await callApi(account, 'POST', rest, { body: mapped.body });
  if (account !== state.account) return;
  if (!result.ok) {
    showRefusal('channel', result);
    if (result.status === 404) refreshLists();
    return;
  }
  const channel = result.data;
  state.channels =
    editing === 'new'
      ? [...state.channels, channel]
      : state.channels.map((c) => (c.id === channel.id ? channel : c));
  renderChannels();
  ui.status.textContent = t(editing === 'new' ? 'alerts.channel.added' : 'alerts.channel.changed');
  closeForm(
    'channel',
    ui.channels.querySelector(`[data-channel-id="${channel.id}"] [data-action="edit"]`),
  );
}

// --- the lists' buttons ---------------------------------------------------------------

function noteFor(what, id, key, params = {}, kind = 'status') {
  itemNotes.set(`${what}\n${id}`, { key, params, kind });
  const node = [...(what === 'rule' ? ui.rules : ui.channels).querySelectorAll('[data-note]')].find(
    (n) => n.getAttribute('data-note') === `${what}\n${id}`,
  );
  if (!node) return;
  node.textContent = t(key, params);
  node.classList.toggle('field-error', kind === 'error');
}

async function removeItem(what, id) {
  const account = state.account;
  const plural = what === 'rule' ? 'rules' : 'channels';
  const result = await callApi(account, 'POST', `${plural}/${id}/remove`);
  if (account !== state.account) return;
  if (!result.ok && result.status !== 404) {
    noteFor(what, id, 'alerts.refused', { reason: serviceLine(result) }, 'error');
    return;
  }
  const list = what === 'rule' ? state.rules : state.channels;
  const index = list.findIndex((item) => item.id === id);
  const rest = list.filter((item) => item.id !== id);
  if (what === 'rule') state.rules = rest;
  else state.channels = rest;
  itemNotes.delete(`${what}\n${id}`);
  if (state.editing[what] === id) formOf(what).hidden = true;
  if (what === 'rule') renderRules();
  else renderChannels();
  ui.status.textContent = t(`alerts.${what}.removed`);
  // Focus stays in the list: on the item that took the removed one's place, else the add button.
  const next = rest[Math.min(index, rest.length - 1)];
  const listNode = what === 'rule' ? ui.rules : ui.channels;
  const focus = next
    ? listNode.querySelector(`[data-${what}-id="${next.id}"] [data-action="edit"]`)
    : null;
  (focus ?? (what === 'rule' ? ui.addRule : ui.addChannel)).focus();
}

async function testChannel(id, button) {
  const account = state.account;
  noteFor('channel', id, 'alerts.channel.testing');
  button.disabled = true;
  const result = await callApi(account, 'POST', `channels/${id}/test`);
  button.disabled = false;
  if (account !== state.account) return;
  if (result.ok && result.data?.sent === true) noteFor('channel', id, 'alerts.channel.test_sent');
  else if (result.status === 502) {
    noteFor('channel', id, 'alerts.channel.test_failed', { reason: result.message }, 'error');
  } else noteFor('channel', id, 'alerts.refused', { reason: serviceLine(result) }, 'error');
  if (!button.isConnected) return;
  button.focus();
}

function onListClick(event) {
  const button = event.target.closest('button[data-action]');
  if (!button) return;
  const what = button.getAttribute('data-what');
  const id = Number(button.getAttribute('data-id'));
  const action = button.getAttribute('data-action');
  if (action === 'edit') openForm(what, id, button);
  else if (action === 'remove') removeItem(what, id);
  else if (action === 'test') testChannel(id, button);
}

// --- the account ----------------------------------------------------------------------

async function refreshLists({ ask = false } = {}) {
  const account = state.account;
  if (account === null) return;
  const seq = ++state.seq;
  const [rules, channels] = await Promise.all([
    callApi(account, 'GET', 'rules', { ask }),
    callApi(account, 'GET', 'channels', { ask }),
  ]);
  if (seq !== state.seq) return;
  if (rules.ok && channels.ok) {
    state.availability = 'on';
    state.rules = Array.isArray(rules.data) ? rules.data : [];
    state.channels = Array.isArray(channels.data) ? channels.data : [];
    ui.frame.clearWaitingStatus();
    fetchTitles();
  } else if (rules.status === 404 || channels.status === 404) {
    state.availability = await whyNotFound(account);
    if (seq !== state.seq) return;
  } else {
    const refused = [rules, channels].find((r) => !r.ok);
    state.availability = refusedAvailability(refused);
    state.failure = serviceLine(refused);
  }
  renderToggle();
  renderPanel();
}

// The searches' titles as the service gives them (their names, when the user gave one).
async function fetchTitles() {
  const account = state.account;
  const answer = await callApi(account, 'GET', 'searches', { ask: false });
  if (
    account !== state.account ||
    !answer.ok ||
    answer.data === null ||
    typeof answer.data !== 'object'
  ) {
    return;
  }
  const titles = new Map(
    Object.entries(answer.data)
      .filter(([, search]) => typeof search?.title === 'string' && search.title.trim() !== '')
      .map(([address, search]) => [address, search.title.trim()]),
  );
  if (JSON.stringify([...titles]) === JSON.stringify([...state.titles])) return;
  state.titles = titles;
  renderRules();
  if (state.editing.rule !== null) {
    const chosen = [...ui.ruleForm.querySelectorAll('#rule-search-list input:checked')].map(
      (input) => input.value,
    );
    renderSearchChoices(chosen);
  }
}

// A 404 of the alert routes: the service has no alerts, or does not know the account. The
// history's own route tells them apart when the history is on; without it the alerts are
// off too, unless the account is unknown, which only an account without searches can be.
async function whyNotFound(account) {
  const searches = await callApi(account, 'GET', 'searches', { ask: false });
  if (searches.ok) return 'off';
  return state.searches.length > 0 ? 'off' : 'unknown';
}

function onToggle() {
  if (isUnavailable(state.availability)) return;
  state.open = !state.open;
  renderToggle();
  if (state.open) {
    if (!available()) refreshLists({ ask: true });
    ui.heading.focus();
  }
}

function onAccount(event) {
  const name = event.detail?.name ?? null;
  if (name === state.account) return;
  state.account = name;
  state.rules = [];
  state.channels = [];
  state.searches = [];
  state.titles = new Map();
  state.descriptions = new Map();
  state.availability = 'checking';
  state.editing = { rule: null, channel: null };
  itemNotes.clear();
  ui.ruleForm.hidden = true;
  ui.channelForm.hidden = true;
  ui.status.textContent = '';
  notifications.setAccount(name);
  ui.root.hidden = name === null;
  render();
  if (name !== null) refreshLists();
}

function onLoaded(event) {
  const { name, queries } = event.detail ?? {};
  if (name !== state.account || name === null) return;
  state.searches = Object.keys(queries ?? {});
  state.descriptions = new Map(
    Object.values(queries ?? {}).flatMap((query) =>
      Object.values(query.auctions ?? {}).map((auction) => [auction.url, auction.desc]),
    ),
  );
  if (
    state.availability === 'signin' ||
    state.availability === 'failed' ||
    state.availability === 'unknown'
  ) {
    refreshLists();
  }
}

// The enabled rules for notify.js, or null while they are not known.
function rulesOf(account) {
  if (account !== state.account || state.availability !== 'on') return null;
  return state.rules;
}

function start() {
  ui.root = document.getElementById('alerts-root');
  if (!ui.root) return;
  notifications = startNotifications(rulesOf);
  build(ui.root, notifications);
  ui.root.hidden = true;
  render();
  document.addEventListener('bidwatch:account', onAccount);
  document.addEventListener('bidwatch:loaded', onLoaded);
  // A rule or channel made elsewhere on the page (the watched auctions) shows in the lists.
  document.addEventListener('bidwatch:rules', (event) => {
    if (event.detail?.account === state.account && state.account !== null) refreshLists();
  });
  onLanguageChange(render);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
