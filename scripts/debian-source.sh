# Sourced by the set-up scripts: Debian's source packages of the libraries the build compiles
# itself (libwebm's muxer and parser everywhere, the rest for the Windows build). The source
# entries are those of the archives the machine installs from. Expects SUDO to be set ("" or "sudo").
# Both run inside fetch_source, whose standard output is the tree's path: messages go to standard
# error.
ensure_source_entries() {
  apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q '^Sources$' && return 0
  local src_list=/etc/apt/sources.list.d/kavro-deb-src.sources
  echo "${0##*/}: adding the source entries of this machine's archive" >&2
  sed -n '/^Types:/,/^$/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null \
    | sed 's/^Types:.*/Types: deb-src/' | $SUDO tee "$src_list" >/dev/null
  if [ ! -s "$src_list" ]; then
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\nTypes: deb-src\nURIs: http://deb.debian.org/debian-security\nSuites: bookworm-security\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      | $SUDO tee "$src_list" >/dev/null
  fi
  $SUDO apt-get update -qq >&2
}
# fetch_source PACKAGE FOLDER: the package's source tree, unpacked with Debian's patches, into a
# new FOLDER; prints the tree's path. The newest version listed may have no source package behind
# it: each is tried, newest first.
fetch_source() {
  local package="$1" work="$2" version
  ensure_source_entries
  rm -rf "$work" && mkdir -p "$work"
  for version in $(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -Vr | uniq); do
    if (cd "$work" && apt-get source -qq "$package=$version" >/dev/null 2>&1); then
      find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1
      return 0
    fi
    echo "${0##*/}: $package $version has no source package here; trying an older one" >&2
  done
  echo "${0##*/}: no $package source package could be fetched" >&2
  return 1
}
