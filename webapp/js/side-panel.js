// The frame of a panel that the account's page opens from a button, as the alerts and the
// calendar have it: the button, and the panel with its heading and status line around the
// content. A panel is available, or it is still checking, waits for the sign-in, failed,
// or is not there: 'off' (the service has not got it) or 'unknown' (no such account).

import { h } from './dom.js';
import { t } from './i18n.js';

// Whether the panel is not there at all (and its button does nothing).
export const isUnavailable = (availability) => availability === 'off' || availability === 'unknown';

// What a refused answer leaves the panel: waiting for the sign-in when the answer asks for
// a password, else failed.
export const refusedAvailability = (answer) =>
  answer.status === 401 || answer.status === 403 ? 'signin' : 'failed';

// The parts of the panel `id` (`${id}-toggle`, `${id}-panel`, `${id}-heading`,
// `${id}-status`) around `content`; `root` holds the button and the panel, its class
// `rootClass`. `keys` names the texts: toggle, unavailable ('off'), unknown, heading,
// loading, signin and failed.
export function buildSidePanel(id, content, { rootClass, keys }) {
  const toggle = h('button', {
    id: `${id}-toggle`,
    type: 'button',
    class: 'button-quiet alerts-toggle',
    'aria-expanded': 'false',
    'aria-controls': `${id}-panel`,
  });
  const heading = h('h2', { id: `${id}-heading`, class: 'alerts-heading', tabindex: '-1' });
  const status = h('p', {
    id: `${id}-status`,
    class: 'alerts-status',
    role: 'status',
    'aria-live': 'polite',
  });
  const panel = h(
    'section',
    {
      id: `${id}-panel`,
      class: 'alerts-panel',
      hidden: true,
      'aria-labelledby': `${id}-heading`,
    },
    heading,
    status,
    content,
  );
  return {
    toggle,
    heading,
    status,
    panel,
    root: h('div', { class: rootClass }, toggle, panel),

    // The button's text and state, and the panel shown while it is open and there.
    renderToggle({ availability, open }) {
      const off = isUnavailable(availability);
      toggle.textContent = t(
        { off: keys.unavailable, unknown: keys.unknown }[availability] ?? keys.toggle,
      );
      if (off) toggle.setAttribute('aria-disabled', 'true');
      else toggle.removeAttribute('aria-disabled');
      toggle.setAttribute('aria-expanded', String(open && !off));
      panel.hidden = !open || off;
    },

    // The heading, and the content only while available; the status line says why not
    // while checking, waiting for the sign-in or failed (with `failure`).
    renderStatus({ account, availability, failure }) {
      heading.textContent = t(keys.heading, { account: account ?? '' });
      content.hidden = availability !== 'on';
      if (availability === 'checking') status.textContent = t(keys.loading);
      else if (availability === 'signin') status.textContent = t(keys.signin);
      else if (availability === 'failed') {
        status.textContent = t(keys.failed, { reason: failure });
      }
    },

    // Once available, the status line no longer says that it checks or waits for the
    // sign-in; anything else it says stays.
    clearWaitingStatus() {
      if ([t(keys.loading), t(keys.signin)].includes(status.textContent)) {
        status.textContent = '';
      }
    },
  };
}
