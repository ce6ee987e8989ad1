// ESLint for the web app (browser modules), its service worker, and the tests and scripts
// that run under Node.js. `npx eslint .` from the repository's root; Prettier sees to layout.
import js from '@eslint/js';
import globals from 'globals';

export default [
  {
    ignores: ['build*/**', 'node_modules/**', 'tests/fixtures/**', 'fuzz/**'],
  },
  js.configs.recommended,
  {
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    languageOptions: { ecmaVersion: 2024, sourceType: 'module' },
    rules: {
      'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none' }],
      'no-var': 'error',
      'prefer-const': 'error',
      eqeqeq: ['error', 'always'],
      // A body on a line of its own gets braces, as Prettier breaks long one-line ifs.
      curly: ['error', 'multi-line'],
      'no-shadow': 'error',
      'no-use-before-define': ['error', { functions: false, classes: true, variables: true }],
      'object-shorthand': ['error', 'always'],
      'prefer-template': 'error',
      'no-console': 'off',
    },
  },
  {
    files: ['webapp/js/**/*.js'],
    languageOptions: { globals: globals.browser },
  },
  {
    files: ['webapp/sw.js'],
    languageOptions: { sourceType: 'script', globals: globals.serviceworker },
  },
  {
    files: [
      'tests/webapp/**/*.mjs',
      'tests/demo/**/*.mjs',
      'scripts/draw-icons',
      'eslint.config.js',
    ],
    languageOptions: { globals: globals.node },
  },
  // The browser tests run under Node.js, and the functions they hand to page.evaluate run in
  // the page.
  {
    files: ['tests/browser/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
