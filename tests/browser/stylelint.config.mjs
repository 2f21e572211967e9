// The Control Center page's style sheet: the standard configuration, which also keeps its compact rules
// of a few declarations to a line.
export default {
  extends: ["stylelint-config-standard"],
  rules: {
    "declaration-block-single-line-max-declarations": null,
  },
};
