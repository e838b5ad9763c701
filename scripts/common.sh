# Shared by scripts/run and scripts/test.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${QUENBAR_JOBS:-$(nproc 2>/dev/null || echo 2)}

# configure_and_build BUILD_DIR [cmake args...]: quiet on success, the compiler's errors on failure.
configure_and_build() {
  local dir=$1; shift
  mkdir -p "$dir"
  if ! { cmake -S "$ROOT" -B "$dir" "$@" && cmake --build "$dir" -j "$JOBS"; } >"$dir/build.log" 2>&1; then
    grep -E -A5 "error|Error" "$dir/build.log" | head -n 200 >&2
    echo "build failed: see $dir/build.log" >&2
    return 1
  fi
}
