// The texts of the offline state: the mark of an account shown as kept by the browser, the
// edits that wait for the service, and the ones refused while it cannot be reached.

import { addStrings, locale, t } from './i18n.js';

export const OFFLINE_STRINGS = {
  de: {
    'offline.mark': 'Stand: {time}, offline',
    'offline.queued.dismiss':
      '„{desc}“ ausgeblendet. bidwatch ist gerade nicht erreichbar – das wird übernommen, sobald er wieder da ist.',
    'offline.queued.rename':
      'Die Suche heißt jetzt „{title}“. bidwatch ist gerade nicht erreichbar – das wird übernommen, sobald er wieder da ist.',
    'offline.notApplied': 'Konnte nicht übernommen werden: {what}',
    'offline.what.dismiss': '„{desc}“ ausblenden (die Suche oder die Auktion gibt es nicht mehr)',
    'offline.what.rename': '„{title}“ umbenennen (die Suche gibt es nicht mehr)',
    'offline.refused.add':
      'Suchen können nur hinzugefügt werden, wenn bidwatch erreichbar ist. Bitte später noch einmal versuchen.',
    'offline.refused.remove':
      'Suchen können nur entfernt werden, wenn bidwatch erreichbar ist. Bitte später noch einmal versuchen.',
    'offline.refused.other':
      'Das geht nur, wenn bidwatch erreichbar ist. Bitte später noch einmal versuchen.',
  },
  en: {
    'offline.mark': 'as of {time}, offline',
    'offline.queued.dismiss':
      'Dropped “{desc}”. bidwatch cannot be reached right now – this is sent as soon as it is back.',
    'offline.queued.rename':
      'The search is called “{title}” now. bidwatch cannot be reached right now – this is sent as soon as it is back.',
    'offline.notApplied': 'Could not be applied: {what}',
    'offline.what.dismiss': 'dropping “{desc}” (the search or the auction is gone)',
    'offline.what.rename': 'renaming “{title}” (the search is gone)',
    'offline.refused.add':
      'Searches can only be added while bidwatch can be reached. Please try again later.',
    'offline.refused.remove':
      'Searches can only be removed while bidwatch can be reached. Please try again later.',
    'offline.refused.other':
      'This only works while bidwatch can be reached. Please try again later.',
  },
};

addStrings(OFFLINE_STRINGS);

// "Stand: 14:05, offline": when the copy shown was loaded, in local time, with the day
// before it when that is not today.
export function offlineMarkText(keptAtMs, nowMs = Date.now()) {
  const kept = new Date(keptAtMs);
  const sameDay = kept.toDateString() === new Date(nowMs).toDateString();
  const time = kept.toLocaleString(locale(), {
    ...(sameDay ? {} : { day: 'numeric', month: 'numeric' }),
    hour: '2-digit',
    minute: '2-digit',
  });
  return t('offline.mark', { time });
}
