#!/usr/bin/env bash
# Builds the installable Stream Deck plugin.
#
#   scripts/package.sh <path-to-zentriq-plugin.exe> <output-dir>
#
# Assembles <output-dir>/net.quorvel.zentriq.sdPlugin/ from plugin/ (manifest,
# language files, property inspector, PNGs rendered from the SVG sources, the
# executable), validates it, and zips it into
# <output-dir>/net.quorvel.zentriq.streamDeckPlugin.
set -euo pipefail

uuid=net.quorvel.zentriq
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [ "$#" -ne 2 ]; then
  echo "usage: $0 <path-to-zentriq-plugin.exe> <output-dir>" >&2
  exit 2
fi
exe=$1
if [ ! -f "$exe" ]; then
  echo "package: executable '$exe' not found" >&2
  exit 2
fi

bash "$repo/plugin/tools/ensure-deps.sh"

mkdir -p "$2"
out=$(cd "$2" && pwd)
bundle="$out/$uuid.sdPlugin"
package="$out/$uuid.streamDeckPlugin"
rm -rf "$bundle" "$package"

cp -R "$repo/plugin/$uuid.sdPlugin" "$bundle"
cp "$exe" "$bundle/zentriq-plugin.exe"
# The translators' glossary stays in the repository.
rm -f "$bundle/GLOSSARY.md"

# Base size of each image; the @2x file is twice as large.
image_size() {
  case "$1" in
    keys/*) echo 72 ;;
    multiaction/*) echo 72 ;;
    dials/*) echo 72 ;;
    strips/*) echo 200x100 ;;
    actions/*) echo 20 ;;
    plugin/icon) echo 256 ;;
    plugin/category) echo 28 ;;
    *) echo "package: no size known for image '$1'" >&2; return 1 ;;
  esac
}

for svg in "$repo"/plugin/images/*/*.svg; do
  rel=${svg#"$repo/plugin/images/"}
  rel=${rel%.svg}
  # The offline and the badged key pictures are built into the executable and
  # sent as data URLs.
  case "$rel" in offline/* | paired/*) continue ;; esac
  size=$(image_size "$rel")
  # "WxH", or one number for a square.
  w=${size%x*}
  h=${size#*x}
  mkdir -p "$bundle/images/$(dirname "$rel")"
  rsvg-convert -w "$w" -h "$h" -o "$bundle/images/$rel.png" "$svg"
  rsvg-convert -w $((w * 2)) -h $((h * 2)) -o "$bundle/images/$rel@2x.png" "$svg"
done

node "$repo/plugin/tools/validate.js" "$bundle"

(cd "$out" && zip -q -r -X "$package" "$uuid.sdPlugin")
echo "package: $package"
