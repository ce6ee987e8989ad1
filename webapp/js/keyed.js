// Redrawing the searches without rebuilding the page: rows whose data did not change keep
// their element (a cache keyed by search and auction, checked by a signature of what the
// row shows), and `patchChildren` brings the page's elements in line with freshly built
// ones, touching only what differs. So an update of many auctions costs about what the few
// that changed cost, and the keyboard focus and the scroll position stay where they are.

// Elements matched across redraws by this attribute's value; others by their place among
// the siblings of the same tag.
const KEY = 'data-key';

// A list element whose children, cached rows that may be in the page, are not appended yet:
// appending them would take them out of the page only for patchChildren to put them back.
// patchChildren gives them to the list in the page; settle() to a list that is new.
const PENDING = Symbol('children to come');
const unsettled = new Set();

export function listOf(tag, attributes, nodes) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value !== null && value !== undefined && value !== false) {
      node.setAttribute(name, value === true ? '' : String(value));
    }
  }
  node[PENDING] = nodes.flat().filter((child) => child !== null && child !== undefined);
  unsettled.add(node);
  return node;
}

function childrenOf(node) {
  if (!node[PENDING]) return [...node.childNodes];
  unsettled.delete(node);
  const nodes = node[PENDING];
  delete node[PENDING];
  return nodes;
}

// Appends their children to the lists that patchChildren did not match with one in the
// page; call after it.
export function settle() {
  for (const node of unsettled) node.append(...childrenOf(node));
}

export function createRowCache() {
  return { rows: new Map(), seen: new Set() };
}

// The cached element for `key` when `signature` is the one it was built with, else a new
// one from build(), kept for next time.
export function cachedNode(cache, key, signature, build) {
  cache.seen.add(key);
  const hit = cache.rows.get(key);
  if (hit && hit.signature === signature) return hit.node;
  const node = build();
  node.setAttribute(KEY, key);
  cache.rows.set(key, { signature, node });
  return node;
}

// Forgets the rows not asked for since the last sweep.
export function sweep(cache) {
  for (const key of cache.rows.keys()) {
    if (!cache.seen.has(key)) cache.rows.delete(key);
  }
  cache.seen.clear();
}

function keyOf(node, counters) {
  if (node.nodeType !== Node.ELEMENT_NODE) {
    const kind = `#${node.nodeType}`;
    const n = (counters.get(kind) ?? 0) + 1;
    counters.set(kind, n);
    return `${kind}:${n}`;
  }
  const own = node.getAttribute(KEY);
  if (own !== null) return `=${own}`;
  // A search keeps its element when others come or go before it (a filter, a new search).
  const listing = node.getAttribute('data-listing');
  if (listing !== null) return `${node.tagName}=${listing}`;
  const n = (counters.get(node.tagName) ?? 0) + 1;
  counters.set(node.tagName, n);
  return `${node.tagName}:${n}`;
}

function patchAttributes(node, next) {
  for (const { name } of [...node.attributes]) {
    if (!next.hasAttribute(name)) node.removeAttribute(name);
  }
  for (const { name, value } of next.attributes) {
    if (node.getAttribute(name) !== value) node.setAttribute(name, value);
  }
}

// Makes `node` look like `next` (same tag), keeping `node` and whatever of its inside
// already matches. A cached element that is `next` itself is left alone.
function patchNode(node, next) {
  if (node === next) return node;
  if (node.nodeType !== Node.ELEMENT_NODE) {
    if (node.nodeValue !== next.nodeValue) node.nodeValue = next.nodeValue;
    return node;
  }
  // A row built anew takes the place of its old element: its inside is its own.
  if (next.hasAttribute(KEY)) return next;
  patchAttributes(node, next);
  patchChildren(node, childrenOf(next));
  return node;
}

// Gives `parent` the children `nextNodes`, reusing its present children where they match.
export function patchChildren(parent, nextNodes) {
  const oldCounters = new Map();
  const old = new Map();
  for (const child of parent.childNodes) old.set(keyOf(child, oldCounters), child);
  const newCounters = new Map();
  const wanted = nextNodes.map((next) => {
    const key = keyOf(next, newCounters);
    const match = old.get(key);
    if (!match || match.nodeType !== next.nodeType || match.nodeName !== next.nodeName) {
      return next;
    }
    old.delete(key);
    return patchNode(match, next);
  });
  let at = parent.firstChild;
  for (const node of wanted) {
    if (node === at) {
      at = at.nextSibling;
    } else {
      parent.insertBefore(node, at);
    }
  }
  while (at) {
    const next = at.nextSibling;
    at.remove();
    at = next;
  }
}
