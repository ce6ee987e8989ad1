// The members of an alert rule and of a channel, and their kinds, as the service reads and
// writes them (its tables: src/alerts/alert_fields.hpp and alert_types.hpp), for the forms to
// walk. tests/webapp/alert-schema.test.mjs holds this module against the service's tables.

export const RULE_KINDS = [
  'new_auction',
  'price_at_or_below',
  'ending_soon',
  'ended',
  'search_failing',
  'price_rose',
  'price_fell',
];
export const CHANNEL_KINDS = [
  'ntfy',
  'webhook',
  'email',
  'telegram',
  'matrix',
  'gotify',
  'discord',
  'slack',
];
export const PRICE_BASES = ['last_alert', 'first_seen'];
// What a channel's `language` may be: '' for the service's (its setting alert_language),
// German, English.
export const ALERT_LANGUAGES = ['', 'de', 'en'];

// How the service answers a secret that is set; sent back as it is, it keeps the secret.
export const MASKED_SECRET = '••••';

// Each member in the service's order:
// - type: what the service takes, 'id' (never sent), 'kind', 'flag', 'texts', 'price' (or
//   null), 'whole', 'text', 'secret', 'header_name' or 'language' ('de', 'en', or '' for the
//   service's);
// - low, high: a whole number's or a price's range, a text's bytes, a list's entries (0 when
//   left out);
// - initial: a new one's value, when it is other than 0, false, '', [] or null;
// - kinds: the kinds whose form edits it beside those every form edits (kind, enabled and a
//   rule's searches, a channel's address), in the forms' order; [] for none;
// - needed: the kinds that cannot do without it;
// - values: the names a member of type 'kind' other than the record's kind may take;
// - choices: a list the form offers to check (the account's searches), not one to type;
// - hint: the key of the line below its field;
// - input: 'time' for a time of day ("HH:MM", '' for none), sent also when emptied.
export const RULE_MEMBERS = [
  { name: 'id', type: 'id', kinds: [] },
  { name: 'kind', type: 'kind', initial: 'new_auction' },
  { name: 'enabled', type: 'flag', initial: true },
  { name: 'searches', type: 'texts', high: 200, choices: true },
  { name: 'auctions', type: 'texts', high: 200, kinds: [] },
  {
    name: 'max_price',
    type: 'price',
    high: 1e9,
    kinds: ['new_auction'],
    hint: 'alerts.rule.max_price_hint',
  },
  {
    name: 'target',
    type: 'price',
    high: 1e9,
    kinds: ['price_at_or_below'],
    needed: ['price_at_or_below'],
  },
  {
    name: 'words_all',
    type: 'texts',
    high: 200,
    kinds: ['new_auction'],
    hint: 'alerts.rule.words_hint',
  },
  {
    name: 'words_none',
    type: 'texts',
    high: 200,
    kinds: ['new_auction'],
    hint: 'alerts.rule.words_hint',
  },
  {
    name: 'minutes_before',
    type: 'whole',
    low: 1,
    high: 10080,
    initial: 15,
    kinds: ['ending_soon'],
  },
  {
    name: 'failing_cycles',
    type: 'whole',
    low: 1,
    high: 10000,
    initial: 10,
    kinds: ['search_failing'],
  },
  { name: 'percent', type: 'price', high: 100000, kinds: ['price_rose', 'price_fell'] },
  {
    name: 'amount',
    type: 'price',
    high: 1e9,
    kinds: ['price_rose', 'price_fell'],
    hint: 'alerts.rule.movement_hint',
  },
  {
    name: 'since',
    type: 'kind',
    initial: 'last_alert',
    values: PRICE_BASES,
    kinds: ['price_rose', 'price_fell'],
    hint: 'alerts.rule.since_hint',
  },
];

export const CHANNEL_MEMBERS = [
  { name: 'id', type: 'id', kinds: [] },
  { name: 'kind', type: 'kind', initial: 'ntfy' },
  { name: 'enabled', type: 'flag', initial: true },
  { name: 'address', type: 'text', high: 2048 },
  {
    name: 'secret',
    type: 'secret',
    high: 1024,
    kinds: ['ntfy', 'webhook', 'telegram', 'matrix', 'gotify'],
    needed: ['telegram', 'matrix', 'gotify'],
  },
  {
    name: 'secret_header',
    type: 'header_name',
    high: 64,
    initial: 'X-Bidwatch-Secret',
    kinds: ['webhook'],
    hint: 'alerts.channel.secret_header_hint',
  },
  {
    name: 'priority',
    type: 'whole',
    low: 1,
    high: 5,
    initial: 3,
    kinds: ['ntfy', 'gotify'],
  },
  {
    name: 'language',
    type: 'language',
    high: 2,
    kinds: ['ntfy', 'email', 'telegram', 'matrix', 'gotify', 'discord', 'slack'],
  },
  {
    name: 'chat_id',
    type: 'text',
    high: 255,
    kinds: ['telegram'],
    needed: ['telegram'],
    hint: 'alerts.channel.chat_id_hint',
  },
  {
    name: 'room_id',
    type: 'text',
    high: 255,
    kinds: ['matrix'],
    needed: ['matrix'],
    hint: 'alerts.channel.room_id_hint',
  },
  { name: 'quiet_from', type: 'text', high: 5, input: 'time', kinds: CHANNEL_KINDS },
  { name: 'quiet_until', type: 'text', high: 5, input: 'time', kinds: CHANNEL_KINDS },
  { name: 'quiet_urgent', type: 'flag', kinds: CHANNEL_KINDS },
  { name: 'summary_at', type: 'text', high: 5, input: 'time', kinds: CHANNEL_KINDS },
];

// Each kind's needed members by name: { telegram: ['secret', 'chat_id'], ... }.
export function kindNeeds(members, kinds) {
  return Object.fromEntries(
    kinds.map((kind) => [kind, members.filter((m) => m.needed?.includes(kind)).map((m) => m.name)]),
  );
}

// The members the forms edit, in the forms' order: those of every kind, then each kind's own.
export function formMembers(members, kinds) {
  const every = members.filter((m) => m.kinds === undefined);
  const own = kinds.flatMap((kind) => members.filter((m) => m.kinds?.includes(kind)));
  return [...new Set([...every, ...own])];
}

// Each kind's own members by name: { new_auction: ['max_price', ...], ... }.
export function kindMembers(members, kinds) {
  return Object.fromEntries(
    kinds.map((kind) => [kind, members.filter((m) => m.kinds?.includes(kind)).map((m) => m.name)]),
  );
}
