// The requests the app makes of the service. Each returns { ok: true, ... } or
// { ok: false, message } with a message meant for the user, in the page's language (and
// `unreachable` set when no answer came); none of them throws.
// When the service asks for a password (HTTP Basic, 401) the page's password prompt is
// asked for one, per account, and the request is sent again with it.

import { loadPath } from './url.js';
import { basicAuthorization, forgetSignIn, rememberSignIn, signInFor } from './credentials.js';
import { t } from './i18n.js';
import { refusalText } from './error-texts.js';
import './core-strings.js';

const TIMEOUT_MS = 15000;

// Set by the page: (account, problem) => Promise of { user, password }, or null when the
// user would rather not. `problem` is null, { kind: 'wrong' } or { kind: 'refused', user }.
let askForPassword = async () => null;

export function setPasswordPrompt(ask) {
  askForPassword = ask;
}

async function request(path, options) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), TIMEOUT_MS);
  try {
    // The password goes in a header of the app's own; 'omit' keeps the browser's own
    // password dialog away.
    return {
      response: await fetch(path, {
        ...options,
        signal: controller.signal,
        cache: 'no-store',
        credentials: 'omit',
      }),
    };
  } catch {
    return { failure: t('core.api.unreachable') };
  } finally {
    clearTimeout(timer);
  }
}

function statusText(response) {
  return `${response.status}${response.statusText ? ` ${response.statusText}` : ''}`;
}

function refusal(response, account) {
  if (response.status === 401) return t('core.api.password', { account });
  if (response.status === 403) return t('core.api.forbidden', { account });
  return t('core.api.answered', { status: statusText(response) });
}

// One prompt at a time per account, whoever asks.
const asking = new Map();

function askOnce(account, problem) {
  if (!asking.has(account)) {
    asking.set(
      account,
      Promise.resolve(askForPassword(account, problem))
        .catch(() => null)
        .finally(() => asking.delete(account)),
    );
  }
  return asking.get(account);
}

// Sends `send(headers)` with the sign-in kept for `account`. When the service wants one
// (401) or refuses the one given (403), the kept one is forgotten and, if `ask` is set, the
// user is asked and the request sent again, until the service takes it or the user gives up.
async function signedIn(account, send, ask) {
  for (;;) {
    const kept = signInFor(account);
    const result = await send(kept ? { Authorization: kept.header } : {});
    const status = result.response?.status;
    if (status !== 401 && status !== 403) return result;
    // A sign-in given meanwhile (for a request sent at the same time) is tried, not asked
    // for again, nor forgotten for the one this request was sent with.
    const now = signInFor(account);
    if (now && now.header !== kept?.header) continue;
    if (kept) forgetSignIn(account);
    if (!ask) return result;
    let problem = null;
    if (status === 403) problem = { kind: 'refused', user: kept?.user ?? '' };
    else if (kept) problem = { kind: 'wrong', user: kept.user };
    const given = await askOnce(account, problem);
    if (!given) return result;
    rememberSignIn(account, given.user, basicAuthorization(given.user, given.password));
  }
}

// When the answer is the copy the service worker kept (sw.js), the time it was loaded (ms);
// null for the service's own answer.
function keptAt(response) {
  const at = Number(response.headers.get('X-Bidwatch-Kept-At'));
  return Number.isFinite(at) && at > 0 ? at : null;
}

// The account's searches as the service holds them ({} for an unknown account). With
// `ask` false a password is not asked for (a reload on the timer). `keptAt` tells when the
// account was loaded if the answer is the browser's kept copy (see keptAt).
export async function loadAccount(name, { ask = true } = {}) {
  const { response, failure } = await signedIn(
    name,
    (headers) => request(loadPath(name), { method: 'GET', headers }),
    ask,
  );
  if (failure) {
    return {
      ok: false,
      unreachable: true,
      why: failure,
      message: t('core.load.failed', { why: failure }),
    };
  }
  if (!response.ok) {
    const why = refusal(response, name);
    return { ok: false, status: response.status, why, message: t('core.load.failed', { why }) };
  }
  try {
    return { ok: true, data: await response.json(), keptAt: keptAt(response) };
  } catch {
    return {
      ok: false,
      why: t('core.api.notJson'),
      message: t('core.load.failed', { why: t('core.api.notJson') }),
    };
  }
}

// Saves whole accounts; `body` is { name: { queries } }, sent with the sign-in of `account`.
export async function saveAccounts(body, { account = null, ask = true } = {}) {
  const send = (headers) =>
    request('/save', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...headers },
      body: JSON.stringify(body),
    });
  const { response, failure } =
    account === null ? await send({}) : await signedIn(account, send, ask);
  if (failure) {
    return {
      ok: false,
      unreachable: true,
      why: failure,
      message: t('core.save.failed', { why: failure }),
    };
  }
  if (!response.ok) {
    const why = refusal(response, account ?? '');
    return { ok: false, status: response.status, why, message: t('core.save.failed', { why }) };
  }
  return { ok: true };
}

export function apiPath(account, rest) {
  return `/api/accounts/${encodeURIComponent(account)}/${rest}`;
}

// A JSON route of the service under /api/accounts/<account>/, `rest` being what follows it
// (already encoded). Gives { ok: true, status, data } (data is null for an empty answer) or
// { ok: false, status, code, line, message }: status is null when the service could not be
// reached; for a request it refused, `code` is the refusal's code (X-Bidwatch-Error, null
// without one), `line` the service's own English line (for reading, never for showing) and
// `message` what the page says of it.
export async function callApi(account, method, rest, { body = undefined, ask = true } = {}) {
  const headers = body === undefined ? {} : { 'Content-Type': 'application/json' };
  const send = (auth) =>
    request(apiPath(account, rest), {
      method,
      headers: { ...headers, ...auth },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  const { response, failure } = await signedIn(account, send, ask);
  if (failure) return { ok: false, status: null, unreachable: true, message: failure };
  const text = await response.text().catch(() => '');
  if (!response.ok) {
    // The routes' own refusals are one line of plain text with a code; the page says them,
    // and anything else (the server's error page for an unknown path), in its own words.
    const plain = (response.headers.get('Content-Type') ?? '').startsWith('text/plain');
    const line = plain ? text.trim().split('\n')[0] : '';
    const code = response.headers.get('X-Bidwatch-Error');
    const status = response.status;
    const message =
      status === 401 || status === 403 ? refusal(response, account) : refusalText(code, status);
    return { ok: false, status, code, line, message };
  }
  if (text.trim() === '') return { ok: true, status: response.status, data: null };
  try {
    return { ok: true, status: response.status, data: JSON.parse(text) };
  } catch {
    return { ok: false, status: response.status, message: t('core.api.notJson') };
  }
}

// The service's pacing of its requests to the marketplace (GET /api/pacing), read with the
// sign-in kept for `account` (null: none) and never asking for a password: the page says
// nothing of it when it cannot be read. Gives the data, or null for an older service
// without the route (404), a refusal, no answer or an answer that is not JSON.
export async function loadPacing(account) {
  const kept = account === null ? null : signInFor(account);
  const { response } = await request('/api/pacing', {
    method: 'GET',
    headers: kept ? { Authorization: kept.header } : {},
  });
  if (!response?.ok) return null;
  try {
    return await response.json();
  } catch {
    return null;
  }
}

// Whether the service answers at all: GET /healthz, open even with access control.
export async function serviceReachable() {
  const { response } = await request('/healthz', { method: 'GET' });
  return Boolean(response?.ok);
}
