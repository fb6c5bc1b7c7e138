#!/bin/sh
# Compiler launcher of the files-alone check: runs the compile command as a
# syntax check only (no code is generated) and leaves an empty file as the
# object the build expects, so that an unchanged file is not checked again.
out=
prev=
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  prev=$arg
done
"$@" -fsyntax-only || exit $?
[ -n "$out" ] && : > "$out"
exit 0
