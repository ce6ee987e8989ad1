// What a refused request means, in the user's words. The service names each refusal of its
// /api/ routes with a code (the X-Bidwatch-Error header) beside its English line; the page
// shows the text of the code, and for a code it does not know, or none, a general sentence
// by the status, never the service's own line.

import { addStrings, t } from './i18n.js';

export const ERROR_CODES = [
  'account_unknown',
  'search_blank',
  'search_control',
  'search_not_http',
  'body_not_json',
  'body_not_object',
  'member_missing',
  'member_not_string',
  'body_too_large',
  'auction_missing',
  'name_body',
  'interval_body',
  'interval_unknown',
  'undismiss_body',
  'rule_invalid',
  'channel_invalid',
  'test_failed',
  'too_many_rules',
  'too_many_channels',
  'watch_body',
  'note_too_long',
  'max_price_invalid',
  'words_blank',
  'words_control',
  'template_no_words',
  'words_not_set_up',
  'search_unknown',
  'check_busy',
  'check_changed',
  'calendar_only',
  'calendar_lang',
];

// The app sent something the service could not read: the user can only try again.
const APP_FAULT_DE =
  'Die Seite hat etwas geschickt, das bidwatch nicht lesen konnte. Lade die Seite neu und versuche es noch einmal.';
const APP_FAULT_EN =
  'The page sent something bidwatch could not read. Reload the page and try again.';

export const ERROR_STRINGS = {
  de: {
    'error.account_unknown': 'Dieses Konto gibt es bei bidwatch nicht (mehr). Prüfe den Namen.',
    'error.search_blank': 'Füge die Adresse einer Ergebnisseite des Marktplatzes ein.',
    'error.search_control':
      'Diese Adresse enthält Steuerzeichen (etwa einen Zeilenumbruch). Füge sie ohne sie ein.',
    'error.search_not_http':
      'Das ist keine Webadresse. Sie muss mit http:// oder https:// beginnen.',
    'error.body_not_json': APP_FAULT_DE,
    'error.body_not_object': APP_FAULT_DE,
    'error.member_missing': APP_FAULT_DE,
    'error.member_not_string': APP_FAULT_DE,
    'error.body_too_large': 'Das ist zu lang für bidwatch. Kürze die Angabe.',
    'error.auction_missing': APP_FAULT_DE,
    'error.name_body': APP_FAULT_DE,
    'error.interval_body': APP_FAULT_DE,
    'error.interval_unknown': 'bidwatch kennt diesen Prüfabstand nicht. Wähle einen aus der Liste.',
    'error.undismiss_body': APP_FAULT_DE,
    'error.rule_invalid': 'Eine Angabe der Benachrichtigung passt nicht. Prüfe das Formular.',
    'error.channel_invalid':
      'Eine Angabe des Benachrichtigungswegs passt nicht. Prüfe das Formular.',
    'error.test_failed': 'Prüfe die Adresse und versuche es später noch einmal.',
    'error.too_many_rules': 'Das Konto hat schon so viele Benachrichtigungen, wie es haben darf.',
    'error.too_many_channels':
      'Das Konto hat schon so viele Benachrichtigungswege, wie es haben darf.',
    'error.watch_body': APP_FAULT_DE,
    'error.calendar_only': APP_FAULT_DE,
    'error.calendar_lang': APP_FAULT_DE,
    'error.note_too_long': 'Die Notiz ist zu lang: höchstens 500 Zeichen.',
    'error.max_price_invalid':
      'Das Limit ist kein Preis, den bidwatch nehmen kann. Gib ihn in Euro an, etwa 42,50.',
    'error.words_blank': 'Gib ein, wonach du suchst, etwa „Rennrad 28 Zoll“.',
    'error.words_control': 'Diese Wörter enthalten Zeichen, die bidwatch nicht suchen kann.',
    'error.template_no_words':
      'bidwatch ist für die Suche nach Wörtern nicht richtig eingerichtet. Füge die Adresse einer Ergebnisseite ein.',
    'error.words_not_set_up':
      'bidwatch kann hier nicht nach Wörtern suchen. Füge die Adresse einer Ergebnisseite des Marktplatzes ein.',
    'error.search_unknown': 'Diese Suche gibt es im Konto nicht (mehr). Lade die Seite neu.',
    'error.check_busy':
      'bidwatch aktualisiert das Konto gerade. Versuche es in ein paar Sekunden noch einmal.',
    'error.check_changed': 'Das Konto hat sich gerade geändert. Versuche es noch einmal.',
    'error.general.400':
      'bidwatch konnte das nicht annehmen. Lade die Seite neu und versuche es noch einmal.',
    'error.general.404': 'bidwatch findet das nicht (mehr). Lade die Seite neu.',
    'error.general.client': 'bidwatch konnte das nicht annehmen. Versuche es noch einmal.',
    'error.general.server':
      'bei bidwatch ist gerade etwas schiefgegangen. Versuche es später noch einmal.',
    'error.member.address': 'Diese Adresse passt nicht. Prüfe sie.',
    'error.member.price': 'Das ist kein Preis, den bidwatch nehmen kann. Prüfe ihn.',
    'error.member.percent':
      'Diese Prozentzahl passt nicht. Gib Prozent oder Euro an; fallen kann ein Preis um weniger als 100\u00a0%.',
    'error.member.general': 'Diese Angabe passt nicht. Prüfe sie.',
    'error.member.time':
      'Diese Uhrzeit passt nicht. Eine Ruhezeit braucht Beginn und Ende, nicht gleich.',
  },
  en: {
    'error.account_unknown': 'bidwatch has no account of this name (any more). Check the name.',
    'error.search_blank': "Paste the address of one of the marketplace's result pages.",
    'error.search_control':
      'This address holds control characters (a line break, say). Paste it without them.',
    'error.search_not_http': 'That is not a web address. It must start with http:// or https://.',
    'error.body_not_json': APP_FAULT_EN,
    'error.body_not_object': APP_FAULT_EN,
    'error.member_missing': APP_FAULT_EN,
    'error.member_not_string': APP_FAULT_EN,
    'error.body_too_large': 'That is too long for bidwatch. Shorten it.',
    'error.auction_missing': APP_FAULT_EN,
    'error.name_body': APP_FAULT_EN,
    'error.interval_body': APP_FAULT_EN,
    'error.interval_unknown': 'bidwatch does not know this check interval. Pick one from the list.',
    'error.undismiss_body': APP_FAULT_EN,
    'error.rule_invalid': 'Something in the notification does not fit. Check the form.',
    'error.channel_invalid': 'Something in the way to notify does not fit. Check the form.',
    'error.test_failed': 'Check the address and try again later.',
    'error.too_many_rules': 'The account has as many notifications as it may have.',
    'error.too_many_channels': 'The account has as many ways to notify as it may have.',
    'error.watch_body': APP_FAULT_EN,
    'error.calendar_only': APP_FAULT_EN,
    'error.calendar_lang': APP_FAULT_EN,
    'error.note_too_long': 'The note is too long: 500 characters at most.',
    'error.max_price_invalid':
      'The limit is not a price bidwatch can take. Give it in euros, such as 42.50.',
    'error.words_blank': 'Type what you are looking for, such as “road bike 28 inch”.',
    'error.words_control': 'These words hold characters bidwatch cannot search for.',
    'error.template_no_words':
      'bidwatch is not set up right for searching by words. Paste the address of a result page.',
    'error.words_not_set_up':
      "bidwatch cannot search by words here. Paste the address of one of the marketplace's result pages.",
    'error.search_unknown': 'The account has no such search (any more). Reload the page.',
    'error.check_busy': 'bidwatch is refreshing the account just now. Try again in a few seconds.',
    'error.check_changed': 'The account changed just now. Try again.',
    'error.general.400': 'bidwatch could not take that. Reload the page and try again.',
    'error.general.404': 'bidwatch cannot find that (any more). Reload the page.',
    'error.general.client': 'bidwatch could not take that. Try again.',
    'error.general.server': 'something went wrong at bidwatch. Try again later.',
    'error.member.address': 'This address does not fit. Check it.',
    'error.member.price': 'That is not a price bidwatch can take. Check it.',
    'error.member.percent':
      'This percentage does not fit. Give percent or euros; a price can fall by less than 100%.',
    'error.member.general': 'This does not fit. Check it.',
    'error.member.time': 'This time does not fit. Quiet hours need a start and a different end.',
  },
};

addStrings(ERROR_STRINGS);

// The sentence for a refusal: its code's text, else one by the status.
export function refusalText(code, status) {
  if (ERROR_CODES.includes(code)) return t(`error.${code}`);
  if (status === 400) return t('error.general.400');
  if (status === 404) return t('error.general.404');
  if (status >= 500) return t('error.general.server');
  return t('error.general.client');
}

// The sentence beside a form field the service named as wrong.
const MEMBER_TEXTS = {
  address: 'address',
  target: 'price',
  max_price: 'price',
  quiet_from: 'time',
  quiet_until: 'time',
  summary_at: 'time',
  amount: 'price',
  percent: 'percent',
};

export function memberText(member) {
  return t(`error.member.${MEMBER_TEXTS[member] ?? 'general'}`);
}
