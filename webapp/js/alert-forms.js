// The alerts panel's forms and the JSON of the alert routes, both ways. Pure: a form is a
// plain object of the fields' values (texts, booleans and the chosen search addresses), so
// that the mapping can be tested without a page.

export const RULE_KINDS = [
  'new_auction',
  'price_at_or_below',
  'ending_soon',
  'ended',
  'search_failing',
];
export const CHANNEL_KINDS = ['ntfy', 'webhook', 'email'];

// How the service answers a secret that is set; sent back as it is, it keeps the secret.
export const MASKED_SECRET = '••••';

// The members each kind reads besides kind, enabled and searches (a rule) or address (a channel).
export const RULE_FIELDS = {
  new_auction: ['max_price', 'words_all', 'words_none'],
  price_at_or_below: ['target'],
  ending_soon: ['minutes_before'],
  ended: [],
  search_failing: ['failing_cycles'],
};
export const CHANNEL_FIELDS = {
  ntfy: ['secret', 'priority'],
  webhook: ['secret', 'secret_header'],
  email: [],
};

const RULE_DEFAULTS = { minutes_before: 15, failing_cycles: 10 };

// A price typed in either language: "12,50", "12.50", "1.234,50", "1,234.50"; blank is none.
// Gives { value } (null for none) or { error: 'price' }.
export function parsePrice(text) {
  const s = String(text ?? '')
    .trim()
    .replace(/\s|€/g, '');
  if (s === '') return { value: null };
  let plain = s;
  const comma = s.lastIndexOf(',');
  const dot = s.lastIndexOf('.');
  if (comma > dot) plain = s.replace(/\./g, '').replace(',', '.');
  else if (dot > comma && comma >= 0) plain = s.replace(/,/g, '');
  if (!/^\d+(\.\d+)?$/.test(plain)) return { error: 'price' };
  return { value: Number(plain) };
}

// A whole number; blank gives the default. { value } or { error: 'whole' }.
export function parseWhole(text, fallback) {
  const s = String(text ?? '').trim();
  if (s === '') return { value: fallback };
  if (!/^\d+$/.test(s)) return { error: 'whole' };
  return { value: Number(s) };
}

// Words separated by blanks or commas; none gives [].
export function parseWords(text) {
  return String(text ?? '')
    .split(/[\s,]+/)
    .filter((w) => w !== '');
}

// A price for an input field of the language with `decimal` as its separator: 12.5 → "12,50".
export function priceText(value, decimal = ',') {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '';
  const text = Number.isInteger(value) ? String(value) : value.toFixed(2);
  return text.replace('.', decimal);
}

// The form's values for `rule` (null: a new rule).
export function ruleToForm(rule, decimal = ',') {
  const r = rule ?? {};
  return {
    kind: RULE_KINDS.includes(r.kind) ? r.kind : 'new_auction',
    enabled: r.enabled !== false,
    max_price: priceText(r.max_price, decimal),
    target: priceText(r.target, decimal),
    words_all: (r.words_all ?? []).join(' '),
    words_none: (r.words_none ?? []).join(' '),
    minutes_before: String(r.minutes_before ?? RULE_DEFAULTS.minutes_before),
    failing_cycles: String(r.failing_cycles ?? RULE_DEFAULTS.failing_cycles),
    searches: [...(r.searches ?? [])],
  };
}

// The body for the rule routes from the form: kind, enabled, searches and the members of
// that kind (those of other kinds are left as the service has them). Gives { body } or
// { errors: { field: 'price' | 'whole' | 'target' } }.
export function ruleFromForm(form) {
  const kind = RULE_KINDS.includes(form.kind) ? form.kind : 'new_auction';
  const body = { kind, enabled: form.enabled !== false, searches: [...(form.searches ?? [])] };
  const errors = {};
  for (const field of RULE_FIELDS[kind]) {
    if (field === 'max_price' || field === 'target') {
      const price = parsePrice(form[field]);
      if (price.error) errors[field] = price.error;
      else if (field === 'target' && price.value === null) errors[field] = 'target';
      else body[field] = price.value;
    } else if (field === 'words_all' || field === 'words_none') {
      body[field] = parseWords(form[field]);
    } else {
      const whole = parseWhole(form[field], RULE_DEFAULTS[field]);
      if (whole.error) errors[field] = whole.error;
      else body[field] = whole.value;
    }
  }
  return Object.keys(errors).length > 0 ? { errors } : { body };
}

// The form's values for `channel` (null: a new one). A secret that is set shows as masked.
export function channelToForm(channel) {
  const c = channel ?? {};
  return {
    kind: CHANNEL_KINDS.includes(c.kind) ? c.kind : 'ntfy',
    enabled: c.enabled !== false,
    address: c.address ?? '',
    secret: c.secret ?? '',
    secret_header: c.secret_header ?? 'X-Bidwatch-Secret',
    priority: String(c.priority ?? 3),
  };
}

// The body for the channel routes. A secret left masked is not sent, so the service keeps it;
// emptied while changing a channel it is sent as "" (taken away); a new channel without one
// sends none. Gives { body } or { errors: { address: 'required' } }.
export function channelFromForm(form, { editing = false } = {}) {
  const kind = CHANNEL_KINDS.includes(form.kind) ? form.kind : 'ntfy';
  const address = String(form.address ?? '').trim();
  if (address === '') return { errors: { address: 'required' } };
  const body = { kind, enabled: form.enabled !== false, address };
  const fields = CHANNEL_FIELDS[kind];
  if (fields.includes('secret')) {
    const secret = String(form.secret ?? '');
    if (secret !== MASKED_SECRET && (secret !== '' || editing)) body.secret = secret;
  }
  if (fields.includes('secret_header')) {
    const header = String(form.secret_header ?? '').trim();
    if (header !== '') body.secret_header = header;
  }
  if (fields.includes('priority')) {
    const priority = parseWhole(form.priority, 3);
    if (priority.error) return { errors: { priority: 'whole' } };
    body.priority = priority.value;
  }
  return { body };
}

// The member a line of the service names (`max_price` in "The member `max_price` is not ..."),
// or null.
export function memberOf(message) {
  const found = /`([a-z_]+)`/.exec(String(message ?? ''));
  return found ? found[1] : null;
}
