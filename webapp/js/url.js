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
// user gave it, because the service fetches exactly this text) or an error message.
export function checkListingUrl(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return { error: 'Paste the address of a marketplace listing page.' };
  if (!isHttpUrl(trimmed)) {
    return { error: 'That is not a web address. It must start with http:// or https://.' };
  }
  if (/\s/.test(trimmed)) return { error: 'A web address cannot contain blanks.' };
  return { url: trimmed };
}

// The load route takes the name as one path piece. "." and ".." would be removed from the
// path by the browser before the request is sent, so they cannot name an account.
export function checkAccountName(text) {
  const name = String(text ?? '').trim();
  if (name === '') return { error: 'Enter an account name.' };
  if (name === '.' || name === '..') return { error: 'An account cannot be called "." or "..".' };
  return { name };
}

export function loadPath(name) {
  return `/load/${encodeURIComponent(name)}`;
}
