// The frame of a panel that the account's page opens from a button, as the alerts and the
// calendar have it: the button, and the panel with its heading and status line around the
// content. A panel is available, or it is still checking, waits for the sign-in, failed,
// or is not there: 'off' (the service has not got it) or 'unknown' (no such account).

import { h } from './dom.js';
import { t } from './i18n.js';

// Whether the panel is not there at all (and its button does nothing).
export const isUnavailable = (availability) => availability === 'off' || availability === 'unknown';

// The parts of the panel `id` (`${id}-toggle`, `${id}-panel`, `${id}-heading`,
// `${id}-status`) around `content`; `root` holds the button and the panel, its class
// `rootClass`.
export function buildSidePanel(id, content, { rootClass }) {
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
  const root = h('div', { class: rootClass }, toggle, panel);
  return { toggle, heading, status, panel, content, root };
}

// The button's text and state, and the panel shown while it is open and there. `keys`
// names the texts: toggle, unavailable ('off') and unknown.
export function renderSideToggle(frame, { availability, open }, keys) {
  const off = isUnavailable(availability);
  frame.toggle.textContent = t(
    { off: keys.unavailable, unknown: keys.unknown }[availability] ?? keys.toggle,
  );
  if (off) frame.toggle.setAttribute('aria-disabled', 'true');
  else frame.toggle.removeAttribute('aria-disabled');
  frame.toggle.setAttribute('aria-expanded', String(open && !off));
  frame.panel.hidden = !open || off;
}

// What a refused answer leaves the panel: waiting for the sign-in when the answer asks for
// a password, else failed.
export const refusedAvailability = (answer) =>
  answer.status === 401 || answer.status === 403 ? 'signin' : 'failed';

// Once available, the status line no longer says that it checks or waits for the sign-in;
// anything else it says stays.
export function clearWaitingStatus(frame, keys) {
  if ([t(keys.loading), t(keys.signin)].includes(frame.status.textContent)) {
    frame.status.textContent = '';
  }
}

// The heading, and the content only while available; the status line says why not while
// checking, waiting for the sign-in or failed (with `failure`). `keys` names the texts:
// heading, loading, signin and failed.
export function renderSideStatus(frame, { account, availability, failure }, keys) {
  frame.heading.textContent = t(keys.heading, { account: account ?? '' });
  frame.content.hidden = availability !== 'on';
  if (availability === 'checking') frame.status.textContent = t(keys.loading);
  else if (availability === 'signin') frame.status.textContent = t(keys.signin);
  else if (availability === 'failed') {
    frame.status.textContent = t(keys.failed, { reason: failure });
  }
}
