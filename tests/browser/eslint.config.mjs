// The Control Center page's script: ESLint's recommended rules, for a browser script with no modules.
import js from "@eslint/js";
import globals from "globals";

export default [
  js.configs.recommended,
  {
    files: ["**/*.js"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "script",
      globals: globals.browser,
    },
    rules: {
      eqeqeq: "error",
      "no-implicit-globals": "error",
      strict: ["error", "global"],
    },
  },
];
