// Which addresses may become links or pictures. Only http and https: anything else
// (javascript:, data:, file:, relative paths) coming from a marketplace page stays text.

export const PLACEHOLDER_IMAGE = 'placeholder.svg';

export function isHttpUrl(text) {
  if (typeof text !== 'string' || text === '') return false;
  let url;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '';
}

// The picture goes through the service's own proxy, so the page loads nothing from other
// hosts. The whole address must fit one path piece, hence encodeURIComponent. The proxy
// decodes the piece and then reads "%" and two hex digits once more (as the character of
// that code), so every "%" of the address itself is escaped first: an address that carries
// its own escapes ("K%C3%A4se") reaches the remote host unchanged.
export function proxiedImage(thumb) {
  if (!isHttpUrl(thumb)) return PLACEHOLDER_IMAGE;
  return `/proxy/${encodeURIComponent(thumb.replaceAll('%', '%25'))}`;
}

// Checks a listing address typed by the user. Returns the address to store (trimmed, as the
// user gave it, because the service fetches exactly this text) or an error: a key of the
// core texts. A blank inside (search words typed into `q=`) is written as %20, which the
// service takes; a line break from pasting is dropped.
export function checkListingUrl(text) {
  const trimmed = String(text ?? '')
    .trim()
    .replace(/[\r\n]+/g, '')
    .replace(/\s/g, '%20');
  if (trimmed === '') return { error: 'core.add.empty' };
  if (!isHttpUrl(trimmed)) return { error: 'core.add.notWeb' };
  return { url: trimmed };
}

// A form value decoded as the service decodes it: "+" is a blank, "%" and two hex digits a
// byte, any other "%" itself; bytes that are no UTF-8 become U+FFFD.
export function formDecode(text) {
  const bytes = [];
  const encoder = new TextEncoder();
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (c === '+') {
      bytes.push(0x20);
      continue;
    }
    if (c === '%' && i + 2 < text.length && /^[0-9A-Fa-f]{2}$/.test(text.slice(i + 1, i + 3))) {
      bytes.push(parseInt(text.slice(i + 1, i + 3), 16));
      i += 2;
      continue;
    }
    const character = String.fromCodePoint(text.codePointAt(i));
    bytes.push(...encoder.encode(character));
    i += character.length - 1;
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

// A search's title: its name, else the words of the address's `q=`, else the address.
export function searchTitle(address, name = null) {
  if (typeof name === 'string' && name !== '') return name;
  const question = address.indexOf('?');
  if (question < 0) return address;
  const query = address.slice(question + 1).split('#')[0];
  for (const pair of query.split('&')) {
    if (pair === '') continue;
    const equals = pair.indexOf('=');
    const key = formDecode(equals < 0 ? pair : pair.slice(0, equals));
    if (key !== 'q') continue;
    const words = equals < 0 ? '' : formDecode(pair.slice(equals + 1));
    return words === '' ? address : words;
  }
  return address;
}

// The load route takes the name as one path piece. "." and ".." would be removed from the
// path by the browser before the request is sent, so they cannot name an account.
export function checkAccountName(text) {
  const name = String(text ?? '').trim();
  if (name === '') return { error: 'core.account.empty' };
  if (name === '.' || name === '..') return { error: 'core.account.dots' };
  return { name };
}

export function loadPath(name) {
  return `/load/${encodeURIComponent(name)}`;
}
