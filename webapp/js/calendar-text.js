// The texts of the calendar subscription, German first, and what the part of the page
// computes from the service's answers. Exported as well, so that a test can see that both
// languages have every key.

import { addStrings } from './i18n.js';

export const CALENDAR_TEXTS = {
  de: {
    'calendar.toggle': 'Kalender abonnieren',
    'calendar.toggle_unavailable': 'Kalender abonnieren: auf diesem Dienst nicht verfügbar',
    'calendar.toggle_unknown':
      'Kalender abonnieren: für dieses Konto noch nicht verfügbar (füge zuerst eine Suche hinzu)',
    'calendar.heading': 'Kalender abonnieren für {account}',
    'calendar.intro':
      'Alle laufenden Auktionen dieses Kontos in deiner Kalender-App, jede zu ihrem Ende, mit einer Erinnerung 15 Minuten vorher. Die App holt neue Auktionen und geänderte Enden von selbst.',
    'calendar.loading': 'Wird geladen …',
    'calendar.signin': 'Nach der Anmeldung kannst du hier deinen Kalender abonnieren.',
    'calendar.load_failed': 'Das konnte nicht geladen werden: {reason}',
    'calendar.unreachable': 'Der bidwatch-Dienst ist nicht erreichbar.',
    'calendar.none': 'Für dieses Konto gibt es noch keine Kalenderadresse.',
    'calendar.set':
      'Seit {date} gibt es eine Kalenderadresse. Sie wird nicht noch einmal angezeigt; wer sie nicht mehr hat, erstellt eine neue.',
    'calendar.starred': 'Nur beobachtete Auktionen',
    'calendar.make': 'Kalenderadresse erstellen',
    'calendar.renew': 'Neue Adresse erstellen',
    'calendar.renew_hint':
      'Eine neue Adresse macht die alte sofort ungültig: Kalender mit der alten Adresse bekommen dann nichts mehr.',
    'calendar.remove': 'Adresse löschen',
    'calendar.made': 'Die Kalenderadresse ist erstellt.',
    'calendar.removed': 'Die Kalenderadresse ist gelöscht. Kalender mit ihr bekommen nichts mehr.',
    'calendar.failed': 'Das ging nicht: {reason}',
    'calendar.address': 'Deine Kalenderadresse',
    'calendar.copy': 'Adresse kopieren',
    'calendar.copied': 'Die Adresse ist kopiert.',
    'calendar.copy_failed': 'Kopieren ging nicht. Markiere die Adresse und kopiere sie selbst.',
    'calendar.once':
      'Diese Adresse wird nur jetzt angezeigt. Füge sie in deiner Kalender-App unter „Kalender abonnieren“ oder „Kalender per URL hinzufügen“ ein. Wer sie hat, sieht die laufenden Auktionen dieses Kontos.',
  },
  en: {
    'calendar.toggle': 'Subscribe to calendar',
    'calendar.toggle_unavailable': 'Subscribe to calendar: not available on this service',
    'calendar.toggle_unknown':
      'Subscribe to calendar: not available for this account yet (add a search first)',
    'calendar.heading': 'Subscribe to a calendar for {account}',
    'calendar.intro':
      'All running auctions of this account in your calendar app, each at its end, with a reminder 15 minutes before. The app fetches new auctions and changed ends by itself.',
    'calendar.loading': 'Loading …',
    'calendar.signin': 'Once you have signed in, you can subscribe to your calendar here.',
    'calendar.load_failed': 'This could not be loaded: {reason}',
    'calendar.unreachable': 'The bidwatch service cannot be reached.',
    'calendar.none': 'This account has no calendar address yet.',
    'calendar.set':
      'There has been a calendar address since {date}. It is not shown again; if you no longer have it, make a new one.',
    'calendar.starred': 'Only watched auctions',
    'calendar.make': 'Make a calendar address',
    'calendar.renew': 'Make a new address',
    'calendar.renew_hint':
      'A new address stops the old one at once: calendars with the old address get nothing any more.',
    'calendar.remove': 'Delete the address',
    'calendar.made': 'The calendar address is made.',
    'calendar.removed': 'The calendar address is deleted. Calendars with it get nothing any more.',
    'calendar.failed': 'That did not work: {reason}',
    'calendar.address': 'Your calendar address',
    'calendar.copy': 'Copy address',
    'calendar.copied': 'The address is copied.',
    'calendar.copy_failed': 'Copying did not work. Select the address and copy it yourself.',
    'calendar.once':
      'This address is shown only now. Paste it into your calendar app under "Subscribe to calendar" or "Add calendar from URL". Whoever has it sees the running auctions of this account.',
  },
};

addStrings(CALENDAR_TEXTS);

// The service's GET …/calendar: whether a token is set and since when (unix seconds or
// null); an answer of another shape counts as none.
export function tokenState(data) {
  const set = data?.set === true;
  const made = set && Number.isFinite(data?.made) ? data.made : null;
  return { set, made };
}

// The address to subscribe to: the service's `path` (with its token) below the page's
// origin, with only=starred for the watched auctions alone and the language of the
// calendar's texts (the page's); null without a path.
export function feedAddress(origin, path, { starred = false, lang = null } = {}) {
  if (typeof path !== 'string' || !path.startsWith('/api/accounts/')) return null;
  return `${origin}${path}${starred ? '&only=starred' : ''}${lang ? `&lang=${lang}` : ''}`;
}
