// The sign-ins the user gave in this browser tab, one per account: the user name (the
// account's own, or admin) and the Authorization header made from it and the password.
// They live in sessionStorage, so they go when the tab is closed.

const SESSION_KEY = 'bidwatch.signIns';

// The value of an Authorization header for HTTP Basic: "user:password" in UTF-8, base64.
export function basicAuthorization(user, password) {
  const bytes = new TextEncoder().encode(`${user}:${password}`);
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return `Basic ${btoa(binary)}`;
}

// sessionStorage can be switched off; sign-ins then last as long as the page.
const inPage = new Map();

function readAll() {
  try {
    const stored = JSON.parse(sessionStorage.getItem(SESSION_KEY) ?? '{}');
    return stored && typeof stored === 'object' ? stored : {};
  } catch {
    return Object.fromEntries(inPage);
  }
}

function writeAll(all) {
  inPage.clear();
  for (const [account, signIn] of Object.entries(all)) inPage.set(account, signIn);
  try {
    sessionStorage.setItem(SESSION_KEY, JSON.stringify(all));
  } catch {
    // kept in the page only
  }
}

// { user, header } for `account`, or null when none was given.
export function signInFor(account) {
  if (account === null || account === undefined) return null;
  const all = readAll();
  const signIn = Object.hasOwn(all, account) ? all[account] : null;
  if (!signIn || typeof signIn.user !== 'string' || typeof signIn.header !== 'string') return null;
  return signIn;
}

export function rememberSignIn(account, user, header) {
  writeAll({ ...readAll(), [account]: { user, header } });
}

export function forgetSignIn(account) {
  const all = readAll();
  delete all[account];
  writeAll(all);
}

// The user name to suggest for `account`: the last one that signed in anywhere in this
// tab when it was admin, otherwise the account's own name.
export function suggestedUser(account) {
  const admin = Object.values(readAll()).some((signIn) => signIn?.user === 'admin');
  return admin ? 'admin' : account;
}

// Signing out: every sign-in of this tab goes, admin's too, so that the next person at a
// shared browser has to give a password again.
export function forgetAllSignIns() {
  writeAll({});
}
