// The lines an auction's row gets from its expected final price: the range with the reason
// in words, and why it is marked a bargain. Visible text, not a tooltip, so that a phone
// and a screen reader show it as well.

import { h } from './dom.js';
import { bargainReason, expectedText } from './expected.js';

// The lines for `expected` (or null) and `verdict` (bargainVerdict's, or null); none when
// there is nothing to say.
export function outlookLines(expected, verdict) {
  const lines = [];
  if (expected) {
    const { line, basis } = expectedText(expected);
    lines.push(
      h(
        'span',
        { class: 'auction-expected' },
        line,
        ' ',
        h('span', { class: 'expected-basis' }, `(${basis})`),
      ),
    );
  }
  if (verdict) lines.push(h('span', { class: 'auction-bargain-reason' }, bargainReason(verdict)));
  return lines;
}
