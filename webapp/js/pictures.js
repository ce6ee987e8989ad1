// Pictures through the service's proxy while the service asks for a password: an <img>
// cannot send the password, so each picture is fetched with it and shown from a blob:
// address. Each proxied address is fetched once while the account is shown.

import { PLACEHOLDER_IMAGE } from './url.js';

const fetched = new Map(); // proxied path -> Promise of a blob: address, or null

async function fetchPicture(path, header) {
  try {
    const response = await fetch(path, { headers: { Authorization: header }, credentials: 'omit' });
    if (!response.ok) return null;
    const blob = await response.blob();
    // The proxy answers an empty body when it could not get the picture.
    return blob.size > 0 ? URL.createObjectURL(blob) : null;
  } catch {
    return null;
  }
}

// Fills in the pictures below `root` that wait in data-src.
export function showPictures(root, header) {
  for (const img of root.querySelectorAll('img[data-src]')) {
    const path = img.getAttribute('data-src');
    img.removeAttribute('data-src');
    if (!path.startsWith('/proxy/')) {
      img.src = path;
      continue;
    }
    if (!fetched.has(path)) fetched.set(path, fetchPicture(path, header));
    fetched.get(path).then((address) => {
      if (address) {
        img.src = address;
        return;
      }
      img.src = PLACEHOLDER_IMAGE;
      img.classList.add('thumb-missing');
    });
  }
}

// Lets go of every fetched picture (another account is shown, or another sign-in).
export function forgetPictures() {
  for (const pending of fetched.values()) {
    pending.then((address) => {
      if (address) URL.revokeObjectURL(address);
    });
  }
  fetched.clear();
}
