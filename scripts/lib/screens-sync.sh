#!/usr/bin/env bash
# Renders the sync views (push/pull panel mid-operation and failed, production guard,
# connection form in both faces, history list) into PNGs: screens-sync.sh <build> <out>.
# Runs under Xvfb when it is installed, otherwise on Qt's offscreen platform.
set -euo pipefail
build=$1
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
run=("$build/tests/qvrn_app_sync_tests" --gtest_also_run_disabled_tests "--gtest_filter=SyncScreens.*")
if command -v xvfb-run >/dev/null 2>&1; then
  QVRN_SCREENSHOT_DIR="$out" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}"
else
  QVRN_SCREENSHOT_DIR="$out" QT_QPA_PLATFORM=offscreen "${run[@]}"
fi
