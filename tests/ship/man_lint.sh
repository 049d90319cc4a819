#!/usr/bin/env bash
# The manual pages format without a single warning of the formatter (man --warnings, which
# runs groff with every warning on). Usage: man_lint.sh PAGE...
set -uo pipefail
status=0
for page in "$@"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ ! -s "$page" ] || [ -n "$warnings" ]; then
    echo "FAIL: $page${warnings:+: $warnings}" >&2
    status=1
  fi
done
exit $status
