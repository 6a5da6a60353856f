#!/bin/sh
# Runs one test process in folders of its own, so tests can run in parallel and never
# touch the user's data, cache, settings or the shared log file.
root="$(mktemp -d "${TMPDIR:-/tmp}/tavik-test.XXXXXX")" || exit 1
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/data" "$root/cache" "$root/config" "$root/tmp"
export XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" XDG_CONFIG_HOME="$root/config"
export TAVIK_LOG_FILE="$root/tavik.log" TAVIK_TEST_ROOT="$root" TMPDIR="$root/tmp"
export HF_HOME="$root/cache/huggingface"
export QT_QPA_PLATFORM=offscreen
unset HF_TOKEN HF_HUB_CACHE HF_ENDPOINT HF_HUB_OFFLINE
"$@"
