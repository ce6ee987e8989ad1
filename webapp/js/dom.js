// A small element builder. Text children become text nodes, never markup, and event
// handler attributes are refused: data from the marketplace can only ever be text.

import { isHttpUrl } from './url.js';

export function h(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === null || value === undefined || value === false) continue;
    if (/^on/i.test(name)) throw new Error(`refusing event handler attribute ${name}`);
    node.setAttribute(name, value === true ? '' : String(value));
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

// A link that opens in a new tab when `href` is an http(s) address; plain text otherwise.
export function externalLink(href, attributes, ...children) {
  if (!isHttpUrl(href)) {
    return h('span', { class: attributes.class, lang: attributes.lang }, ...children);
  }
  return h('a', { ...attributes, href, target: '_blank', rel: 'noopener noreferrer' }, ...children);
}

// Text that only screen readers announce.
export function srOnly(text) {
  return h('span', { class: 'sr-only' }, text);
}

// Shows `text` under a form field as its error (no text: none), marking the field invalid.
export function fieldError(input, output, text) {
  output.textContent = text ?? '';
  output.hidden = !text;
  if (text) input.setAttribute('aria-invalid', 'true');
  else input.removeAttribute('aria-invalid');
}
