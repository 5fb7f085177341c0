# A private MariaDB server for the tests: its own data folder and socket, no TCP port,
# run as the current user (root included). It keeps a binary log of rows, as the sites'
# server does, so that what such a server refuses an account without SUPER shows here too.
# Sourced by scripts/test.

mariadb_start() {
  local dir=$1
  local data="$dir/data" sock="$dir/mysqld.sock" user
  user=$(id -un)
  mariadb_stop "$dir"
  rm -rf "$dir"
  mkdir -p "$data"
  mariadb-install-db --no-defaults --datadir="$data" --user="$user" \
    --auth-root-authentication-method=socket --skip-test-db --force >"$dir/install.log" 2>&1 || {
      cat "$dir/install.log" >&2; return 1; }
  mariadbd --no-defaults --datadir="$data" --socket="$sock" --skip-networking \
    --user="$user" --pid-file="$dir/mysqld.pid" --log-error="$dir/error.log" \
    --innodb-buffer-pool-size=64M --innodb-log-file-size=16M --log-bin="$data/binlog" --binlog-format=ROW --server-id=1 \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --max-allowed-packet=256M >/dev/null 2>&1 &
  local i
  for i in $(seq 1 100); do
    if mariadb-admin --no-defaults --socket="$sock" -u "$user" ping >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.2
  done
  echo "MariaDB did not start:" >&2
  cat "$dir/error.log" >&2 || true
  return 1
}

mariadb_stop() {
  local dir=$1
  if [ -f "$dir/mysqld.pid" ]; then
    local pid
    pid=$(cat "$dir/mysqld.pid" 2>/dev/null || true)
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
      for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/mysqld.pid"
  fi
}
