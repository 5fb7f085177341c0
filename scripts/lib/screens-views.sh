#!/usr/bin/env bash
# Renders the site, sync and quit views into PNGs through their disabled *Screens tests: the detail
# pane of a running site, the new-site sheet, the push/pull panel mid-operation and failed,
# the production guard, the connection form, the history list, the quit question and the
# stopping view.
# Usage: screens-views.sh <build> <out>. Uses the display it is given (scripts/screenshots
# runs it under its Xvfb), else its own Xvfb, else Qt's offscreen platform.
set -euo pipefail
build=$1
mkdir -p "$2"
export QVRN_SCREENSHOT_DIR
QVRN_SCREENSHOT_DIR=$(cd "$2" && pwd)
for area in site sync window; do
  run=("$build/tests/qvrn_app_${area}_tests" --gtest_also_run_disabled_tests "--gtest_filter=*Screens*.*")
  if [ -n "${DISPLAY:-}" ]; then
    QT_QPA_PLATFORM=xcb "${run[@]}" >/dev/null
  elif command -v xvfb-run >/dev/null 2>&1; then
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x2000x24" "${run[@]}" >/dev/null
  else
    QT_QPA_PLATFORM=offscreen "${run[@]}" >/dev/null
  fi
done
