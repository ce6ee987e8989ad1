// The three requests the app makes of the service. Each returns { ok: true, ... } or
// { ok: false, message } with a message meant for the user; none of them throws.

import { loadPath } from './url.js';

const TIMEOUT_MS = 15000;

async function request(path, options) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), TIMEOUT_MS);
  try {
    return { response: await fetch(path, { ...options, signal: controller.signal, cache: 'no-store' }) };
  } catch {
    return { failure: 'The bidwatch service cannot be reached. Is it running?' };
  } finally {
    clearTimeout(timer);
  }
}

function statusText(response) {
  return `${response.status}${response.statusText ? ` ${response.statusText}` : ''}`;
}

// The account's searches as the service holds them ({} for an unknown account).
export async function loadAccount(name) {
  const { response, failure } = await request(loadPath(name), { method: 'GET' });
  if (failure) return { ok: false, message: `Loading failed: ${failure}` };
  if (!response.ok) return { ok: false, message: `Loading failed: the service answered ${statusText(response)}.` };
  try {
    return { ok: true, data: await response.json() };
  } catch {
    return { ok: false, message: 'Loading failed: the service sent an answer that is not JSON.' };
  }
}

// Saves whole accounts; `body` is { name: { queries } }.
export async function saveAccounts(body) {
  const { response, failure } = await request('/save', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (failure) return { ok: false, message: `Saving failed: ${failure}` };
  if (!response.ok) {
    return { ok: false, message: `Saving failed: the service answered ${statusText(response)}.` };
  }
  return { ok: true };
}
