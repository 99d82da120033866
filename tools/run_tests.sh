#!/usr/bin/env bash
# Sets the machine up, builds, and runs every test. Extra arguments go to pytest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/prepare.sh"
cd "$root"
# Internal units first (present unless configured with -DKVSDK_BUILD_TESTS=OFF).
if [ -x "$build_dir/tests/cpp/kvsdk_unit_tests" ]; then
  ctest --test-dir "$build_dir" --output-on-failure
fi
# The PostgreSQL tests run against a throwaway local server, stopped on any exit. When it
# cannot start, they skip (or fail under CI) with the reason.
if pg_exports="$("$root/tools/pg_server.sh" start)"; then
  eval "$pg_exports"
  trap '"$root/tools/pg_server.sh" stop "$KVSDK_PG_HOME"' EXIT
else
  echo "run_tests: no local PostgreSQL server could be started" >&2
fi
python3 -m pytest tests "$@"
