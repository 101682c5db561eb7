# Sourced by the build scripts: every compilation goes through ccache, keyed so that another clone
# of the repository on this machine hits what this one compiled. KAVRO_CCACHE=0 builds without it.
#   ccache_args: the CMake options that put ccache in front of the compilers (empty without it)
ccache_args=()
if [ "${KAVRO_CCACHE:-1}" != "0" ] && command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kavro-simulator-mcp/ccache}"
  # Paths below the clone are hashed relative to it, and the build folder's own path is left
  # out of the key (no test reads the folder a debug record names).
  CCACHE_BASEDIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
  export CCACHE_BASEDIR CCACHE_NOHASHDIR=1
  # A fresh clone has fresh modification times; precompiled headers carry their defines.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  export CCACHE_COMPILERCHECK=content
  mkdir -p "$CCACHE_DIR"
  # Bounded: the oldest results go first once the cache outgrows this.
  [ -f "$CCACHE_DIR/ccache.conf" ] || ccache --max-size="${KAVRO_CCACHE_SIZE:-4G}" >/dev/null
  ccache_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
