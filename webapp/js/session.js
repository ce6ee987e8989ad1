// The sign-in line of the page's header: who is signed in, with a button to sign out, or
// a button to sign in while the account shown needs one (after a cancelled prompt too, as
// reloads on the timer never ask). It follows the app's events: bidwatch:account when an
// account is opened, bidwatch:loaded when it was read, bidwatch:sign-in-needed when the
// service asked for a sign-in that was not given.

import { forgetAllSignIns, signInFor } from './credentials.js';
import { h } from './dom.js';
import { addStrings, onLanguageChange, t } from './i18n.js';

export const SESSION_STRINGS = {
  de: {
    'session.signedInAs': 'Angemeldet als {user}',
    'session.signOut': 'Abmelden',
    'session.signIn': 'Anmelden',
    'session.signInLabel': 'Anmelden, um {account} zu öffnen',
    'session.needed': 'Melde dich mit „Anmelden“ oben an, um das Konto zu sehen.',
  },
  en: {
    'session.signedInAs': 'Signed in as {user}',
    'session.signOut': 'Sign out',
    'session.signIn': 'Sign in',
    'session.signInLabel': 'Sign in to open {account}',
    'session.needed': 'Use “Sign in” at the top to see the account.',
  },
};

addStrings(SESSION_STRINGS);

// What the line shows: { account, needed }; needed is true while a sign-in is missing.
const shown = { account: null, needed: false };
let root = null;
let signIn = () => {};

function draw() {
  if (root === null) return;
  const kept = shown.account === null ? null : signInFor(shown.account);
  if (kept && !shown.needed) {
    root.replaceChildren(
      h('span', { class: 'session-user' }, t('session.signedInAs', { user: kept.user })),
      h('button', { type: 'button', class: 'button-quiet', id: 'sign-out' }, t('session.signOut')),
    );
  } else if (shown.needed) {
    root.replaceChildren(
      h(
        'button',
        {
          type: 'button',
          id: 'sign-in',
          'aria-label': t('session.signInLabel', { account: shown.account }),
        },
        t('session.signIn'),
      ),
    );
  } else {
    root.replaceChildren();
  }
  root.hidden = root.childElementCount === 0;
}

// The accounts the service worker keeps for offline use (sw.js, "Kept accounts") go with a
// sign-out, so that nothing of them stays in this browser.
const KEPT_ACCOUNTS_PREFIX = 'bidwatch-accounts-';

async function forgetKeptAccounts() {
  try {
    const names = await window.caches.keys();
    await Promise.all(
      names.filter((n) => n.startsWith(KEPT_ACCOUNTS_PREFIX)).map((n) => window.caches.delete(n)),
    );
  } catch {
    // no Cache Storage here (not a secure context): nothing was kept
  }
}

async function signOut() {
  forgetAllSignIns();
  await forgetKeptAccounts();
  // The page starts afresh: nothing of the account stays on the screen or in memory.
  window.location.reload();
}

function onClick(event) {
  const button = event.target.closest('button');
  if (button?.id === 'sign-in') signIn();
  if (button?.id === 'sign-out') signOut();
}

// Wires the line into `element`; `askToSignIn()` loads the account again, asking for a
// password.
export function startSession(element, askToSignIn) {
  root = element;
  signIn = askToSignIn;
  root.addEventListener('click', onClick);
  document.addEventListener('bidwatch:account', (event) => {
    shown.account = event.detail.name;
    shown.needed = false;
    draw();
  });
  document.addEventListener('bidwatch:loaded', (event) => {
    shown.account = event.detail.name;
    shown.needed = false;
    draw();
  });
  document.addEventListener('bidwatch:sign-in-needed', (event) => {
    shown.account = event.detail.name;
    shown.needed = true;
    draw();
  });
  onLanguageChange(draw);
  draw();
}
