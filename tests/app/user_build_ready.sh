#!/usr/bin/env bash
# Passes when the user's build (build/run: the program as scripts/run builds it, and the
# examples' peers) is there for the cases that run it (e2e.user.*, app.readme_*). While
# scripts/test still compiles it beside the tests, build/run-build.pending holds that
# compile's process number, and build/run-build.status its exit status once it ends: this
# waits for that and fails with the compile's log if it failed.
set -uo pipefail
cd "$(dirname "$0")/../.."
pending=build/run-build.pending
while [[ -f $pending && ! -f build/run-build.status ]] && kill -0 "$(cat "$pending" 2>/dev/null)" 2>/dev/null; do
  sleep 1
done
if [[ -f build/run-build.status && $(cat build/run-build.status) != 0 ]]; then
  cat build/run-build.log 2>/dev/null
  echo "the user's build (build/run) failed"
  exit 1
fi
for f in build/run/app/qmx build/run/examples/peers/example_peers; do
  [[ -x $f ]] || { echo "$f is missing: ninja -C build/run qmx example_peers builds it"; exit 1; }
done
echo "the user's build is ready"
