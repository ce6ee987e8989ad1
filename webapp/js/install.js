// Makes the web app installable and lets its page open while the service is away: registers
// the service worker (sw.js beside index.html). Browsers offer it only on https or on
// localhost; elsewhere, and when registering fails, the app works as before without it.

function register() {
  // Its scope is its own directory: the whole web app.
  navigator.serviceWorker.register(new URL('../sw.js', import.meta.url)).catch(() => {});
}

if ('serviceWorker' in navigator) {
  if (document.readyState === 'complete') register();
  else window.addEventListener('load', register, { once: true });
}
