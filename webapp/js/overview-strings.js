// The texts of the phone menu, the jump list, the filter and the auctions' ends, in German
// and English.

import { addStrings } from './i18n.js';

const plural =
  (one, many) =>
  ({ n }) =>
    n === 1 ? one : many.replace('{n}', String(n));

export const OVERVIEW_STRINGS = {
  de: {
    'overview.menu': 'Menü',
    'overview.menu.label': 'Konto, neue Suche, Ansicht und Filter',
    'overview.jump.label': 'Zu einer Suche springen',
    'overview.jump.count': plural('1 Auktion', '{n} Auktionen'),
    'overview.jump.countOf': ({ shown, total }) => `${shown} von ${total} Auktionen`,
    'overview.filter.label': 'Auktionen filtern',
    'overview.filter.words': 'Wörter',
    'overview.filter.min': 'Preis ab (€)',
    'overview.filter.max': 'Preis bis (€)',
    'overview.filter.within': 'Endet innerhalb',
    'overview.filter.any': 'beliebig',
    'overview.filter.hour': '1 Stunde',
    'overview.filter.day': '1 Tag',
    'overview.filter.clear': 'Filter löschen',
    'overview.filter.result': ({ shown, total }) =>
      `${shown} von ${total} ${total === 1 ? 'Auktion passt' : 'Auktionen passen'} zum Filter`,
    'overview.filter.none': 'Keine Auktion passt zum Filter.',
    'overview.end.at': 'endet {date}',
    'overview.end.precise':
      'Endet {date}, auf die Minute genau: der Marktplatz nennt die Restzeit in ganzen Minuten',
    'overview.end.preciseSr': 'übrig, endet {date}, auf die Minute genau',
    'overview.ending.now': 'endet gleich',
    'overview.ending.title':
      'Das Ende ({date}, auf die Minute genau) ist erreicht, der Marktplatz hat die Auktion aber noch nicht als beendet gemeldet',
  },
  en: {
    'overview.menu': 'Menu',
    'overview.menu.label': 'Account, new search, view and filter',
    'overview.jump.label': 'Jump to a search',
    'overview.jump.count': plural('1 auction', '{n} auctions'),
    'overview.jump.countOf': ({ shown, total }) => `${shown} of ${total} auctions`,
    'overview.filter.label': 'Filter auctions',
    'overview.filter.words': 'Words',
    'overview.filter.min': 'Price from (€)',
    'overview.filter.max': 'Price up to (€)',
    'overview.filter.within': 'Ends within',
    'overview.filter.any': 'any time',
    'overview.filter.hour': '1 hour',
    'overview.filter.day': '1 day',
    'overview.filter.clear': 'Clear filter',
    'overview.filter.result': ({ shown, total }) =>
      `${shown} of ${total} ${total === 1 ? 'auction matches' : 'auctions match'} the filter`,
    'overview.filter.none': 'No auction matches the filter.',
    'overview.end.at': 'ends {date}',
    'overview.end.precise':
      'Ends {date}, to the minute: the marketplace gives the time left in whole minutes',
    'overview.end.preciseSr': 'left, ends {date}, to the minute',
    'overview.ending.now': 'ending now',
    'overview.ending.title':
      'The end ({date}, to the minute) has come, but the marketplace has not reported the auction as ended yet',
  },
};

addStrings(OVERVIEW_STRINGS);
