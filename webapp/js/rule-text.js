// The part of a price movement rule's one-line summary that says how far the price must move
// and from where ("um 10 % oder 5,00 € seit der letzten Benachrichtigung"). No DOM here, so a
// test can run it.

import { language, t } from './i18n.js';
import { formatEuro } from './format.js';
import './insights-text.js';

// A percentage as the page writes numbers: "12,5 %" (a no-break space), "12.5%".
export function percentText(value) {
  const number = String(Number(value.toFixed(2)));
  return language() === 'en' ? `${number}%` : `${number.replace('.', ',')}\u00a0%`;
}

export function movementSummary(rule) {
  const steps = [];
  if (typeof rule.percent === 'number') steps.push(percentText(rule.percent));
  if (typeof rule.amount === 'number') steps.push(formatEuro(rule.amount));
  const by =
    steps.length === 2 ? t('alerts.summary.either', { a: steps[0], b: steps[1] }) : steps[0];
  const since = rule.since === 'first_seen' ? 'first_seen' : 'last_alert';
  return t('alerts.summary.movement', {
    by: by ?? '—',
    since: t(`alerts.summary.since.${since}`),
  });
}
