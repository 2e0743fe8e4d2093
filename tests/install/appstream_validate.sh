#!/usr/bin/env bash
# Runs appstreamcli with a validating subcommand and its arguments, with
# what this project's metainfo needs said to it: the project has no web
# page to name. AppStream 1.0 warns of that, and a warning fails its
# validation, so there it is told as information only; 0.16 neither warns
# of it nor knows the flag.
# Usage: appstream_validate.sh validate|validate-tree ARGUMENT...
set -euo pipefail
command="$1"
shift
flags=(--no-net)
version="$(appstreamcli --version | sed -n 's/^AppStream version: *//p')"
if dpkg --compare-versions "$version" ge 1.0; then
  flags+=(--override=url-homepage-missing=info)
fi
appstreamcli "$command" "${flags[@]}" "$@"
