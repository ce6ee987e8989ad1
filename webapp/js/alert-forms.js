// The alerts panel's forms and the JSON of the alert routes, both ways. Pure: a form is a
// plain object of the fields' values (texts, booleans and the chosen search addresses), so
// that the mapping can be tested without a page.

import {
  ALERT_LANGUAGES,
  CHANNEL_KINDS,
  CHANNEL_MEMBERS,
  MASKED_SECRET,
  RULE_KINDS,
  RULE_MEMBERS,
  formMembers,
  kindMembers,
  kindNeeds,
} from './alert-schema.js';

export { ALERT_LANGUAGES, CHANNEL_KINDS, MASKED_SECRET, RULE_KINDS };

// The members each kind reads besides kind, enabled and searches (a rule) or address (a channel).
export const RULE_FIELDS = kindMembers(RULE_MEMBERS, RULE_KINDS);
export const CHANNEL_FIELDS = kindMembers(CHANNEL_MEMBERS, CHANNEL_KINDS);
// The members a channel of each kind cannot do without: { telegram: ['secret', 'chat_id'], ... }.
export const CHANNEL_NEEDS = kindNeeds(CHANNEL_MEMBERS, CHANNEL_KINDS);

// The address a new channel of a kind starts with: the one server every user of it shares.
export const KIND_ADDRESSES = { telegram: 'https://api.telegram.org' };

// The members the forms edit, in their order (alert-schema.js).
export const RULE_FORM = formMembers(RULE_MEMBERS, RULE_KINDS);
export const CHANNEL_FORM = formMembers(CHANNEL_MEMBERS, CHANNEL_KINDS);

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

// A member's value in a form of `kinds`: the text of its field, a flag's state, the chosen
// searches.
function formValue(member, value, kinds, decimal) {
  if (member.type === 'kind') {
    const names = member.values ?? kinds;
    return names.includes(value) ? value : member.initial;
  }
  if (member.type === 'flag') return member.initial ? value !== false : value === true;
  if (member.type === 'price') return priceText(value, decimal);
  if (member.type === 'texts') return member.choices ? [...(value ?? [])] : (value ?? []).join(' ');
  if (member.type === 'whole') return String(value ?? member.initial);
  if (member.type === 'language') return ALERT_LANGUAGES.includes(value) ? value : '';
  return value ?? member.initial ?? '';
}

// The form's values for `rule` (null: a new rule).
export function ruleToForm(rule, decimal = ',') {
  const r = rule ?? {};
  return Object.fromEntries(
    RULE_FORM.map((m) => [m.name, formValue(m, r[m.name], RULE_KINDS, decimal)]),
  );
}

// The kinds of rule that measure a price's movement: each needs a percent or an amount, or
// both, and a fall cannot reach 100 % (a price of 0 is no price).
export const MOVEMENT_KINDS = ['price_rose', 'price_fell'];

function movementErrors(kind, body) {
  if (!MOVEMENT_KINDS.includes(kind)) return {};
  if (body.percent === null && body.amount === null) return { percent: 'movement' };
  if (kind === 'price_fell' && body.percent >= 100) return { percent: 'fall' };
  return {};
}

// The body for the rule routes from the form: kind, enabled, searches and the members of
// that kind (those of other kinds are left as the service has them). Gives { body } or
// { errors: { field: 'price' | 'percent' | 'whole' | 'target' | 'movement' | 'fall' } },
// 'target' for a price the kind needs, 'movement' for a movement rule with neither percent nor amount,
// 'fall' for a fall of 100 % or more.
export function ruleFromForm(form) {
  const kind = RULE_KINDS.includes(form.kind) ? form.kind : 'new_auction';
  const body = { kind, enabled: form.enabled !== false, searches: [...(form.searches ?? [])] };
  const errors = {};
  for (const member of RULE_FORM.filter((m) => m.kinds?.includes(kind))) {
    const { name } = member;
    if (member.type === 'price') {
      const price = parsePrice(form[name]);
      // A percentage is read as a price is, and said to be wrong as a percentage.
      if (price.error) errors[name] = name === 'percent' ? 'percent' : price.error;
      else if (member.needed?.includes(kind) && price.value === null) errors[name] = 'target';
      else body[name] = price.value;
    } else if (member.type === 'texts') {
      body[name] = parseWords(form[name]);
    } else if (member.type === 'kind') {
      body[name] = member.values.includes(form[name]) ? form[name] : member.initial;
    } else {
      const whole = parseWhole(form[name], member.initial);
      if (whole.error) errors[name] = whole.error;
      else body[name] = whole.value;
    }
  }
  if (Object.keys(errors).length === 0) Object.assign(errors, movementErrors(kind, body));
  return Object.keys(errors).length > 0 ? { errors } : { body };
}

// The form's values for `channel` (null: a new one). A secret that is set shows as masked.
export function channelToForm(channel) {
  const c = channel ?? {};
  return Object.fromEntries(
    CHANNEL_FORM.map((m) => [m.name, formValue(m, c[m.name], CHANNEL_KINDS)]),
  );
}

// The body for the channel routes. A secret left masked is not sent, so the service keeps it;
// emptied while changing a channel it is sent as "" (taken away); a new channel without one
// sends none. The language is always sent, '' for the service's. Gives { body } or
// { errors: { address: 'required' } }, or { errors: { [member]: 'needed' } } for a member the
// kind cannot do without (a token, a chat id) left blank.
export function channelFromForm(form, { editing = false } = {}) {
  const kind = CHANNEL_KINDS.includes(form.kind) ? form.kind : 'ntfy';
  const address = String(form.address ?? '').trim();
  if (address === '') return { errors: { address: 'required' } };
  const missing = CHANNEL_NEEDS[kind].find((name) => String(form[name] ?? '').trim() === '');
  if (missing) return { errors: { [missing]: 'needed' } };
  const body = { kind, enabled: form.enabled !== false, address };
  for (const member of CHANNEL_FORM.filter((m) => m.kinds?.includes(kind))) {
    const { name } = member;
    const text = String(form[name] ?? '');
    if (member.type === 'secret') {
      if (text !== MASKED_SECRET && (text !== '' || editing)) body[name] = text;
    } else if (member.type === 'flag') {
      body[name] = form[name] === true;
    } else if (member.input === 'time') {
      body[name] = text.trim(); // emptied: none
    } else if (member.type === 'whole') {
      const whole = parseWhole(text, member.initial);
      if (whole.error) return { errors: { [name]: 'whole' } };
      body[name] = whole.value;
    } else if (member.type === 'language') {
      // Always sent: '' turns a channel's own language back into the service's.
      body[name] = ALERT_LANGUAGES.includes(text) ? text : '';
    } else if (text.trim() !== '') {
      body[name] = text.trim();
    }
  }
  return { body };
}

// The member a line of the service names (`max_price` in "The member `max_price` is not ..."),
// or null.
export function memberOf(message) {
  const found = /`([a-z_]+)`/.exec(String(message ?? ''));
  return found ? found[1] : null;
}
