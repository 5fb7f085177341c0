#!/usr/bin/env bash
# Renders the content views (content browser, drift report, import sheet with a chosen
# package, mid-import and failed) into PNGs, against the fake docker, the fake plugin
# server and a private MariaDB, as the tests run them.
#   scripts/lib/screens-content.sh <build folder> <output folder>
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

services="$build/screens-content-services"
mkdir -p "$services"
source "$root/scripts/lib/mariadb.sh"
trap 'mariadb_stop "$services/mariadb"' EXIT
mariadb_start "$services/mariadb"
export QVRN_TEST_MYSQL_SOCKET="$services/mariadb/mysqld.sock"
export QVRN_SCREENSHOT_DIR="$out"

dbus-run-session -- "$root/scripts/lib/in-test-session" "$services" \
  "$build/tests/qvrn_app_content_tests" --gtest_also_run_disabled_tests --gtest_filter='ContentScreens.*'
