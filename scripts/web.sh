#!/usr/bin/env bash
# Builds the page and its WebAssembly module into build-web/ with Debian's emscripten;
# --serve then serves it on http://127.0.0.1:PORT/ (PORT: QUILBAR_WEB_PORT, default 8000).
#
# usage: scripts/web.sh [--serve]
set -euo pipefail
cd "$(dirname "$0")/.."
serve=0
for arg in "$@"; do
  case $arg in
    --serve) serve=1 ;;
    *) echo "usage: scripts/web.sh [--serve]" >&2; exit 2 ;;
  esac
done
command -v emcmake >/dev/null || scripts/install-deps.sh emscripten
# Emscripten's optimizer loads its JavaScript packages from Debian's node folder.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
site=$PWD/build-web
emcmake cmake -S . -B "$site/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILBAR_WEB_DIR="$site" >/dev/null
cmake --build "$site/cmake" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))"
echo "web: built $site/index.html and its module quilbar.js"
if [ "$serve" = 1 ]; then
  port=${QUILBAR_WEB_PORT:-8000}
  echo "web: serving $site on http://127.0.0.1:$port/ (Ctrl-C to stop)"
  exec python3 -m http.server --bind 127.0.0.1 --directory "$site" "$port"
fi
