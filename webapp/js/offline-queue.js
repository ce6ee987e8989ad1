// Edits made while the service cannot be reached: drops (dismiss) and renames wait here, in
// the order made, and go to the service once it answers again. They are kept in the
// browser's IndexedDB, so they outlast a reload of the page; nothing else is kept with them
// (no sign-in, no password).
//
// An entry is { id, account, kind: 'dismiss' | 'rename', search, ... }: a dismiss has
// `auction` and `desc` (the auction's description, for the messages), a rename `name` (null
// takes the name away) and `title` (the search's title when it was renamed).

import { dropAuction } from './account.js';
import { searchTitle } from './url.js';

export const QUEUED_KINDS = ['dismiss', 'rename'];

function isEntry(entry) {
  return (
    entry !== null &&
    typeof entry === 'object' &&
    Number.isInteger(entry.id) &&
    typeof entry.account === 'string' &&
    QUEUED_KINDS.includes(entry.kind) &&
    typeof entry.search === 'string' &&
    (entry.kind !== 'dismiss' || typeof entry.auction === 'string')
  );
}

// The entries as read back from storage, leaving out whatever is not one.
export function validEntries(stored) {
  return Array.isArray(stored) ? stored.filter(isEntry) : [];
}

// The queue with `edit` (an entry without id) at its end. A drop already waiting is not
// queued twice; a rename of a search replaces the one waiting for it, as only the last
// name counts.
export function enqueue(entries, edit) {
  const id = entries.reduce((most, entry) => Math.max(most, entry.id), 0) + 1;
  const same = (entry) => sameTarget(entry, edit);
  if (edit.kind === 'dismiss' && entries.some(same)) return entries;
  return [...entries.filter((entry) => !same(entry)), { ...edit, id }];
}

// Whether two entries edit the same thing: the same auction's drop, the same search's name.
function sameTarget(a, b) {
  return (
    a.account === b.account &&
    a.kind === b.kind &&
    a.search === b.search &&
    (a.kind === 'rename' || a.auction === b.auction)
  );
}

// The queue without `sent`, an entry it held (perhaps under another id, as read by another
// tab of the browser): a rename only when it still asks for the same name.
export function without(entries, sent) {
  return entries.filter(
    (entry) => !(sameTarget(entry, sent) && (entry.kind === 'dismiss' || entry.name === sent.name)),
  );
}

export function entriesOf(entries, account) {
  return entries.filter((entry) => entry.account === account);
}

// The account as the page shows it with what waits applied: `queries` from /load and
// `summary` from the searches route (null with the history off). Neither is changed.
export function overlay(queries, summary, entries) {
  let shown = { queries, summary };
  for (const entry of entries) {
    if (entry.kind === 'dismiss') {
      shown = { ...shown, queries: dropAuction(shown.queries, entry.search, entry.auction) };
    } else if (shown.summary && Object.hasOwn(shown.summary, entry.search)) {
      const search = shown.summary[entry.search];
      const title = searchTitle(entry.search, entry.name);
      shown = {
        ...shown,
        summary: { ...shown.summary, [entry.search]: { ...search, name: entry.name, title } },
      };
    }
  }
  return shown;
}

// What an answer to a sent entry means: 'sent'; 'dropped' when the service cannot apply it
// any more (the search or the account is gone, the body no longer fits: a 4xx other than
// the ones below); 'wait' when it is to be tried again later (no answer, a server error, a
// sign-in wanted or refused, too many requests).
export function outcomeOf(answer) {
  if (answer.ok) return 'sent';
  const { status } = answer;
  if (answer.unreachable || status === null || status === undefined) return 'wait';
  if ([401, 403, 408, 429].includes(status) || status >= 500) return 'wait';
  return status >= 400 ? 'dropped' : 'wait';
}

// Sends the account's entries one after the other, in order, with `send(entry)` (giving an
// answer as api.js's callApi does). Stops at the first that has to wait, so that the order
// holds. `settled(entry, outcome)` is told of each entry sent or dropped as it happens, so
// the stored queue follows. Gives { sent, dropped }, the entries of each.
export async function sendQueued(entries, account, send, settled = async () => {}) {
  const sent = [];
  const dropped = [];
  for (const entry of entriesOf(entries, account)) {
    const outcome = outcomeOf(await send(entry));
    if (outcome === 'wait') break;
    (outcome === 'sent' ? sent : dropped).push(entry);
    await settled(entry, outcome);
  }
  return { sent, dropped };
}

// The route and body that carry an entry to the service: [method, rest, body] for callApi.
export function requestOf(entry) {
  if (entry.kind === 'dismiss') {
    return ['POST', 'dismiss', { search: entry.search, auction: entry.auction }];
  }
  return ['PUT', 'search-name', { search: entry.search, name: entry.name }];
}

// --- storage ----------------------------------------------------------------------------

const DB_NAME = 'bidwatch';
const STORE = 'queue';
const KEY = 'edits';

function promised(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function openDatabase() {
  const request = indexedDB.open(DB_NAME, 1);
  request.onupgradeneeded = () => request.result.createObjectStore(STORE);
  return promised(request);
}

// The queue's storage: { load(), save(entries) }, in IndexedDB; where that cannot be
// opened (switched off, a private window of some browsers), in the page only.
export function queueStorage() {
  let inPage = [];
  const database = typeof indexedDB === 'undefined' ? null : openDatabase().catch(() => null);
  const withStore = async (mode, use) => {
    const db = await database;
    if (!db) return null;
    const result = await promised(use(db.transaction(STORE, mode).objectStore(STORE)));
    return result ?? null;
  };
  return {
    async load() {
      try {
        const stored = await withStore('readonly', (store) => store.get(KEY));
        if (stored !== null) inPage = validEntries(stored);
      } catch {
        // the page's own copy stands
      }
      return inPage;
    },
    async save(entries) {
      inPage = entries;
      try {
        await withStore('readwrite', (store) => store.put(entries, KEY));
      } catch {
        // kept in the page only
      }
    },
  };
}
