// On a narrow screen the page's controls (the account, a new search, the view and the
// filter; the language stays) fold into a menu behind one button, so that the first screen
// shows auctions. The menu starts folded once an account is shown, and opens by itself for
// an account without searches; wider screens show the controls always and never the button.

import { t } from './i18n.js';
import './overview-strings.js';

const FOLDED = 'menu-folded';

export function mountMenu({ button, account, searches }) {
  const set = (open) => {
    document.body.classList.toggle(FOLDED, !open);
    button.setAttribute('aria-expanded', String(open));
  };
  button.addEventListener('click', () => set(button.getAttribute('aria-expanded') !== 'true'));
  // Until an account is shown the account form is all there is: nothing folds.
  const follow = () => {
    button.hidden = account.hidden;
    if (account.hidden) {
      document.body.classList.remove(FOLDED);
      button.setAttribute('aria-expanded', 'true');
    } else if (!button.dataset.started) {
      button.dataset.started = '1';
      set(false);
    }
  };
  new MutationObserver(follow).observe(account, { attributes: true, attributeFilter: ['hidden'] });
  follow();
  // An account without searches asks for one: the form to add it must be in sight.
  new MutationObserver(() => {
    if (searches.querySelector('.empty-account')) set(true);
  }).observe(searches, { childList: true });
  const applyTexts = () => {
    button.querySelector('.menu-text').textContent = t('overview.menu');
    button.title = t('overview.menu.label');
  };
  applyTexts();
  return { applyTexts };
}
