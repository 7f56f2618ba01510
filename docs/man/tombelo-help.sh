#!/bin/sh
# tombelo-help.sh TOMBELO --help|--version
#
# The help of the renderer TOMBELO and of each of its subcommands as one text, in the shape
# help2man reads: the usage lines, the description, then one section of options per
# subcommand. help2man runs this in place of the program to write the manual page.
set -eu
program=$1
shift
case "${1:-}" in
--version)
  exec "$program" --version
  ;;
--help) ;;
*)
  echo "usage: $0 TOMBELO --help|--version" >&2
  exit 2
  ;;
esac

help=$("$program" --help)
echo "Usage: tombelo [OPTIONS] SUBCOMMAND"
for subcommand in list render play; do
  "$program" "$subcommand" --help | sed -n 's/^Usage: /  or:  /p'
done
echo
# The description is the help's first line.
echo "$help" | sed -n 1p
echo
echo "$help" | sed -n '/^Options:/,$p'
for subcommand in list render play; do
  echo
  sub_help=$("$program" "$subcommand" --help)
  echo "Subcommand $subcommand:"
  echo "$sub_help" | sed -n 1p | sed 's/^/  /'
  echo
  echo "$sub_help" | sed -n '/^Positionals:/,/^$/{/^Positionals:/d;/^$/d;p}'
  # Every subcommand has --help; the general options above say it once.
  echo "$sub_help" | sed -n '/^Options:/,${/^Options:/d;/--help/d;p}'
done
