#!/usr/bin/env bash
# Renders the site views into PNGs: the detail pane of a running site (containers, logs, a
# WP-CLI result) and the new-site sheet, with and without an error.
# Usage: screens-site.sh <build> <out>. Uses the display it is given (scripts/screenshots
# runs it under its Xvfb), else its own Xvfb, else Qt's offscreen platform.
set -euo pipefail
build=$1
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
run=("$build/tests/qvrn_app_site_tests" --gtest_also_run_disabled_tests "--gtest_filter=SiteScreens.*")
export QVRN_SCREENS_DIR="$out"
if [ -n "${DISPLAY:-}" ]; then
  QT_QPA_PLATFORM=xcb "${run[@]}" >/dev/null
elif command -v xvfb-run >/dev/null 2>&1; then
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x2000x24" "${run[@]}" >/dev/null
else
  QT_QPA_PLATFORM=offscreen "${run[@]}" >/dev/null
fi
