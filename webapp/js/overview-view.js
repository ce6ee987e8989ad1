// The filter over all auctions and the jump list of the searches, above the searches. The
// filter's fields are built once, so that typing never loses its place; the jump list and
// the filter's result line are drawn again with the searches.

import { h } from './dom.js';
import { t } from './i18n.js';
import { patchChildren } from './keyed.js';
import { NO_FILTER } from './overview.js';
import './overview-strings.js';

function field(id, labelKey, input) {
  return h('div', { class: 'filter-field' }, h('label', { for: id, 'data-text': labelKey }), input);
}

// Builds the filter's form in `root`; onChange(filter) is called with the fields' values
// on every change. Gives { draw(entries, result), setFilter(filter), applyTexts() }.
export function mountOverview(root, onChange) {
  const words = h('input', {
    id: 'filter-words',
    type: 'search',
    autocomplete: 'off',
    spellcheck: 'false',
  });
  const min = h('input', { id: 'filter-min', type: 'text', inputmode: 'decimal', size: 6 });
  const max = h('input', { id: 'filter-max', type: 'text', inputmode: 'decimal', size: 6 });
  const within = h(
    'select',
    { id: 'filter-within' },
    ['any', 'hour', 'day'].map((value) =>
      h('option', { value, 'data-text': `overview.filter.${value}` }),
    ),
  );
  const clear = h('button', {
    type: 'button',
    class: 'button-quiet',
    id: 'filter-clear',
    'data-text': 'overview.filter.clear',
  });
  const result = h('p', { id: 'filter-result', class: 'filter-result', role: 'status' });
  const form = h(
    'form',
    { class: 'overview-filter', role: 'search', 'aria-labelledby': 'filter-title' },
    h('h2', { id: 'filter-title', class: 'filter-title', 'data-text': 'overview.filter.label' }),
    h(
      'div',
      { class: 'filter-fields' },
      field('filter-words', 'overview.filter.words', words),
      field('filter-min', 'overview.filter.min', min),
      field('filter-max', 'overview.filter.max', max),
      field('filter-within', 'overview.filter.within', within),
      clear,
    ),
    result,
  );
  const jump = h('nav', { class: 'jump-list', 'aria-labelledby': 'jump-title', hidden: true });
  root.replaceChildren(form, jump);

  const values = () => ({
    words: words.value,
    min: min.value,
    max: max.value,
    within: within.value,
  });
  form.addEventListener('input', () => onChange(values()));
  form.addEventListener('change', () => onChange(values()));
  form.addEventListener('submit', (event) => event.preventDefault());
  clear.addEventListener('click', () => {
    setFilter(NO_FILTER);
    onChange(values());
    words.focus();
  });

  function setFilter(filter) {
    words.value = filter.words;
    min.value = filter.min;
    max.value = filter.max;
    within.value = filter.within;
  }

  function applyTexts() {
    for (const node of root.querySelectorAll('[data-text]')) {
      node.textContent = t(node.getAttribute('data-text'));
    }
  }

  // entries: jumpEntries's, with the anchor of each search; filtered: whether a filter is on.
  function draw(entries, filtered, total) {
    const shown = entries.reduce((sum, e) => sum + e.shown, 0);
    result.textContent = filtered ? t('overview.filter.result', { shown, total }) : '';
    clear.hidden = !filtered;
    jump.hidden = entries.length < 2;
    patchChildren(jump, [
      h('h2', { id: 'jump-title', class: 'jump-title' }, t('overview.jump.label')),
      h(
        'ul',
        {},
        entries.map((e) =>
          h(
            'li',
            {},
            e.anchor
              ? h('a', { href: `#${e.anchor}` }, e.title)
              : h('span', { class: 'jump-empty' }, e.title),
            ' ',
            h(
              'span',
              { class: 'jump-count' },
              filtered
                ? t('overview.jump.countOf', { shown: e.shown, total: e.total })
                : t('overview.jump.count', { n: e.total }),
            ),
          ),
        ),
      ),
    ]);
  }

  applyTexts();
  return { draw, setFilter, applyTexts };
}
