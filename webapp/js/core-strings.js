// The texts of the page's core (account, searches, auctions, messages) in German and
// English. A text is a string with {name} places or a function of the parameters.

import { addStrings } from './i18n.js';

const plural =
  (one, many) =>
  ({ n }) =>
    n === 1 ? one : many.replace('{n}', String(n));

export const CORE_STRINGS = {
  de: {
    'core.skip': 'Zu deinen Suchen springen',
    'core.form.account': 'Konto',
    'core.form.load': 'Laden',
    'core.form.language': 'Sprache',
    'core.intro':
      'Gib den Namen deines Kontos ein und drücke die Eingabetaste, um deine gespeicherten Suchen und ihre Auktionen zu sehen.',
    'core.toolbar.label': 'Auktionen zeigen',
    'core.layout.label': 'Ansicht',
    'core.layout.searches': 'nach Suchen',
    'core.layout.all': 'alle Auktionen, bald endende zuerst',
    'core.sort.label': 'Sortieren nach',
    'core.sort.ending': 'bald endende zuerst',
    'core.sort.priceAsc': 'Preis, niedrigster zuerst',
    'core.sort.priceDesc': 'Preis, höchster zuerst',
    'core.hideEnded': 'Beendete Auktionen ausblenden',
    'core.reload': 'Jetzt neu laden',
    'core.undo': 'Rückgängig',
    'core.undo.dropLabel': 'Rückgängig: „{desc}“ wieder zeigen',
    'core.undo.clearLabel': ({ n, title }) =>
      `Rückgängig: ${n === 1 ? 'die beendete Auktion' : `${n} beendete Auktionen`} von „${title}“ wieder zeigen`,
    'core.undo.done': plural('Die Auktion ist wieder da.', 'Die {n} Auktionen sind wieder da.'),
    'core.undo.removeLabel': 'Rückgängig: Suche „{title}“ wieder hinzufügen',
    'core.undo.searchBack':
      'Die Suche „{title}“ ist wieder da. Ihre Auktionen erscheinen mit der nächsten Aktualisierung, in etwa einer Minute.',

    'core.account.title': 'Suchen von {name}',
    'core.account.loading': '{name} wird geladen…',
    'core.account.loaded': '{name} geladen.',
    'core.account.none':
      'Das Konto „{name}“ hat noch keine Suchen. Füge oben die Adresse einer Ergebnisseite des Marktplatzes ein, um sie zu beobachten.',
    'core.account.caseSensitive':
      'Kontonamen unterscheiden Groß- und Kleinschreibung: „Anna“ und „anna“ sind zwei Konten. Prüfe den Namen, wenn du hier Suchen erwartet hast.',
    'core.account.empty': 'Gib den Namen eines Kontos ein.',
    'core.account.dots': 'Ein Konto kann nicht „.“ oder „..“ heißen.',

    'core.add.label': 'Suche hinzufügen: Adresse einer Ergebnisseite des Marktplatzes',
    'core.add.button': 'Suche hinzufügen',
    'core.add.empty': 'Füge die Adresse einer Ergebnisseite des Marktplatzes ein.',
    'core.add.notWeb': 'Das ist keine Webadresse. Sie muss mit http:// oder https:// beginnen.',
    'core.add.twice': 'Diese Adresse ist schon eine deiner Suchen.',
    'core.add.done':
      'Suche hinzugefügt. Ihre Auktionen erscheinen nach der nächsten Aktualisierung, in etwa einer Minute.',

    'core.search.count': plural('1 Auktion', '{n} Auktionen'),
    'core.search.average': 'Durchschnitt',
    'core.search.noneFound': 'Keine Auktionen: die letzte Prüfung fand auf dieser Seite keine.',
    'core.search.noAuctions':
      'Noch keine Auktionen. Sie erscheinen nach der nächsten Aktualisierung, in etwa einer Minute.',
    'core.search.noAuctionsWaiting': 'Noch keine Auktionen.',
    'core.search.hidden': plural(
      '1 beendete Auktion ausgeblendet',
      '{n} beendete Auktionen ausgeblendet',
    ),
    'core.fold.close': 'Suche „{title}“ zuklappen',
    'core.fold.open': 'Suche „{title}“ aufklappen',
    'core.health.unchecked':
      'Noch nicht geprüft: die erste Prüfung folgt mit der nächsten Aktualisierung.',
    'core.health.checked': 'geprüft vor {ago}',
    'core.health.rows': plural('1 Auktion gefunden', '{n} Auktionen gefunden'),
    'core.health.error': 'letzter Fehler: {error}',
    'core.health.status': 'letzter Fehler: der Marktplatz antwortete mit HTTP {status}',
    'core.warn.host':
      'Diese Adresse liegt nicht auf dem Marktplatz. bidwatch liest nur Ergebnisseiten des Marktplatzes; diese Suche findet nie Auktionen.',
    'core.warn.listing':
      'Diese Seite ist keine Ergebnisseite des Marktplatzes (vielleicht die Seite einer einzelnen Auktion); diese Suche findet nie Auktionen. Füge die Adresse einer Suche mit ihren Ergebnissen ein.',
    'core.rename.short': 'Umbenennen',
    'core.rename.button': 'Suche „{title}“ umbenennen',
    'core.rename.label': 'Name der Suche',
    'core.rename.save': 'Speichern',
    'core.rename.cancel': 'Abbrechen',
    'core.rename.done': 'Die Suche heißt jetzt „{title}“.',
    'core.rename.cleared': 'Die Suche hat keinen eigenen Namen mehr: „{title}“.',
    'core.rename.failed': 'Umbenennen fehlgeschlagen: {why}',
    'core.interval.short': 'Prüfen',
    'core.interval.button': 'Prüfen: wie oft die Ergebnisseite von „{title}“ abgerufen wird',
    'core.interval.everyCycle': 'Bei jedem Durchlauf',
    'core.interval.fiveMinutes': 'Alle 5 Minuten',
    'core.interval.fifteenMinutes': 'Alle 15 Minuten',
    'core.interval.hourly': 'Stündlich',
    'core.interval.paused': 'Pausiert',
    'core.interval.noteFiveMinutes': 'alle 5 Min.',
    'core.interval.noteFifteenMinutes': 'alle 15 Min.',
    'core.interval.noteHourly': 'stündlich',
    'core.interval.notePaused': 'pausiert',
    'core.interval.done': '„{title}“: {choice}.',
    'core.interval.donePaused':
      '„{title}“ ist pausiert: die Ergebnisseite wird nicht mehr abgerufen, ihre Auktionen werden weiter aktualisiert.',
    'core.interval.failed': 'Ändern fehlgeschlagen: {why}',
    'core.health.paused':
      'Pausiert: die Ergebnisseite wird nicht abgerufen; ihre Auktionen werden weiter aktualisiert.',
    'core.clear.short': 'Beendete entfernen',
    'core.clear.button': 'Beendete entfernen: die beendeten Auktionen von „{title}“',
    'core.clear.done': ({ n, title }) =>
      n === 0
        ? `„${title}“ hat keine beendeten Auktionen.`
        : `${n === 1 ? '1 beendete Auktion' : `${n} beendete Auktionen`} von „${title}“ entfernt.`,
    'core.remove.short': 'Entfernen',
    'core.remove.button': 'Suche „{title}“ entfernen',
    'core.remove.done': 'Suche „{title}“ entfernt.',
    'core.removeDialog.title': 'Diese Suche entfernen?',
    'core.removeDialog.text': 'Ihre Auktionen werden mit ihr entfernt.',
    'core.removeDialog.cancel': 'Abbrechen',
    'core.removeDialog.confirm': 'Suche entfernen',

    'core.auction.noDesc': '(ohne Beschreibung)',
    'core.auction.noPrice': 'noch kein Preis',
    'core.auction.bids': plural('1 Gebot', '{n} Gebote'),
    'core.auction.calendar': 'Kalender',
    'core.auction.history': 'Preisverlauf',
    'core.auction.historyFor': 'Preisverlauf von {desc}',
    'core.auction.drop': 'Verwerfen',
    'core.auction.dropFor': 'Auktion {desc} verwerfen',
    'core.auction.actionsFor': 'Aktionen für {desc}',
    'core.auction.ended': 'beendet',
    'core.auction.endedAt': 'Beendet {date}',
    'core.auction.noEnd': 'Ende unbekannt',
    'core.drop.done':
      '„{desc}“ verworfen. bidwatch merkt es sich: auch spätere Aktualisierungen bringen die Auktion nicht zurück.',
    'core.drop.doneNoHistory':
      '„{desc}“ verworfen. Ohne Verlauf merkt sich bidwatch das nicht: zeigt die Ergebnisseite die Auktion noch, bringt die nächste Aktualisierung sie zurück.',

    'core.chart.days': '{days} Tage',
    'core.chart.legend':
      'Kasten: die mittlere Hälfte der Preise, Strich im Kasten: der mittlere Preis, Linie: vom niedrigsten bis zum höchsten.',
    'core.chart.period': ({ days, count, median, p25, p75, min, max }) =>
      `In den letzten ${days} Tagen ${count} verkauft: die Hälfte zwischen ${p25} und ${p75}, in der Mitte ${median}, alle zwischen ${min} und ${max}.`,
    'core.chart.words': ({ days, count, p25, p75 }) =>
      count === 1
        ? `1 verkauft in ${days} Tagen, für ${p25}`
        : `Hälfte der Verkäufe zwischen ${p25} und ${p75}, ${count} verkauft in ${days} Tagen`,
    'core.chart.none': 'Noch keine verkauften Auktionen in den letzten 90 Tagen.',

    'core.api.unreachable': 'bidwatch ist gerade nicht erreichbar.',
    'core.api.password': 'für {account} ist eine Anmeldung nötig.',
    'core.api.forbidden': 'mit dieser Anmeldung ist {account} nicht zu öffnen.',
    'core.api.answered': 'bei bidwatch ging etwas schief ({status}).',
    'core.api.notJson': 'bidwatch schickte eine Antwort, die die Seite nicht lesen kann.',
    'core.load.failed': 'Laden fehlgeschlagen: {why}',
    'core.load.showing': 'Angezeigt wird der Stand von vor {ago}.',
    'core.load.retry': 'Die Seite versucht es alle 30 Sekunden von selbst wieder.',
    'core.load.retryQuick': 'Die Seite versucht es von selbst wieder.',
    'core.save.failed': 'Speichern fehlgeschlagen: {why}',
    'core.offline':
      'bidwatch ist gerade nicht erreichbar. Die Seite versucht es von selbst wieder.',

    'core.signIn.title': 'Anmelden bei',
    'core.signIn.intro':
      'Der bidwatch-Dienst verlangt für dieses Konto ein Passwort. Melde dich mit dem Namen des Kontos an, oder als admin.',
    'core.signIn.user': 'Benutzername',
    'core.signIn.password': 'Passwort',
    'core.signIn.cancel': 'Abbrechen',
    'core.signIn.submit': 'Anmelden',
    'core.signIn.wrong':
      'Benutzername und Passwort wurden nicht angenommen. Versuche es noch einmal.',
    'core.signIn.refused':
      '{user} darf das Konto {account} nicht verwenden. Melde dich mit dem Namen des Kontos an, oder als admin.',
    'core.signIn.wrongOwn':
      'Benutzername und Passwort wurden nicht angenommen. Versuche es noch einmal. Hat dieses Konto kein eigenes Passwort, frag die Person, die bidwatch eingerichtet hat.',
    'core.signIn.thatUser': 'Dieser Benutzer',
    'core.signIn.enterPassword': 'Gib das Passwort ein.',
  },
  en: {
    'core.skip': 'Skip to your searches',
    'core.form.account': 'Account',
    'core.form.load': 'Load',
    'core.form.language': 'Language',
    'core.intro':
      'Enter your account name and press Enter to see your saved searches and their auctions.',
    'core.toolbar.label': 'Show auctions',
    'core.layout.label': 'Show',
    'core.layout.searches': 'by search',
    'core.layout.all': 'all auctions, ending soonest',
    'core.sort.label': 'Sort by',
    'core.sort.ending': 'ending soonest',
    'core.sort.priceAsc': 'price, lowest first',
    'core.sort.priceDesc': 'price, highest first',
    'core.hideEnded': 'Hide ended auctions',
    'core.reload': 'Reload now',
    'core.undo': 'Undo',
    'core.undo.dropLabel': 'Undo: show “{desc}” again',
    'core.undo.clearLabel': ({ n, title }) =>
      `Undo: show ${n === 1 ? 'the ended auction' : `the ${n} ended auctions`} of “${title}” again`,
    'core.undo.done': plural('The auction is back.', 'The {n} auctions are back.'),
    'core.undo.removeLabel': 'Undo: add the search “{title}” back',
    'core.undo.searchBack':
      'The search “{title}” is back. Its auctions appear with the next refresh, in about a minute.',

    'core.account.title': 'Searches of {name}',
    'core.account.loading': 'Loading {name}…',
    'core.account.loaded': 'Loaded {name}.',
    'core.account.none':
      'No searches yet in the account “{name}”. Paste the address of a marketplace listing page above to start watching it.',
    'core.account.caseSensitive':
      'Account names are case-sensitive: “Anna” and “anna” are two accounts. Check the name if you expected searches here.',
    'core.account.empty': 'Enter an account name.',
    'core.account.dots': 'An account cannot be called "." or "..".',

    'core.add.label': 'Add a search: address of a marketplace listing page',
    'core.add.button': 'Add search',
    'core.add.empty': 'Paste the address of a marketplace listing page.',
    'core.add.notWeb': 'That is not a web address. It must start with http:// or https://.',
    'core.add.twice': 'This listing address is already one of your searches.',
    'core.add.done':
      'Search added. Its auctions appear after the next refresh, within about a minute.',

    'core.search.count': plural('1 auction', '{n} auctions'),
    'core.search.average': 'average',
    'core.search.noneFound': 'No auctions: the last check found none on this page.',
    'core.search.noAuctions':
      'No auctions yet. They appear after the next refresh, within about a minute.',
    'core.search.noAuctionsWaiting': 'No auctions yet.',
    'core.search.hidden': plural('1 ended auction hidden', '{n} ended auctions hidden'),
    'core.fold.close': 'Fold search “{title}”',
    'core.fold.open': 'Unfold search “{title}”',
    'core.health.unchecked': 'Not checked yet: the first check comes with the next refresh.',
    'core.health.checked': 'checked {ago} ago',
    'core.health.rows': plural('1 auction found', '{n} auctions found'),
    'core.health.error': 'last error: {error}',
    'core.health.status': 'last error: the marketplace answered HTTP {status}',
    'core.warn.host':
      "This address is not on the marketplace. bidwatch reads only the marketplace's listing pages; this search will never find auctions.",
    'core.warn.listing':
      'This page is not a listing page of the marketplace (perhaps the page of a single auction); this search will never find auctions. Paste the address of a search with its results.',
    'core.rename.short': 'Rename',
    'core.rename.button': 'Rename search “{title}”',
    'core.rename.label': 'Name of the search',
    'core.rename.save': 'Save',
    'core.rename.cancel': 'Cancel',
    'core.rename.done': 'The search is called “{title}” now.',
    'core.rename.cleared': 'The search has no name of its own any more: “{title}”.',
    'core.rename.failed': 'Renaming failed: {why}',
    'core.interval.short': 'Check',
    'core.interval.button': 'Check: how often the listing page of “{title}” is fetched',
    'core.interval.everyCycle': 'Every cycle',
    'core.interval.fiveMinutes': 'Every 5 minutes',
    'core.interval.fifteenMinutes': 'Every 15 minutes',
    'core.interval.hourly': 'Hourly',
    'core.interval.paused': 'Paused',
    'core.interval.noteFiveMinutes': 'every 5 min',
    'core.interval.noteFifteenMinutes': 'every 15 min',
    'core.interval.noteHourly': 'hourly',
    'core.interval.notePaused': 'paused',
    'core.interval.done': '“{title}”: {choice}.',
    'core.interval.donePaused':
      '“{title}” is paused: its listing page is no longer fetched, its auctions are still refreshed.',
    'core.interval.failed': 'Changing failed: {why}',
    'core.health.paused':
      'Paused: the listing page is not fetched; its auctions are still refreshed.',
    'core.clear.short': 'Clear ended',
    'core.clear.button': 'Clear ended auctions of “{title}”',
    'core.clear.done': ({ n, title }) =>
      n === 0
        ? `“${title}” has no ended auctions.`
        : `${n === 1 ? '1 ended auction' : `${n} ended auctions`} of “${title}” cleared.`,
    'core.remove.short': 'Remove',
    'core.remove.button': 'Remove search “{title}”',
    'core.remove.done': 'Search “{title}” removed.',
    'core.removeDialog.title': 'Remove this search?',
    'core.removeDialog.text': 'Its auctions are removed with it.',
    'core.removeDialog.cancel': 'Cancel',
    'core.removeDialog.confirm': 'Remove search',

    'core.auction.noDesc': '(no description)',
    'core.auction.noPrice': 'no price yet',
    'core.auction.bids': plural('1 bid', '{n} bids'),
    'core.auction.calendar': 'Calendar',
    'core.auction.history': 'History',
    'core.auction.historyFor': 'Price history of {desc}',
    'core.auction.drop': 'Drop',
    'core.auction.dropFor': 'Drop auction {desc}',
    'core.auction.actionsFor': 'Actions for {desc}',
    'core.auction.ended': 'ended',
    'core.auction.endedAt': 'Ended {date}',
    'core.auction.noEnd': 'end time unknown',
    'core.drop.done':
      '“{desc}” dropped. bidwatch remembers it: later refreshes do not bring the auction back.',
    'core.drop.doneNoHistory':
      '“{desc}” dropped. Without the history bidwatch does not remember it: if its listing still shows it, the next refresh brings it back.',

    'core.chart.days': '{days} days',
    'core.chart.legend':
      'Box: the middle half of the prices, line in the box: the middle price, whisker: from the lowest to the highest.',
    'core.chart.period': ({ days, count, median, p25, p75, min, max }) =>
      `In the last ${days} days ${count} sold: half of them between ${p25} and ${p75}, the middle one at ${median}, all between ${min} and ${max}.`,
    'core.chart.words': ({ days, count, p25, p75 }) =>
      count === 1
        ? `1 sold in ${days} days, for ${p25}`
        : `Half of the sales between ${p25} and ${p75}, ${count} sold in ${days} days`,
    'core.chart.none': 'No auctions sold in the last 90 days yet.',

    'core.api.unreachable': 'bidwatch cannot be reached just now.',
    'core.api.password': '{account} needs you to sign in.',
    'core.api.forbidden': '{account} cannot be opened with this sign-in.',
    'core.api.answered': 'something went wrong at bidwatch ({status}).',
    'core.api.notJson': 'bidwatch sent an answer the page cannot read.',
    'core.load.failed': 'Loading failed: {why}',
    'core.load.showing': 'Showing what was loaded {ago} ago.',
    'core.load.retry': 'The page tries again by itself every 30 seconds.',
    'core.load.retryQuick': 'The page tries again by itself.',
    'core.save.failed': 'Saving failed: {why}',
    'core.offline': 'bidwatch cannot be reached just now. The page tries again by itself.',

    'core.signIn.title': 'Sign in to',
    'core.signIn.intro':
      "The bidwatch service asks for a password for this account. Sign in with the account's own name, or as admin.",
    'core.signIn.user': 'User name',
    'core.signIn.password': 'Password',
    'core.signIn.cancel': 'Cancel',
    'core.signIn.submit': 'Sign in',
    'core.signIn.wrong': 'That user name and password were not accepted. Try again.',
    'core.signIn.refused':
      "{user} may not use the account {account}. Sign in with the account's own name, or as admin.",
    'core.signIn.wrongOwn':
      'That user name and password were not accepted. Try again. If this account has no password of its own, ask the person who set up bidwatch.',
    'core.signIn.thatUser': 'That user',
    'core.signIn.enterPassword': 'Enter the password.',
  },
};

addStrings(CORE_STRINGS);
