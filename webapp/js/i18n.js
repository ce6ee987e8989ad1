// The page's language and its texts. Each module adds its own texts with addStrings; t()
// looks a key up in the chosen language, then in English, then gives the key itself, so a
// missing text shows up in the page instead of breaking it.
//
// A text is a string with {name} places, or a function of the parameters (for plurals).

export const LANGUAGES = ['de', 'en'];
const LOCALES = { de: 'de-DE', en: 'en-GB' };

const tables = { de: new Map(), en: new Map() };
let current = 'de';
const listeners = new Set();

export function addStrings(byLanguage) {
  for (const lang of LANGUAGES) {
    for (const [key, text] of Object.entries(byLanguage[lang] ?? {})) tables[lang].set(key, text);
  }
}

export function t(key, params = {}) {
  const text = tables[current].get(key) ?? tables.en.get(key);
  if (text === undefined) return key;
  if (typeof text === 'function') return text(params);
  return text.replace(/\{(\w+)\}/g, (place, name) =>
    name in params ? String(params[name]) : place,
  );
}

export function language() {
  return current;
}

// The locale for Intl formatting in the chosen language.
export function locale() {
  return LOCALES[current];
}

// The language to start with: the user's remembered choice, else the first of the browser's
// preferred languages that the app has, else English.
export function preferredLanguage(remembered, browserLanguages = []) {
  if (LANGUAGES.includes(remembered)) return remembered;
  for (const tag of browserLanguages) {
    const base = String(tag).toLowerCase().split('-')[0];
    if (LANGUAGES.includes(base)) return base;
  }
  return 'en';
}

// Switches the language and tells every listener; an unknown language is ignored.
export function setLanguage(lang) {
  if (!LANGUAGES.includes(lang) || lang === current) return;
  current = lang;
  for (const listener of listeners) listener(lang);
}

// Calls `listener(lang)` after each switch; gives a function that stops it.
export function onLanguageChange(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
