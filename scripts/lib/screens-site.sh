#!/usr/bin/env bash
# Screens of the site views: the detail pane of a running site (containers, logs, a WP-CLI
# result) and the new-site sheet, with and without an error. Renders them with the app test
# program under Xvfb into PNGs.
# Usage: scripts/lib/screens-site.sh <build folder> <output folder>
set -euo pipefail
build=$1
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
QVRN_SCREENS_DIR="$out" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x2000x24" \
  "$build/tests/qvrn_app_site_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='SiteScreens.*' >/dev/null
ls "$out"/site-detail-running.png "$out"/new-site-sheet.png "$out"/new-site-sheet-error.png
