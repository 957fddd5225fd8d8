#!/usr/bin/env bash
# The browser tests of the page: builds it (scripts/web.sh) and runs tests/web/*_test.mjs in
# Debian's headless Chromium against the native programs in build/ (scripts/test.sh builds
# them). Without chromium they are skipped, saying so.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v "${QUILBAR_CHROMIUM:-chromium}" >/dev/null; then
  echo "web tests SKIPPED: no chromium on PATH (apt-get install chromium chromium-driver, or set QUILBAR_CHROMIUM)"
  exit 0
fi
[ -x build/quilbar ] && [ -x build/quilbar-render ] || { echo "web tests: build/quilbar is missing: run scripts/test.sh first" >&2; exit 1; }
scripts/web.sh >/dev/null
# playwright-core only, from the npm registry as the lock file has it; it drives the chromium
# found above and downloads no browser.
if [ ! -d tests/web/node_modules/playwright-core ]; then
  (cd tests/web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund >/dev/null)
fi
failed=0
for test in tests/web/*_test.mjs; do
  echo "== $test"
  node "$test" || failed=1
done
if [ "$failed" = 0 ]; then echo "web tests: all PASSED"; else echo "web tests: FAILED"; fi
exit "$failed"
