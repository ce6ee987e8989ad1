// The page's sign-in dialog, as the api's password prompt (api.js setPasswordPrompt): asked
// for an account, it gives { user, password }, or null when the user cancels.

import { suggestedUser } from './credentials.js';
import { fieldError } from './dom.js';
import { t } from './i18n.js';

const PROBLEMS = {
  // With the account's own name, the account may have no password of its own.
  wrong: (problem, account) =>
    t(problem.user === account ? 'core.signIn.wrongOwn' : 'core.signIn.wrong'),
  refused: (problem, account) =>
    t('core.signIn.refused', { user: problem.user || t('core.signIn.thatUser'), account }),
};

// Wires the dialog of the page once and gives the prompt: (account, problem) => Promise.
export function signInDialog() {
  const $ = (id) => document.getElementById(id);
  const dialog = $('password-dialog');
  const account = $('password-account');
  const user = $('password-user');
  const password = $('password-input');
  const error = $('password-error');
  let pending = null; // resolves the prompt that the dialog answers

  $('password-form').addEventListener('submit', (event) => {
    event.preventDefault();
    if (user.value.trim() === '') {
      user.focus();
      return;
    }
    if (password.value === '') {
      fieldError(password, error, t('core.signIn.enterPassword'));
      password.focus();
      return;
    }
    dialog.close('sign-in');
  });
  $('password-cancel').addEventListener('click', () => dialog.close('cancel'));
  dialog.addEventListener('close', () => {
    const resolve = pending;
    pending = null;
    const given =
      dialog.returnValue === 'sign-in'
        ? { user: user.value.trim(), password: password.value }
        : null;
    password.value = '';
    resolve?.(given);
  });

  return (name, problem) =>
    new Promise((resolve) => {
      pending?.(null);
      pending = resolve;
      account.textContent = name;
      user.value = problem?.kind === 'refused' ? '' : suggestedUser(name);
      password.value = '';
      fieldError(password, error, problem ? PROBLEMS[problem.kind](problem, name) : null);
      dialog.returnValue = '';
      if (!dialog.open) dialog.showModal();
      (user.value === '' ? user : password).focus();
    });
}
