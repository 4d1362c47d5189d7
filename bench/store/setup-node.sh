#!/usr/bin/env bash
# Installs better-sqlite3 12 into bench/store/node_modules (ignored by git), the
# Node peer of the store benchmark. Its prebuilt binary cannot be fetched here,
# so the addon is compiled against the headers of the installed Node.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# Loading the addon (opening a database) proves that it was built.
check="new (require('$here/node_modules/better-sqlite3'))(':memory:').close()"
if node -e "$check" 2>/dev/null; then
  exit 0
fi
nodedir="$(dirname "$(dirname "$(command -v node)")")"
if [[ ! -f "$nodedir/include/node/node.h" ]]; then
  echo "setup-node: the headers of Node are missing under $nodedir/include/node" >&2
  exit 1
fi
cd "$here"
npm_config_build_from_source=true npm_config_nodedir="$nodedir" \
  npm install --no-save --no-audit --no-fund --prefix "$here" better-sqlite3@12
node -e "$check"
