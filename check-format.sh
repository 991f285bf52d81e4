#!/usr/bin/env bash
# Fails when a C or C++ file of the tree is not in the project's format
# (.clang-format). With a git revision as argument, checks only the files
# changed since it. Fast: run by CI before the build.
set -euo pipefail
cd "$(dirname "$0")"
if [ $# -gt 0 ]; then
  mapfile -t files < <(git diff --name-only --diff-filter=AM "$1" -- '*.cpp' '*.h' '*.c')
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
fi
[ ${#files[@]} -gt 0 ] || exit 0
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "Some files are not in the project's format: run clang-format -i on them." >&2
  exit 1
fi
