# Sourced by every script that runs Node.js, npm or npx: puts the Node.js that scripts/setup.sh
# fetched into build/tools/node, when the system has no Node.js 20 or newer, first on PATH.
node_tools=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/tools/node
if [[ -x $node_tools/bin/node ]]; then
  PATH=$node_tools/bin:$PATH
  export PATH
fi
